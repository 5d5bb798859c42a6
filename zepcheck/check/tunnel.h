// An https URL through a proxy: CONNECT to the proxy, its handshake when it asks for one, its
// 2xx that opens the tunnel, and TLS with the server inside it, all on one connection.
#pragma once

#include "zepcheck/check/check_state.h"
#include "zepcheck/check/password.h"

// The proxy's part, run as proxy, then TLS with the server for server (the same connection,
// leg Tunnelled). The password stays for the server's handshake. True when the server's
// handshake may begin; false with the verdict in proxy (the tunnel did not open) or in server
// (TLS inside it did not start).
bool openTunnel(Check& proxy, Check& server, Password* password);
