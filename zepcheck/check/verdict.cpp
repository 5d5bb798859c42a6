#include "zepcheck/check/verdict.h"

#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const size_t kShownBody = 80;

}  // namespace

std::string statusText(const HttpResponse& response) {
    std::string text = std::to_string(response.status);
    if (!response.reason.empty()) {
        text += " " + printable(response.reason, kShownBody);
    }
    std::string body = printable(trimmed(response.bodyStart), kShownBody);
    if (!body.empty()) {
        text += " \"" + body + "\"";
    }
    std::vector<std::string> location = headerValues(response, "Location");
    if (response.status / 100 == 3 && !location.empty()) {
        text += ", Location: \"" + printable(location.front(), kShownTextLimit) + "\"";
    }
    return text;
}

void printVerdict(const Verdict& verdict) {
    reportLine("verdict: " + verdict.summary);
    if (!verdict.cause.empty()) {
        reportLine("likely cause: " + verdict.cause);
    }
}
