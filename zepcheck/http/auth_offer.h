// The challenges of WWW-Authenticate and Proxy-Authenticate headers.
#pragma once

#include <string>
#include <vector>

struct AuthChallenge {
    std::string scheme;
    std::string data;  // a token (NTLM's Base64 message) or auth parameters; may be empty
};

// One header may list several challenges, separated by commas that are also used between the
// parameters of one challenge: a piece that starts with a word without '=' starts a new one.
std::vector<AuthChallenge> parseChallenges(const std::vector<std::string>& values);

// The first challenge of that scheme (case ignored), or null.
const AuthChallenge* findScheme(const std::vector<AuthChallenge>& challenges, const char* scheme);

// "Negotiate, Basic": the schemes in order, for a report line.
std::string schemeList(const std::vector<AuthChallenge>& challenges);
