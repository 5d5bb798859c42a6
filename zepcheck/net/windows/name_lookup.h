// A host name's addresses from the system's resolver, waited for no longer than the deadline
// allows. Windows only.
#pragma once

#include <string>

#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"

struct addrinfo;
struct NameLookup;

// Looks endpoint up (its host and port) and waits for the answer while the deadline lasts.
// Returns the answer, which the caller lets go of when done with its addresses, or null with
// *reason set: what went wrong and what to do, in words.
NameLookup* lookUp(const Endpoint& endpoint, const Deadline& deadline, std::string* reason);

// The first of the answer's addresses, each linked to the next by ai_next; null for none.
const addrinfo* addressesOf(const NameLookup* lookup);

// The caller is done with the answer and its addresses.
void letGo(NameLookup* lookup);
