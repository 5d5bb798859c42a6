#include "zepcheck/check/check_state.h"

#include "zepcheck/net/url.h"

void endWith(Check& check, Outcome outcome, Facts facts) {
    const Options& options = check.options;
    facts.push_back({"who", check.party.who});
    facts.push_back({"tlsScheme", schemeFor(options.url.protocol, true)});
    facts.push_back({"plainScheme", schemeFor(options.url.protocol, false)});
    facts.push_back({"seconds", std::to_string(check.deadline.seconds())});
    facts.push_back({"server", authorityForm(options.url.server)});
    facts.push_back({"proxy", options.proxied ? authorityForm(options.proxy) : "(none)"});
    check.verdict = verdictFor(outcome, facts);
    check.over = true;
}
