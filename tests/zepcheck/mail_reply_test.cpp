// The one reader of a mail reply, as each protocol's grammar tells it where a reply ends: the
// lines that make one reply, the line that breaks it, and what stays for the next read. And the
// records around it: which record a URL's protocol picks, the command that names a mechanism,
// and which offered SASL mechanism is used.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/zepcheck/scripted_server.h"
#include "zepcheck/mail/mail_lines.h"
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/mail/sasl_mechanism.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/net/url.h"

namespace {

// One scripted server output and what a single readMailReply call must make of it. Since sent
// usually holds more lines than the reply, a reader that simply took everything up to the close
// would fail the row.
struct ReplyRow {
    const char* what;
    AppProtocol protocol;
    MailStage stage;
    std::string sent;  // what the server sends, then it closes the connection
    std::vector<std::string> reply;
    bool malformed;
    std::string next;  // the line that the next read gives; empty: the server has closed
};

// In each row the lines of reply, followed by next, are the start of sent in order with their line
// ends removed, so no line may be lost between the two reads. Lines are kept raw: POP3's closing
// "." and the doubled dot of "..x" stay in reply. Matching ignores case where a row shows it, as
// "a1 ok done" answers tag A1.
const ReplyRow kReplyRows[] = {
    {"SMTP: lines with '-' go on, the one with a space ends",
     AppProtocol::Smtp,
     MailStage::Capabilities,
     "250-mail.test\r\n250-AUTH NTLM\r\n250 8BITMIME\r\n220 next\r\n",
     {"250-mail.test", "250-AUTH NTLM", "250 8BITMIME"},
     false,
     "220 next"},
    {"SMTP: a code alone ends the reply",
     AppProtocol::Smtp,
     MailStage::Exchange,
     "235\r\n250 next\r\n",
     {"235"},
     false,
     "250 next"},
    {"SMTP: a code that changes within a reply breaks it there",
     AppProtocol::Smtp,
     MailStage::Capabilities,
     "250-mail.test\r\n251 AUTH NTLM\r\n250 next\r\n",
     {"250-mail.test", "251 AUTH NTLM"},
     true,
     "250 next"},
    {"SMTP: a change of code on a line that would go on",
     AppProtocol::Smtp,
     MailStage::Greeting,
     "220-one\r\n221-two\r\n220 three\r\n",
     {"220-one", "221-two"},
     true,
     "220 three"},
    {"SMTP: no space or '-' after the code",
     AppProtocol::Smtp,
     MailStage::Exchange,
     "3340\r\n235 next\r\n",
     {"3340"},
     true,
     "235 next"},
    {"IMAP: untagged lines come before the tagged one",
     AppProtocol::Imap,
     MailStage::Capabilities,
     "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\n* 3 EXISTS\r\na1 ok done\r\n* next\r\n",
     {"* CAPABILITY IMAP4rev1 AUTH=NTLM", "* 3 EXISTS", "a1 ok done"},
     false,
     "* next"},
    {"IMAP: another command's tag is not this answer",
     AppProtocol::Imap,
     MailStage::Capabilities,
     "* CAPABILITY IMAP4rev1\r\nA2 OK done\r\nA1 OK done\r\n",
     {"* CAPABILITY IMAP4rev1", "A2 OK done"},
     true,
     "A1 OK done"},
    {"IMAP: the tag without OK, NO or BAD",
     AppProtocol::Imap,
     MailStage::Exchange,
     "A2 MAYBE\r\nA2 OK\r\n",
     {"A2 MAYBE"},
     true,
     "A2 OK"},
    {"IMAP: untagged lines, then the continuation of an exchange",
     AppProtocol::Imap,
     MailStage::Exchange,
     "* 4 EXISTS\r\n+ TlRMTVNTUAACAAAA\r\n* next\r\n",
     {"* 4 EXISTS", "+ TlRMTVNTUAACAAAA"},
     false,
     "* next"},
    {"IMAP: * BYE ends any answer but the goodbye's",
     AppProtocol::Imap,
     MailStage::Exchange,
     "* BYE going away\r\nA2 OK\r\n",
     {"* BYE going away"},
     false,
     "A2 OK"},
    {"IMAP: the goodbye's * BYE comes before its tagged line",
     AppProtocol::Imap,
     MailStage::Goodbye,
     "* BYE logging out\r\nA3 OK done\r\n* next\r\n",
     {"* BYE logging out", "A3 OK done"},
     false,
     "* next"},
    {"IMAP: the greeting is one untagged line",
     AppProtocol::Imap,
     MailStage::Greeting,
     "* OK ready\r\n* CAPABILITY IMAP4rev1\r\n",
     {"* OK ready"},
     false,
     "* CAPABILITY IMAP4rev1"},
    {"IMAP: a tagged greeting",
     AppProtocol::Imap,
     MailStage::Greeting,
     "A1 OK ready\r\n",
     {"A1 OK ready"},
     true,
     ""},
    {"POP3: CAPA's list goes on after +OK up to \".\", any line before it",
     AppProtocol::Pop3,
     MailStage::Capabilities,
     "+OK\r\nSASL NTLM\r\n-ERR\r\n..x\r\n.\r\n+OK next\r\n",
     {"+OK", "SASL NTLM", "-ERR", "..x", "."},
     false,
     "+OK next"},
    {"POP3: a refused CAPA has no list",
     AppProtocol::Pop3,
     MailStage::Capabilities,
     "-ERR no\r\n.\r\n",
     {"-ERR no"},
     false,
     "."},
    {"POP3: only CAPA's yes has a list",
     AppProtocol::Pop3,
     MailStage::StartTls,
     "+OK begin TLS\r\n.\r\n",
     {"+OK begin TLS"},
     false,
     "."},
    {"POP3: a continuation is one line",
     AppProtocol::Pop3,
     MailStage::Exchange,
     "+ TlRMTVNTUAACAAAA\r\n+OK\r\n",
     {"+ TlRMTVNTUAACAAAA"},
     false,
     "+OK"},
    {"POP3: a first line that is no status",
     AppProtocol::Pop3,
     MailStage::Capabilities,
     "OK\r\nSASL NTLM\r\n.\r\n",
     {"OK"},
     true,
     "SASL NTLM"},
};

// GoogleTest finds this overload through the namespace of ReplyRow, so the two must stay in the
// same one. Without it, a failing row would be shown as the raw bytes of the struct.
void PrintTo(const ReplyRow& row, std::ostream* out) { *out << row.what; }

class MailReplyTest : public ::testing::TestWithParam<ReplyRow> {};

// The test sends no command before it reads. Protocol and stage alone tell readMailReply what to
// wait for, so an IMAP row has to spell the tag of its stage: A1 for Capabilities, A2 for
// Exchange, A3 for Goodbye.
TEST_P(MailReplyTest, TheReaderEndsTheReplyWhereTheProtocolSays) {
    const ReplyRow& row = GetParam();
    ManualClock clock;
    Deadline deadline(clock, 60);
    ScriptedServer server = ScriptedServer::lineDialogue(clock, {{"", row.sent, true}});
    // Five does not divide most line lengths, so a piece can hold the end of one line and the
    // start of the next. In the first row the reply is 15 + 15 + 14 = 44 bytes, so the ninth piece
    // is "ME\r\n2": its last byte already belongs to "220 next" and must be kept for the next
    // read.
    server.piece = 5;  // the lines come in pieces, cut anywhere
    MailLines lines(server, deadline);
    std::string error;
    // Port 25 serves the IMAP and POP3 rows too, because the grammar comes from the record handed
    // to readMailReply and not from the port.
    ASSERT_TRUE(lines.open({"mail.test", 25}, &error)) << error;
    const MailProtocol* protocol = mailProtocolFor(row.protocol);
    ASSERT_NE(protocol, nullptr);

    MailReply reply;
    // A malformed reply also reads as LineFailure::None: the connection did its work, and only
    // reply.malformed tells of the broken grammar. LineFailure is left for lines that could not be
    // read at all.
    ASSERT_EQ(readMailReply(*protocol, lines, row.stage, "X", &reply, &error), LineFailure::None)
        << row.what << ": " << error;
    EXPECT_EQ(reply.lines, row.reply) << row.what;
    EXPECT_EQ(reply.malformed, row.malformed) << row.what;
    // This read goes to the lines directly, past any reply grammar, so it gives exactly one line
    // and shows where the reply reader stopped.
    std::string next;
    LineFailure failed = lines.readLine("X", &next, &error);
    // An empty next stands for a closed connection, not for an empty line, so a row cannot ask for
    // an empty line as what stays behind.
    if (row.next.empty()) {
        EXPECT_EQ(failed, LineFailure::Closed) << row.what << ": " << next;
    } else {
        EXPECT_EQ(failed, LineFailure::None) << row.what << ": " << error;
        EXPECT_EQ(next, row.next) << row.what;
    }
}

// Each row becomes a test of its own, so one failing row does not hide the rest. The number in a
// test's name is the row's place in kReplyRows, and a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(EachProtocol, MailReplyTest, ::testing::ValuesIn(kReplyRows));

// A reply that the server leaves unfinished is a failure, its lines kept for the report.
TEST(MailReplyCutTest, AReplyCutBeforeItsLastLineFailsWithTheLinesRead) {
    struct Cut {
        AppProtocol protocol;
        MailStage stage;
        std::string sent;
        std::vector<std::string> kept;
    };
    // Each dialogue lacks just what would end it: SMTP a line with a space after the code, IMAP
    // the tagged line, POP3 the ".". The SMTP row also stops inside a line: "250-AUTH" has no line
    // end, so it never becomes a line and is not among those kept.
    const Cut cuts[] = {
        {AppProtocol::Smtp,
         MailStage::Capabilities,
         "250-mail.test\r\n250-AUTH",
         {"250-mail.test"}},
        {AppProtocol::Imap,
         MailStage::Capabilities,
         "* CAPABILITY IMAP4rev1\r\n",
         {"* CAPABILITY IMAP4rev1"}},
        {AppProtocol::Pop3, MailStage::Capabilities, "+OK\r\nSASL NTLM\r\n", {"+OK", "SASL NTLM"}},
    };
    for (const Cut& cut : cuts) {
        ManualClock clock;
        Deadline deadline(clock, 60);
        ScriptedServer server = ScriptedServer::lineDialogue(clock, {{"", cut.sent, true}});
        MailLines lines(server, deadline);
        std::string error;
        ASSERT_TRUE(lines.open({"mail.test", 25}, &error)) << error;
        MailReply reply;
        EXPECT_EQ(
            readMailReply(*mailProtocolFor(cut.protocol), lines, cut.stage, "X", &reply, &error),
            LineFailure::Closed)
            << cut.sent;
        EXPECT_EQ(reply.lines, cut.kept) << cut.sent;
        // The failed read leaves the connection closed on this side too, so a caller cannot go on
        // to send a command after half a reply.
        EXPECT_FALSE(lines.isOpen()) << cut.sent;
    }
}

// Every AppProtocol value has its URL schemes, which the parser takes with their ports, and
// every one but HTTP its mail record, which names that value back.
TEST(MailProtocolRecordTest, EachProtocolsSchemesAndRecordBelongToIt) {
    // The list is written by hand, so a new AppProtocol value is tested only once it is added
    // here.
    const AppProtocol all[] = {AppProtocol::Http, AppProtocol::Imap, AppProtocol::Pop3,
                               AppProtocol::Smtp};
    for (AppProtocol protocol : all) {
        const UrlSchemes& schemes = schemesOf(protocol);
        // The way there and back for both forms: the scheme text from the record is parsed, and
        // the protocol and security that come out must lead schemeFor to the same text again.
        for (bool secure : {false, true}) {
            Url url;
            std::string error;
            std::string scheme = secure ? schemes.secure : schemes.plain;
            // Only the host "h" is added and no port is given, so the port in url is the one the
            // parser takes from the scheme.
            ASSERT_TRUE(parseUrl(scheme + "h", &url, &error)) << scheme << ": " << error;
            EXPECT_EQ(url.protocol, protocol) << scheme;
            EXPECT_EQ(url.secure, secure) << scheme;
            EXPECT_EQ(url.server.port, secure ? schemes.securePort : schemes.plainPort) << scheme;
            EXPECT_STREQ(schemeFor(protocol, secure), scheme.c_str());
        }
        const MailProtocol* record = mailProtocolFor(protocol);
        // HTTP has no mail record, and the null pointer says so. Whoever calls mailProtocolFor
        // with a protocol that may be HTTP must check the result before using it.
        if (protocol == AppProtocol::Http) {
            EXPECT_EQ(record, nullptr);
        } else {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->protocol, protocol) << record->name;
        }
    }
}

// The commands and tags as each server reads them; the exchange's command from the
// mechanism's name.
TEST(MailProtocolRecordTest, TheCommandsCarryTheirTagsAndTheMechanismsName) {
    // The tag in the IMAP command must be the one tagOf gives for the Exchange stage, A2 in the
    // table below. If they differed, the server's answer would carry a tag that the reply reader
    // takes for another command's and calls malformed.
    EXPECT_EQ(authenticateCommand(kImap, kNtlmMechanism), "A2 AUTHENTICATE NTLM");
    EXPECT_EQ(authenticateCommand(kImap, kGssSpnegoMechanism), "A2 AUTHENTICATE GSS-SPNEGO");
    EXPECT_EQ(authenticateCommand(kPop3, kNtlmMechanism), "AUTH NTLM");
    EXPECT_EQ(authenticateCommand(kSmtp, kGssSpnegoMechanism), "AUTH GSS-SPNEGO");

    struct TagRow {
        MailStage stage;
        const char* imap;
    };
    // The greeting has an empty tag because the server speaks first, with no command to answer.
    // The other IMAP stages each have a different tag, so a late answer to one command cannot pass
    // for the answer to the next.
    const TagRow tags[] = {{MailStage::Greeting, ""},
                           {MailStage::Capabilities, "A1"},
                           {MailStage::StartTls, "S1"},
                           {MailStage::Exchange, "A2"},
                           {MailStage::Goodbye, "A3"}};
    for (const TagRow& row : tags) {
        EXPECT_EQ(tagOf(kImap, row.stage), row.imap);
        EXPECT_EQ(tagOf(kPop3, row.stage), "");
        EXPECT_EQ(tagOf(kSmtp, row.stage), "");
    }
    EXPECT_STREQ(kImap.startTlsName, "STARTTLS");
    EXPECT_STREQ(kPop3.startTlsName, "STLS");
    EXPECT_STREQ(kSmtp.startTlsName, "STARTTLS");
}

// NTLM wherever it is offered, GSS-SPNEGO where only it is, in any case and in any order of
// the offer; nothing else, not even a name that begins as one of them.
TEST(SaslMechanismTest, NtlmWhereOfferedElseGssSpnegoElseNone) {
    struct Row {
        std::vector<std::string> offered;
        const SaslMechanism* chosen;
    };
    // The second and third rows put the two names in opposite order and still choose NTLM, so the
    // preference is ours and not the server's. The seventh has names that only contain a known
    // one, at the start or the end: a search for part of a name would wrongly choose there.
    const Row rows[] = {
        {{"PLAIN", "NTLM"}, &kNtlmMechanism},
        {{"GSS-SPNEGO", "NTLM"}, &kNtlmMechanism},
        {{"ntlm", "gss-spnego"}, &kNtlmMechanism},
        {{"PLAIN", "GSS-SPNEGO", "LOGIN"}, &kGssSpnegoMechanism},
        {{"Gss-Spnego"}, &kGssSpnegoMechanism},
        {{"PLAIN", "GSSAPI", "LOGIN"}, nullptr},
        {{"NTLMv2", "GSS-SPNEGO-X", "XNTLM"}, nullptr},
        {{}, nullptr},
    };
    for (const Row& row : rows) {
        // Built only for the failure message; the choice is made from row.offered.
        std::string offered;
        for (const std::string& name : row.offered) {
            offered += name + " ";
        }
        // The result is compared by address, so the choice must point to the shared mechanism
        // record and not to a copy. The same rows are then asked through mechanismFor, which must
        // choose alike for each of the three mail protocols.
        EXPECT_EQ(mechanismToUse(kSaslMechanisms, row.offered), row.chosen) << offered;
        for (const MailProtocol* protocol : {&kImap, &kPop3, &kSmtp}) {
            Capabilities capabilities;
            capabilities.mechanisms = row.offered;
            EXPECT_EQ(mechanismFor(*protocol, capabilities), row.chosen)
                << protocol->name << ": " << offered;
        }
    }
    // Only GSS-SPNEGO (as Cyrus SASL runs it) asks for an empty line after the type 3.
    EXPECT_STREQ(kNtlmMechanism.name, "NTLM");
    EXPECT_FALSE(kNtlmMechanism.emptyTurnAfterAnswer);
    EXPECT_STREQ(kGssSpnegoMechanism.name, "GSS-SPNEGO");
    EXPECT_TRUE(kGssSpnegoMechanism.emptyTurnAfterAnswer);
}

}  // namespace
