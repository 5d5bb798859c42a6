// The AUTH NTLM exchange with a mail server, the same for IMAP, POP3 and SMTP: the mechanism's
// name, each token on its own line, and the verdicts on the replies. What each protocol says is
// in mail_protocol.h.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// Names the mechanism, then sends the opening token; returns the challenge of the second
// continuation (the first only answers the mechanism's name).
std::string mailChallengeFor(Check& check, const std::string& negotiate);

// Sends the answer and says what the server made of it: success, refusal, or another answer
// (the check ended).
Answered mailSendAnswer(Check& check, const std::string& authenticate);
