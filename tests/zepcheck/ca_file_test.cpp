// --cacert's file: PEM with one or more certificates, or one DER certificate; anything else is
// refused with a reason that says what is wrong.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "zepcheck/tls/ca_file.h"

namespace {

// Not real certificates: the reader looks at the outer DER SEQUENCE only, and the platform
// reads the rest.
const std::string kShort("\x30\x03\x02\x01\x05", 5);  // Base64 "MAMCAQU="
const std::string kLong = std::string("\x30\x81\xc8", 3) + std::string(200, 'x');

std::string pem(const std::string& base64) {
    return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
}

TEST(CaFileTest, ReadsPemBlocksOrOneDerCertificate) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> certificates;
        const char* reason;  // empty: read
    };
    const std::string longBase64 =
        "MIHIeHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
        "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
        "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
        "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\n"
        "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=";
    const Case cases[] = {
        {"one PEM block", pem("MAMCAQU="), {kShort}, ""},
        {"two PEM blocks with text around them, CRLF lines",
         "subject=CN = one\r\n" + pem("MAMC\r\nAQU=") + "subject=CN = two\r\n" + pem(longBase64),
         {kShort, kLong},
         ""},
        {"one DER certificate", kShort, {kShort}, ""},
        {"one DER certificate with a long length", kLong, {kLong}, ""},
        {"DER with a byte after it",
         kShort + "x",
         {},
         "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate"},
        {"an empty file",
         "",
         {},
         "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate"},
        {"a text file",
         "not a certificate\n",
         {},
         "it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER certificate"},
        {"a PEM block without its end",
         "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n",
         {},
         "certificate 1 has no END CERTIFICATE line"},
        {"a second PEM block that is no certificate",
         pem("MAMCAQU=") + pem("aGVsbG8="),
         {},
         "certificate 2 is not a Base64 DER certificate"},
        {"a PEM block cut short",
         pem("MIHIeHh4"),
         {},
         "certificate 1 is not a Base64 DER certificate"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> certificates;
        std::string reason;
        EXPECT_EQ(parseCertificates(c.contents, &certificates, &reason), c.reason[0] == '\0')
            << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        if (c.reason[0] == '\0') {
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
    EXPECT_EQ(error, std::string("--cacert ") + path +
                         ": it holds no certificate: neither PEM (BEGIN CERTIFICATE) nor one DER "
                         "certificate");
    file = fopen(path, "wb");
    fwrite(kShort.data(), 1, kShort.size(), file);
    fclose(file);
    EXPECT_TRUE(loadCertificates(path, &certificates, &error));
    EXPECT_EQ(certificates, std::vector<std::string>{kShort});
    remove(path);
}

}  // namespace
