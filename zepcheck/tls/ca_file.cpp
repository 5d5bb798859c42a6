#include "zepcheck/tls/ca_file.h"

#include <stdio.h>

#include "encoding/base64.h"

namespace {

const char kBegin[] = "-----BEGIN CERTIFICATE-----";
const char kEnd[] = "-----END CERTIFICATE-----";
// A file of root certificates is a few hundred KiB at most (a whole system bundle).
const size_t kMaxFileBytes = 4 << 20;

// The length of the DER element at the start of bytes, header included; 0 when it is not one
// whole SEQUENCE.
size_t sequenceLength(const std::string& bytes) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x30) {
        return 0;
    }
    unsigned first = static_cast<unsigned char>(bytes[1]);
    if (first < 0x80) {
        return 2 + first;
    }
    size_t count = first & 0x7f;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) {
        return 0;
    }
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        length = length << 8 | static_cast<unsigned char>(bytes[2 + i]);
    }
    return 2 + count + length;
}

bool decodeBlock(const std::string& text, std::string* der) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            compact += c;
        }
    }
    ByteBuffer buffer;
    bufferInit(&buffer);
    uint32_t length = 0;
    bool decoded = base64Decode(compact.c_str(), &buffer, &length) != 0;
    if (decoded) {
        der->assign(reinterpret_cast<char*>(bufferData(&buffer)), length);
    }
    bufferFree(&buffer);
    return decoded && sequenceLength(*der) == der->size();
}

bool parsePem(const std::string& contents, std::vector<std::string>* certificates,
              std::string* reason) {
    size_t at = 0;
    int block = 0;
    while ((at = contents.find(kBegin, at)) != std::string::npos) {
        ++block;
        size_t body = at + sizeof kBegin - 1;
        size_t end = contents.find(kEnd, body);
        std::string der;
        if (end == std::string::npos) {
            *reason = "certificate " + std::to_string(block) + " has no END CERTIFICATE line";
            return false;
        }
        if (!decodeBlock(contents.substr(body, end - body), &der)) {
            *reason = "certificate " + std::to_string(block) + " is not a Base64 DER certificate";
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
    if (sequenceLength(contents) == contents.size() && !contents.empty()) {
        certificates->push_back(contents);
        return true;
    }
    *reason = "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate";
    return false;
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
