// What a report line says about an NTLM message: its kind, size, flags and, in an
// authenticate message, the names it carries. Never the message's bytes.
#pragma once

#include <stdint.h>

#include <string>

struct NtlmMessage {
    bool readable = false;  // the signature and the fixed part of its kind are there
    std::string problem;    // why it is not readable
    uint32_t type = 0;
    size_t size = 0;
    uint32_t flags = 0;
    // The names as printable() shows them (UTF-16 names by their UTF-8 bytes), never raw.
    std::string target;  // challenge: the target name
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
