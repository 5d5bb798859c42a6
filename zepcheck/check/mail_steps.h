// The steps of the check with a mail server, the same for IMAP, POP3 and SMTP: the greeting,
// the capabilities, STARTTLS when offered (and the capabilities again), the mechanism's name,
// each token on its own line, the verdict, and the goodbye. What each protocol says is in
// mail_protocol.h.
#pragma once

#include <string>

#include "zepcheck/check/check_state.h"

// Connects (over TLS from the first byte for imaps, pop3s, smtps), reads the greeting and asks
// for the capabilities; starts TLS when they offer STARTTLS and asks again over it. Is NTLM
// among the mechanisms?
bool mailOffersNtlm(Check& check);

// Names the mechanism, then sends the opening token; returns the challenge of the second
// continuation (the first only answers the mechanism's name).
std::string mailChallengeFor(Check& check, const std::string& negotiate);

// Sends the answer and sets the verdict: accepted, refused or another answer.
void mailSendAnswer(Check& check, const std::string& authenticate);

// Cancels an exchange that still waits for a line ("*"), then LOGOUT or QUIT.
void mailEndSession(Check& check);
