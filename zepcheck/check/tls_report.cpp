#include "zepcheck/check/tls_report.h"

#include "zepcheck/check/causes.h"
#include "zepcheck/text/report.h"
#include "zepcheck/tls/tls_summary.h"

namespace {

std::string tlsAction(const Check& check) {
    return "TLS with " + authorityForm(check.options.url.server);
}

}  // namespace

void reportTls(const Check& check) { reportStep(tlsAction(check), tlsLine(check.tls->summary())); }

bool reportConnectionFailure(Check& check, TlsFailure failed, const std::string& action,
                             const std::string& error) {
    switch (failed) {
        case TlsFailure::Certificate:
            reportStep(tlsAction(check), tlsLine(check.tls->summary(), true));
            check.verdict = failure(kExitNoHandshake, "the server's certificate is refused", error);
            return true;
        case TlsFailure::Handshake:
            reportStep(tlsAction(check), "failed");
            check.verdict = failure(kExitNoHandshake, "no TLS with the server", error);
            return true;
        default:
            reportStep(action, "no connection");
            check.verdict = failure(kExitNoHandshake, "no connection", error);
            return false;
    }
}

void warnOfInsecure(const Options& options) {
    if (options.insecure) {
        reportWarning(kInsecureWarning);
    }
}

void noteTlsOptionsUnused(const Options& options, const std::string& why) {
    const char* unused = options.insecure         ? "--insecure is"
                         : options.caFile.empty() ? nullptr
                                                  : "--cacert is";
    if (unused != nullptr) {
        reportNote(std::string(unused) + " unused: " + why + ", so no certificate is checked");
    }
}
