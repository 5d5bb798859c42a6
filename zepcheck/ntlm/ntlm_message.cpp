#include "zepcheck/ntlm/ntlm_message.h"

#include <stdio.h>
#include <string.h>

#include "encoding/base64.h"
#include "encoding/byte_buffer.h"
#include "zepcheck/text/text.h"
#include "zepcheck/text/unicode.h"

namespace {

const unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
const uint32_t kUnicode = 0x00000001;
// An NTLMv1 answer is 24 bytes; NTLMv2 answers carry a blob after their 16-byte proof.
const size_t kV1AnswerSize = 24;

struct FlagName {
    uint32_t bit;
    const char* name;
};

const FlagName kFlagNames[] = {
    {0x00000001, "UNICODE"},
    {0x00000002, "OEM"},
    {0x00000004, "REQUEST_TARGET"},
    {0x00000010, "SIGN"},
    {0x00000020, "SEAL"},
    {0x00000040, "DATAGRAM"},
    {0x00000080, "LM_KEY"},
    {0x00000200, "NTLM"},
    {0x00000800, "ANONYMOUS"},
    {0x00001000, "OEM_DOMAIN_SUPPLIED"},
    {0x00002000, "OEM_WORKSTATION_SUPPLIED"},
    {0x00008000, "ALWAYS_SIGN"},
    {0x00010000, "TARGET_TYPE_DOMAIN"},
    {0x00020000, "TARGET_TYPE_SERVER"},
    {0x00080000, "EXTENDED_SESSIONSECURITY"},
    {0x00100000, "IDENTIFY"},
    {0x00400000, "NON_NT_SESSION_KEY"},
    {0x00800000, "TARGET_INFO"},
    {0x02000000, "VERSION"},
    {0x20000000, "128"},
    {0x40000000, "KEY_EXCH"},
    {0x80000000, "56"},
};

// Fixed part of each kind, up to and including the fields read here.
size_t fixedSize(uint32_t type) {
    switch (type) {
        case 1:
            return 16;
        case 2:
            return 24;
        case 3:
            return 64;
        default:
            return 12;
    }
}

uint32_t le16(const std::string& bytes, size_t at) {
    uint32_t low = static_cast<unsigned char>(bytes[at]);
    uint32_t high = static_cast<unsigned char>(bytes[at + 1]);
    return low | high << 8;
}

uint32_t le32(const std::string& bytes, size_t at) {
    return le16(bytes, at) | le16(bytes, at + 2) << 16;
}

// A security buffer (length, allocated length, offset) at at; false when it points outside.
bool field(const std::string& bytes, size_t at, std::string* out) {
    uint32_t length = le16(bytes, at);
    uint32_t offset = le32(bytes, at + 4);
    if (offset > bytes.size() || length > bytes.size() - offset) {
        return false;
    }
    *out = bytes.substr(offset, length);
    return true;
}

// UTF-16LE as UTF-8, so that the filter shows a non-ASCII name by its bytes; a unit that is
// half of no pair becomes U+FFFD, and an odd last byte is dropped.
std::string utf8FromUtf16(const std::string& raw) {
    std::u16string units;
    for (size_t i = 0; i + 2 <= raw.size(); i += 2) {
        units += static_cast<char16_t>(le16(raw, i));
    }
    std::string text;
    for (size_t at = 0; at < units.size();) {
        char32_t c = nextUtf16(units.data(), units.size(), &at);
        appendUtf8(c >= 0xd800 && c < 0xe000 ? 0xfffd : c, &text);
    }
    return text;
}

// A name for a report line: UTF-16LE or OEM bytes as the flags say, through the one filter.
std::string name(const std::string& raw, bool unicode) {
    return printable(unicode ? utf8FromUtf16(raw) : raw, kShownTextLimit);
}

bool readNames(const std::string& bytes, NtlmMessage* message) {
    bool unicode = (message->flags & kUnicode) != 0;
    std::string lm, nt, domain, user, workstation;
    if (!field(bytes, 12, &lm) || !field(bytes, 20, &nt) || !field(bytes, 28, &domain) ||
        !field(bytes, 36, &user) || !field(bytes, 44, &workstation)) {
        return false;
    }
    message->lmResponseSize = lm.size();
    message->ntResponseSize = nt.size();
    message->domain = name(domain, unicode);
    message->user = name(user, unicode);
    message->workstation = name(workstation, unicode);
    return true;
}

// The AV pairs of a challenge's target information (MS-NLMP 2.2.2.1): an id and a length,
// both 16 bits, and the value; MsvAvEOL ends the list. A pair that runs past the end ends
// the reading: what was read stays.
const uint32_t kAvEol = 0;
const uint32_t kAvNbDomainName = 2;
const uint32_t kAvDnsDomainName = 4;
// At most this many pairs are looked at: a list of thousands is no server's.
const size_t kMaxAvPairs = 64;

void readTargetInfo(const std::string& info, NtlmMessage* message) {
    size_t at = 0;
    for (size_t pairs = 0; pairs < kMaxAvPairs && at + 4 <= info.size(); ++pairs) {
        uint32_t id = le16(info, at);
        uint32_t length = le16(info, at + 2);
        if (id == kAvEol || length > info.size() - at - 4) {
            return;
        }
        std::string value = info.substr(at + 4, length);
        if (id == kAvNbDomainName) {
            message->netbiosDomain = name(value, true);
        } else if (id == kAvDnsDomainName) {
            message->dnsDomain = name(value, true);
        }
        at += 4 + length;
    }
}

std::string answerKind(const NtlmMessage& message) {
    if (message.ntResponseSize > kV1AnswerSize) {
        return "NTLMv2 answer";
    }
    if (message.ntResponseSize == kV1AnswerSize) {
        return "NTLMv1 answer";
    }
    return message.user.empty() ? "anonymous, no answer" : "LM answer only";
}

const char* kindName(uint32_t type) {
    switch (type) {
        case 1:
            return "negotiate";
        case 2:
            return "challenge";
        case 3:
            return "authenticate";
        default:
            return "unknown";
    }
}

}  // namespace

NtlmMessage inspectMessage(const std::string& bytes) {
    NtlmMessage message;
    message.size = bytes.size();
    message.firstByte = bytes.empty() ? -1 : static_cast<unsigned char>(bytes[0]);
    if (bytes.size() < 12 || memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
        message.problem = "not an NTLM message";
        return message;
    }
    message.type = le32(bytes, 8);
    if (message.type < 1 || message.type > 3 || bytes.size() < fixedSize(message.type)) {
        message.problem = "an NTLM message of no known kind or cut short";
        return message;
    }
    message.flags = le32(bytes, message.type == 3 ? 60 : message.type == 2 ? 20 : 12);
    if (message.type == 2 && !field(bytes, 12, &message.target)) {
        message.problem = "a challenge whose target name lies outside it";
        return message;
    }
    message.target = name(message.target, (message.flags & kUnicode) != 0);
    std::string info;
    if (message.type == 2 && (message.flags & kTargetInfoFlag) != 0 && bytes.size() >= 48 &&
        field(bytes, 40, &info)) {
        readTargetInfo(info, &message);
    }
    if (message.type == 3 && !readNames(bytes, &message)) {
        message.problem = "an authenticate message whose fields lie outside it";
        return message;
    }
    message.readable = true;
    return message;
}

NtlmMessage inspectToken(const std::string& base64Text) {
    ByteBuffer buffer;
    bufferInit(&buffer);
    uint32_t length = 0;
    NtlmMessage message;
    if (base64Decode(base64Text.c_str(), &buffer, &length)) {
        message = inspectMessage(std::string(reinterpret_cast<char*>(bufferData(&buffer)), length));
    } else {
        message.problem = "out of memory";
    }
    bufferFree(&buffer);
    return message;
}

std::string flagNames(uint32_t flags) {
    std::string names;
    for (const FlagName& flag : kFlagNames) {
        if (flags & flag.bit) {
            names += (names.empty() ? "" : " ") + std::string(flag.name);
        }
    }
    return names;
}

std::string describeMessage(const NtlmMessage& message) {
    if (!message.readable) {
        return message.problem + ", " + std::to_string(message.size) + " bytes";
    }
    char head[96];
    snprintf(head, sizeof head, "%s (type %u), %zu bytes, flags 0x%08x", kindName(message.type),
             static_cast<unsigned>(message.type), message.size,
             static_cast<unsigned>(message.flags));
    std::string line = std::string(head) + " (" + flagNames(message.flags) + ")";
    if (message.type == 2) {
        line += ", target \"" + message.target + "\"";
        if (!message.netbiosDomain.empty() || !message.dnsDomain.empty()) {
            line +=
                ", domain \"" + message.netbiosDomain + "\" (DNS \"" + message.dnsDomain + "\")";
        }
    } else if (message.type == 3) {
        line += ", domain \"" + message.domain + "\", user \"" + message.user +
                "\", workstation \"" + message.workstation + "\", " + answerKind(message);
    }
    return line;
}
