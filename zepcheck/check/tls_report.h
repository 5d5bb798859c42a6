// The step lines and verdicts of a TLS setup with the URL's server, the same for https and for
// a mail server's TLS.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// "TLS with HOST:PORT -> ..." for a setup that went through.
void reportTls(const Check& check);

// The step line and the verdict of a TLS setup that failed as failed says, with the layer's
// error; false, with nothing printed or set, when it was not the TLS setup (Transport: the
// connection under it), which the caller words.
bool reportTlsFailure(Check& check, TlsFailure failed, const std::string& error);

// Before TLS starts with the server: the warning that --insecure checks no certificate.
void warnOfInsecure(const Options& options);

// --cacert or --insecure on a run without TLS: a note that it was unused, and why.
void noteTlsOptionsUnused(const Options& options, const std::string& why);
