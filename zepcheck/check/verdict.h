// How the verdict is printed, and how an HTTP answer is shown in it.
#pragma once

#include <string>

#include "zepcheck/check/outcomes.h"
#include "zepcheck/http/http_response.h"

// "200 OK" and the start of the body, quoted: what the server said; a redirect's Location
// after it.
std::string statusText(const HttpResponse& response);

// "verdict: ..." and, when there is one, "likely cause: ...".
void printVerdict(const Verdict& verdict);
