// TLS as the check's steps see it: a Connection whose bytes run encrypted over another
// connection (the TCP one, or a proxy's tunnel), set up with the server's certificate checked
// the way this run asks. Schannel is behind it on Windows; the native tests script it.
#pragma once

#include <string>
#include <vector>

#include "zepcheck/net/connection.h"
#include "zepcheck/tls/tls_summary.h"

// How this run checks the server's certificate.
struct TlsPolicy {
    bool insecure = false;                // --insecure: not at all
    std::vector<std::string> extraRoots;  // --cacert: DER certificates trusted as roots
};

enum class TlsFailure {
    None,
    Transport,    // the connection under it could not be opened or broke
    Handshake,    // the TLS handshake itself failed
    Certificate,  // the server's certificate was refused
    Closed,       // the peer closed the connection during the handshake
    PlainText,    // the peer's first bytes are plain text, not TLS; the error quotes them
};

class TlsLayer : public Connection {
  public:
    // Opens the connection under it to the endpoint and starts TLS with endpoint.host.
    bool open(const Endpoint& endpoint, std::string* error) override = 0;

    // Starts TLS with host over the connection under it, which is open already (a proxy's
    // tunnel, or a mail server's after STARTTLS). False with a one-line reason; failure() says
    // which kind.
    virtual bool start(const std::string& host, std::string* error) = 0;

    virtual TlsFailure failure() const = 0;
    // What the last setup established (the certificate also when it was refused).
    virtual const TlsSummary& summary() const = 0;
};
