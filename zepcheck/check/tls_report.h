// The step lines and verdicts of a TLS setup with the URL's server, the same for https and for
// a mail server's TLS.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// "TLS with HOST:PORT -> ..." for a setup that went through.
void reportTls(const Check& check);

// The step line and the verdict when a connection could not be opened for action: failed says
// what went wrong (Transport: the TCP connection itself). True when it was the TLS setup,
// whose step line has then been printed.
bool reportConnectionFailure(Check& check, TlsFailure failed, const std::string& action,
                             const std::string& error);

// Before TLS starts with the server: the warning that --insecure checks no certificate.
void warnOfInsecure(const Options& options);

// --cacert or --insecure on a run without TLS: a note that it was unused, and why.
void noteTlsOptionsUnused(const Options& options, const std::string& why);
