#include "zepcheck/mail/sasl_mechanism.h"

#include "zepcheck/text/text.h"

const SaslMechanism kNtlmMechanism = {"NTLM", false};
const SaslMechanism kGssSpnegoMechanism = {"GSS-SPNEGO", true};

const SaslMechanism* const kSaslMechanisms[] = {&kNtlmMechanism, &kGssSpnegoMechanism, nullptr};

const SaslMechanism* mechanismToUse(const SaslMechanism* const* mechanisms,
                                    const std::vector<std::string>& offered) {
    for (; *mechanisms != nullptr; ++mechanisms) {
        for (const std::string& name : offered) {
            if (equalsIgnoringCase(name, (*mechanisms)->name)) {
                return *mechanisms;
            }
        }
    }
    return nullptr;
}
