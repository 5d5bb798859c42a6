// zepcheck's steps against scripted servers: each row is a conversation (what the server sends
// after each request), run through the module over the fake security package, with the step
// lines, verdict, likely cause and exit status it must give.
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/zepcheck/report_text.h"
#include "tests/zepcheck/scripted_server.h"
#include "zepcheck/check/check.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/text/report.h"

namespace {

// The fake package encodes a vector of unsigned char, so the text is copied into one byte for
// byte. Building it from the iterators rather than from c_str() keeps embedded zero bytes, which
// every message built below contains.
std::string base64(const std::string& bytes) {
    return FakeSecurityPackage::base64Of(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// A challenge (type 2) with an empty target name and the usual flags.
std::string challengeText() {
    // The length is given because the literal holds zero bytes: without it, construction would
    // stop after "NTLMSSP". The 12 bytes are the 8-byte signature with its final zero and the
    // message type 2 as a little-endian 32-bit number.
    std::string bytes("NTLMSSP\0\2\0\0\0", 12);
    // Length 0, maximum length 0 and offset 0x30, each little-endian. The offset 48 is the end of
    // the message: 12 + 8 + 4 + 8 + 16 = 48, the size that the Accepted row expects in its step
    // line. A change to the size of any part must change this offset and that row.
    bytes += std::string("\0\0\0\0\x30\0\0\0", 8);  // target name: empty, at 48
    // The flags stay in a literal of their own: a hex escape takes every hex digit that follows,
    // so joining them with "12345678" in one literal would swallow the digits into the last
    // escape.
    bytes += std::string("\x05\x82\x89\x42", 4);    // flags
    bytes += "12345678";                            // server challenge
    // Eight reserved bytes, then eight for the length, maximum length and offset of the target
    // information. All are zero, so this challenge names no domain, and a refusal after it gets
    // the general cause about the account or password.
    bytes += std::string(16, '\0');                 // reserved, target information
    return base64(bytes);
}

// Puts together a whole answer with a correct Content-Length, so the client knows where it ends
// without a close. The headers must each end in \r\n, because the Content-Length line is appended
// straight after them: with no headers and no body the result is the status line, "Content-Length:
// 0" and the blank line. Conversations about missing, wrong or unfinished lengths write their
// answers out by hand instead.
std::string answer(const std::string& status, const std::string& headers,
                   const std::string& body = "") {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A challenge whose target information names the domain: NetBIOS "ZEPTEST", DNS "zep.test".
std::string challengeNamingTheDomain() {
    // Widens ASCII to little-endian UTF-16 by putting a zero after each character, so "ZEPTEST"
    // becomes 14 bytes. Text outside ASCII would come out wrong.
    auto utf16 = [](const std::string& text) {
        std::string wide;
        for (char c : text) {
            wide += c;
            wide += '\0';
        }
        return wide;
    };
    // One entry of the target information: a 16-bit id, a 16-bit length in bytes and the value.
    // The high bytes of both numbers are fixed at zero, so a value must stay below 256 bytes. The
    // length counts the widened bytes, not characters: 14 for "ZEPTEST".
    auto pair = [](char id, const std::string& value) {
        return std::string(1, id) + '\0' + static_cast<char>(value.size()) + '\0' + value;
    };
    // Id 2 carries the NetBIOS domain and id 4 the DNS domain; the four zero bytes are the entry
    // with id 0 and length 0 that ends the list. The sizes are 4 + 14 = 18, 4 + 16 = 20 and 4,
    // together 42 bytes.
    std::string info =
        pair(2, utf16("ZEPTEST")) + pair(4, utf16("zep.test")) + std::string(4, '\0');
    std::string bytes("NTLMSSP\0\2\0\0\0", 12);
    // The offset is 0x38 = 56 here, not 48, because this header also has a version field: 12 + 8 +
    // 4 + 8 + 8 + 8 + 8 = 56. The empty target name and the target information share that offset,
    // which works because the name has no bytes.
    bytes += std::string("\0\0\0\0\x38\0\0\0", 8);  // target name: empty, at 56
    bytes += std::string("\x05\x82\x89\x42", 4);    // flags, TARGET_INFO among them
    bytes += "12345678";                            // server challenge
    bytes += std::string(8, '\0');                  // reserved
    // The 16-bit length and the 16-bit maximum length of the target information, low byte first.
    // Both are 42 here; as only the low byte is written, the information must stay below 256
    // bytes.
    bytes += static_cast<char>(info.size());
    bytes += '\0';
    bytes += static_cast<char>(info.size());
    // The first zero of these five bytes is the high byte of the maximum length begun above; the
    // other four are the offset 56. Dropping it would shift every later field by one byte.
    bytes += std::string("\0\x38\0\0\0", 5);  // target information at 56
    bytes += std::string(8, '\0');            // version
    // The header is exactly 56 bytes at this point, so the target information lands at the offset
    // written into it.
    return base64(bytes + info);
}

// The strings from here on are built during static initialisation, in the order of their
// definitions in this file. They must stay above kConversations, which copies them: a row that
// used a string defined later would copy it before it was built.
const std::string kAskNtlm = answer("401 Unauthorized", "WWW-Authenticate: NTLM\r\n");
// The same 401 status as the bare offer; only the token after the scheme name makes it a
// challenge. Rows that send kAskNtlm in its place therefore test how the client tells the two
// apart.
const std::string kChallenge =
    answer("401 Unauthorized", "WWW-Authenticate: NTLM " + challengeText() + "\r\n");
// The body is ZEPTEST\alice with one backslash. The report escapes it when it quotes the body, so
// the expected texts show two, which this source spells as four.
const std::string kAccepted = answer("200 OK", "", "ZEPTEST\\alice");
const std::string kProxyOffer =
    answer("407 Proxy Authentication Required", "Proxy-Authenticate: NTLM\r\n");
// Carries the same 48-byte message as kChallenge. Only the status and the header name differ, so a
// proxy row tests which header is read and which one is answered.
const std::string kProxyChallenge = answer("407 Proxy Authentication Required",
                                           "Proxy-Authenticate: NTLM " + challengeText() + "\r\n");
// The same offers and challenges under Negotiate, where the raw NTLM messages go too.
const std::string kAskNegotiate = answer("401 Unauthorized", "WWW-Authenticate: Negotiate\r\n");
// The token is the raw NTLM challenge with no SPNEGO wrapping, which is the form that the client
// accepts under Negotiate.
const std::string kNegotiateChallenge =
    answer("401 Unauthorized", "WWW-Authenticate: Negotiate " + challengeText() + "\r\n");
// Negotiate stands first on purpose of the rows that use it: a client that simply took the first
// offer would fail the row that expects NTLM by default.
const std::string kAskBoth =
    answer("401 Unauthorized", "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n");
const std::string kProxyAskNegotiate =
    answer("407 Proxy Authentication Required", "Proxy-Authenticate: Negotiate\r\n");
// The proxy's counterpart of kAskBoth, in the same order. The rows with it show that
// --proxy-scheme decides here and that --scheme negotiate has no effect on the proxy's choice.
const std::string kProxyAskBoth =
    answer("407 Proxy Authentication Required",
           "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n");
// Used both where the proxy offers Negotiate alone and where --proxy-scheme picks it out of two
// offers.
const std::string kProxyNegotiateChallenge =
    answer("407 Proxy Authentication Required",
           "Proxy-Authenticate: Negotiate " + challengeText() + "\r\n");
// Under Negotiate, answers that are DER, not NTLM: SPNEGO's negTokenResp (0xa1, here with a
// supportedMech of NTLMSSP and no token) and a GSS-API initial token (0x60) of Kerberos.
const std::string kSpnegoChallenge =
    answer("401 Unauthorized",
           "WWW-Authenticate: Negotiate " +
               base64(std::string("\xa1\x15\x30\x13\xa0\x03\x0a\x01\x01\xa1\x0c\x06\x0a"
                                  "\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a",
                                  23)) +
               "\r\n");
// The outer DER length 0x0d counts the 13 bytes after it, so the whole token is 2 + 13 = 15 bytes,
// the length passed to the string. That length must be explicit, since the last byte is zero. The
// client is expected to recognise the leading 0x60 and stop before the module sees the token.
const std::string kKerberosChallenge =
    answer("401 Unauthorized",
           "WWW-Authenticate: Negotiate " +
               base64(std::string("\x60\x0d\x06\x09\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"
                                  "\x02\x00",
                                  15)) +
               "\r\n");
// The verdict on kAccepted after a handshake on one connection.
const char kAcceptedVerdict[] =
    "accepted: 200 OK \"ZEPTEST\\\\alice\"; the handshake stayed on connection 1";

// The port is not the default one for http, so it has to appear in the Host header and in the
// address connected to, and the expected texts contain it.
const char kUrl[] = "http://127.0.0.1:8080/protected";
// Naming an account selects the staged commands (init, first token, second token, shutdown), as
// the Accepted row shows. The row with no arguments runs the single ZEPAUTH_NTLMAUTH command for
// the logged-on user instead. The password is no part of this list: run() supplies it.
const std::vector<std::string> kExplicit = {"--user", "alice", "--domain", "ZEPTEST"};

// One row of the table, filled by position, so a new member belongs at the end with a default, or
// every row must change. The last three members have defaults, and most rows stop at the note. A
// row that needs a later one must spell out those before it: the IPv6 rows give SEC_E_OK only to
// reach the URL.
struct Conversation {
    const char* name;
    // Placed between the program's name and the URL. An empty list means the logged-on user and
    // the single command.
    std::vector<std::string> arguments;  // before the URL
    // One turn per request, in order. An empty list is a server that takes the request and stays
    // silent, and a list that runs out leaves the later requests unanswered. In the rows, the
    // flags after a turn's text stand for a close after it, for sending one byte a second, and for
    // a connection that breaks instead of ending properly, in that order.
    std::vector<Turn> turns;
    // In this table 0 goes with every "accepted" verdict and 1 with every "refused" one. The
    // values 2 and 3 are for runs that reached neither: 2 for example where no readable answer
    // came or no usable scheme was offered, 3 for example where the first answer was a redirect or
    // no challenge followed the opening token.
    int exitStatus;
    // The whole text after "verdict: ", compared exactly, including how quoted text is escaped and
    // cut. A Location is cut at 200 shown characters: "/\x1b[2J" takes 8 once its escape byte is
    // spelled out, so 192 of the 300 letters follow, and "305 bytes in all" counts the raw bytes,
    // 1 + 4 + 300. A body is cut at 80: the Apache row shows 75 characters, 4 for \x0a and one
    // "R".
    std::string verdict;
    // Several causes depend on which limit ends the wait. Silence for 30 s gives "sent nothing for
    // 30 s", while a --timeout of 10 or 20 s passes first and gives the "within --timeout"
    // wording. A partial answer is told apart from silence by its count: "HTTP/1.1 401 Unauth" is
    // 19 bytes.
    std::string cause;                       // a part of the likely cause; empty: no cause line
    // Lines between two listed steps may be left out, and an empty list checks none. A step that
    // must not appear cannot be expressed here; the separate tests below search the output for
    // that.
    std::vector<std::string> steps;          // parts of step lines, in order
    // Empty means that nothing is checked, not that standard error must be empty, because an empty
    // string is found in any text. The "still waiting" notes come 5 s after a request, so rows
    // with a silent server can produce one without naming it.
    std::string note;                        // a part of what goes to standard error
    // Set before the run. Anything but SEC_E_OK makes the credential fail, so those rows expect no
    // opening token and script the offer alone.
    SECURITY_STATUS acquisition = SEC_E_OK;  // what the package answers the credential's call
    std::string url = kUrl;
    // Bytes that arrive before anything was asked. The row that uses it sends a complete 200
    // answer and expects that the request is then not sent at all.
    std::string sentOnConnect = "";  // what the server sends before any request
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Conversation. Without it, a failure would print the row as a dump of its raw bytes.
void PrintTo(const Conversation& c, std::ostream* os) { *os << c.name; }

// Serves both the parameterised test and the plain TEST_F tests further down. The plain ones have
// no parameter, so neither they nor the helpers here may call GetParam(): googletest aborts there.
// They pass a row, or a changed copy of one, to run() instead.
class CheckStepsTest : public PackageTest, public ::testing::WithParamInterface<Conversation> {
  protected:
    // Takes only the arguments and the URL from the row. The scripted turns, the package's status
    // and every expectation are up to the caller, which is why the plain tests can borrow a row
    // and pair it with another server. The module path is a parameter so that a test can name one
    // that does not exist. The report and the notes land in out and err, the parsed options in
    // options.
    int run(const Conversation& c, ScriptedServer* server, const char* module) {
        std::vector<std::string> words = {"zepcheck"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        words.push_back(c.url);
        std::vector<const char*> argv;
        // The pointers are collected in a second loop, once words is complete: a push_back after
        // c_str() could move the strings and leave the pointers dangling.
        for (const std::string& word : words) {
            argv.push_back(word.c_str());
        }
        std::string error;
        // A test may call run() more than once, so the options start from their defaults and
        // nothing carries over from the previous command line. They are a member because the
        // parameterised test reads the chosen identity after the run.
        options = Options();
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void
        // and this one returns the exit status.
        EXPECT_TRUE(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error))
            << error;
        // Zeroed before the text goes in, so that the bytes behind it are zero as well and the
        // comparison of the whole buffer after the run is meaningful. It is made anew for each
        // run, because a run wipes it.
        Password password = {};
        strcpy(password.text, "correct horse");
        password.length = strlen(password.text);
        // Built after parsing, from the timeout just read, and on the same ManualClock that the
        // tests give to the server. Timeouts of 10, 20 or 60 s are therefore measured on a clock
        // under the test's control and not on real time.
        Deadline deadline(clock, options.timeoutSeconds);
        captureReport(&out, &err);
        int status = runCheck(options, module, *server, deadline, &password);
        // Ends the capture before the checks, so that nothing printed later is written into these
        // members, which die with the test object.
        captureReport(nullptr, nullptr);
        // Checked after every run, whatever its outcome, so the wipe is also required where the
        // module cannot be loaded, the connection is refused or the server breaks off.
        EXPECT_EQ(password.length, 0u);
        // Compares the full buffer, zero bytes included, through the explicit size. Clearing the
        // first byte or the length alone would not pass.
        EXPECT_EQ(std::string(password.text, sizeof password.text),
                  std::string(sizeof password.text, '\0'))
            << "the password is wiped";
        return status;
    }

    // Splits standard output at its line ends, without them. Text after the last line end is
    // dropped: "a\nb\nc" gives "a" and "b". A verdict printed without its line end would therefore
    // be missing from the result, and empty output gives no lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            all.push_back(out.substr(start, end - start));
        }
        return all;
    }

    // Standard output alone is the report, and standard error alone holds every warning and
    // note: either stream may be the one that a user discards.
    void expectOneStreamForEachThing() const {
        // The beginnings that a report line may have; the two spaces cover indented lines, and
        // "zepcheck: http" is the headline with the URL, https included. A new kind of report line
        // needs an entry here, or every test that prints it fails.
        const char* const reportStarts[] = {"zepcheck: http", "module ",        "  ",
                                            "verdict: ",      "likely cause: ", "proxy: "};
        for (const std::string& line : lines()) {
            bool report = false;
            for (const char* start : reportStarts) {
                // Comparing from position 0 also copes with a line shorter than the prefix, which
                // then just does not match.
                report = report || line.compare(0, strlen(start), start) == 0;
            }
            EXPECT_TRUE(report) << "not a report line on standard output: " << line;
            // The allowed beginnings already exclude a line that starts as a warning. These two
            // searches cover the rest of the line, such as a warning printed after the indentation
            // of a step.
            EXPECT_EQ(line.find("zepcheck: warning"), std::string::npos) << line;
            EXPECT_EQ(line.find("zepcheck: note"), std::string::npos) << line;
        }
        size_t start = 0;
        for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = err.substr(start, end - start);
            // rfind with position 0 tries only the start of the line, so it works as a test for
            // the prefix.
            EXPECT_TRUE(line.rfind("zepcheck: warning: ", 0) == 0 ||
                        line.rfind("zepcheck: note: ", 0) == 0)
                << "standard error holds only warnings and notes: " << line;
        }
        // After the loop, start stands just behind the last line end. Anything left there is an
        // unfinished line, which the loop did not look at; with empty output both sides are 0.
        EXPECT_EQ(start, err.size()) << "every line of standard error ends";
    }

    // Shared by the deadline in run() and by the servers that the tests make, so both see the same
    // passing time.
    ManualClock clock;
    Options options;
    // Filled by run() through captureReport. run() does not empty these two, so a test that runs
    // twice and wants to look at the second output alone clears them in between.
    std::string out;
    std::string err;
};

// Runs one row and checks the end of the report first, then the steps, standard error and the
// rules that hold for every row. Most checks are EXPECTs, so one failure still shows the others.
TEST_P(CheckStepsTest, EachConversationEndsInItsVerdict) {
    const Conversation& c = GetParam();
    package.setAcquireStatus(c.acquisition);
    ScriptedServer server(clock, c.turns);
    // Set before the run, because the bytes go out as the connection opens.
    server.onConnect = c.sentOnConnect;
    int status = run(c, &server, ZEPAUTH_MODULE_PATH);
    std::vector<std::string> shown = lines();
    // Fatal, because the verdict is picked by counting back from the end: with fewer than two
    // lines, size() - 2 would wrap around to a huge index.
    ASSERT_GE(shown.size(), 2u) << out;
    EXPECT_EQ(status, c.exitStatus) << out;
    bool hasCause = !c.cause.empty();
    // The verdict is the last line, or the last but one where a cause follows it: of 10 lines it
    // is index 9 without a cause and index 8 with one. A cause line that the row does not expect
    // is caught here too, since it then takes the verdict's place and the comparison fails.
    const std::string& verdict = shown[shown.size() - (hasCause ? 2 : 1)];
    EXPECT_EQ(verdict, "verdict: " + c.verdict) << out;
    if (hasCause) {
        EXPECT_NE(shown.back().find("likely cause: "), std::string::npos) << out;
        EXPECT_NE(shown.back().find(c.cause), std::string::npos) << out;
    }
    // The search moves forward only and starts each step on the line after the previous match, so
    // the steps must appear in order and two of them cannot be satisfied by the same line.
    size_t at = 0;
    for (const std::string& step : c.steps) {
        // Both sides go through squeezed, so a row may write a step with the padding of the
        // report's columns or with single spaces; the table does both for the same lines.
        while (at < shown.size() && squeezed(shown[at]).find(squeezed(step)) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, shown.size()) << "missing step, in order: " << step << "\n" << out;
        // After a missing step, at is already the number of lines and goes one past it. The loop
        // condition then fails before it indexes anything, and every later step is reported as
        // missing as well.
        ++at;
    }
    EXPECT_NE(err.find(c.note), std::string::npos) << err;
    expectOneStreamForEachThing();
    // Covers both streams, as servers choose much of the text shown: the rows send escape
    // sequences in a Location and in a scheme name. Tabs and carriage returns are refused too. A
    // byte of 0x80 or more fails whether char is signed (it is negative) or not (it is above
    // 0x7e).
    for (char byte : out + err) {
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            << "a control byte reached the output: " << static_cast<int>(byte) << "\n"
            << out;
    }
    // The staged commands must give back their credential however the conversation ended,
    // including failures halfway. The single command is left out of this check: its rows show no
    // shutdown step.
    if (options.identity != Identity::LoggedOnSingle) {
        EXPECT_EQ(package.outstandingCredentials(), 0u)
            << "the staged commands end with a shutdown";
    }
}

// The first two rows are also used by position in the tests below: index 0 must stay a run of the
// staged commands that names an account, and index 1 the logged-on user through the single
// command. Insert new rows after them. A row whose run stops early often scripts further turns,
// such as an acceptance after a challenge that must not be answered, so that going on by mistake
// would change the verdict.
const Conversation kConversations[] = {
    {"Accepted",
     kExplicit,
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"GET /protected                                     -> 401, WWW-Authenticate: NTLM "
      "(connection 1 to 127.0.0.1:8080, local port 49152)",
      "ZEPAUTH_INIT alice <password> ZEPTEST              -> \"init complete\"",
      "ZEPAUTH_FIRSTTOKEN negotiate -> ",
      "GET /protected, Authorization: NTLM <negotiate>    -> 401, WWW-Authenticate: NTLM "
      "<challenge> (connection 1)",
      "the server's challenge                             -> challenge (type 2), 48 bytes",
      "ZEPAUTH_SECONDTOKEN <challenge> \"\" authenticate -> ",
      "GET /protected, Authorization: NTLM <authenticate> -> 200 OK \"ZEPTEST\\\\alice\" "
      "(connection 1)",
      "ZEPAUTH_SHUTDOWN                                   -> \"\""},
     ""},
    {"TheLoggedOnUserThroughTheSingleCommand",
     {},
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"ZEPAUTH_NTLMAUTH token ", "ZEPAUTH_NTLMAUTH token \"\" \"\" \"\" <challenge>"},
     ""},
    {"AWrongPassword",
     kExplicit,
     {{kAskNtlm}, {kChallenge}, {kAskNtlm}},
     1,
     "refused: 401 after the answer; the handshake stayed on connection 1",
     "the server refused the account or password",
     {"Authorization: NTLM <authenticate> -> 401"},
     ""},
    // Negotiate without NTLM: the same raw messages under it, and the step line says why.
    {"NegotiateOnly",
     kExplicit,
     {{kAskNegotiate}, {kNegotiateChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"GET /protected -> 401, WWW-Authenticate: Negotiate (connection 1",
      "the server's scheme -> Negotiate: offered without NTLM: the same NTLM messages go under "
      "it",
      "ZEPAUTH_FIRSTTOKEN negotiate -> ",
      "GET /protected, Authorization: Negotiate <negotiate> -> 401, WWW-Authenticate: Negotiate "
      "<challenge> (connection 1)",
      "the server's challenge -> challenge (type 2), 48 bytes",
      "GET /protected, Authorization: Negotiate <authenticate> -> 200 OK \"ZEPTEST\\\\alice\" "
      "(connection 1)",
      "ZEPAUTH_SHUTDOWN"},
     ""},
    {"NegotiateOnlyRefused",
     kExplicit,
     {{kAskNegotiate}, {kNegotiateChallenge}, {kAskNegotiate}},
     1,
     "refused: 401 after the answer; the handshake stayed on connection 1",
     "the server refused the account or password",
     {"Authorization: Negotiate <authenticate> -> 401, WWW-Authenticate: Negotiate (connection "
      "1)"},
     ""},
    {"BothOfferedNtlmByDefault",
     kExplicit,
     {{kAskBoth}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"-> 401, WWW-Authenticate: Negotiate, NTLM (connection 1",
      "the server's scheme -> NTLM: both offered; NTLM by --scheme ntlm (the default)",
      "Authorization: NTLM <negotiate> -> 401, WWW-Authenticate: NTLM <challenge>",
      "Authorization: NTLM <authenticate> -> 200 OK"},
     ""},
    {"BothOfferedNtlmByTheOption",
     {"--user", "alice", "--domain", "ZEPTEST", "--scheme", "ntlm"},
     {{kAskBoth}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"the server's scheme -> NTLM: both offered", "Authorization: NTLM <authenticate> -> 200 OK"},
     ""},
    {"BothOfferedNegotiateByTheOption",
     {"--user", "alice", "--domain", "ZEPTEST", "--scheme", "negotiate"},
     {{kAskBoth}, {kNegotiateChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"the server's scheme -> Negotiate: both offered; Negotiate by --scheme negotiate",
      "Authorization: Negotiate <negotiate> -> 401, WWW-Authenticate: Negotiate <challenge>",
      "Authorization: Negotiate <authenticate> -> 200 OK"},
     ""},
    // The option chooses only between what is offered.
    {"NegotiateAskedForWhereOnlyNtlmIsOffered",
     {"--user", "alice", "--domain", "ZEPTEST", "--scheme", "negotiate"},
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"the server's scheme -> NTLM: Negotiate is not offered (--scheme negotiate chooses it "
      "where both are)",
      "Authorization: NTLM <authenticate> -> 200 OK"},
     ""},
    // Under both offers, only the chosen scheme's challenge counts.
    {"AChallengeUnderTheSchemeNotChosenIsNoChallenge",
     kExplicit,
     {{kAskBoth}, {kNegotiateChallenge}, {kAccepted}},
     3,
     "the server did not answer the opening token with a challenge",
     "the server answered the negotiate message with 401 Unauthorized",
     {"Authorization: NTLM <negotiate> -> 401, WWW-Authenticate: Negotiate"},
     ""},
    {"AFinalNegotiateTokenIsShownAndNotRequired",
     kExplicit,
     {{kAskNegotiate},
      {kNegotiateChallenge},
      {answer("200 OK", "WWW-Authenticate: Negotiate oRQwEqADCgEAoQsGCSqGSIb3EgECAg==\r\n",
              "ZEPTEST\\alice")}},
     0,
     kAcceptedVerdict,
     "",
     {"Authorization: Negotiate <authenticate> -> 200 OK \"ZEPTEST\\\\alice\", "
      "WWW-Authenticate: Negotiate <final token> (connection 1)"},
     ""},
    {"SpnegoWrappedChallenge",
     kExplicit,
     {{kAskNegotiate}, {kSpnegoChallenge}, {kAccepted}},
     3,
     "the server answered the opening token with a SPNEGO answer (negTokenResp, DER beginning "
     "0xa1), not an NTLM challenge",
     "the server wants Kerberos or SPNEGO under Negotiate, which zepauth does not make (it "
     "carries raw NTLM messages only), so nothing was sent for it and the password was never "
     "used: have the server's Negotiate take raw NTLM messages, or have it offer NTLM",
     {"Authorization: Negotiate <negotiate> -> 401, WWW-Authenticate: Negotiate <challenge>",
      "the server's challenge -> not an NTLM message", "ZEPAUTH_SHUTDOWN"},
     ""},
    {"KerberosTokenAsTheChallenge",
     kExplicit,
     {{kAskNegotiate}, {kKerberosChallenge}, {kAccepted}},
     3,
     "the server answered the opening token with a Kerberos or SPNEGO token (GSS-API framing, "
     "DER beginning 0x60), not an NTLM challenge",
     "the server wants Kerberos or SPNEGO under Negotiate",
     {},
     ""},
    {"NeitherNtlmNorNegotiate",
     kExplicit,
     {{answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n")}},
     2,
     "neither NTLM nor Negotiate offered",
     "WWW-Authenticate offers Basic only: the server must offer NTLM or Negotiate among its "
     "authentication providers (on IIS: Windows Authentication, Providers)",
     {"-> 401, WWW-Authenticate: Basic (connection 1"},
     ""},
    {"NoOfferHeaderAtAll",
     kExplicit,
     {{answer("401 Unauthorized", "")}},
     2,
     "neither NTLM nor Negotiate offered",
     "the 401 carries no WWW-Authenticate header: the server must offer NTLM or Negotiate",
     {},
     ""},
    {"ARedirectAsTheFirstAnswer",
     kExplicit,
     {{answer("302 Found", "Location: https://login.example.test/?next=%2Fprotected\r\n")}},
     3,
     "the first answer is 302 Found, Location: \"https://login.example.test/?next=%2Fprotected\"",
     "the URL redirects, and no handshake was tried: the script meets the same redirect: check "
     "the URL that the script really uses",
     {"GET /protected -> 302 Found, Location: \"https://login.example.test/?next=%2Fprotected\" "
      "(connection 1"},
     ""},
    {"ARedirectsLocationIsFilteredAndCut",
     kExplicit,
     {{answer("301 Moved", "Location: /\x1b[2J" + std::string(300, 'a') + "\r\n")}},
     3,
     "the first answer is 301 Moved, Location: \"/\\x1b[2J" + std::string(192, 'a') +
         "... (305 bytes in all)\"",
     "the URL redirects",
     {},
     ""},
    {"ARedirectAfterTheAnswerIsAcceptedWithItsLocation",
     kExplicit,
     {{kAskNtlm}, {kChallenge}, {answer("302 Found", "Location: /home\r\n")}},
     0,
     "accepted: 302 Found, Location: \"/home\"; the handshake stayed on connection 1",
     "",
     {"Authorization: NTLM <authenticate> -> 302 Found, Location: \"/home\" (connection 1)"},
     ""},
    {"APlainRequestToAnHttpsPortOfNginx",
     kExplicit,
     {{answer("400 Bad Request", "",
              "<html><head><title>400 The plain HTTP request was sent to HTTPS port</title>")}},
     3,
     "the first answer is 400 Bad Request \"<html><head><title>400 The plain HTTP request was sent "
     "to HTTPS port</title>\"",
     "this port speaks TLS, and the server says that plain HTTP reached it: use https://",
     {},
     ""},
    {"APlainRequestToAnHttpsPortOfApache",
     kExplicit,
     {{answer("400 Bad Request", "",
              "<p>Your browser sent a request that this server could not understand.<br />\n"
              "Reason: You're speaking plain HTTP to an SSL-enabled server port.<br />\n")}},
     3,
     "the first answer is 400 Bad Request \"<p>Your browser sent a request that this server could "
     "not understand.<br />\\x0aR... (147 bytes in all)\"",
     "this port speaks TLS, and the server says that plain HTTP reached it: use https://",
     {},
     ""},
    {"APlain400IsNotATlsPort",
     kExplicit,
     {{answer("400 Bad Request", "", "missing parameter")}},
     3,
     "the first answer is 400 Bad Request \"missing parameter\"",
     "the URL is wrong or the server is failing",
     {},
     ""},
    {"ATlsAlertInAnswerToPlainHttp",
     kExplicit,
     {{std::string("\x15\x03\x01\x00\x02\x02\x46", 7), true}},
     2,
     "the answer is TLS, not plain text",
     "the answer to GET /protected is a TLS alert, not an HTTP/1.x answer: "
     "this port speaks TLS: use https://",
     {"GET /protected -> an unreadable answer (connection 1"},
     ""},
    {"ATlsHandshakeRecordInAnswerToPlainHttp",
     kExplicit,
     {{std::string("\x16\x03\x03\x00\x5a\x02\x00\x00\x56\x03\x03", 11)}},
     2,
     "the answer is TLS, not plain text",
     "this port speaks TLS: use https://",
     {},
     ""},
    {"AStatusCodeOutOfRange",
     kExplicit,
     {{"HTTP/1.1 2000000 OK\r\nContent-Length: 0\r\n\r\n"}},
     2,
     "the answer is not readable HTTP/1.1",
     "the answer to GET /protected: the status code \"2000000\" is out of range: HTTP/1.x has "
     "three digits from 100 to 599",
     {},
     ""},
    {"TheCacertOfAnHttpUrlIsUnused",
     {"--user", "alice", "--domain", "ZEPTEST", "--cacert", "ca.pem"},
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {},
     "zepcheck: note: --cacert is unused: an http:// URL has no TLS (for TLS, use https://), so "
     "no certificate is checked\n"},
    {"TheInsecureOfAnHttpUrlIsUnusedAndWarnsOfNothing",
     {"--user", "alice", "--domain", "ZEPTEST", "--insecure"},
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {},
     "zepcheck: note: --insecure is unused: an http:// URL has no TLS"},
    {"NoAuthenticationAskedFor",
     kExplicit,
     {{answer("200 OK", "", "welcome")}},
     3,
     "nothing was checked: the URL asks for no authentication",
     "the first answer is 200 OK \"welcome\", without a 401 that asks for it: run zepcheck "
     "with the URL that the script authenticates to",
     {},
     ""},
    {"NotFound",
     kExplicit,
     {{answer("404 Not Found", "", "not found")}},
     3,
     "the first answer is 404 Not Found \"not found\"",
     "the URL is wrong or the server is failing",
     {},
     ""},
    {"AProxysOwnErrorPage",
     kExplicit,
     {{answer("400 Bad Request", "Via: 1.1 proxy (squid/5.7)\r\nX-Squid-Error: ERR_INVALID_URL\r\n",
              "invalid URL")}},
     3,
     "the first answer is 400 Bad Request \"invalid URL\"",
     "the answer came from a proxy, not from the server (it carries a Via header): give the "
     "proxy with --proxy HOST:PORT",
     {},
     ""},
    {"AProxyAsksWithoutProxyGiven",
     kExplicit,
     {{kProxyOffer}},
     3,
     "the first answer is 407 Proxy Authentication Required",
     "a proxy asks for authentication: check it with --proxy HOST:PORT",
     {},
     ""},
    {"AnIpv6ServerInBrackets",
     kExplicit,
     {{kAskNtlm}, {kChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"zepcheck: http://[::1]:8080/protected, the staged commands with ZEPTEST\\alice",
      "GET /protected                                     -> 401, WWW-Authenticate: NTLM "
      "(connection 1 to [::1]:8080, local port 49152)"},
     "",
     SEC_E_OK,
     "http://[::1]:8080/protected"},
    {"ThroughAnIpv6ProxyInBrackets",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "[::1]:3128"},
     {{kProxyOffer}, {kProxyChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"zepcheck: http://[::2]:8080/protected through the proxy [::1]:3128, ",
      "GET http://[::2]:8080/protected                    -> 407, Proxy-Authenticate: NTLM "
      "(connection 1 to [::1]:3128, local port 49152)"},
     "",
     SEC_E_OK,
     "http://[::2]:8080/protected"},
    {"ThroughTheProxy",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{kProxyOffer}, {kProxyChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"GET http://127.0.0.1:8080/protected                -> 407, Proxy-Authenticate: NTLM "
      "(connection 1 to 127.0.0.1:3128",
      "Proxy-Authorization: NTLM <negotiate> -> 407, Proxy-Authenticate: NTLM <challenge>",
      "the proxy's challenge", "Proxy-Authorization: NTLM <authenticate> -> 200 OK"},
     ""},
    {"TheProxysOwnErrorAnswer",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("405 Method Not Allowed", "Allow: CONNECT\r\n", "no GET here")}},
     3,
     "the proxy's own answer is 405 Method Not Allowed \"no GET here\"",
     "the 405 is the proxy's answer, not the server's: the proxy refuses to pass this request "
     "on: see the proxy's configuration and its log, and check that --proxy names the right "
     "proxy",
     {"GET http://127.0.0.1:8080/protected -> 405 Method Not Allowed \"no GET here\" (connection "
      "1 to 127.0.0.1:3128"},
     ""},
    {"SquidsOwnErrorPage",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("503 Service Unavailable",
              "Via: 1.1 proxy (squid/5.7)\r\nX-Squid-Error: ERR_DNS_FAIL\r\n")}},
     3,
     "the proxy's own answer is 503 Service Unavailable",
     "the 503 is the proxy's answer, not the server's",
     {},
     ""},
    {"TheProxyCannotReachTheServer",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("502 Bad Gateway", "")}},
     3,
     "the proxy's own answer is 502 Bad Gateway",
     "the 502 is the proxy's answer, not the server's: the proxy 127.0.0.1:3128 could not get an "
     "answer from 127.0.0.1:8080: check the URL's host and port, and the proxy's log",
     {},
     ""},
    {"TheServersAnswerThroughTheProxy",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("404 Not Found", "Via: 1.1 proxy\r\n")}},
     3,
     "the first answer is 404 Not Found",
     "the URL is wrong or the server is failing",
     {},
     ""},
    {"TheProxyOffersNegotiateOnly",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{kProxyAskNegotiate}, {kProxyNegotiateChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"GET http://127.0.0.1:8080/protected -> 407, Proxy-Authenticate: Negotiate (connection 1",
      "the proxy's scheme -> Negotiate: offered without NTLM",
      "Proxy-Authorization: Negotiate <negotiate> -> 407, Proxy-Authenticate: Negotiate "
      "<challenge>",
      "the proxy's challenge", "Proxy-Authorization: Negotiate <authenticate> -> 200 OK"},
     ""},
    // --scheme is the server's: the proxy keeps its own default.
    {"TheProxyOffersBothAndItsOwnOptionChooses",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128", "--scheme",
      "negotiate"},
     {{kProxyAskBoth}, {kProxyChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"the proxy's scheme -> NTLM: both offered; NTLM by --proxy-scheme ntlm (the default)",
      "Proxy-Authorization: NTLM <authenticate> -> 200 OK"},
     ""},
    {"TheProxyOffersBothAndNegotiateIsChosen",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128", "--proxy-scheme",
      "negotiate"},
     {{kProxyAskBoth}, {kProxyNegotiateChallenge}, {kAccepted}},
     0,
     kAcceptedVerdict,
     "",
     {"the proxy's scheme -> Negotiate: both offered; Negotiate by --proxy-scheme negotiate",
      "Proxy-Authorization: Negotiate <authenticate> -> 200 OK"},
     ""},
    {"TheProxyOffersNeither",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("407 Proxy Authentication Required", "Proxy-Authenticate: Basic\r\n")}},
     2,
     "neither NTLM nor Negotiate offered",
     "Proxy-Authenticate offers Basic only: the proxy must offer NTLM or Negotiate among its "
     "authentication schemes (in Squid: an auth_param ntlm or auth_param negotiate line)",
     {},
     ""},
    {"RefusedAtTheProxy",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{kProxyOffer}, {kProxyChallenge}, {kProxyOffer}},
     1,
     "refused: 407 after the answer; the handshake stayed on connection 1",
     "the proxy refused the account or password",
     {},
     ""},
    {"AnAnswerThatNobodyAskedFor",
     kExplicit,
     {{kAskNtlm + kAccepted}, {kChallenge}, {kAccepted}},
     2,
     "the server sent an answer that nobody asked for",
     "before GET /protected, Authorization: NTLM <negotiate> was sent, the server sent "
     "\"HTTP/1.1 200 OK",
     {"Authorization: NTLM <negotiate>                    -> not sent: an answer came first",
      "ZEPAUTH_SHUTDOWN"},
     ""},
    {"ClosedAfterTheChallenge",
     kExplicit,
     {{kAskNtlm}, {kChallenge, true}},
     2,
     "the connection was closed mid-handshake",
     "the server closed the connection after its challenge: NTLM needs one keep-alive "
     "connection for the whole handshake",
     {},
     ""},
    {"ClosedBeforeTheHandshakeIsOpenedAgain",
     kExplicit,
     {{answer("401 Unauthorized", "WWW-Authenticate: NTLM\r\nConnection: close\r\n")},
      {kChallenge},
      {kAccepted}},
     0,
     "accepted: 200 OK \"ZEPTEST\\\\alice\"; the handshake stayed on connection 2",
     "",
     {"-> 401, WWW-Authenticate: NTLM (connection 1 to 127.0.0.1:8080, local port 49152, "
      "closed by the peer)",
      "Authorization: NTLM <negotiate>    -> 401, WWW-Authenticate: NTLM <challenge> "
      "(connection 2 to 127.0.0.1:8080"},
     ""},
    {"ASilentServerEndsAtTheDeadline",
     {"--user", "alice", "--domain", "ZEPTEST", "--timeout", "10"},
     {{kAskNtlm}},
     2,
     "the run took longer than --timeout 10 s",
     "no whole answer to GET /protected, Authorization: NTLM <negotiate> within --timeout 10 s",
     {"Authorization: NTLM <negotiate>                    -> no answer within --timeout "
      "(connection 1)",
      "ZEPAUTH_SHUTDOWN"},
     "zepcheck: note: still waiting for the answer to GET /protected, Authorization: NTLM "
     "<negotiate>, 5 s after it was sent (--timeout 10 s in all)"},
    {"OneByteASecondEndsAtTheDeadline",
     {"--user", "alice", "--domain", "ZEPTEST", "--timeout", "10"},
     {{kAskNtlm, false, true}},
     2,
     "the run took longer than --timeout 10 s",
     "no whole answer to GET /protected within --timeout 10 s: the server sends too slowly (10 "
     "bytes of it came in 10 s): the server is stalled or answers too slowly",
     {"GET /protected                                     -> no answer within --timeout"},
     ""},
    // Bytes came, then none: the server is slow, not silent.
    {"PartOfAnAnswerThenNothing",
     kExplicit,
     {{kAskNtlm}, {"HTTP/1.1 401 Unauth"}},
     2,
     "no answer",
     "the server sends too slowly: of the answer to GET /protected, Authorization: NTLM "
     "<negotiate> 19 bytes of it came, then nothing for 30 s",
     {"Authorization: NTLM <negotiate> -> no answer (connection 1)"},
     ""},
    // A body that only the close can end, on a connection that the server keeps open: the
    // status came, but the answer never ends, and its status is no verdict.
    {"AnAcceptanceWithoutALengthOnAnOpenConnection",
     kExplicit,
     {{kAskNtlm}, {kChallenge}, {"HTTP/1.1 200 OK\r\n\r\nZEPTEST\\alice"}},
     2,
     "the answer has no length and never ended",
     "the answer to GET /protected, Authorization: NTLM <authenticate> has no length (neither a "
     "Content-Length nor a chunked body), so only the end of the connection ends it, and the "
     "server kept the connection open (nothing more came for 30 s): the server must close the "
     "connection after such an answer, give a Content-Length, or chunk the body",
     {"Authorization: NTLM <authenticate> -> 200 OK \"ZEPTEST\\\\alice\", without a length, on "
      "a connection kept open (connection 1)"},
     "zepcheck: note: still waiting for the answer to GET /protected, Authorization: NTLM "
     "<authenticate>, 5 s after it was sent"},
    {"AnAcceptanceWithoutALengthUntilTheDeadline",
     {"--user", "alice", "--domain", "ZEPTEST", "--timeout", "20"},
     {{kAskNtlm}, {kChallenge}, {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nZEP"}},
     2,
     "the answer has no length and never ended",
     "(it was still open when --timeout 20 s passed): the server must close the connection",
     {"Authorization: NTLM <authenticate> -> 200 OK \"ZEP\", without a length, on a connection "
      "kept open (connection 1)"},
     ""},
    {"AnUnreadableAnswer",
     kExplicit,
     {{kAskNtlm}, {"HTTP/1.1 401 Unauthorized\r\nContent-Length: -1\r\n\r\n"}},
     2,
     "the answer is not readable HTTP/1.1",
     "the answer to GET /protected, Authorization: NTLM <negotiate>: ",
     {"Authorization: NTLM <negotiate>                    -> an unreadable answer (connection "
      "1"},
     ""},
    // A body without a length runs until the close, and is whole when the server closed.
    {"AnOfferWhoseBodyEndsAtTheClose",
     kExplicit,
     {{"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\nlog on", true},
      {kChallenge},
      {kAccepted}},
     0,
     "accepted: 200 OK \"ZEPTEST\\\\alice\"; the handshake stayed on connection 2",
     "",
     {"GET /protected -> 401, WWW-Authenticate: NTLM (connection 1 to 127.0.0.1:8080, local "
      "port 49152, closed by the peer)",
      "Authorization: NTLM <negotiate> -> 401, WWW-Authenticate: NTLM <challenge> (connection 2 "
      "to 127.0.0.1:8080"},
     ""},
    {"AnAcceptanceWhoseBodyEndsAtTheClose",
     kExplicit,
     {{kAskNtlm},
      {kChallenge},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nZEPTEST\\alice", true}},
     0,
     kAcceptedVerdict,
     "",
     {"Authorization: NTLM <authenticate> -> 200 OK \"ZEPTEST\\\\alice\" (connection 1, "
      "closed by the peer)"},
     ""},
    {"ABodyWithoutALengthCutByABrokenStream",
     kExplicit,
     {{kAskNtlm},
      {kChallenge},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nZEP", true, false, true}},
     2,
     "the answer was cut off",
     "the answer to GET /protected, Authorization: NTLM <authenticate> gives no length, so only "
     "a proper end of the connection ends its body, and the connection broke instead",
     {"Authorization: NTLM <authenticate> -> a cut-off answer (connection 1, closed by the "
      "peer)"},
     ""},
    {"ClosedWithoutAnAnswer",
     kExplicit,
     {{"", true}},
     2,
     "no answer",
     "the connection was closed without an answer: either the port speaks TLS (a TLS port sends "
     "nothing to plain text, and some close the connection on it): use https://; or the server "
     "is stalled or failing: try again later, and see its log",
     {"GET /protected                                     -> no answer (connection 1 to "},
     ""},
    {"NoCredentialForTheLoggedOnUser",
     {},
     {{kAskNtlm}},
     2,
     "no opening token",
     "the package refused the credential: is its NTLM package installed and working? (under "
     "Wine it runs Samba's ntlm_auth, from the winbind package) If it is: no logon session or "
     "cached credentials for this user?",
     {"ZEPAUTH_NTLMAUTH token -> the empty value: no token"},
     "",
     SEC_E_NO_CREDENTIALS},
    {"NoCredentialForTheAccount",
     kExplicit,
     {{kAskNtlm}},
     2,
     "no opening token",
     "the package refused the credential: is its NTLM package installed and working?",
     {"ZEPAUTH_FIRSTTOKEN negotiate -> the empty value: no token", "ZEPAUTH_SHUTDOWN"},
     "",
     SEC_E_NO_CREDENTIALS},
    {"NoChallengeAfterTheOpeningToken",
     kExplicit,
     {{kAskNtlm}, {kAskNtlm}},
     3,
     "the server did not answer the opening token with a challenge",
     "the server answered the negotiate message with 401 Unauthorized, so the password was "
     "never used",
     {},
     ""},
    {"AcceptedWithoutAChallenge",
     kExplicit,
     {{kAskNtlm}, {kAccepted}},
     3,
     "the server did not answer the opening token with a challenge",
     "the server answered the negotiate message with 200 OK \"ZEPTEST\\\\alice\", so the "
     "password was never used",
     {},
     ""},
    {"ASilentFirstAnswerMayBeATlsPort",
     kExplicit,
     {},
     2,
     "no answer",
     "the server sent nothing for 30 s while zepcheck waited for the answer to GET /protected: "
     "either the port speaks TLS (a TLS port sends nothing to plain text, and some close the "
     "connection on it): use https://; or the server is stalled or failing",
     {"GET /protected -> no answer (connection 1"},
     "zepcheck: note: still waiting for the answer to GET /protected, 5 s after it was sent "
     "(--timeout 60 s in all); a port that speaks TLS waits for a TLS handshake and sends "
     "nothing to plain text: if this is one, use https://\n"},
    {"ASilentFirstAnswerUntilTheDeadline",
     {"--user", "alice", "--domain", "ZEPTEST", "--timeout", "20"},
     {},
     2,
     "the run took longer than --timeout 20 s",
     "no whole answer to GET /protected within --timeout 20 s: either a port that speaks TLS "
     "waits for a TLS handshake and sends nothing to plain text: if this is one, use https://; "
     "or the server is stalled",
     {},
     "if this is one, use https://"},
    {"ASilentServerEndsAtTheIdleLimit",
     kExplicit,
     {{kAskNtlm}},
     2,
     "no answer",
     "the server sent nothing for 30 s while zepcheck waited for the answer to GET /protected, "
     "Authorization: NTLM <negotiate>: the server is stalled or failing: try again later, and "
     "see its log",
     {"Authorization: NTLM <negotiate> -> no answer (connection 1)"},
     "zepcheck: note: still waiting for the answer to GET /protected, Authorization: NTLM "
     "<negotiate>, 5 s after it was sent (--timeout 60 s in all)"},
    {"ControlBytesInTheSchemes",
     kExplicit,
     {{answer("401 Unauthorized",
              "WWW-Authenticate: Foo\x1b[2K\x1b[1A\x7fverdict: accepted: 200 OK\r\n")}},
     2,
     "neither NTLM nor Negotiate offered",
     "WWW-Authenticate offers Foo",
     {"-> 401, WWW-Authenticate: Foo"},
     ""},
    // A refusal names the domain that does not fit what the challenge names, and the one to give.
    {"RefusedWithAnotherDomainThanTheChallengeNames",
     {"--user", "alice", "--domain", "OTHER"},
     {{kAskNtlm},
      {answer("401 Unauthorized", "WWW-Authenticate: NTLM " + challengeNamingTheDomain() + "\r\n")},
      {kAskNtlm}},
     1,
     "refused: 401 after the answer; the handshake stayed on connection 1",
     "the server refused the account, and the domain sent, OTHER, is not one that its challenge "
     "names (ZEPTEST, zep.test): give --domain ZEPTEST, or --user ZEPTEST\\alice",
     {"TARGET_INFO VERSION KEY_EXCH), target \"\", domain \"ZEPTEST\" (DNS \"zep.test\")"},
     ""},
    {"RefusedWithoutADomainNamesTheChallengesOne",
     {"--user", "alice"},
     {{kAskNtlm},
      {answer("401 Unauthorized", "WWW-Authenticate: NTLM " + challengeNamingTheDomain() + "\r\n")},
      {kAskNtlm}},
     1,
     "refused: 401 after the answer; the handshake stayed on connection 1",
     "the server refused the account, which was sent without a domain, and its challenge names "
     "the domain ZEPTEST: give the domain: --domain ZEPTEST, or --user ZEPTEST\\alice",
     {},
     ""},
    {"RefusedWithTheDomainTheChallengeNamesByDns",
     {"--user", "alice", "--domain", "ZEP.TEST"},
     {{kAskNtlm},
      {answer("401 Unauthorized", "WWW-Authenticate: NTLM " + challengeNamingTheDomain() + "\r\n")},
      {kAskNtlm}},
     1,
     "refused: 401 after the answer; the handshake stayed on connection 1",
     "the server refused the account or password: check the password, and whether the account "
     "is locked, expired or barred from this server",
     {},
     ""},
    // A proxy's gateway errors are the proxy's own, Via or not.
    {"TheProxyIsUnavailable",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("503 Service Unavailable", "Via: 1.1 squid\r\n")}},
     3,
     "the proxy's own answer is 503 Service Unavailable",
     "the 503 is the proxy's answer, not the server's: the proxy 127.0.0.1:3128 cannot serve the "
     "request now, or cannot reach 127.0.0.1:8080: see the proxy's log",
     {},
     ""},
    {"TheProxysGatewayTimeoutWithVia",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {{answer("504 Gateway Timeout", "Via: 1.1 squid\r\n")}},
     3,
     "the proxy's own answer is 504 Gateway Timeout",
     "the proxy 127.0.0.1:3128 could not get an answer from 127.0.0.1:8080",
     {},
     ""},
    {"AProxyThatNeverAnswers",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128"},
     {},
     2,
     "no answer",
     "the proxy 127.0.0.1:3128 took the request and gave no answer: see the proxy's log",
     {"GET http://127.0.0.1:8080/protected -> no answer (connection 1"},
     ""},
    {"AProxyThatNeverAnswersUntilTheDeadline",
     {"--user", "alice", "--domain", "ZEPTEST", "--proxy", "127.0.0.1:3128", "--timeout", "20"},
     {},
     2,
     "the run took longer than --timeout 20 s",
     "the proxy 127.0.0.1:3128 took the request and did not answer in time",
     {},
     ""},
    // Bytes before the first request answer nothing that was asked.
    {"AnAnswerBeforeTheFirstRequest",
     kExplicit,
     {{kAskNtlm}},
     2,
     "the server sent an answer that nobody asked for",
     "before GET /protected was sent, the server sent \"HTTP/1.1 200 OK",
     {"GET /protected -> not sent: an answer came first"},
     "",
     SEC_E_OK,
     kUrl,
     kAccepted},
};

// Makes one test of each row, so a failure names its conversation. The plain TEST_F tests of the
// same fixture are not repeated per row. googletest requires the generated names to be unique and
// free of characters such as spaces.
INSTANTIATE_TEST_SUITE_P(Conversations, CheckStepsTest, ::testing::ValuesIn(kConversations),
                         CaseName());

// Looks at what was sent, which the table does not: there the steps are checked only as the report
// describes them.
TEST_F(CheckStepsTest, TheRequestsCarryTheTokensOnOneConnection) {
    ScriptedServer server(clock, {{kAskNtlm}, {kChallenge}, {kAccepted}});
    // Fatal, like the count below it, because the checks that follow index the requests up to 2.
    ASSERT_EQ(run(kConversations[0], &server, ZEPAUTH_MODULE_PATH), 0) << out;
    ASSERT_EQ(server.requests.size(), 3u);
    // One entry means that all three requests shared one connection. NTLM authenticates the
    // connection, so a second one would lose the handshake.
    EXPECT_EQ(server.opened, std::vector<std::string>{"127.0.0.1:8080"});
    // Compared whole: the first request carries no Authorization header, since no offer has been
    // seen yet, and it asks to keep the connection alive for the two requests that follow.
    EXPECT_EQ(server.requests[0],
              "GET /protected HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: zepcheck\r\n"
              "Accept: */*\r\nConnection: keep-alive\r\n\r\n");
    std::string negotiate = FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
    std::string authenticate =
        FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());
    // The line ends on both sides make this a match of the complete header line: a token that was
    // cut, extended or sent under another header name would not be found.
    EXPECT_NE(server.requests[1].find("\r\nAuthorization: NTLM " + negotiate + "\r\n"),
              std::string::npos);
    EXPECT_NE(server.requests[2].find("\r\nAuthorization: NTLM " + authenticate + "\r\n"),
              std::string::npos);
    // The report writes <negotiate> in place of the token. The token's real text must not reach
    // standard output in a run without --verbose.
    EXPECT_EQ(out.find(negotiate), std::string::npos) << "no token without --verbose";
}

// Two failures that come before any request: a refused connection, and a module file that cannot
// be loaded.
TEST_F(CheckStepsTest, AClosedPortAndAMissingModuleAreNamed) {
    ScriptedServer refused(clock, {});
    refused.refuse = true;
    EXPECT_EQ(run(kConversations[0], &refused, ZEPAUTH_MODULE_PATH), 2);
    // The verdict and the cause are searched for as one text, so the cause must be the very next
    // line.
    EXPECT_NE(out.find("verdict: no connection\nlikely cause: cannot connect to "
                       "127.0.0.1:8080: connection refused"),
              std::string::npos)
        << out;
    // The second run adds to the same string; without this, the text of the first would still be
    // there for the search below.
    out.clear();
    ScriptedServer unused(clock, {});
    EXPECT_EQ(run(kConversations[0], &unused, "/nonexistent/zepauth.so"), 2);
    EXPECT_NE(out.find("verdict: the module cannot be used\nlikely cause: cannot load "
                       "/nonexistent/zepauth.so as a plug-in: "),
              std::string::npos)
        << out;
    // The module is loaded before the network is touched, so a missing one leads to no connection
    // at all.
    EXPECT_TRUE(unused.opened.empty());
}

TEST_F(CheckStepsTest, AProxyWhereNothingListensIsNamedAsTheProxy) {
    ScriptedServer refused(clock, {});
    refused.refuse = true;
    // A copy, because the table is const and shared by the other tests.
    Conversation proxied = kConversations[0];
    // Replaces the whole list, so this run names no domain. That plays no part here, as the
    // connection fails before any command could use it.
    proxied.arguments = {"--user", "alice", "--proxy", "127.0.0.1:3128"};
    EXPECT_EQ(run(proxied, &refused, ZEPAUTH_MODULE_PATH), 2);
    EXPECT_NE(out.find("verdict: no connection\nlikely cause: cannot connect to the proxy "
                       "127.0.0.1:3128: connection refused: check --proxy (the proxy's host and "
                       "port) and that the proxy runs\n"),
              std::string::npos)
        << out;
    // The one connection tried is to the proxy. An entry for port 8080 would mean that the client
    // went past it to the server.
    EXPECT_EQ(refused.opened, std::vector<std::string>{"127.0.0.1:3128"});
}

// Either stream may be discarded: standard output alone still reads as the report, with no
// warning among its lines and nothing that looks protected; standard error alone still holds
// every warning and note.
TEST_F(CheckStepsTest, EachWarningAndNoteIsOnStandardErrorAlone) {
    Conversation insecure = kConversations[0];
    // --insecure on an http URL is a simple way to get a note on every run, whatever the server
    // does.
    insecure.arguments = {"--user", "alice", "--insecure"};
    ScriptedServer server(clock, {{kAskNtlm}, {kChallenge}, {kAccepted}});
    EXPECT_EQ(run(insecure, &server, ZEPAUTH_MODULE_PATH), 0) << out;
    // Compared whole, so the note about the unused option must be the only thing on standard
    // error: the server answers each request, and no "still waiting" note may appear.
    EXPECT_EQ(err,
              "zepcheck: note: --insecure is unused: an http:// URL has no TLS (for TLS, use "
              "https://), so no certificate is checked\n");
    EXPECT_EQ(out.find("--insecure is unused"), std::string::npos) << out;
    expectOneStreamForEachThing();
    // Both streams are emptied, so that the checks after the second run see its output alone.
    out.clear();
    err.clear();
    // Only the offer is scripted, so the request with the negotiate message gets no answer and the
    // run ends with status 2 after the waiting note.
    ScriptedServer silent(clock, {{kAskNtlm}});
    EXPECT_EQ(run(insecure, &silent, ZEPAUTH_MODULE_PATH), 2) << out;
    // The line end at the start requires that another line, the note about --insecure, comes
    // first. The one right after "in all)" requires that the note ends there: for a silent first
    // answer the same note goes on with a hint about TLS, which makes no sense once the port has
    // answered in plain text.
    EXPECT_NE(err.find("\nzepcheck: note: still waiting for the answer to GET /protected, "
                       "Authorization: NTLM <negotiate>, 5 s after it was sent (--timeout 60 s "
                       "in all)\n"),
              std::string::npos)
        << err << "no TLS hint once the server has answered";
    EXPECT_EQ(out.find("still waiting"), std::string::npos) << out;
    expectOneStreamForEachThing();
}

TEST_F(CheckStepsTest, AnUnreadableChallengeIsNamedAsSuch) {
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, FakeSecurityPackage::negotiateToken()});
    package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
    // The package's two replies are queued above in the order of its calls: a normal opening
    // token, then a refusal of the challenge. The script has no third turn, as there is no answer
    // to send.
    ScriptedServer server(
        clock,
        {{kAskNtlm}, {answer("401 Unauthorized", "WWW-Authenticate: NTLM bm90IE5UTE0=\r\n")}});
    // Uses the row of the single command, so the refused challenge is seen through
    // ZEPAUTH_NTLMAUTH and not through the staged commands.
    EXPECT_EQ(run(kConversations[1], &server, ZEPAUTH_MODULE_PATH), 2);
    EXPECT_NE(out.find("verdict: no answer to the challenge\nlikely cause: the package refused "
                       "the server's challenge: it is not a readable NTLM message"),
              std::string::npos)
        << out;
}

// A challenge under Negotiate that is SPNEGO or Kerberos gets nothing: no third request, and
// the module never sees it. One that is neither NTLM nor DER is unreadable, as under NTLM.
TEST_F(CheckStepsTest, ASpnegoOrKerberosChallengeGetsNothingSent) {
    // Goes through both kinds of DER answer, since they are recognised by different first bytes,
    // 0xa1 and 0x60.
    for (const std::string* challenge : {&kSpnegoChallenge, &kKerberosChallenge}) {
        // The third turn would accept whatever came. A client that answered the challenge all the
        // same would end with status 0 and three requests, and so fail both checks.
        ScriptedServer server(clock, {{kAskNegotiate}, {*challenge}, {kAccepted}});
        out.clear();
        EXPECT_EQ(run(kConversations[0], &server, ZEPAUTH_MODULE_PATH), 3) << out;
        EXPECT_EQ(server.requests.size(), 2u) << out;
        // The staged row is used here because its second command has a step line of its own, whose
        // absence shows that the module was not given the challenge.
        EXPECT_EQ(out.find("ZEPAUTH_SECONDTOKEN"), std::string::npos) << out;
        // Stopping early must still end the session that the first commands opened.
        EXPECT_NE(out.find("ZEPAUTH_SHUTDOWN"), std::string::npos) << out;
    }
    package.queueStep(FakeStep{SEC_I_CONTINUE_NEEDED, FakeSecurityPackage::negotiateToken()});
    package.queueStep(FakeStep{SEC_E_INVALID_TOKEN, {}});
    // The replies for this run are queued only after the loop, so that the runs in it cannot use
    // them up.
    ScriptedServer server(
        clock, {{kAskNegotiate},
                {answer("401 Unauthorized", "WWW-Authenticate: Negotiate bm90IE5UTE0=\r\n")}});
    out.clear();
    // Status 2, not 3 as in the loop: this token is passed on to the package, and it is the
    // package's refusal that ends the run.
    EXPECT_EQ(run(kConversations[1], &server, ZEPAUTH_MODULE_PATH), 2);
    EXPECT_NE(out.find("verdict: no answer to the challenge\nlikely cause: the package refused "
                       "the server's challenge: it is not a readable NTLM message"),
              std::string::npos)
        << out;
}

// Under Negotiate the requests carry the very tokens that NTLM would, in the same headers.
TEST_F(CheckStepsTest, NegotiateCarriesTheSameTokens) {
    // The same conversation as in the NTLM test above, with the offer and the challenge under
    // Negotiate; the expected tokens come from the same two functions of the fake.
    ScriptedServer server(clock, {{kAskNegotiate}, {kNegotiateChallenge}, {kAccepted}});
    ASSERT_EQ(run(kConversations[0], &server, ZEPAUTH_MODULE_PATH), 0) << out;
    ASSERT_EQ(server.requests.size(), 3u);
    std::string negotiate = FakeSecurityPackage::base64Of(FakeSecurityPackage::negotiateToken());
    std::string authenticate =
        FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());
    // The failure message prints the request and not the report, because the report shows a
    // placeholder where the token stands.
    EXPECT_NE(server.requests[1].find("\r\nAuthorization: Negotiate " + negotiate + "\r\n"),
              std::string::npos)
        << server.requests[1];
    EXPECT_NE(server.requests[2].find("\r\nAuthorization: Negotiate " + authenticate + "\r\n"),
              std::string::npos)
        << server.requests[2];
    // Looks for the scheme name with its space, which base64 text cannot contain, so a token
    // cannot cause a false match.
    EXPECT_EQ(server.requests[1].find("NTLM "), std::string::npos);
}

}  // namespace
