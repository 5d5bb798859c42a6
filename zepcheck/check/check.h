// The check itself: the request, the server's offer, the opening token, the challenge, the
// answer and the server's verdict, one step after the other on one connection.
#pragma once

#include <string>

#include "zepcheck/check/options.h"
#include "zepcheck/check/password.h"
#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/tls_layer.h"

// Runs the check with the module at modulePath over connection, within deadline, with no TLS
// layer (every TLS setup fails), and returns the exit status. The password (explicit identity only)
// is wiped before this returns.
int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             const Deadline& deadline, Password* password);

// The same for any URL: tls runs over connection for an https or a mail URL with TLS.
int runCheck(const Options& options, const std::string& modulePath, Connection& connection,
             TlsLayer& tls, const Deadline& deadline, Password* password);
