// The session with a mail server around the AUTH exchange, the same for IMAP, POP3 and SMTP:
// the greeting, the capabilities, STARTTLS when offered (and the capabilities again), and the
// goodbye. The exchange itself is in mail_auth.h; what each protocol says is in
// mail_protocol.h.
#pragma once

#include "zepcheck/check/check_state.h"

// Connects (over TLS from the first byte for imaps, pop3s, smtps), reads the greeting and asks
// for the capabilities; starts TLS when they offer STARTTLS and asks again over it. Is NTLM
// among the mechanisms?
bool mailOffersNtlm(Check& check);

// Cancels an exchange that still waits for a line ("*"), then LOGOUT or QUIT.
void mailEndSession(Check& check);
