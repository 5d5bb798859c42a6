// How the check's tokens travel: in the headers of HTTP requests, or on the lines of a mail
// server's AUTH exchange. The check runs the same handshake over either.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/net/url.h"

struct Carrier {
    // The first exchanges: does the peer offer NTLM? False when the check ends here (ended,
    // or, for a proxy's CONNECT answered with a 2xx, let through without a handshake).
    bool (*offersNtlm)(Check& check);
    // Sends the opening token; the challenge, or the empty text with the check ended.
    std::string (*challengeFor)(Check& check, const std::string& negotiate);
    // Sends the answer and says what the peer made of it.
    Answered (*sendAnswer)(Check& check, const std::string& authenticate);
    // Ends the session, whatever the verdict (a mail server's LOGOUT or QUIT).
    void (*endSession)(Check& check);
};

const Carrier& carrierFor(AppProtocol protocol);
