#include "zepcheck/tls/ca_file.h"

#include <stdio.h>

#include "encoding/base64.h"

namespace {

const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";
// A file of root certificates is a few hundred KiB at most (a whole system bundle).
const size_t kMaxFileBytes = 4 << 20;

const unsigned char kSequence = 0x30;
const unsigned char kInteger = 0x02;
const unsigned char kBitString = 0x03;

// One DER element: its tag, where its contents start and how long they are.
struct DerElement {
    unsigned char tag = 0;
    size_t contents = 0;
    size_t length = 0;
    size_t end() const { return contents + length; }
};

// The element that starts at at and ends by limit; false when its header or its contents do
// not fit (definite lengths of up to four bytes only, as DER has).
bool readElement(const std::string& bytes, size_t at, size_t limit, DerElement* element) {
    if (limit > bytes.size() || at + 2 > limit) {
        return false;
    }
    element->tag = static_cast<unsigned char>(bytes[at]);
    unsigned first = static_cast<unsigned char>(bytes[at + 1]);
    size_t header = 2;
    size_t length = first;
    if (first >= 0x80) {
        size_t count = first & 0x7f;
        if (count == 0 || count > 4 || at + 2 + count > limit) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = length << 8 | static_cast<unsigned char>(bytes[at + 2 + i]);
        }
        header += count;
    }
    element->contents = at + header;
    element->length = length;
    return length <= limit - element->contents;
}

enum class DerKind { Certificate, PrivateKey, Other };

// Whether the element is a private key's version, INTEGER 0 or 1 (PKCS#1, PKCS#8, SEC 1),
// with more after it.
bool isKeyVersion(const std::string& der, const DerElement& element) {
    return element.tag == kInteger && element.length == 1 &&
           static_cast<unsigned char>(der[element.contents]) <= 1 && element.end() < der.size();
}

// An X.509 certificate is a SEQUENCE of exactly three: the signed part (a SEQUENCE), the
// signature algorithm (a SEQUENCE) and the signature (a BIT STRING), filling it to the byte
// (RFC 5280, 4.1). A private key's SEQUENCE starts with its version instead.
DerKind kindOf(const std::string& der) {
    DerElement outer, part;
    if (!readElement(der, 0, der.size(), &outer) || outer.tag != kSequence ||
        outer.end() != der.size()) {
        return DerKind::Other;
    }
    const unsigned char expected[] = {kSequence, kSequence, kBitString};
    size_t at = outer.contents;
    for (size_t i = 0; i < sizeof expected; ++i) {
        if (!readElement(der, at, der.size(), &part)) {
            return DerKind::Other;
        }
        if (i == 0 && isKeyVersion(der, part)) {
            return DerKind::PrivateKey;
        }
        if (part.tag != expected[i]) {
            return DerKind::Other;
        }
        at = part.end();
    }
    return at == der.size() ? DerKind::Certificate : DerKind::Other;
}

// Why der is not a certificate, after "entry N " or "it "; empty when it is one.
std::string derObjection(const std::string& der) {
    switch (kindOf(der)) {
        case DerKind::Certificate:
            return "";
        case DerKind::PrivateKey:
            return "is a private key, not a certificate: give the CA's certificate, and keep "
                   "the key to yourself";
        default:
            return "is not an X.509 certificate (a DER SEQUENCE of the signed part, its "
                   "signature algorithm and the signature)";
    }
}

// The Base64 of a PEM block: alphabet characters in groups of four, '=' padding only at the
// end, blanks and line ends anywhere between.
bool strictBase64(const std::string& text, std::string* compact) {
    size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            if (++padding > 2) {
                return false;
            }
        } else if (padding > 0 || base64Values[static_cast<unsigned char>(c)] >= 64) {
            return false;
        }
        *compact += c;
    }
    return compact->size() % 4 == 0;
}

// Decodes one block's body; empty reason when it holds a certificate.
std::string decodeBlock(const std::string& text, std::string* der) {
    std::string compact;
    if (!strictBase64(text, &compact)) {
        return "is not Base64 between its BEGIN and END lines";
    }
    if (compact.empty()) {
        return "holds no Base64 between its BEGIN and END lines";
    }
    ByteBuffer buffer;
    bufferInit(&buffer);
    uint32_t length = 0;
    bool decoded = base64Decode(compact.c_str(), &buffer, &length) != 0;
    if (decoded) {
        der->assign(reinterpret_cast<char*>(bufferData(&buffer)), length);
    }
    bufferFree(&buffer);
    return decoded ? derObjection(*der) : "could not be decoded: out of memory";
}

bool parsePem(const std::string& contents, std::vector<std::string>* certificates,
              std::string* reason) {
    size_t at = 0;
    int entry = 0;
    while ((at = contents.find(kBegin, at)) != std::string::npos) {
        ++entry;
        std::string named = "entry " + std::to_string(entry) + " (a BEGIN CERTIFICATE block) ";
        size_t body = at + sizeof kBegin - 1;
        size_t end = contents.find(kEnd, body);
        if (end == std::string::npos) {
            *reason = named + "has no END CERTIFICATE line";
            return false;
        }
        std::string der;
        std::string objection = decodeBlock(contents.substr(body, end - body), &der);
        if (!objection.empty()) {
            *reason = named + objection;
            return false;
        }
        certificates->push_back(der);
        at = end + sizeof kEnd - 1;
    }
    return true;
}

}  // namespace

bool parseCertificates(const std::string& contents, std::vector<std::string>* certificates,
                       std::string* reason) {
    certificates->clear();
    if (contents.find(kBegin) != std::string::npos) {
        return parsePem(contents, certificates, reason);
    }
    DerElement outer;
    if (!readElement(contents, 0, contents.size(), &outer) || outer.tag != kSequence ||
        outer.end() != contents.size()) {
        *reason =
            "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate";
        return false;
    }
    std::string objection = derObjection(contents);
    if (!objection.empty()) {
        *reason = "it " + objection;
        return false;
    }
    certificates->push_back(contents);
    return true;
}

bool loadCertificates(const std::string& path, std::vector<std::string>* certificates,
                      std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "--cacert " + path + ": the file cannot be opened";
        return false;
    }
    std::string contents;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && contents.size() <= kMaxFileBytes) {
        contents.append(chunk, got);
    }
    fclose(file);
    std::string reason;
    if (contents.size() > kMaxFileBytes) {
        reason = "it is larger than 4 MiB";
    } else if (parseCertificates(contents, certificates, &reason)) {
        return true;
    }
    *error = "--cacert " + path + ": " + reason;
    return false;
}
