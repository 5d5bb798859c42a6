// Who asks for authentication: the server (401) or the proxy in front of it (407). The one
// place that says how the two differ, for the requests, the report lines and the verdicts.
#pragma once

struct Party {
    int refusal;               // the status that asks for authentication
    const char* offerHeader;   // where the schemes are offered and the challenge comes
    const char* answerHeader;  // where the tokens go
    const char* who;           // for report lines: "the server", "the proxy"
    const char* otherRefusal;  // what the other party's refusal means here, with the fix
};

extern const Party kServer;
extern const Party kProxy;

// Whether party is the proxy in front of the server.
inline bool isTheProxy(const Party& party) { return party.refusal == kProxy.refusal; }
