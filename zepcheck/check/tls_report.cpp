#include "zepcheck/check/tls_report.h"

#include "zepcheck/check/causes.h"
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
std::string closedCause(const Check& check) {
    if (inTunnel(check)) {
        return "the proxy or the server closed the connection inside the proxy's tunnel during "
               "the TLS handshake: the proxy may have ended the tunnel (its log says), or the "
               "server does not accept this machine's TLS versions, or is not TLS at that port";
    }
    if (!check.options.url.secure) {
        return "the server closed the connection during the TLS handshake that it had agreed "
               "to start: does it accept this machine's TLS versions?";
    }
    return "the server closed the connection during the TLS handshake: is this " +
           tlsPort(check.options.url) + ", and does it accept this machine's TLS versions?";
}

std::string plainTextCause(const Check& check, const std::string& sent) {
    if (!check.options.url.secure) {
        return "the server answered in plain text where the TLS it had agreed to start was "
               "due (" +
               sent + ")";
    }
    return "this port speaks plain text, not TLS: use " +
           std::string(schemeFor(check.options.url.protocol, false)) + " (" + sent + ")";
}

}  // namespace

void reportTls(const Check& check) { reportStep(tlsAction(check), tlsLine(check.tls->summary())); }

bool reportConnectionFailure(Check& check, TlsFailure failed, const std::string& action,
                             const std::string& error) {
    switch (failed) {
        case TlsFailure::Certificate:
            reportStep(tlsAction(check), tlsLine(check.tls->summary(), true));
            check.verdict =
                verdictOf(kExitNoHandshake, "the server's certificate is refused", error);
            return true;
        case TlsFailure::Handshake:
            reportStep(tlsAction(check), "failed");
            check.verdict = verdictOf(kExitNoHandshake, "no TLS with the server", error);
            return true;
        case TlsFailure::Closed:
            reportStep(tlsAction(check), "failed: the connection closed");
            check.verdict =
                verdictOf(kExitNoHandshake, "no TLS with the server", closedCause(check));
            return true;
        case TlsFailure::PlainText:
            reportStep(tlsAction(check), "failed: plain text, not TLS");
            check.verdict =
                verdictOf(kExitNoHandshake, "no TLS with the server", plainTextCause(check, error));
            return true;
        default:
            reportStep(action, "no connection");
            check.verdict = verdictOf(kExitNoHandshake, "no connection", error);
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
