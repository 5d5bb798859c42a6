// zepcheck with a mail server: each protocol's whole dialogue against scripted servers, with
// the module driven over the fake security package. What is sent, the step lines, the
// verdict and the exit status; the goodbye after a refusal; the first continuation never read
// as the challenge; long lines, a silent server and a challenge without target information.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/zepcheck/report_text.h"
#include "tests/zepcheck/scripted_server.h"
#include "tests/zepcheck/scripted_tls.h"
#include "zepcheck/check/check.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/mail/mail_lines.h"
#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/ntlm/ntlm_message.h"
#include "zepcheck/text/report.h"

namespace {

// Writes the low 16 bits of value, low byte first, the byte order of the number fields in an NTLM
// message. The bytes are overwritten in place and operator[] does not lengthen a string, so at + 1
// must already lie inside it. Higher bits are masked off: 0x0201 at 20 puts 0x01 at 20 and 0x02 at
// 21.
void put16(std::string* bytes, size_t at, uint32_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xff);
    (*bytes)[at + 1] = static_cast<char>(value >> 8 & 0xff);
}

// Built from two put16 calls, the low half first, so the whole number comes out little-endian. The
// flags 0x00800201 at 20 become 01 02 from the low half at 20 and 21, then 80 00 from the high
// half at 22 and 23. Four bytes from at on must exist.
void put32(std::string* bytes, size_t at, uint32_t value) {
    put16(bytes, at, value & 0xffff);
    put16(bytes, at + 2, value >> 16);
}

// The copy runs over iterators and not over a C string, because a message has zero bytes in its
// middle and text that stopped at the first of them would be cut after the signature.
std::string base64(const std::string& bytes) {
    return FakeSecurityPackage::base64Of(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A challenge of 48 bytes, its target name and target information empty, with these flags.
std::string challengeText(uint32_t flags) {
    // Starting from zeros settles the fields that are not written below: the lengths of the target
    // name (12 to 15) and of the target information (40 to 43), both 0, and the reserved bytes
    // from 32 to 39. The string needs its full size now, since put32 and memcpy write into it
    // without growing it.
    std::string bytes(48, '\0');
    // The signature is eight bytes with its closing zero, so the count is given and the zero is
    // copied as part of it.
    memcpy(&bytes[0], "NTLMSSP\0", 8);
    // Message type 2 marks the challenge; type 1 is the negotiate message before it and type 3 the
    // authenticate message that answers it.
    put32(&bytes, 8, 2);
    // The offset of the empty target name. It points at 48, the end of the message, so that an
    // offset with length 0 still lies within the bounds; the target information's offset at 44
    // gets the same value.
    put32(&bytes, 16, 48);
    // The flags are the one part that differs between callers: with kTargetInfoFlag the challenge
    // is an ordinary one, and with 0x00000201 it says that it has no target information. The
    // report prints them, so a test can tell from the output which of two challenges was read.
    put32(&bytes, 20, flags);
    // The server's nonce is fixed, so the same flags give the same text in each run and kChallenge
    // can be a constant.
    memcpy(&bytes[24], "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    put32(&bytes, 44, 48);
    // 48 bytes make 64 base64 characters with no padding. The first three bytes, "NTL", become
    // "TlRM", which is what the row about an exchange sent along with the IMAP capabilities looks
    // for in the quoted bytes.
    return base64(bytes);
}

// Together these give 0x00800201, the number that the accepted IMAP row expects on the report's
// flags line. A change here has to be made there too.
const uint32_t kChallengeFlags = 0x00000201 | kTargetInfoFlag;  // UNICODE NTLM TARGET_INFO
// Built when the program starts, after kChallengeFlags, because objects of one source file are
// initialised in the order in which they are defined. Keep it below the flags.
const std::string kChallenge = challengeText(kChallengeFlags);

const std::vector<LineTurn> kImapGreeting = {
    {"", "* OK [CAPABILITY IMAP4rev1 AUTH=NTLM] ready\r\n"},
    {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=NTLM\r\nA1 OK done\r\n"},
};
const std::vector<LineTurn> kPop3Greeting = {
    {"", "+OK ready\r\n"},
    {"CAPA", "+OK\r\nUSER\r\nSASL PLAIN NTLM\r\n.\r\n"},
};
// Both replies have more than one line: a hyphen after the code says that another line follows, a
// space that this is the last. The step line shows the last one, hence the "220 second line" and
// "250 8BITMIME" that the accepted SMTP row expects.
const std::vector<LineTurn> kSmtpGreeting = {
    {"", "220-mail.test ESMTP\r\n220 second line\r\n"},
    {"EHLO zepcheck", "250-mail.test\r\n250-AUTH PLAIN NTLM\r\n250 8BITMIME\r\n"},
};

// The first list is taken by value, so the shared greetings stay as they are while a row appends
// its own turns to a copy. Since the result is a plain list of turns, calls can be nested, as the
// STARTTLS row for IMAP does with three parts.
std::vector<LineTurn> joined(std::vector<LineTurn> first, const std::vector<LineTurn>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// What one call of check() leaves behind, copied out of the scripted server and TLS before they go
// away. The tests compare status, sent, overTls and tlsStarts exactly, and search out for phrases;
// err is searched in the dialogue tables and compared whole where the warnings are the subject.
struct MailRun {
    // The exit status. In these tables 0 is an accepted logon and 1 a refused one; 2 is a run that
    // reached no logon, such as no mechanism to use, no TLS, an unasked-for answer or a timeout; 3
    // is a server that answered with something else.
    int status;
    std::string out;  // standard output: the report
    std::string err;  // standard error: the warnings and notes
    // The lines in the order they were sent, those in the clear and those over TLS in one list;
    // overTls repeats the second kind alone. Comparing the two shows at which line the dialogue
    // moved into TLS.
    std::vector<std::string> sent;
    std::vector<std::string> tlsStarts;  // the host of each TLS setup
    std::vector<std::string> overTls;    // the lines sent through TLS, tokens as kAnyToken
};

// What was sent, each a line with its CR LF, as lines without it; tokens as kAnyToken.
std::vector<std::string> linesOf(const std::vector<std::string>& sent) {
    // The result has one entry for each write, in order. An entry that held two lines, or a half
    // of one, would therefore show up as a difference in the comparison.
    std::vector<std::string> lines;
    for (const std::string& bytes : sent) {
        // substr throws when its start lies beyond the end, so a write of fewer than two bytes is
        // compared whole, from 0. It fails the expectation without ending the test, and the next
        // line turns it into an empty line.
        EXPECT_EQ(bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2), "\r\n") << bytes;
        std::string line = bytes.substr(0, bytes.size() < 2 ? 0 : bytes.size() - 2);
        // Tokens are long and depend on the package, so they are reduced to one marker and the
        // expected lists say only where a token goes. An empty line must come out as an empty
        // string and "*" as itself, because the GSS-SPNEGO table tells those two apart from a
        // token.
        lines.push_back(looksLikeToken(line) ? kAnyToken : line);
    }
    return lines;
}

// Puts runCheck between scripted ends: the security package comes from PackageTest, while the
// server, TLS and the clock are made anew in each call of check(). A table of cases can thus run
// in one test without one row's dialogue reaching the next; the package member belongs to the
// fixture and is there for queueing steps before a call.
class MailCheckTest : public PackageTest {
  protected:
    // Goes the way of a real run, from command line to exit status, with scripted parts in place
    // of the network. The order matters: options first, as the deadline needs them; then the
    // server, which TLS wraps; then the capture, around runCheck alone; last the copying of what
    // was sent. Two promises are tested here for every run, that the password is wiped and that
    // the report has no escape character.
    MailRun check(const std::string& url, const std::vector<LineTurn>& turns,
                  unsigned timeoutSeconds = 60, TlsFailure tlsOutcome = TlsFailure::None,
                  const std::vector<const char*>& extra = {}) {
        // The list holds borrowed pointers; url outlives the call, and the strings in extra are
        // literals in the tests that pass them. There is no password among the arguments, as it is
        // handed to runCheck directly further down.
        std::vector<const char*> argv = {"zepcheck", "--user",  "alice",
                                         "--domain", "ZEPTEST", url.c_str()};
        // Extra options come after the URL, so these runs also depend on parseOptions taking
        // options behind it.
        argv.insert(argv.end(), extra.begin(), extra.end());
        Options options;
        std::string error;
        // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns a MailRun. After a failed parse the run still
        // goes on, so read this failure first when several appear.
        EXPECT_TRUE(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error))
            << error;
        // Set after parsing, which would otherwise leave its own value here, and before the
        // deadline is built from it. The report quotes the same number, as in "longer than
        // --timeout 10 s".
        options.timeoutSeconds = timeoutSeconds;
        // Zeroed as a whole, so that behind "pw" there are zeros to begin with. The comparison
        // after the run covers the whole array and would fail on leftovers there. The length is
        // set by hand and must match the text: two characters.
        Password password = {};
        strcpy(password.text, "pw");
        password.length = 2;
        // One clock serves both the deadline and the scripted server, so a silence in the script
        // and the time left to the run are measured on the same scale. It is declared before both
        // because they refer to it.
        ManualClock clock;
        Deadline deadline(clock, options.timeoutSeconds);
        ScriptedServer server = ScriptedServer::lineDialogue(clock, turns);
        // Seven bytes at a time puts line ends at awkward places: "+OK ready" with its CR LF is 11
        // bytes and comes as 7 and 4. It also carries bytes of the next line along. "S1 OK Begin
        // TLS" with its CR LF is 17 bytes, so the third piece ends with "* CA" of what follows,
        // the text that the TLS table looks for.
        server.piece = 7;  // lines come in pieces
        ScriptedTls tls(server);
        // Decides how each TLS setup of this run ends. It has no effect on a run that starts no
        // TLS, so the plain dialogue tables leave it at None.
        tls.outcome = tlsOutcome;
        // Shown as the likely cause when the outcome is Certificate; the row with the refused
        // certificate after STARTTLS expects this very sentence.
        tls.reason = "the certificate's issuer is not trusted";
        // The summary is filled for each outcome, because a refused certificate is still reported
        // with its protocol before the word REFUSED. The names and the cipher suite are repeated
        // in imapTls in the TLS test and have to agree with it.
        tls.summary_.protocol = 0x00002000;
        tls.summary_.cipherSuite = "TLS_AES_256_GCM_SHA384";
        tls.summary_.certificate.subject = "CN=mail.test";
        tls.summary_.certificate.issuer = "CN=zepauth Test CA";
        tls.summary_.certificate.notAfter = "2027-01-24 00:00:00";
        // True for the None outcome alone, so the summary does not claim a verified certificate in
        // a run where TLS is scripted to fail.
        tls.summary_.verified = tlsOutcome == TlsFailure::None;
        MailRun run;
        // The capture writes into two strings inside run, so it is ended with null pointers before
        // run is returned; otherwise the report would keep pointers to a local object.
        captureReport(&run.out, &run.err);
        run.status = runCheck(options, ZEPAUTH_MODULE_PATH, server, tls, deadline, &password);
        captureReport(nullptr, nullptr);
        // Both strings are made with an explicit length, so the comparison covers the whole buffer
        // and does not stop at the first zero. A buffer whose first byte alone was cleared would
        // still fail. This holds for each way a run can end, early refusals and timeouts included.
        EXPECT_EQ(std::string(password.text, sizeof password.text),
                  std::string(sizeof password.text, '\0'))
            << "the password was not wiped";
        // Neither colour codes nor a server's own bytes may bring an escape character into a
        // report that is captured to a string.
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
        // Read after the run, when the list is complete: a goodbye is the last line a run sends,
        // and a row that expects none relies on seeing that nothing came later.
        run.sent = linesOf(server.requests);
        run.tlsStarts = tls.startedWith;
        run.overTls = linesOf(tls.sentOver);
        return run;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A warning or a note goes to standard error, and never among the step lines.
bool shownWhereItBelongs(const MailRun& run, const std::string& line) {
    // The prefix "zepcheck: " is ten characters long, colon and space included, and marks a
    // warning or a note. A shorter line simply compares unequal. So "zepcheck: warning: ..." is
    // looked for on standard error and "verdict: ..." in the report.
    bool onStderr = line.compare(0, 10, "zepcheck: ") == 0;
    const std::string& other = onStderr ? run.out : run.err;
    // Being found in the right place is not enough: a line printed to both streams fails as well,
    // which a search of the joined output would let pass.
    return contains(onStderr ? run.err : run.out, line) && !contains(other, line);
}

// Used to reach a limit exactly. With kMaxMailReplyLines at 512, one less than that plus a closing
// line makes a reply of 512 lines, which must be read whole, while one more makes 513 and must end
// the run. Zero times gives an empty string.
std::string repeated(const std::string& text, size_t times) {
    std::string all;
    for (size_t i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// One row is a complete scenario: what the server will say and what the run must make of it. The
// script and the expected lines are kept apart because they can differ: a script may hold a LOGOUT
// turn that the run must not reach.
struct DialogueCase {
    const char* name;
    std::string url;
    // The server's part, turn by turn: the line it waits for, then its answer, and optionally true
    // to close the connection afterwards. An answer may hold several lines, or more than was asked
    // for, which is how the unasked-for answers are scripted.
    std::vector<LineTurn> turns;
    int status;
    std::vector<std::string> sent;
    std::vector<std::string> lines;        // each must appear in the output
    // The default lets a row end after lines; the rows with nothing to rule out leave it off.
    std::vector<std::string> absent = {};  // none may
};

// Runs each row through check() and compares the exit status and the lines sent exactly, the
// output by phrases. The exact list is what proves the goodbye: a missing LOGOUT or QUIT, one sent
// where the connection should just end, or a token too many makes it differ.
TEST_F(MailCheckTest, EachProtocolsDialogueEndsInItsVerdict) {
    // The empty continuation with which the server asks for the first token. It has to be taken as
    // a go-ahead and nothing more; the challenge is the next continuation, after the negotiate
    // token was sent.
    const std::string goOn = "+ \r\n";
    // IMAP and POP3 share this form, a plus sign and a space before the base64 text. SMTP writes
    // the code 334 instead, so its rows put the answer together themselves.
    const std::string challenge = "+ " + kChallenge + "\r\n";
    // The IMAP tags are fixed by command, A1 for CAPABILITY, A2 for AUTHENTICATE and A3 for
    // LOGOUT, so a run that skips the logon goes from A1 to A3. In the row whose first
    // continuation looks like a challenge, the decoy has flags 0x00000201 and the real one
    // 0x00800201: the flags in the report show which was used. A continuation that is no challenge
    // is cancelled with "*", and the goodbye follows once that was answered.
    const DialogueCase cases[] = {
        {"imap accepted",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", goOn},
                                {kAnyToken, challenge},
                                {kAnyToken, "* CAPABILITY IMAP4rev1\r\nA2 OK Logged in\r\n"},
                                {"A3 LOGOUT", "* BYE bye\r\nA3 OK done\r\n"}}),
         0,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"  connect, IMAP greeting", "(connection 1 to mail.test:143, local port 49152)",
          "A1 OK done; mechanisms: PLAIN NTLM; no STARTTLS: in the clear",
          "zepcheck: warning: the server offers no STARTTLS: the tokens travel in the clear",
          "  <negotiate> ", "-> + <challenge>", "  the server's challenge",
          "flags 0x00800201 (UNICODE NTLM TARGET_INFO)", "-> A2 OK Logged in", "-> A3 OK done",
          "verdict: accepted: \"A2 OK Logged in\""}},
        {"imap refused, then the goodbye",
         "imap://mail.test:1143",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", goOn},
                                {kAnyToken, challenge},
                                {kAnyToken, "A2 NO [AUTHENTICATIONFAILED] failed\r\n"},
                                {"A3 LOGOUT", "* BYE bye\r\nA3 OK done\r\n"}}),
         1,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"mail.test:1143", "verdict: refused: \"A2 NO [AUTHENTICATIONFAILED] failed\"",
          "likely cause: the server refused the account or password"}},
        {"imap BAD is another answer",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", goOn},
                                {kAnyToken, challenge},
                                {kAnyToken, "A2 BAD what\r\n"},
                                {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"verdict: the server answered the authenticate message with \"A2 BAD what\""}},
        {"imap BYE on the greeting: no goodbye",
         "imap://mail.test",
         {{"", "* BYE too busy\r\n"}},
         3,
         {},
         {"verdict: the server answered the connection with \"* BYE too busy\""}},
        {"imap without NTLM lists what is offered",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=LOGIN\r\nA1 OK\r\n"},
          {"A3 LOGOUT", "A3 OK done\r\n"}},
         2,
         {"A1 CAPABILITY", "A3 LOGOUT"},
         {"verdict: neither NTLM nor GSS-SPNEGO offered",
          "likely cause: the server offers PLAIN LOGIN only (in its AUTH= capabilities): it must "
          "offer NTLM (or GSS-SPNEGO that takes NTLM) for IMAP"},
         {"in the clear"}},
        {"the first continuation is not the challenge, even when it looks like one",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ " + challengeText(0x00000201) + "\r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "A2 OK Logged in\r\n"},
                                {"A3 LOGOUT", "A3 OK done\r\n"}}),
         0,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"flags 0x00800201", "verdict: accepted"}},
        {"pop3 accepted",
         "pop3://mail.test/INBOX",
         joined(kPop3Greeting, {{"AUTH NTLM", "+\r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "+OK Logged in.\r\n"},
                                {"QUIT", "+OK bye\r\n"}}),
         0,
         {"CAPA", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"mail.test:110", "zepcheck: note: the mailbox /INBOX of the URL is ignored",
          "+OK; mechanisms: PLAIN NTLM", "zepcheck: warning: the server offers no STLS",
          "verdict: accepted: \"+OK Logged in.\""}},
        {"pop3 refused",
         "pop3://mail.test",
         joined(kPop3Greeting, {{"AUTH NTLM", goOn},
                                {kAnyToken, challenge},
                                {kAnyToken, "-ERR [AUTH] Authentication failed.\r\n"},
                                {"QUIT", "+OK bye\r\n"}}),
         1,
         {"CAPA", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: refused: \"-ERR [AUTH] Authentication failed.\""}},
        {"pop3 without NTLM",
         "pop3://mail.test",
         {{"", "+OK ready\r\n"},
          {"CAPA", "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n"},
          {"QUIT", "+OK bye\r\n"}},
         2,
         {"CAPA", "QUIT"},
         {"likely cause: the server offers PLAIN only (in its CAPA SASL line)"}},
        {"smtp accepted, over replies of several lines",
         "smtp://mail.test:587",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "235 2.7.0 Authentication successful\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         0,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"-> 220 second line (connection 1 to mail.test:587",
          "250 8BITMIME; mechanisms: PLAIN NTLM", "-> 334 <challenge>",
          "verdict: accepted: \"235 2.7.0 Authentication successful\""}},
        {"smtp refused",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "535 5.7.8 Error: authentication failed\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         1,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"mail.test:25", "verdict: refused: \"535 5.7.8 Error: authentication failed\""}},
        {"smtp, another code",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "454 4.7.0 Temporary authentication failure\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"with \"454 4.7.0 Temporary authentication failure\""}},
        {"smtp, an empty second continuation is no challenge: cancelled",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 \r\n"},
                                {"*", "501 5.7.0 Authentication aborted\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, "*", "QUIT"},
         {"verdict: the server did not answer the opening token with a challenge",
          "likely cause: the server answered the negotiate message with \"334 \", so the "
          "password was never used"}},
        {"imap, NTLM refused by name",
         "imap://mail.test",
         joined(kImapGreeting,
                {{"A2 AUTHENTICATE NTLM", "A2 NO not today\r\n"}, {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", "A3 LOGOUT"},
         {"verdict: the server refused the mechanism: \"A2 NO not today\"",
          "likely cause: the server refused NTLM before any token was sent"}},
        {"smtp without AUTH",
         "smtp://mail.test",
         {{"", "220 ready\r\n"}, {"EHLO zepcheck", "250 mail.test\r\n"}, {"QUIT", "221 Bye\r\n"}},
         2,
         {"EHLO zepcheck", "QUIT"},
         {"mechanisms: none",
          "the server offers no SASL mechanism at all (in its EHLO AUTH line)"}},
        // Nothing unasked-for: an answer waiting when a line goes out ends the run, however
        // right it looks; only IMAP's untagged lines may wait.
        {"imap: the whole exchange sent along with the capabilities",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK done\r\n+ \r\n" + challenge +
                                "A2 OK Logged in\r\n"}},
         2,
         {"A1 CAPABILITY"},
         {"-> not sent: an answer came first",
          "verdict: the server sent an answer that nobody asked for",
          "likely cause: before A2 AUTHENTICATE NTLM was sent, the server sent \"+ \\x0d\\x0a+ "
          "TlRM"}},
        {"pop3: the whole exchange sent along with the capabilities",
         "pop3://mail.test",
         {{"", "+OK ready\r\n"},
          {"CAPA", "+OK\r\nSASL NTLM\r\n.\r\n+\r\n" + challenge + "+OK Logged in.\r\n"}},
         2,
         {"CAPA"},
         {"verdict: the server sent an answer that nobody asked for",
          "likely cause: before AUTH NTLM was sent, the server sent \"+\\x0d\\x0a"}},
        {"smtp: the whole exchange sent along with the capabilities",
         "smtp://mail.test",
         {{"", "220 ready\r\n"},
          {"EHLO zepcheck", "250-mail.test\r\n250 AUTH NTLM\r\n334 \r\n334 " + kChallenge +
                                "\r\n235 2.7.0 Authentication successful\r\n"}},
         2,
         {"EHLO zepcheck"},
         {"verdict: the server sent an answer that nobody asked for",
          "likely cause: before AUTH NTLM was sent, the server sent \"334 "}},
        {"smtp: the success sent along with the challenge, before the answer to it",
         "smtp://mail.test",
         joined(kSmtpGreeting,
                {{"AUTH NTLM", "334 \r\n"},
                 {kAnyToken, "334 " + kChallenge + "\r\n235 2.7.0 Authentication successful\r\n"}}),
         2,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken},
         {"-> not sent: an answer came first",
          "likely cause: before <authenticate> was sent, the server sent \"235 2.7.0 "
          "Authentication successful\\x0d\\x0a\""}},
        {"pop3: the success sent along with the challenge",
         "pop3://mail.test",
         joined(kPop3Greeting,
                {{"AUTH NTLM", "+ \r\n"}, {kAnyToken, challenge + "+OK Logged in.\r\n"}}),
         2,
         {"CAPA", "AUTH NTLM", kAnyToken},
         {"likely cause: before <authenticate> was sent, the server sent \"+OK Logged in."}},
        {"imap: the tagged success behind an untagged line, sent along with the challenge",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                                {kAnyToken, challenge + "* OK still here\r\nA2 OK Logged in\r\n"}}),
         2,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken},
         {"likely cause: before <authenticate> was sent, the server sent \"A2 OK Logged in"}},
        {"imap: untagged lines may wait, even one still coming",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY",
           "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK done\r\n* OK [ALERT] maintenance\r\n"},
          {"A2 AUTHENTICATE NTLM", "* 3 EXISTS\r\n+ \r\n* 4 EXISTS\r\n"},
          {kAnyToken, challenge + "* OK still he"},
          {kAnyToken, "re\r\nA2 OK Logged in\r\n* 5 EXISTS\r\n"},
          {"A3 LOGOUT", "* BYE bye\r\nA3 OK done\r\n"}},
         0,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"verdict: accepted: \"A2 OK Logged in\""}},
        {"smtp: bytes after the success keep the verdict, and the goodbye is not sent",
         "smtp://mail.test",
         joined(kSmtpGreeting,
                {{"AUTH NTLM", "334 \r\n"},
                 {kAnyToken, "334 " + kChallenge + "\r\n"},
                 {kAnyToken, "235 2.7.0 Authentication successful\r\n250 more\r\n"}}),
         0,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken},
         {"-> not sent: the server had sent \"250 more\\x0d\\x0a\" unasked",
          "verdict: accepted: \"235 2.7.0 Authentication successful\""}},
        {"the clear-text warning says what TLS would prevent",
         "smtp://mail.test",
         {{"", "220 ready\r\n"},
          {"EHLO zepcheck", "250-mail.test\r\n250 AUTH NTLM\r\n"},
          {"AUTH NTLM", "504 5.5.4 not now\r\n"},
          {"QUIT", "221 Bye\r\n"}},
         3,
         {"EHLO zepcheck", "AUTH NTLM", "QUIT"},
         {"zepcheck: warning: the server offers no STARTTLS: the tokens travel in the clear, and "
          "anyone on the way can answer them in its name\n"}},
        {"smtp: an EHLO answer of as many lines as one reply may have is read whole",
         "smtp://mail.test",
         joined({{"", "220 ready\r\n"},
                 {"EHLO zepcheck",
                  repeated("250-X\r\n", kMaxMailReplyLines - 1) + "250 AUTH NTLM\r\n"}},
                {{"AUTH NTLM", "334 \r\n"},
                 {kAnyToken, "334 " + kChallenge + "\r\n"},
                 {kAnyToken, "235 2.7.0 Authentication successful\r\n"},
                 {"QUIT", "221 2.0.0 Bye\r\n"}}),
         0,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"250 AUTH NTLM; mechanisms: NTLM", "verdict: accepted"}},
        // Strict replies: a line that is not the protocol's is another answer, never success.
        {"smtp: 2350 is no 235",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "2350 not a reply\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: the server answered the authenticate message with \"2350 not a reply\"",
          "likely cause: that line is not SMTP: RFC 5321 has every line begin with a three-digit "
          "code"}},
        {"smtp: 3340 is no continuation",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "3340\r\n"}, {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", "QUIT"},
         {"verdict: the server answered AUTH NTLM with \"3340\""}},
        {"smtp: a code outside the digits RFC 5321 allows",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "265 2.7.0 Authentication successful\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: the server answered the authenticate message with \"265 2.7.0"}},
        {"smtp: mixed codes in the capabilities",
         "smtp://mail.test",
         {{"", "220 ready\r\n"},
          {"EHLO zepcheck", "250-mail.test\r\n251 AUTH NTLM\r\n"},
          {"QUIT", "221 Bye\r\n"}},
         3,
         {"EHLO zepcheck", "QUIT"},
         {"verdict: the server answered EHLO zepcheck with \"251 AUTH NTLM\"",
          "likely cause: that line is not SMTP"}},
        {"smtp: a success that ends a reply of another code",
         "smtp://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "535-5.7.8 no\r\n235 2.7.0 yes\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: the server answered the authenticate message with \"235 2.7.0 yes\""}},
        {"smtp: a greeting that is no reply",
         "smtp://mail.test",
         {{"", "220ready\r\n"}},
         3,
         {},
         {"verdict: the server answered the connection with \"220ready\""}},
        {"imap: OKAY is not OK",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "A2 OKAY\r\n"},
                                {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"verdict: the server answered the authenticate message with \"A2 OKAY\"",
          "likely cause: that line is not IMAP: RFC 9051"}},
        {"imap: another command's tag",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "A1 OK Logged in\r\n"},
                                {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"verdict: the server answered the authenticate message with \"A1 OK Logged in\""}},
        {"imap: an untagged line without its space",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY", "*CAPABILITY AUTH=NTLM\r\nA1 OK\r\n"},
          {"A3 LOGOUT", "A3 OK done\r\n"}},
         3,
         {"A1 CAPABILITY"},
         {"verdict: the server answered A1 CAPABILITY with \"*CAPABILITY AUTH=NTLM\"",
          "-> not sent: the server had sent \"A1 OK"}},
        {"imap: a greeting that is not untagged",
         "imap://mail.test",
         {{"", "A1 OK ready\r\n"}},
         3,
         {},
         {"verdict: the server answered the connection with \"A1 OK ready\""}},
        {"pop3: +OKAY is not +OK",
         "pop3://mail.test",
         joined(kPop3Greeting, {{"AUTH NTLM", "+ \r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "+OKAY\r\n"},
                                {"QUIT", "+OK bye\r\n"}}),
         3,
         {"CAPA", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: the server answered the authenticate message with \"+OKAY\"",
          "likely cause: that line is not POP3: RFC 1939 and 5034"}},
        {"pop3: a continuation without its space",
         "pop3://mail.test",
         joined(kPop3Greeting, {{"AUTH NTLM", "+x\r\n"}, {"QUIT", "+OK bye\r\n"}}),
         3,
         {"CAPA", "AUTH NTLM", "QUIT"},
         {"verdict: the server answered AUTH NTLM with \"+x\""}},
        {"pop3: a greeting that is no status",
         "pop3://mail.test",
         {{"", "OK ready\r\n"}},
         3,
         {},
         {"verdict: the server answered the connection with \"OK ready\""}},
    };
    for (const DialogueCase& c : cases) {
        // The rows share the same expectations below, so without the row's name a failure would
        // not say which dialogue it belongs to.
        SCOPED_TRACE(c.name);
        MailRun run = check(c.url, c.turns);
        EXPECT_EQ(run.status, c.status) << run.out;
        // Order and number count here, and the report is printed on a difference because its step
        // lines show where the dialogue turned.
        EXPECT_EQ(run.sent, c.sent) << run.out;
        for (const std::string& line : c.lines) {
            // Phrases are matched as parts of the output, blanks included, so two leading spaces
            // tie a phrase to the start of a step line, as in "  <negotiate> ".
            EXPECT_TRUE(shownWhereItBelongs(run, line)) << "no \"" << line << "\" in\n"
                                                        << run.out << "or in\n"
                                                        << run.err;
        }
        for (const std::string& line : c.absent) {
            // Both streams are searched, so a forbidden phrase is caught wherever it was printed.
            // For the server without NTLM that is "in the clear": no token will go, and there is
            // nothing to warn about.
            EXPECT_FALSE(contains(run.out + run.err, line)) << "\"" << line << "\" in\n"
                                                            << run.out << run.err;
        }
    }
}

// GSS-SPNEGO where NTLM is not offered: the same raw messages, and the empty continuation that
// Cyrus SASL sends after the type 3 answered with an empty line; the verdict is the reply to
// that line, or to the type 3 itself. A refusal before any type 3 says that some servers'
// GSS-SPNEGO takes Kerberos only.
TEST_F(MailCheckTest, GssSpnegoCarriesTheSameTokensWhereNtlmIsNotOffered) {
    // These three greetings offer GSS-SPNEGO and leave NTLM out, which is the condition for
    // falling back to it. The IMAP one also offers PLAIN, which must not be chosen. The row that
    // offers both has its own greeting and expects NTLM, with no mechanism line in the report.
    const std::vector<LineTurn> smtpSpnego = {
        {"", "220 mail.test ESMTP Postfix\r\n"},
        {"EHLO zepcheck", "250-mail.test\r\n250-AUTH GSS-SPNEGO\r\n250 8BITMIME\r\n"},
    };
    const std::vector<LineTurn> imapSpnego = {
        {"", "* OK ready\r\n"},
        {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN AUTH=GSS-SPNEGO\r\nA1 OK done\r\n"},
    };
    const std::vector<LineTurn> pop3Spnego = {
        {"", "+OK ready\r\n"},
        {"CAPA", "+OK\r\nSASL GSS-SPNEGO\r\n.\r\n"},
    };
    // Sent in two rows with opposite results: as the answer to the empty line it means success,
    // but sent together with the empty continuation it arrives before that line went out and
    // counts as unasked-for, with status 2.
    const std::string accepted = "235 2.7.0 Authentication successful\r\n";
    // An answer that begins with 0xa1 where a challenge would begin with "NTLMSSP". The run must
    // recognise it, send "*" in place of a type 3 and say that the server wants something other
    // than raw NTLM messages.
    const std::string spnegoAnswer =
        base64(std::string("\xa1\x15\x30\x13\xa0\x03\x0a\x01\x01\xa1\x0c\x06\x0a\x2b\x06"
                           "\x01\x04\x01\x82\x37\x02\x02\x0a",
                           23));
    // The empty string before QUIT is a real line, CR LF alone, sent in reply to the empty
    // continuation after the type 3. The accepted and the refused row share the list, as they part
    // only in the server's answer to that line.
    const std::vector<std::string> smtpAll = {
        "EHLO zepcheck", "AUTH GSS-SPNEGO", kAnyToken, kAnyToken, "", "QUIT"};
    // After the type 3 there are three ways on. A final reply is the verdict at once, with no
    // empty line sent. An empty continuation gets one empty line, and the reply to that is the
    // verdict; a second empty continuation is cancelled with "*". A continuation with text is
    // cancelled straight away. The opening token refused gives status 3 and not 1, because the
    // password was not used yet.
    const DialogueCase cases[] = {
        {"smtp accepted after the empty line, as Postfix with Cyrus SASL",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "334 \r\n"},
                             {"", accepted},
                             {"QUIT", "221 2.0.0 Bye\r\n"}}),
         0,
         smtpAll,
         {"250 8BITMIME; mechanisms: GSS-SPNEGO; no STARTTLS: in the clear", "  mechanism ",
          "-> GSS-SPNEGO: offered without NTLM: the same NTLM messages go under it",
          "  AUTH GSS-SPNEGO ", "-> 334 <challenge>", "  the server's challenge",
          "  <authenticate> ", "  <empty line> ", "-> 235 2.7.0 Authentication successful",
          "verdict: accepted: \"235 2.7.0 Authentication successful\""}},
        {"smtp refused after the empty line",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "334 \r\n"},
                             {"", "535 5.7.8 Error: authentication failed: generic failure\r\n"},
                             {"QUIT", "221 2.0.0 Bye\r\n"}}),
         1,
         smtpAll,
         {"verdict: refused: \"535 5.7.8 Error: authentication failed: generic failure\"",
          "likely cause: the server refused the account or password"}},
        {"smtp refused at the type 3 itself",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "535 5.7.8 Error: authentication failed\r\n"},
                             {"QUIT", "221 2.0.0 Bye\r\n"}}),
         1,
         {"EHLO zepcheck", "AUTH GSS-SPNEGO", kAnyToken, kAnyToken, "QUIT"},
         {"verdict: refused: \"535 5.7.8 Error: authentication failed\""},
         {"<empty line>"}},
        {"smtp: the success sent along with the empty continuation was not asked for",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "334 \r\n" + accepted}}),
         2,
         {"EHLO zepcheck", "AUTH GSS-SPNEGO", kAnyToken, kAnyToken},
         {"  <empty line> ", "-> not sent: an answer came first",
          "verdict: the server sent an answer that nobody asked for"},
         {"verdict: accepted"}},
        {"smtp: another empty continuation after the empty line is no success",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "334 \r\n"},
                             {"", "334 \r\n"},
                             {"*", "501 5.7.0 Authentication aborted\r\n"},
                             {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH GSS-SPNEGO", kAnyToken, kAnyToken, "", "*", "QUIT"},
         {"verdict: the server answered the empty line after the authenticate message with "
          "\"334 \""}},
        {"smtp: a continuation with text after the type 3 is not the empty question",
         "smtp://mail.test",
         joined(smtpSpnego, {{"AUTH GSS-SPNEGO", "334 \r\n"},
                             {kAnyToken, "334 " + kChallenge + "\r\n"},
                             {kAnyToken, "334 oQcwBaADCgEA\r\n"},
                             {"*", "501 5.7.0 Authentication aborted\r\n"},
                             {"QUIT", "221 2.0.0 Bye\r\n"}}),
         3,
         {"EHLO zepcheck", "AUTH GSS-SPNEGO", kAnyToken, kAnyToken, "*", "QUIT"},
         {"verdict: the server answered the authenticate message with \"334 oQcwBaADCgEA\""}},
        {"imap accepted after the empty line",
         "imap://mail.test",
         joined(imapSpnego, {{"A2 AUTHENTICATE GSS-SPNEGO", "+ \r\n"},
                             {kAnyToken, "+ " + kChallenge + "\r\n"},
                             {kAnyToken, "+ \r\n"},
                             {"", "A2 OK Logged in\r\n"},
                             {"A3 LOGOUT", "A3 OK done\r\n"}}),
         0,
         {"A1 CAPABILITY", "A2 AUTHENTICATE GSS-SPNEGO", kAnyToken, kAnyToken, "", "A3 LOGOUT"},
         {"verdict: accepted: \"A2 OK Logged in\""}},
        {"imap: NTLM where both are offered",
         "imap://mail.test",
         joined({{"", "* OK ready\r\n"},
                 {"A1 CAPABILITY",
                  "* CAPABILITY IMAP4rev1 AUTH=GSS-SPNEGO AUTH=NTLM\r\nA1 OK done\r\n"}},
                {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                 {kAnyToken, "+ " + kChallenge + "\r\n"},
                 {kAnyToken, "A2 OK Logged in\r\n"},
                 {"A3 LOGOUT", "A3 OK done\r\n"}}),
         0,
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken, kAnyToken, "A3 LOGOUT"},
         {"verdict: accepted: \"A2 OK Logged in\""},
         {"  mechanism "}},
        {"imap: GSS-SPNEGO refused by name",
         "imap://mail.test",
         joined(imapSpnego, {{"A2 AUTHENTICATE GSS-SPNEGO", "A2 NO not here\r\n"},
                             {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE GSS-SPNEGO", "A3 LOGOUT"},
         {"verdict: the server refused the mechanism: \"A2 NO not here\"",
          "likely cause: the server refused GSS-SPNEGO before any token was sent: some servers' "
          "GSS-SPNEGO takes Kerberos only (Dovecot 2.3's does"}},
        {"imap: the opening token refused, as Dovecot's GSS-SPNEGO does",
         "imap://mail.test",
         joined(imapSpnego, {{"A2 AUTHENTICATE GSS-SPNEGO", "+ \r\n"},
                             {kAnyToken, "A2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"},
                             {"A3 LOGOUT", "A3 OK done\r\n"}}),
         3,
         {"A1 CAPABILITY", "A2 AUTHENTICATE GSS-SPNEGO", kAnyToken, "A3 LOGOUT"},
         {"verdict: the server did not answer the opening token with a challenge",
          "likely cause: the server answered the negotiate message under GSS-SPNEGO with \"A2 NO "
          "[AUTHENTICATIONFAILED] Authentication failed.\", so the password was never used: some "
          "servers' GSS-SPNEGO takes Kerberos only (Dovecot 2.3's does"}},
        {"pop3: the opening token refused",
         "pop3://mail.test",
         joined(pop3Spnego, {{"AUTH GSS-SPNEGO", "+ \r\n"},
                             {kAnyToken, "-ERR [AUTH] Authentication failed.\r\n"},
                             {"QUIT", "+OK bye\r\n"}}),
         3,
         {"CAPA", "AUTH GSS-SPNEGO", kAnyToken, "QUIT"},
         {"the server answered the negotiate message under GSS-SPNEGO with \"-ERR [AUTH] "
          "Authentication failed.\""}},
        {"pop3: a SPNEGO answer to the opening token gets no type 3",
         "pop3://mail.test",
         joined(pop3Spnego, {{"AUTH GSS-SPNEGO", "+ \r\n"},
                             {kAnyToken, "+ " + spnegoAnswer + "\r\n"},
                             {"*", "-ERR cancelled\r\n"},
                             {"QUIT", "+OK bye\r\n"}}),
         3,
         {"CAPA", "AUTH GSS-SPNEGO", kAnyToken, "*", "QUIT"},
         {"verdict: the server answered the opening token with a SPNEGO answer (negTokenResp, "
          "DER beginning 0xa1), not an NTLM challenge",
          "likely cause: the server wants Kerberos or SPNEGO under GSS-SPNEGO"}},
    };
    // The same checks as for the plain dialogues. The absent phrases matter more here: "<empty
    // line>" must not show when the type 3 itself was refused, and "verdict: accepted" must not
    // when the success came too early.
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        MailRun run = check(c.url, c.turns);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.sent, c.sent) << run.out;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(shownWhereItBelongs(run, line)) << "no \"" << line << "\" in\n"
                                                        << run.out << "or in\n"
                                                        << run.err;
        }
        for (const std::string& line : c.absent) {
            EXPECT_FALSE(contains(run.out + run.err, line)) << "\"" << line << "\" in\n"
                                                            << run.out << run.err;
        }
    }
}

// Like DialogueCase, with the TLS side added. Three values together describe it: how a setup ends,
// how many setups there were, and which lines went through. A run that stops before the handshake
// has 0 setups, one whose certificate is refused has 1 and no line over TLS.
struct TlsCase {
    const char* name;
    std::string url;
    std::vector<LineTurn> turns;
    TlsFailure tls;  // how each TLS setup ends
    int status;
    // Includes the lines of overTls. For STLS it is CAPA, STLS, CAPA, QUIT while overTls is CAPA,
    // QUIT: the second CAPA is the one that went through TLS.
    std::vector<std::string> sent;     // every line sent
    std::vector<std::string> overTls;  // the lines among them that went through TLS
    // Counts setups that were begun, whether or not they succeeded, so a failed handshake still
    // counts as 1.
    size_t tlsStarts;
    std::vector<std::string> lines;   // each must appear in the output
    std::vector<std::string> absent;  // none may
};

// Two ways into TLS are compared. With the plain schemes the run asks for STARTTLS or STLS when
// offered, then asks for the capabilities again and uses the second answer alone. With imaps,
// pop3s and smtps the setup comes before the greeting, and an offered STARTTLS is left unused.
TEST_F(MailCheckTest, StartTlsWhenOfferedAndTlsFromTheFirstByteForTheSecureSchemes) {
    const std::string challenge = "+ " + kChallenge + "\r\n";
    // The core of the clear-text warning. Rows that succeed over TLS list it as absent, which
    // shows that the warning depends on how the tokens travel and not on the scheme of the URL.
    const std::string clear = "the tokens travel in the clear";
    const std::string imapTls =
        "TLS with mail.test:143 -> TLS 1.3, TLS_AES_256_GCM_SHA384; "
        "certificate \"CN=mail.test\", issued by \"CN=zepauth Test CA\"";
    // Ends with the server's consent, so that what comes next is the handshake. The success row
    // adds turns after it; the rows with a refused certificate and a closed connection use it as
    // it stands, since nothing may be sent once TLS has failed. The first capabilities name no
    // mechanism, so NTLM can come from the second answer alone.
    const std::vector<LineTurn> imapStartTls = {
        {"", "* OK ready\r\n"},
        {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\nA1 OK\r\n"},
        {"S1 STARTTLS", "S1 OK Begin TLS negotiation now\r\n"},
    };
    // Stops before STARTTLS, unlike the IMAP list, because the rows differ in the answer to it:
    // consent, consent with extra bytes behind it, or refusal.
    const std::vector<LineTurn> smtpStartTls = {
        {"", "220 mail.test ESMTP\r\n"},
        {"EHLO zepcheck", "250-mail.test\r\n250-STARTTLS\r\n250 AUTH NTLM\r\n"},
    };
    // The logon from AUTHENTICATE to LOGOUT, the same whether TLS came by STARTTLS or from the
    // first byte, so both IMAP rows that succeed append it.
    const std::vector<LineTurn> imapAccepts = {
        {"A2 AUTHENTICATE NTLM", "+ \r\n"},
        {kAnyToken, challenge},
        {kAnyToken, "A2 OK Logged in\r\n"},
        {"A3 LOGOUT", "A3 OK done\r\n"},
    };
    const std::vector<std::string> imapSends = {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken,
                                                kAnyToken, "A3 LOGOUT"};
    // Serves the pop3s row for both lists, as there no line goes in the clear.
    const std::vector<std::string> pop3Sends = {"CAPA", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"};
    // Both lists of the smtps row, and the part of the STARTTLS row that follows the handshake,
    // beginning with the second EHLO.
    const std::vector<std::string> smtpSends = {"EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken,
                                                "QUIT"};
    // Bytes that follow the answer to STARTTLS were sent in the clear, and keeping them would let
    // them pass for answers given over TLS; those rows expect no setup at all and no goodbye. In
    // one of them "220 Go ahead" with its CR LF is 14 bytes, two full pieces of 7, so the extra
    // bytes come in a piece of their own and must be looked for after the answer is complete. A
    // refused STARTTLS leaves the session in order, and QUIT is still sent.
    const TlsCase cases[] = {
        {"imap: STARTTLS offered and used, the capabilities asked again over TLS",
         "imap://mail.test",
         joined(joined(imapStartTls,
                       {{"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK\r\n"}}),
                imapAccepts),
         TlsFailure::None,
         0,
         {"A1 CAPABILITY", "S1 STARTTLS", "A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken,
          kAnyToken, "A3 LOGOUT"},
         imapSends,
         1,
         {"A1 OK; mechanisms: none", "-> S1 OK Begin TLS negotiation now; TLS follows", imapTls,
          "A1 OK; mechanisms: NTLM", "verdict: accepted: \"A2 OK Logged in\""},
         {clear}},
        {"pop3: the capabilities offered before STLS are dropped",
         "pop3://mail.test",
         {{"", "+OK ready\r\n"},
          {"CAPA", "+OK\r\nSTLS\r\nSASL NTLM\r\n.\r\n"},
          {"STLS", "+OK Begin TLS negotiation\r\n"},
          {"CAPA", "+OK\r\nSASL PLAIN\r\n.\r\n"},
          {"QUIT", "+OK bye\r\n"}},
         TlsFailure::None,
         2,
         {"CAPA", "STLS", "CAPA", "QUIT"},
         {"CAPA", "QUIT"},
         1,
         {"-> +OK Begin TLS negotiation; TLS follows", "TLS with mail.test:110 -> TLS 1.3",
          "verdict: neither NTLM nor GSS-SPNEGO offered", "the server offers PLAIN only"},
         {clear}},
        {"smtp: STARTTLS, then EHLO again over TLS",
         "smtp://mail.test:587",
         joined(smtpStartTls, {{"STARTTLS", "220 2.0.0 Ready to start TLS\r\n"},
                               {"EHLO zepcheck", "250-mail.test\r\n250 AUTH NTLM\r\n"},
                               {"AUTH NTLM", "334 \r\n"},
                               {kAnyToken, "334 " + kChallenge + "\r\n"},
                               {kAnyToken, "235 2.7.0 Authentication successful\r\n"},
                               {"QUIT", "221 2.0.0 Bye\r\n"}}),
         TlsFailure::None,
         0,
         {"EHLO zepcheck", "STARTTLS", "EHLO zepcheck", "AUTH NTLM", kAnyToken, kAnyToken, "QUIT"},
         smtpSends,
         1,
         {"-> 220 2.0.0 Ready to start TLS; TLS follows", "TLS with mail.test:587 -> TLS 1.3",
          "verdict: accepted"},
         {clear}},
        {"imap: bytes after the STARTTLS answer end the session",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY", "* CAPABILITY STARTTLS\r\nA1 OK\r\n"},
          {"S1 STARTTLS", "S1 OK Begin TLS\r\n* CAPABILITY AUTH=NTLM\r\n"}},
         TlsFailure::None,
         2,
         {"A1 CAPABILITY", "S1 STARTTLS"},
         {},
         0,
         {"verdict: the server sent bytes after its answer to S1 STARTTLS, before TLS began",
          "likely cause: it sent \"* CA", "where the TLS handshake must come first"},
         {"TLS with mail.test"}},
        {"smtp: bytes after the STARTTLS answer, even a part of a line",
         "smtp://mail.test",
         joined(smtpStartTls, {{"STARTTLS", "220 Go ahead\r\n250 A"}}),
         TlsFailure::None,
         2,
         {"EHLO zepcheck", "STARTTLS"},
         {},
         0,
         {"verdict: the server sent bytes after its answer to STARTTLS, before TLS began"},
         {"TLS with mail.test"}},
        {"smtp: STARTTLS offered, then refused, is another answer",
         "smtp://mail.test",
         joined(smtpStartTls,
                {{"STARTTLS", "454 4.7.0 TLS not available\r\n"}, {"QUIT", "221 2.0.0 Bye\r\n"}}),
         TlsFailure::None,
         3,
         {"EHLO zepcheck", "STARTTLS", "QUIT"},
         {},
         0,
         {"verdict: the server answered STARTTLS with \"454 4.7.0 TLS not available\"",
          "likely cause: the server offers STARTTLS but would not start TLS: its TLS is not set "
          "up (a certificate and key for it?): see the server's TLS settings and its log, or use "
          "its TLS port with smtps://"},
         {"TLS with mail.test"}},
        {"imap: a refused certificate after STARTTLS ends the run without a goodbye",
         "imap://mail.test",
         imapStartTls,
         TlsFailure::Certificate,
         2,
         {"A1 CAPABILITY", "S1 STARTTLS"},
         {},
         1,
         {"TLS with mail.test:143 -> TLS 1.3", "REFUSED",
          "verdict: the server's certificate is refused",
          "likely cause: the certificate's issuer is not trusted"},
         {}},
        {"imaps: TLS from the first byte, STARTTLS not asked for",
         "imaps://mail.test",
         joined({{"", "* OK ready\r\n"},
                 {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS AUTH=NTLM\r\nA1 OK\r\n"}},
                imapAccepts),
         TlsFailure::None,
         0,
         imapSends,
         imapSends,
         1,
         {"TLS with mail.test:993 -> TLS 1.3", "(connection 1 to mail.test:993",
          "verdict: accepted"},
         {clear, "S1 STARTTLS"}},
        {"pop3s: TLS from the first byte",
         "pop3s://mail.test",
         joined(kPop3Greeting, {{"AUTH NTLM", "+\r\n"},
                                {kAnyToken, challenge},
                                {kAnyToken, "+OK Logged in.\r\n"},
                                {"QUIT", "+OK bye\r\n"}}),
         TlsFailure::None,
         0,
         pop3Sends,
         pop3Sends,
         1,
         {"TLS with mail.test:995 -> TLS 1.3", "verdict: accepted"},
         {clear}},
        {"smtps: TLS from the first byte",
         "smtps://mail.test",
         joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                {kAnyToken, "334 " + kChallenge + "\r\n"},
                                {kAnyToken, "235 2.7.0 Authentication successful\r\n"},
                                {"QUIT", "221 2.0.0 Bye\r\n"}}),
         TlsFailure::None,
         0,
         smtpSends,
         smtpSends,
         1,
         {"TLS with mail.test:465 -> TLS 1.3", "verdict: accepted"},
         {clear}},
        {"smtps: a refused certificate, nothing sent",
         "smtps://mail.test",
         kSmtpGreeting,
         TlsFailure::Certificate,
         2,
         {},
         {},
         1,
         {"TLS with mail.test:465 -> TLS 1.3", "REFUSED",
          "verdict: the server's certificate is refused"},
         {"connect, SMTP greeting"}},
        {"pop3s: a failed handshake",
         "pop3s://mail.test",
         kPop3Greeting,
         TlsFailure::Handshake,
         2,
         {},
         {},
         1,
         {"TLS with mail.test:995 -> failed", "verdict: no TLS with the server"},
         {}},
        // The wrong port for the scheme: the scheme that the port wants is named.
        {"imaps: a port that speaks plain text",
         "imaps://mail.test",
         {},
         TlsFailure::PlainText,
         2,
         {},
         {},
         1,
         {"TLS with mail.test:993 -> failed: plain text, not TLS",
          "verdict: no TLS with the server",
          "likely cause: this port speaks plain text, not TLS: use imap:// ("},
         {}},
        {"smtps: a port that speaks plain text",
         "smtps://mail.test",
         {},
         TlsFailure::PlainText,
         2,
         {},
         {},
         1,
         {"likely cause: this port speaks plain text, not TLS: use smtp:// ("},
         {}},
        {"pop3s: the server closed during the handshake",
         "pop3s://mail.test",
         {},
         TlsFailure::Closed,
         2,
         {},
         {},
         1,
         {"TLS with mail.test:995 -> failed: the connection closed",
          "likely cause: the server closed the connection during the TLS handshake: is this a "
          "pop3s port, and does it accept this machine's TLS versions?"},
         {}},
        {"imap: the server closed during the handshake after STARTTLS",
         "imap://mail.test",
         imapStartTls,
         TlsFailure::Closed,
         2,
         {"A1 CAPABILITY", "S1 STARTTLS"},
         {},
         1,
         {"likely cause: the server closed the connection during the TLS handshake that it had "
          "agreed to start"},
         {}},
    };
    for (const TlsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The timeout is the usual one and is written out because the TLS outcome comes after it
        // in the parameter list.
        MailRun run = check(c.url, c.turns, 60, c.tls);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.sent, c.sent) << run.out;
        // Together with sent this fixes where TLS began; a token missing here would have travelled
        // in the clear.
        EXPECT_EQ(run.overTls, c.overTls) << run.out;
        EXPECT_EQ(run.tlsStarts, std::vector<std::string>(c.tlsStarts, "mail.test")) << run.out;
        // The phrases are searched in the squeezed report, while a failure prints the report as it
        // was. The expected texts here are therefore written without the column padding that the
        // dialogue tables may rely on.
        std::string out = squeezed(run.out);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(out, line)) << "no \"" << line << "\" in\n" << run.out;
        }
        for (const std::string& line : c.absent) {
            // Standard error is added because the clear-text warning, the phrase ruled out most
            // often here, is printed there.
            EXPECT_FALSE(contains(out + run.err, line)) << "\"" << line << "\" in\n"
                                                        << run.out << run.err;
        }
    }
}

// The two queued steps script the security package: the first yields a negotiate token and asks to
// go on, the second fails with an invalid token and gives no output. The run then has nothing to
// send for a logon that the server still has open, so it cancels with "*", reads the answer and
// says goodbye.
TEST_F(MailCheckTest, NoAnswerToAChallengeWithoutTargetInformationIsCancelledAndNamed) {
    package.queueStep({SEC_I_CONTINUE_NEEDED, FakeSecurityPackage::negotiateToken()});
    package.queueStep({SEC_E_INVALID_TOKEN, {}});
    // The flags 0x00000201 leave out the target information flag. That is what lets the report
    // give the cause: the package's error alone would say only that the token was invalid.
    MailRun run =
        check("smtp://mail.test",
              joined(kSmtpGreeting, {{"AUTH NTLM", "334 \r\n"},
                                     {kAnyToken, "334 " + challengeText(0x00000201) + "\r\n"},
                                     {"*", "501 5.7.0 Authentication aborted\r\n"},
                                     {"QUIT", "221 2.0.0 Bye\r\n"}}));
    // Status 2 and not 3: the server did send a challenge, and it was this machine that could not
    // answer it.
    EXPECT_EQ(run.status, 2) << run.out;
    // A single token is expected, the negotiate message. The "*" stands where the authenticate
    // message would have gone, and QUIT shows that the session was still in order after the
    // cancelling.
    EXPECT_EQ(run.sent,
              (std::vector<std::string>{"EHLO zepcheck", "AUTH NTLM", kAnyToken, "*", "QUIT"}));
    // The server's answer to "*" has to be read and shown before QUIT; left unread, it would be
    // waiting as an unasked-for answer when the goodbye is due.
    EXPECT_TRUE(contains(run.out, "-> 501 5.7.0 Authentication aborted")) << run.out;
    EXPECT_TRUE(contains(run.out,
                         "likely cause: the server's challenge carries no target "
                         "information (no TARGET_INFO flag), without which this "
                         "machine's NTLM package made no answer"))
        << run.out;
}

// In these rows the reading itself breaks down: a line or reply without end, silence, or a closed
// connection. There is then no known point at which the server would read a new command, so the
// run stops with status 2 and sends no LOGOUT or QUIT.
TEST_F(MailCheckTest, AServerThatBreaksTheLinesEndsTheRunWithoutAGoodbye) {
    struct BrokenCase {
        const char* name;
        const char* url;
        std::vector<LineTurn> turns;
        std::vector<std::string> sent;
        std::string line;
        // Ten seconds is below the 30 s idle limit, so a silent server runs into the deadline
        // first. The last row sets 60 to turn this round and reach the idle limit.
        unsigned timeoutSeconds = 10;
    };
    // The row puts "* OK " before it and no line end after it, which takes the line five bytes
    // past the limit while it is still incomplete.
    const std::string endless(kMailLineLimit, 'x');
    // The rows go just past a limit. For CAPA the status line counts too, so "+OK" and 512 lines
    // make 513. The row for bytes stays below the count: 300 lines of 1026 bytes are 307,800
    // bytes, more than 256 KiB (262,144), but fewer than 512 lines. With untagged lines queued
    // ahead, A2 AUTHENTICATE NTLM is still sent, as such lines may wait, and the limit is met
    // while its answer is read.
    const BrokenCase cases[] = {
        {"a line of 64 KiB without its end",
         "imap://mail.test",
         {{"", "* OK " + endless}},
         {},
         "has a line longer than 64 KiB"},
        {"a greeting that never ends",
         "imap://mail.test",
         {{"", "* OK ready"}},
         {},
         "verdict: the run took longer than --timeout 10 s"},
        {"closed after the capabilities' first line",
         "pop3://mail.test",
         {{"", "+OK ready\r\n"}, {"CAPA", "+OK\r\nSASL NTLM\r\n", true}},
         {"CAPA"},
         "the server closed the connection before it answered CAPA"},
        {"silent after the opening token",
         "imap://mail.test",
         joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ \r\n"}}),
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM", kAnyToken},
         "verdict: the run took longer than --timeout 10 s"},
        {"imap: an answer to CAPABILITY without end",
         "imap://mail.test",
         {{"", "* OK ready\r\n"}, {"A1 CAPABILITY", repeated("* X\r\n", kMaxMailReplyLines + 1)}},
         {"A1 CAPABILITY"},
         "the answer to A1 CAPABILITY goes on past 512 lines"},
        {"smtp: EHLO lines without end",
         "smtp://mail.test",
         {{"", "220 ready\r\n"}, {"EHLO zepcheck", repeated("250-X\r\n", kMaxMailReplyLines + 1)}},
         {"EHLO zepcheck"},
         "the answer to EHLO zepcheck goes on past 512 lines"},
        {"pop3: a CAPA list without end",
         "pop3://mail.test",
         {{"", "+OK ready\r\n"}, {"CAPA", "+OK\r\n" + repeated("X\r\n", kMaxMailReplyLines)}},
         {"CAPA"},
         "the answer to CAPA goes on past 512 lines"},
        // Untagged lines may wait before a command, but they are read with its answer, under
        // the same caps: a flood queued ahead ends the run there, not in memory.
        {"imap: untagged lines without end queued before the next command",
         "imap://mail.test",
         {{"", "* OK ready\r\n"},
          {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK done\r\n" +
                                repeated("* X\r\n", kMaxMailReplyLines + 1)}},
         {"A1 CAPABILITY", "A2 AUTHENTICATE NTLM"},
         "the answer to A2 AUTHENTICATE NTLM goes on past 512 lines"},
        {"smtp: EHLO lines past the bytes of one reply",
         "smtp://mail.test",
         {{"", "220 ready\r\n"},
          {"EHLO zepcheck", repeated("250-" + std::string(1020, 'x') + "\r\n", 300)}},
         {"EHLO zepcheck"},
         "the answer to EHLO zepcheck goes on past 256 KiB"},
        {"silent for the idle limit",
         "imap://mail.test",
         {{"", "* OK ready\r\n"}},
         {"A1 CAPABILITY"},
         "the server sent nothing for 30 s",
         60},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The timeout comes from the row because the expected text depends on whether the deadline
        // or the idle limit is reached first.
        MailRun run = check(c.url, c.turns, c.timeoutSeconds);
        EXPECT_EQ(run.status, 2) << run.out;
        // The list ends at the command whose answer failed, or is empty when the greeting did,
        // which proves that no goodbye was sent.
        EXPECT_EQ(run.sent, c.sent) << run.out;
        EXPECT_TRUE(contains(run.out, c.line)) << run.out;
    }
}

// A plain URL at a port that speaks TLS: TLS bytes are named at once; silence and a bare close
// get a hint that names both causes, the note on silence long before the deadline.
TEST_F(MailCheckTest, APortThatSpeaksTlsIsNamedWithItsScheme) {
    // Here standard error is compared as a whole while the report is searched by phrases. That
    // makes err prove two things: the wording of the note and that nothing else was printed, and
    // an empty err that the run ended before a note was due.
    struct PortCase {
        const char* name;
        const char* url;
        std::vector<LineTurn> turns;
        // With 60 the 30 s idle limit ends a silent run, with 10 the deadline does. In both the
        // note comes first, after 5 s.
        unsigned timeoutSeconds;
        std::vector<std::string> out;  // each in the report
        std::string err;               // standard error, whole
    };
    // The part of the note after the step's name, for a timeout of 60 s, ending just before the
    // scheme to use. The row with 10 s writes its note out in full, as the number is inside this
    // text.
    const std::string note =
        ", 5 s after it was sent (--timeout 60 s in all); a port that speaks TLS waits for a TLS "
        "handshake and sends nothing to plain text: if this is one, use ";
    const PortCase cases[] = {
        {"imap:// at a silent port",
         "imap://mail.test:993",
         {},
         60,
         {"connect, IMAP greeting -> no answer", "verdict: no answer",
          "likely cause: the server sent nothing for 30 s while zepcheck waited for the answer to "
          "connect, IMAP greeting: either the port speaks TLS (a TLS port sends nothing to plain "
          "text, and some close the connection on it): use imaps://; or the server is stalled or "
          "failing: try again later, and see its log"},
         "zepcheck: note: still waiting for the answer to connect, IMAP greeting" + note +
             "imaps://\n"},
        {"pop3:// at a silent port, until the deadline",
         "pop3://mail.test:995",
         {},
         10,
         {"verdict: the run took longer than --timeout 10 s",
          "likely cause: no whole answer to connect, POP3 greeting within --timeout 10 s: either "
          "a port that speaks TLS waits for a TLS handshake and sends nothing to plain text: if "
          "this is one, use pop3s://; or the server is stalled"},
         "zepcheck: note: still waiting for the answer to connect, POP3 greeting, 5 s after it "
         "was sent (--timeout 10 s in all); a port that speaks TLS waits for a TLS handshake and "
         "sends nothing to plain text: if this is one, use pop3s://\n"},
        {"smtp:// answered with a TLS alert",
         "smtp://mail.test:465",
         {{"", std::string("\x15\x03\x03\x00\x02\x02\x32", 7), true}},
         60,
         {"connect, SMTP greeting -> TLS bytes, not a line",
          "verdict: the answer is TLS, not plain text",
          "likely cause: the answer to connect, SMTP greeting is a TLS record, not a line of text: "
          "this port speaks TLS: use smtps://"},
         ""},
        {"imap:// closed without a byte",
         "imap://mail.test:993",
         {{"", "", true}},
         60,
         {"verdict: no answer",
          "the server closed the connection before it answered connect, "
          "IMAP greeting: either the port speaks TLS",
          "use imaps://"},
         ""},
        {"imaps:// at a silent port: no such hint",
         "imaps://mail.test",
         {},
         60,
         {"likely cause: the server sent nothing for 30 s while zepcheck waited for the answer "
          "to connect, IMAP greeting: the server is stalled or failing: try again later, and see "
          "its log"},
         "zepcheck: note: still waiting for the answer to connect, IMAP greeting, 5 s after it "
         "was sent (--timeout 60 s in all)\n"},
        {"a silence after the greeting is the server's",
         "imap://mail.test",
         {{"", "* OK ready\r\n"}},
         60,
         {"likely cause: the server sent nothing for 30 s while zepcheck waited for the answer "
          "to A1 CAPABILITY: the server is stalled or failing"},
         "zepcheck: note: still waiting for the answer to A1 CAPABILITY, 5 s after it was sent "
         "(--timeout 60 s in all)\n"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        MailRun run = check(c.url, c.turns, c.timeoutSeconds);
        EXPECT_EQ(run.status, 2) << run.out;
        std::string out = squeezed(run.out);
        for (const std::string& line : c.out) {
            EXPECT_TRUE(contains(out, line)) << "no \"" << line << "\" in\n" << run.out;
        }
        // Equality includes the line break, so a note printed twice, or a second warning behind
        // it, fails here.
        EXPECT_EQ(run.err, c.err);
    }
}

// The warnings and notes of a mail run, each on standard error: the clear-text warning only
// once a token will go, --insecure's warning only when TLS starts, and a TLS option that
// nothing used.
TEST_F(MailCheckTest, EachWarningIsGivenWhenItHoldsAndOnStandardError) {
    // The URL is the same for all rows; what varies is the options and whether the server offers
    // STARTTLS. Option strings are kept as pointers, which is sound here because the rows use
    // string literals.
    struct WarningCase {
        const char* name;
        std::vector<const char*> options;
        std::vector<LineTurn> turns;
        int status;
        std::string err;  // standard error, whole
    };
    // Offers PLAIN alone, so the run ends with LOGOUT before a token goes, and standard error must
    // stay empty although the connection is in the clear.
    const std::vector<LineTurn> noNtlm = {
        {"", "* OK ready\r\n"},
        {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nA1 OK\r\n"},
        {"A3 LOGOUT", "A3 OK done\r\n"}};
    // A full logon without STARTTLS, used with and without TLS options: the dialogue stays the
    // same and just the notes change.
    const std::vector<LineTurn> accepts =
        joined(kImapGreeting, {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                               {kAnyToken, "+ " + kChallenge + "\r\n"},
                               {kAnyToken, "A2 OK Logged in\r\n"},
                               {"A3 LOGOUT", "A3 OK done\r\n"}});
    // The first capabilities offer STARTTLS and no mechanism; NTLM appears after TLS has started.
    // Success with this script therefore means that TLS was really used, which is when the warning
    // for --insecure is due.
    const std::vector<LineTurn> startTls =
        joined({{"", "* OK ready\r\n"},
                {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\nA1 OK\r\n"},
                {"S1 STARTTLS", "S1 OK go\r\n"},
                {"A1 CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=NTLM\r\nA1 OK\r\n"}},
               {{"A2 AUTHENTICATE NTLM", "+ \r\n"},
                {kAnyToken, "+ " + kChallenge + "\r\n"},
                {kAnyToken, "A2 OK Logged in\r\n"},
                {"A3 LOGOUT", "A3 OK done\r\n"}});
    // The whole line with its line break, since it is compared and not searched for. Rows with an
    // unused TLS option put their note before it, so the order of the two is tested as well.
    const std::string clear =
        "zepcheck: warning: the server offers no STARTTLS: the tokens travel in the clear, and "
        "anyone on the way can answer them in its name\n";
    // An option that concerns certificates is reported as unused when no TLS starts, and
    // --insecure then gives that note in place of its warning: where no certificate is seen, none
    // goes unchecked. With STARTTLS the same option gives the warning, and the clear-text line is
    // gone.
    const WarningCase cases[] = {
        {"no NTLM offered: no token goes, no clear-text warning", {}, noNtlm, 2, ""},
        {"NTLM in the clear", {}, accepts, 0, clear},
        {"--cacert without STARTTLS",
         {"--cacert", "ca.pem"},
         accepts,
         0,
         "zepcheck: note: --cacert is unused: the server offers no STARTTLS, so no certificate is "
         "checked\n" +
             clear},
        {"--insecure without STARTTLS: a note, no warning of an unchecked certificate",
         {"--insecure"},
         accepts,
         0,
         "zepcheck: note: --insecure is unused: the server offers no STARTTLS, so no certificate "
         "is checked\n" +
             clear},
        {"--insecure with STARTTLS: its warning as TLS starts",
         {"--insecure"},
         startTls,
         0,
         "zepcheck: warning: --insecure: the server's certificate is not verified; anyone "
         "between zepcheck and the server could have answered\n"},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The TLS outcome None is needed for the STARTTLS row to get through; the other rows start
        // no TLS. The row's options are appended behind the URL.
        MailRun run = check("imap://mail.test", c.turns, 60, TlsFailure::None, c.options);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(run.err, c.err);
        // The other half of the rule: the text may not be repeated in the report, which somebody
        // may save or pass on without standard error.
        EXPECT_FALSE(contains(run.out, "warning")) << run.out;
        EXPECT_FALSE(contains(run.out, "note:")) << run.out;
    }
}

// Whatever a server sends may end up on a terminal, so control bytes must not reach the report as
// they are. A BYE greeting is the shortest way to have the server's own words quoted in the
// verdict.
TEST_F(MailCheckTest, AnyServerTextIsShownAsOnePrintableLine) {
    // The greeting holds an escape sequence and a DEL byte around ordinary text. The run ends on
    // it without a goodbye, so the script needs no further turn.
    MailRun run = check("imap://mail.test", {{"", "* BYE \x1b[2Jgone\x7f\r\n"}});
    EXPECT_EQ(run.status, 3);
    // The printable rest must still be there: dropping the whole line would also keep the control
    // bytes out, but would hide what the server said.
    EXPECT_TRUE(contains(run.out, "[2Jgone")) << run.out;
    // Both searches are for the raw control byte, one character each. An escaped form in printable
    // characters, like the \x0d\x0a that other reports show for a line end, would not match and is
    // allowed.
    EXPECT_FALSE(contains(run.out, "\x1b")) << run.out;
    EXPECT_FALSE(contains(run.out, "\x7f")) << run.out;
}

}  // namespace
