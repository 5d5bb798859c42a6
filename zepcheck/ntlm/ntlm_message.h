// What a report line says about an NTLM message: its kind, size, flags and the names it
// carries (a challenge's target and domains, an authenticate message's account). It reads
// bytes and decides nothing; never the message's bytes in the clear.
#pragma once

#include <stdint.h>

#include <string>

struct NtlmMessage {
    bool readable = false;  // the signature and the fixed part of its kind are there
    std::string problem;    // why it is not readable
    uint32_t type = 0;
    size_t size = 0;
    int firstByte = -1;  // the first byte, NTLM or not (-1: none): what a token is when not NTLM
    uint32_t flags = 0;
    // The names as printable() shows them (UTF-16 names by their UTF-8 bytes), never raw.
    std::string target;  // challenge: the target name
    // challenge: the domain's names from its target information (MsvAvNbDomainName,
    // MsvAvDnsDomainName); empty when it names none
    std::string netbiosDomain;
    std::string dnsDomain;
    std::string domain;  // authenticate: the names as sent
    std::string user;
    std::string workstation;
    size_t ntResponseSize = 0;
    size_t lmResponseSize = 0;
};

// NTLMSSP_NEGOTIATE_TARGET_INFO: a challenge carries the server's names, which an NTLMv2
// answer is computed over.
const uint32_t kTargetInfoFlag = 0x00800000;

NtlmMessage inspectMessage(const std::string& bytes);

// Decodes Base64 text (as the commands deliver it and the server sends it) and inspects it.
NtlmMessage inspectToken(const std::string& base64Text);

// "negotiate (type 1), 40 bytes, flags 0x... (UNICODE NTLM ...)" and, by kind, the target
// name or the names and the kind of answer.
std::string describeMessage(const NtlmMessage& message);

// The set flags' names, blank-separated.
std::string flagNames(uint32_t flags);
