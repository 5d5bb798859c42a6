#include "zepcheck/check/tunnel.h"

#include "zepcheck/check/handshake.h"
#include "zepcheck/check/http_steps.h"
#include "zepcheck/check/tls_report.h"
#include "zepcheck/text/report.h"

namespace {

// The proxy's answer to CONNECT, after its handshake or without one: a 2xx opens the tunnel.
bool tunnelAnswered(Check& proxy) {
    if (proxy.over && proxy.verdict.outcome != Outcome::Accepted) {
        return false;
    }
    if (proxy.finalStatus / 100 != 2) {
        endWith(proxy, Outcome::ConnectWithoutTunnel,
                {{"status", std::to_string(proxy.finalStatus)}});
        return false;
    }
    reportLine("proxy: " + (proxy.over ? proxy.verdict.summary
                                       : "no authentication was asked for: " + proxy.finalAnswer));
    return true;
}

// Nothing may wait between the proxy's 2xx and the TLS handshake: whatever came would be read
// as the server's first bytes.
bool tunnelClean(Check& server, const std::string& action) {
    std::string unasked;
    Waiting waiting = server.http->exchange.waiting(&unasked);
    if (waiting == Waiting::Nothing) {
        return true;
    }
    reportStep(action, "not sent: the tunnel is not clean");
    if (waiting == Waiting::Closed) {
        endWith(server, Outcome::TunnelClosed);
    } else {
        endWith(server, Outcome::TunnelNotClean, {{"unasked", unasked}});
    }
    return false;
}

bool startTlsInTunnel(Check& server) {
    std::string action = requestLine(server);
    if (!tunnelClean(server, action)) {
        return false;
    }
    std::string error;
    if (!server.tls.start(server.options.url.server.host, &error)) {
        requestNotSent(server, action, error);
        return false;
    }
    server.http->exchange.continueOver(server.tls);
    reportTls(server);
    return true;
}

}  // namespace

bool openTunnel(Check& proxy, Check& server, Password* password) {
    authenticate(proxy, password, true);
    return tunnelAnswered(proxy) && startTlsInTunnel(server);
}
