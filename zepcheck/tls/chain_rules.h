// The rules that the certificates of a chain must keep beyond their signatures and dates (a
// CA's basicConstraints and path length, its keyUsage, the extended key usages, name
// constraints, critical extensions), each broken one in words for the certificate at fault.
// The chain engine reports them in a few status bits on each element; a certificate is judged
// on its own element's bits and its own extensions, so that one certificate's fault is never
// said of another.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "zepcheck/tls/certificate_records.h"

// The subject of a reason about element index: "it" for the server's certificate, "the
// intermediate certificate "CN=..."", "the root certificate "CN=..."".
std::string elementWho(const std::vector<ChainElement>& chain, size_t index);

// Why the chain breaks one of those rules, for the certificate at fault; empty when none of
// them is broken. chainErrors: the chain's error bits with what this run settles taken out.
std::string chainRuleReason(const PlatformJudgement& judgement, uint32_t chainErrors);

// Whether a pinned certificate allows server authentication: it has no extendedKeyUsage, or
// one that lists serverAuth. Its being no CA (no keyCertSign, no CA:TRUE) does not matter.
bool pinnedForServers(const PlatformJudgement& judgement);
