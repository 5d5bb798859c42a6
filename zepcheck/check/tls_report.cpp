#include "zepcheck/check/tls_report.h"

#include "zepcheck/text/report.h"
#include "zepcheck/tls/tls_summary.h"

namespace {

std::string tlsAction(const Check& check) {
    return "TLS with " + authorityForm(check.options.url.server);
}

// "an https port", "an imaps port", "a pop3s port": where TLS was expected from the start.
std::string tlsPort(const Url& url) {
    std::string name = schemeFor(url.protocol, true);
    name.resize(name.size() - 3);  // without "://"
    return (name[0] == 'p' ? "a " : "an ") + name + " port";
}

// A close during the handshake: inside a tunnel either end may have made it.
Outcome closedOutcome(const Check& check) {
    if (inTunnel(check)) {
        return Outcome::TlsClosedInTunnel;
    }
    return check.options.url.secure ? Outcome::TlsClosed : Outcome::TlsClosedAfterStartTls;
}

}  // namespace

void reportTls(const Check& check) { reportStep(tlsAction(check), tlsLine(check.tls.summary())); }

bool reportTlsFailure(Check& check, TlsFailure failed, const std::string& error) {
    switch (failed) {
        case TlsFailure::Certificate:
            reportStep(tlsAction(check), tlsLine(check.tls.summary(), true));
            endWith(check, Outcome::CertificateRefused, {{"error", error}});
            return true;
        case TlsFailure::Handshake:
            reportStep(tlsAction(check), "failed");
            endWith(check, Outcome::TlsFailed, {{"error", error}});
            return true;
        case TlsFailure::Closed:
            reportStep(tlsAction(check), "failed: the connection closed");
            endWith(check, closedOutcome(check), {{"tlsPort", tlsPort(check.options.url)}});
            return true;
        case TlsFailure::PlainText:
            reportStep(tlsAction(check), "failed: plain text, not TLS");
            endWith(check,
                    check.options.url.secure ? Outcome::TlsPortSpeaksPlainText
                                             : Outcome::PlainTextAfterStartTls,
                    {{"error", error}});
            return true;
        case TlsFailure::None:
        case TlsFailure::Transport:
            return false;
    }
    return false;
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
