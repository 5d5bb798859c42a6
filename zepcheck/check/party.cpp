#include "zepcheck/check/party.h"

const Party kServer = {401, "WWW-Authenticate", "Authorization", "the server",
                       "a proxy asks for authentication: check it with --proxy HOST:PORT"};
const Party kProxy = {407, "Proxy-Authenticate", "Proxy-Authorization", "the proxy",
                      "the proxy let the request through and the server asks for "
                      "authentication itself: check the server without --proxy"};
