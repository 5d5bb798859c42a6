// How a check ends: its exit status, the verdict line and, on a failure, one line of likely
// cause.
#pragma once

#include <string>

#include "zepcheck/check/party.h"
#include "zepcheck/http/http_response.h"

enum ExitStatus {
    kExitAccepted = 0,     // the final answer is 2xx or 3xx
    kExitRefused = 1,      // 401 or 407 after the answer
    kExitNoHandshake = 2,  // no token, no NTLM offered, no connection, a broken or unasked-for
                           // answer, the deadline, a usage error
    kExitOtherStatus = 3,  // any other final status
};

struct Verdict {
    int exitStatus = kExitNoHandshake;
    std::string summary;
    std::string cause;  // empty when the check passed
};

// "200 OK" and the start of the body, quoted: what the server said; a redirect's Location
// after it.
std::string statusText(const HttpResponse& response);

// The verdict on the answer to the authenticate message from party; loggedOn words the cause
// for the logged-on user's credentials.
Verdict finalVerdict(const HttpResponse& response, const Party& party, bool loggedOn);

// "verdict: ..." and, when there is one, "likely cause: ...".
void printVerdict(const Verdict& verdict);
