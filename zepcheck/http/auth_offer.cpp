#include "zepcheck/http/auth_offer.h"

#include "zepcheck/text/text.h"

namespace {

// Splits at commas outside double quotes.
std::vector<std::string> commaPieces(const std::string& value) {
    std::vector<std::string> pieces(1);
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && quoted && i + 1 < value.size()) {
            pieces.back() += c;
            c = value[++i];
        } else if (c == ',' && !quoted) {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    return pieces;
}

}  // namespace

std::vector<AuthChallenge> parseChallenges(const std::vector<std::string>& values) {
    std::vector<AuthChallenge> challenges;
    for (const std::string& value : values) {
        for (const std::string& raw : commaPieces(value)) {
            std::string piece = trimmed(raw);
            if (piece.empty()) {
                continue;
            }
            size_t space = piece.find_first_of(" \t");
            std::string word = piece.substr(0, space);
            if (word.find('=') == std::string::npos) {
                std::string data = space == std::string::npos ? "" : trimmed(piece.substr(space));
                challenges.push_back(AuthChallenge{word, data});
            } else if (!challenges.empty()) {
                std::string& data = challenges.back().data;
                data += (data.empty() ? "" : ", ") + piece;
            }
        }
    }
    return challenges;
}

const AuthChallenge* findScheme(const std::vector<AuthChallenge>& challenges, const char* scheme) {
    for (const AuthChallenge& challenge : challenges) {
        if (equalsIgnoringCase(challenge.scheme, scheme)) {
            return &challenge;
        }
    }
    return nullptr;
}

std::string schemeList(const std::vector<AuthChallenge>& challenges) {
    std::string list;
    for (const AuthChallenge& challenge : challenges) {
        list += (list.empty() ? "" : ", ") + challenge.scheme;
    }
    return list;
}
