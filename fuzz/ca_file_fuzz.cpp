// Fuzzes the reader of --cacert's file. Whatever the bytes, it ends with either certificates
// or one printable line that says why not. Each certificate it takes has the X.509 outline (a
// SEQUENCE of two SEQUENCEs and a BIT STRING, to the byte, as checked here on its own), a PEM
// block of it reads back as itself, and a file without PEM is taken only as itself. Every
// buffer of the Base64 decoder is given back.
#include <stdint.h>

#include <string>
#include <vector>

#include "encoding/base64.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_heap.h"
#include "zepcheck/tls/ca_file.h"

namespace {

// The length of the DER element at at, its header included; 0 when it does not fit in end.
size_t elementSize(const std::string& der, size_t at, size_t end) {
    if (at + 2 > end) {
        return 0;
    }
    size_t first = static_cast<unsigned char>(der[at + 1]);
    size_t header = 2, length = first;
    if (first & 0x80) {
        header += first & 0x7f;
        if ((first & 0x7f) == 0 || (first & 0x7f) > 4 || at + header > end) {
            return 0;
        }
        length = 0;
        for (size_t i = 2; i < header; ++i) {
            length = length * 256 + static_cast<unsigned char>(der[at + i]);
        }
    }
    return length <= end - at - header ? header + length : 0;
}

bool hasCertificateOutline(const std::string& der) {
    if (der.empty() || der[0] != 0x30 || elementSize(der, 0, der.size()) != der.size()) {
        return false;
    }
    size_t first = static_cast<unsigned char>(der[1]);
    size_t at = first & 0x80 ? 2 + (first & 0x7f) : 2;  // past the outer header
    const char tags[] = {0x30, 0x30, 0x03};
    for (char tag : tags) {
        size_t size = elementSize(der, at, der.size());
        if (size == 0 || der[at] != tag) {
            return false;
        }
        at += size;
    }
    return at == der.size();
}

std::string pemOf(const std::string& der) {
    ByteBuffer buffer;
    bufferInit(&buffer);
    require(base64Encode(reinterpret_cast<const unsigned char*>(der.data()),
                         static_cast<uint32_t>(der.size()), &buffer) != 0,
            "no room for the Base64 of a certificate");
    std::string pem = "-----BEGIN CERTIFICATE-----\n" +
                      std::string(reinterpret_cast<char*>(bufferData(&buffer))) +
                      "\n-----END CERTIFICATE-----\n";
    bufferFree(&buffer);
    return pem;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string contents(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> certificates;
    std::string reason;
    int64_t live = fuzzHeapStats().live;
    bool read = parseCertificates(contents, &certificates, &reason);
    require(fuzzHeapStats().live == live, "a decoder buffer not given back");
    if (!read) {
        require(!reason.empty(), "a refusal without its reason");
        require(isPrintableLine(reason), "a reason that is not one printable line");
        require(reason.size() < 256, "a reason longer than a line");
        return 0;
    }
    require(reason.empty(), "a reason given with certificates");
    bool pem = contents.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
    require(pem || (certificates.size() == 1 && certificates[0] == contents),
            "a file without PEM taken as other than itself");
    for (const std::string& certificate : certificates) {
        require(hasCertificateOutline(certificate), "a certificate without the X.509 outline");
        std::vector<std::string> again;
        require(parseCertificates(pemOf(certificate), &again, &reason) && again.size() == 1 &&
                    again[0] == certificate,
                "a certificate whose own PEM block does not read back");
    }
    return 0;
}
