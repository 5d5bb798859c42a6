// --cacert's file: PEM with one or more certificates, or one DER certificate; anything else is
// refused with a reason that names the entry and says what is wrong.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "encoding/base64.h"
#include "zepcheck/tls/ca_file.h"

namespace {

// Not real certificates: the reader checks the X.509 outer structure (a SEQUENCE of a
// SEQUENCE, a SEQUENCE and a BIT STRING, to the byte), and the platform reads the rest.
const std::string kShort("\x30\x07\x30\x00\x30\x00\x03\x01\x00", 9);  // "MAcwADAAAwEA"
const std::string kLong = std::string("\x30\x81\xbe\x30\x81\xb4", 6) + std::string(180, 'x') +
                          std::string("\x30\x00\x03\x03\x00yy", 7);
// A PKCS#8 private key's outline: its version INTEGER first.
const std::string kKey(
    "\x30\x0b\x02\x01\x00\x30\x00\x04\x04"
    "abcd",
    13);
// A SEQUENCE that holds an INTEGER only after another SEQUENCE: no certificate, no key.
const std::string kOtherSequence("\x30\x05\x30\x00\x02\x01\x05", 7);
// The same outline as kShort, each way wrong by one part.
const std::string kNoSignature("\x30\x04\x30\x00\x30\x00", 6);
const std::string kOctetsForBits("\x30\x07\x30\x00\x30\x00\x04\x01\x00", 9);
const std::string kFourParts("\x30\x09\x30\x00\x30\x00\x03\x01\x00\x05\x00", 11);
const std::string kInnerTooLong("\x30\x07\x30\x01\x30\x00\x03\x01\x00", 9);

const char kNotX509[] =
    "is not an X.509 certificate (a DER SEQUENCE of the signed part, its signature algorithm "
    "and the signature)";
const char kPrivateKey[] =
    "is a private key, not a certificate: give the CA's certificate, and keep the key to "
    "yourself";
const char kNoCertificate[] =
    "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate";

std::string base64(const std::string& der) {
    ByteBuffer buffer;
    bufferInit(&buffer);
    base64Encode(reinterpret_cast<const unsigned char*>(der.data()),
                 static_cast<uint32_t>(der.size()), &buffer);
    std::string text(reinterpret_cast<char*>(bufferData(&buffer)));
    bufferFree(&buffer);
    return text;
}

// Base64 in lines of 64, as PEM writes it.
std::string lines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); at += 64) {
        out += text.substr(at, 64) + "\n";
    }
    return out;
}

std::string pem(const std::string& base64Text) {
    return "-----BEGIN CERTIFICATE-----\n" + base64Text + "\n-----END CERTIFICATE-----\n";
}

std::string entry(int number, const std::string& objection) {
    return "entry " + std::to_string(number) + " (a BEGIN CERTIFICATE block) " + objection;
}

TEST(CaFileTest, ReadsPemBlocksOrOneDerCertificate) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> certificates;
        std::string reason;  // empty: read
    };
    const Case cases[] = {
        {"one PEM block", pem("MAcwADAAAwEA"), {kShort}, ""},
        {"two PEM blocks with text around them, CRLF lines",
         "subject=CN = one\r\n" + pem("MAcw\r\nADAAAwEA") + "subject=CN = two\r\n" +
             pem(lines(base64(kLong))),
         {kShort, kLong},
         ""},
        {"a key block beside a certificate is not read",
         pem("MAcwADAAAwEA") + "-----BEGIN PRIVATE KEY-----\nMAsCAQAwAAQEYWJjZA==\n"
                               "-----END PRIVATE KEY-----\n",
         {kShort},
         ""},
        {"one DER certificate", kShort, {kShort}, ""},
        {"one DER certificate with a long length", kLong, {kLong}, ""},
        {"DER with a byte after it", kShort + "x", {}, kNoCertificate},
        {"an empty file", "", {}, kNoCertificate},
        {"a text file", "not a certificate\n", {}, kNoCertificate},
        {"a DER private key", kKey, {}, std::string("it ") + kPrivateKey},
        {"a DER SEQUENCE that is no certificate",
         kOtherSequence,
         {},
         std::string("it ") + kNotX509},
        {"a PEM block without its end",
         "-----BEGIN CERTIFICATE-----\nMAcwADAAAwEA\n",
         {},
         entry(1, "has no END CERTIFICATE line")},
        {"a PEM block with no Base64 in it",
         pem(""),
         {},
         entry(1, "holds no Base64 between its BEGIN and END lines")},
        {"a second PEM block with only blanks in it",
         pem("MAcwADAAAwEA") + pem(" \r\n\t"),
         {},
         entry(2, "holds no Base64 between its BEGIN and END lines")},
        {"a PEM block with a byte out of the alphabet",
         pem("MAcwADAA!wEA"),
         {},
         entry(1, "is not Base64 between its BEGIN and END lines")},
        {"a PEM block with text after its padding",
         pem("MAMCAQU=MAcw"),
         {},
         entry(1, "is not Base64 between its BEGIN and END lines")},
        {"a PEM block whose Base64 stops mid-group",
         pem("MAcwADAAAwE"),
         {},
         entry(1, "is not Base64 between its BEGIN and END lines")},
        {"a second PEM block that is no DER",
         pem("MAcwADAAAwEA") + pem("aGVsbG8="),
         {},
         entry(2, kNotX509)},
        {"a private key in CERTIFICATE lines", pem(base64(kKey)), {}, entry(1, kPrivateKey)},
        {"a SEQUENCE of one INTEGER in CERTIFICATE lines", pem("MAMCAQU="), {}, entry(1, kNotX509)},
        {"another SEQUENCE in CERTIFICATE lines",
         pem(base64(kOtherSequence)),
         {},
         entry(1, kNotX509)},
        {"no signature", pem(base64(kNoSignature)), {}, entry(1, kNotX509)},
        {"an OCTET STRING for the signature", pem(base64(kOctetsForBits)), {}, entry(1, kNotX509)},
        {"a fourth part", pem(base64(kFourParts)), {}, entry(1, kNotX509)},
        {"a part longer than what holds it", pem(base64(kInnerTooLong)), {}, entry(1, kNotX509)},
        {"a PEM block cut short", pem("MIG+MIG0eHh4"), {}, entry(1, kNotX509)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> certificates;
        std::string reason;
        EXPECT_EQ(parseCertificates(c.contents, &certificates, &reason), c.reason.empty())
            << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        if (c.reason.empty()) {
            EXPECT_EQ(certificates, c.certificates) << c.name;
        }
    }
}

TEST(CaFileTest, NamesTheFileThatCannotBeUsed) {
    std::vector<std::string> certificates;
    std::string error;
    EXPECT_FALSE(loadCertificates("/nonexistent/ca.pem", &certificates, &error));
    EXPECT_EQ(error, "--cacert /nonexistent/ca.pem: the file cannot be opened");

    char path[] = "/tmp/zepcheck-ca-XXXXXX";
    int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    FILE* file = fdopen(descriptor, "wb");
    fputs("hello\n", file);
    fclose(file);
    EXPECT_FALSE(loadCertificates(path, &certificates, &error));
    EXPECT_EQ(error, std::string("--cacert ") + path + ": " + kNoCertificate);
    file = fopen(path, "wb");
    fputs(pem("MAcwADAAAwEA").c_str(), file);
    fputs(pem("").c_str(), file);
    fclose(file);
    EXPECT_FALSE(loadCertificates(path, &certificates, &error));
    EXPECT_EQ(error, std::string("--cacert ") + path + ": " +
                         entry(2, "holds no Base64 between its BEGIN and END lines"));
    file = fopen(path, "wb");
    fwrite(kShort.data(), 1, kShort.size(), file);
    fclose(file);
    EXPECT_TRUE(loadCertificates(path, &certificates, &error));
    EXPECT_EQ(certificates, std::vector<std::string>{kShort});
    remove(path);
}

}  // namespace
