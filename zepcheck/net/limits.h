// Every bound that zepcheck sets on what a peer may send or make it wait for: servers, proxies
// and certificate sources are chosen by whoever runs the network, not by the user, so each
// limit is set well above what a working peer needs and well below what would cost the user
// memory or time. Each comes with its reason; reference/zepcheck.md lists them (with its name
// here, which release.documents checks).
#pragma once

#include <stddef.h>

// Waiting.
// A peer that says nothing for this long is not going to; it stays under the run's deadline.
const unsigned kIdleMilliseconds = 30000;
// An answer slower than this gets one note on standard error saying what is awaited.
const unsigned kSlowAnswerMilliseconds = 5000;

// HTTP.
// The head of one answer (status line, header fields and the empty line, line ends included),
// and likewise a chunked body's trailer section: no authentication handshake comes near it.
const size_t kMaxHeadBytes = 64 * 1024;
// What is kept of a body. The rest is read and discarded as it arrives, never stored: a body
// of any size declared in 64 bits costs no memory, only the time to read it, which the
// caller's wait bounds. An answer the size of a download still gives its status, and the
// connection stays usable for the next request.
const size_t kShownBodyBytes = 512;
// Interim (1xx) answers read before the final one of a request; more is a loop, not a server.
const int kMaxInterimAnswers = 8;

// Mail.
// The longest line that zepcheck reads from a mail server, its line end included.
const size_t kMailLineLimit = 64 * 1024;
// The lines of one mail reply. The longest that servers send, EHLO's and CAPA's lists, have a
// few tens (CAPABILITY is one line); a reply that goes on past this is a server that never
// ends it, and only this many of its lines are ever kept.
const size_t kMaxMailReplyLines = 512;
// The text of one mail reply's lines, their line ends not counted: real replies are a few KiB
// at most. Room for four lines of the longest length; a reply of any length costs no more.
const size_t kMaxMailReplyBytes = 256 * 1024;

// TLS.
// No TLS handshake flight comes near this (a long chain is some tens of KiB); a peer that
// sends more is not doing TLS.
const size_t kMaxHandshakeBytes = 1 << 20;

// Certificates.
// The longest that the revocation check of a trusted chain may take (its CRLs and OCSP
// answers come from the URLs in the certificates, which the network chooses): a working
// source answers in well under a second; one that says nothing for this long leaves
// revocation not checked, and the check goes on.
const unsigned kRevocationBudgetMilliseconds = 5000;
// What the revocation check leaves of the deadline, at least, for the check's other steps (a
// handshake on 127.0.0.1 takes about a second under Wine): with less left, it takes less.
const unsigned kRevocationMarginMilliseconds = 3000;
