#include "zepcheck/net/address.h"

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "zepcheck/text/text.h"

namespace {

const char kPlainForm[] =
    " as a plain dotted quad, four decimal numbers from 0 to 255 without leading zeros, like ";

bool isDecimal(const std::string& part) {
    if (part.empty()) {
        return false;
    }
    for (char c : part) {
        if (!isDecimalDigit(c)) {
            return false;
        }
    }
    return true;
}

// "0x" or "0X", then any number of hex digits: a resolver reads it as a number ("0x" alone is 0).
bool isHexadecimal(const std::string& part) {
    if (part.size() < 2 || part[0] != '0' || (part[1] != 'x' && part[1] != 'X')) {
        return false;
    }
    for (size_t i = 2; i < part.size(); ++i) {
        if (hexDigitValue(part[i]) < 0) {
            return false;
        }
    }
    return true;
}

bool isNumber(const std::string& part) { return isDecimal(part) || isHexadecimal(part); }

bool isOctal(const std::string& part) { return part.size() > 1 && part[0] == '0'; }

std::vector<std::string> partsOf(const std::string& host) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// One part of a dotted quad: 0 to 255 in decimal, with no leading zero.
bool isQuadPart(const std::string& part) {
    if (!isDecimal(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
        return false;
    }
    return std::stoi(part) <= 255;
}

bool readDottedQuad(const std::string& host, std::string* bytes) {
    std::vector<std::string> parts = partsOf(host);
    if (parts.size() != 4) {
        return false;
    }
    std::string read;
    for (const std::string& part : parts) {
        if (!isQuadPart(part)) {
            return false;
        }
        read += static_cast<char>(std::stoi(part));
    }
    *bytes = read;
    return true;
}

// A part's number as a resolver reads it (0x hexadecimal, a leading 0 octal, else decimal);
// false when its digits do not fit its base or the number is above limit.
bool resolverNumber(const std::string& part, uint64_t limit, uint64_t* value) {
    bool hexadecimal = isHexadecimal(part);
    unsigned base = hexadecimal ? 16 : isOctal(part) ? 8 : 10;
    uint64_t number = 0;
    for (size_t i = hexadecimal ? 2 : 0; i < part.size(); ++i) {
        int digit = hexDigitValue(part[i]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            return false;
        }
        number = number * base + static_cast<unsigned>(digit);
        if (number > limit) {
            return false;  // also before it could overflow, however many digits
        }
    }
    *value = number;
    return true;
}

// The address that a resolver (inet_aton's rules) makes of one to four numbers: each but the
// last is one byte, the last fills the bytes left.
bool resolverReading(const std::vector<std::string>& parts, std::string* bytes) {
    if (parts.empty() || parts.size() > 4) {
        return false;
    }
    uint64_t address = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        uint64_t value = 0;
        if (!resolverNumber(parts[i], 255, &value)) {
            return false;
        }
        address |= value << (24 - 8 * i);
    }
    unsigned lastBits = 8 * static_cast<unsigned>(5 - parts.size());
    uint64_t last = 0;
    if (!resolverNumber(parts.back(), (uint64_t{1} << lastBits) - 1, &last)) {
        return false;
    }
    address |= last;
    std::string read;
    for (int shift = 24; shift >= 0; shift -= 8) {
        read += static_cast<char>((address >> shift) & 0xff);
    }
    *bytes = read;
    return true;
}

// Why a resolver's reading differs from what the host looks like, in words.
std::string readingRule(const std::vector<std::string>& parts, bool dotAtEnd) {
    for (const std::string& part : parts) {
        if (isHexadecimal(part)) {
            return "a part that starts with 0x is hexadecimal";
        }
    }
    for (const std::string& part : parts) {
        if (isOctal(part)) {
            return "a part with a leading 0 is octal";
        }
    }
    if (parts.size() == 1) {
        return "a single number is the whole address";
    }
    if (parts.size() < 4) {
        return "with fewer than four parts, the last one fills the bytes left";
    }
    return dotAtEnd ? "the dot at the end is dropped" : "";
}

// A host that ends in a number and is not a plain dotted quad: why it is refused.
std::string numericHostReason(const std::string& host) {
    std::string shown = printable(host, kShownTextLimit);
    std::vector<std::string> parts = partsOf(host);
    bool dotAtEnd = parts.size() > 1 && parts.back().empty();
    if (dotAtEnd) {
        parts.pop_back();
    }
    std::string bytes;
    if (!resolverReading(parts, &bytes)) {
        return shown +
               " is not an IPv4 address, and a name does not end in a number: write an address" +
               kPlainForm + "192.0.2.10";
    }
    std::string read = addressText(bytes);
    return shown + " is not a plain dotted quad: a resolver would read it as " + read + " (" +
           readingRule(parts, dotAtEnd) + "); write the address" + kPlainForm + read;
}

bool endsInNumber(const std::string& host) {
    std::vector<std::string> parts = partsOf(host);
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    return isNumber(parts.back());
}

// The groups of one side of "::": hex groups of one to four digits separated by ':', the last
// one a dotted quad (two groups' worth) where lastMayBeIpv4.
bool readGroups(const std::string& text, bool lastMayBeIpv4, std::string* bytes) {
    bytes->clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(':', at);
        std::string group =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos && lastMayBeIpv4 && group.find('.') != std::string::npos) {
            std::string quad;
            if (!readDottedQuad(group, &quad)) {
                return false;
            }
            *bytes += quad;
            return true;
        }
        if (group.empty() || group.size() > 4) {
            return false;
        }
        unsigned value = 0;
        for (char c : group) {
            if (hexDigitValue(c) < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(hexDigitValue(c));
        }
        *bytes += static_cast<char>(value >> 8);
        *bytes += static_cast<char>(value & 0xff);
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
        if (at == text.size()) {
            return false;  // a single ':' at the end
        }
    }
    return true;
}

// Eight groups, or fewer with one "::" standing for the zeros between (RFC 4291 section 2.2).
bool readIpv6(const std::string& text, std::string* bytes) {
    size_t gap = text.find("::");
    std::string head, tail;
    if (gap == std::string::npos) {
        if (!readGroups(text, true, &head) || head.size() != 16) {
            return false;
        }
        *bytes = head;
        return true;
    }
    if (text.find("::", gap + 1) != std::string::npos ||
        !readGroups(text.substr(0, gap), false, &head) ||
        !readGroups(text.substr(gap + 2), true, &tail) || head.size() + tail.size() > 14) {
        return false;
    }
    *bytes = head + std::string(16 - head.size() - tail.size(), '\0') + tail;
    return true;
}

}  // namespace

bool readHost(const std::string& host, HostAddress* address, std::string* reason) {
    HostAddress read;
    if (host.find(':') != std::string::npos) {
        read.kind = HostKind::Ipv6;
        if (!readIpv6(host, &read.bytes)) {
            *reason = printable(host, kShownTextLimit) + " is not an IPv6 address";
            return false;
        }
    } else if (readDottedQuad(host, &read.bytes)) {
        read.kind = HostKind::Ipv4;
    } else if (endsInNumber(host)) {
        *reason = numericHostReason(host);
        return false;
    }
    *address = read;
    return true;
}

bool isIpAddress(const std::string& host) {
    HostAddress address;
    std::string reason;
    return readHost(host, &address, &reason) && address.kind != HostKind::Name;
}

std::string addressText(const std::string& bytes) {
    char text[48];
    if (bytes.size() == 4) {
        snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned char>(bytes[0]),
                 static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]),
                 static_cast<unsigned char>(bytes[3]));
        return text;
    }
    if (bytes.size() != 16) {
        return "an address of " + std::to_string(bytes.size()) + " bytes";
    }
    unsigned groups[8];
    for (size_t i = 0; i < 8; ++i) {
        groups[i] = static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i]) << 8 |
                                          static_cast<unsigned char>(bytes[2 * i + 1]));
    }
    // The longest run of two or more zero groups is written "::".
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) {
            ++j;
        }
        if (j - i > runLength && j - i > 1) {
            runStart = i;
            runLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string shown;
    for (int i = 0; i < 8; ++i) {
        if (i == runStart) {
            shown += "::";
            i += runLength - 1;
            continue;
        }
        if (!shown.empty() && shown.back() != ':') {
            shown += ":";
        }
        snprintf(text, sizeof text, "%x", groups[i]);
        shown += text;
    }
    return shown;
}
