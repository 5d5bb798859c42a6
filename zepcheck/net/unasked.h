// The one rule for every carrier: when zepcheck sends a command, a request or a token, the
// peer has sent nothing beyond the answers already read. An answer that came before its
// question was not an answer to it: a server that does not keep to one answer per question,
// or someone in the middle who answers ahead of the server.
#pragma once

#include <stddef.h>

#include <string>

#include "zepcheck/net/connection.h"

// What a connection holds before zepcheck sends.
enum class Waiting {
    Nothing,  // nothing beyond what the protocol lets wait: the next line or request may go
    Unasked,  // bytes that nothing asked for
    Closed,   // the peer has ended the stream (or it broke)
};

// How many of the first bytes of pending the protocol lets a peer send at any time (IMAP's
// untagged lines); they stay in pending, to be read with the next answer.
using MayWait = size_t (*)(const std::string& pending);

// Looks, without waiting, at what the peer sent beyond the answers read. pending holds the
// bytes received and not yet read (after TLS decryption, when TLS runs) and gets whatever is
// readable now; mayWait (null: nothing may wait) says which of them are allowed. Looking stops
// once pending holds lookLimit bytes: a reader that takes no more than that in one answer
// cannot be fooled by what lies beyond. On Unasked, unasked gets the start of the bytes at
// fault, as a report line may show them, and the connection is closed; on Closed it is too.
Waiting lookBeforeSending(Connection& connection, std::string* pending, MayWait mayWait,
                          size_t lookLimit, std::string* unasked);
