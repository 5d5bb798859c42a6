// The check's TLS steps against scripted peers: an https URL straight to the server and through
// a proxy's CONNECT tunnel, with a scripted TLS layer in place of Schannel. Each row is a
// conversation (what the proxy and the server answer, how the TLS setup ends) and the lines,
// verdict and exit status it must give; the module runs over the fake security package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_security_package.h"
#include "tests/zepcheck/report_text.h"
#include "tests/zepcheck/scripted_server.h"
#include "tests/zepcheck/scripted_tls.h"
#include "zepcheck/check/check.h"
#include "zepcheck/text/report.h"

namespace {

// Plays whole conversations with the check and compares its report, verdict and exit status with
// what each row expects. run() turns a row's answers into the turns of a ScriptedServer, lays a
// ScriptedTls over it and hands both to runCheck(), so a CONNECT can go over the bare connection
// and the later requests through TLS on that same connection. It then copies the requests, opened
// addresses, report and credential calls into the fixture, where the tests look at what was sent.
// These copies hold the latest run only, so a test has to check them before it runs the next row.
const char kChallenge[] = "TlRMTVNTUAACAAAAAAAAADAAAAABggAAAQIDBAUGBwgAAAAAAAAAAAAAAAAwAAAA";

// The head comes without its last line break and may hold several header lines; the Content-Length
// added here closes it. The body ZEPTEST\alice gives 13 and no body gives 0, so the client knows
// where the answer ends and can keep the connection for the next request.
std::string answer(const std::string& head, const std::string& body = "") {
    return head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kOffer = answer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM");
// The std::string is needed because two character arrays cannot be joined with +.
const std::string kChallengeAnswer =
    answer(std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM ") + kChallenge);
const std::string kAccepted = answer("HTTP/1.1 200 OK", "ZEPTEST\\alice");
// The verdict on kAccepted after a handshake on one connection.
const char kAcceptedVerdict[] =
    "accepted: 200 OK \"ZEPTEST\\\\alice\"; the handshake stayed on connection 1";
// The same bytes as the first offer: a 401 with a bare NTLM and no token starts the handshake when
// it answers the first request and refuses it when it answers the last one. Only its place among
// the answers tells the two apart.
const std::string kRefused = kOffer;
const std::string kProxyOffer =
    answer("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM");
const std::string kProxyChallenge =
    answer(std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM ") +
           kChallenge);
// No Content-Length: a 2xx to CONNECT has no body, whatever follows is the tunnel's.
const std::string kTunnel = "HTTP/1.1 200 Connection established\r\n\r\n";

// The session that the scripted TLS layer claims to have set up. The two parameters are what the
// rows vary; the fixed values have to agree with kTlsLine, where notAfter appears as the date
// alone.
TlsSummary serverSummary(bool verified, bool clientCertificateAsked) {
    TlsSummary summary;
    summary.protocol = 0x00002000;
    summary.cipherSuite = "TLS_AES_256_GCM_SHA384";
    summary.certificate.subject = "CN=localhost";
    summary.certificate.issuer = "CN=zepauth Test CA";
    summary.certificate.notAfter = "2027-01-24 00:00:00";
    summary.verified = verified;
    summary.clientCertificateAsked = clientCertificateAsked;
    return summary;
}

// The step line expected for a verified session in which no client certificate was asked for. It
// is written with single spaces, since inOrder() searches the squeezed report.
const char kTlsLine[] =
    "TLS with 127.0.0.1:443 -> TLS 1.3, TLS_AES_256_GCM_SHA384; certificate \"CN=localhost\", "
    "issued by \"CN=zepauth Test CA\", expires 2027-01-24; verified, revocation not checked: "
    "the certificate names no source for it";

// An answer after which the peer ends the stream properly (close_notify over TLS), and one
// after which it breaks (a TCP close without close_notify).
const char kThenClose[] = "<then close>";
const char kThenCut[] = "<then cut>";

// Rows fill the members by position, so a new member in the middle shifts the values after it.
// warning stands last and has a default, which lets a row leave it out.
struct Row {
    const char* name;
    bool proxied;
    bool insecure;
    // What the peer answers to each request, in turn; one that ends with kThenClose or
    // kThenCut ends the stream after it.
    std::vector<std::string> answers;
    TlsFailure tls;  // how the TLS setup ends
    bool clientCertificateAsked;
    std::vector<std::string> lines;  // each in this order among the step lines
    // The whole text between "verdict: " and the line break, whereas cause need only be a part.
    std::string verdict;
    std::string cause;  // a part of the likely cause; empty: none
    // In these rows 0 is accepted, 1 is refused after the answer, 2 is a certificate, TLS setup,
    // tunnel or response body that failed, and 3 is a proxy that answered the CONNECT with a
    // redirect.
    int exitStatus;
    // How often start() must run, whether through open() or directly; 0 where the check ends at
    // the proxy.
    size_t tlsStarts;
    std::string warning = "";  // a part of standard error; empty: standard error stays empty
};

// The proxy's address is filled in even when proxied is false, so the straight rows also show that
// the address alone does not bring the proxy into use.
Options httpsOptions(bool proxied, bool insecure) {
    Options options;
    options.identity = Identity::Explicit;
    options.user = "alice";
    options.domain = "ZEPTEST";
    options.urlText = "https://127.0.0.1/protected";
    options.url.server = {"127.0.0.1", 443};
    options.url.authority = "127.0.0.1";
    options.url.path = "/protected";
    options.url.secure = true;
    options.proxied = proxied;
    options.proxy = {"127.0.0.1", 3128};
    options.insecure = insecure;
    return options;
}

// Looks for each line after the end of the one before, so order counts and other text may stand
// between them. A line listed twice has to occur twice, as ZEPAUTH_SHUTDOWN does when both the
// proxy and the server ask for a handshake. On failure missing gets the first line not found; an
// empty list always matches.
bool inOrder(const std::string& report, const std::vector<std::string>& lines,
             std::string* missing) {
    std::string text = squeezed(report);
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, at);
        if (found == std::string::npos) {
            *missing = line;
            return false;
        }
        // Moving past the whole match, not just its start, keeps one occurrence from serving two
        // lines.
        at = found + line.size();
    }
    return true;
}

class TlsStepsTest : public ::testing::Test {
  protected:
    // Runs a row from scratch: the package, clock, peer and TLS layer are all new, so no state
    // passes from one row to the next. The checks are EXPECTs, so after a mismatch the others
    // still run and the copies at the end are still made.
    void run(const Row& row) {
        SCOPED_TRACE(row.name);
        FakeSecurityPackage package;
        ManualClock clock;
        Deadline deadline(clock, 60);
        std::vector<Turn> turns;
        // Taken by value, because the marker is cut out of the copy while the row stays const.
        for (std::string bytes : row.answers) {
            Turn turn;
            for (const char* marker : {kThenClose, kThenCut}) {
                size_t at = bytes.find(marker);
                if (at != std::string::npos) {
                    bytes.erase(at);
                    turn.closeAfter = true;
                    // Compares addresses, not text: marker holds the address of one of the two
                    // arrays, so this is true for kThenCut alone. closeAfter is set for both
                    // markers, and cutAfter tells the broken end from the proper one.
                    turn.cutAfter = marker == kThenCut;
                }
            }
            turn.bytes = bytes;
            turns.push_back(turn);
        }
        ScriptedServer peer(clock, turns);
        ScriptedTls tls(peer);
        tls.outcome = row.tls;
        // A plain-text answer's reason quotes it; the check names the scheme around it.
        tls.reason =
            row.tls == TlsFailure::PlainText ? "it sent \"HTTP/1.1 400 Bad Request\"" : row.cause;
        // With --insecure the session counts as unverified, so verified is the opposite of
        // insecure.
        tls.summary_ = serverSummary(!row.insecure, row.clientCertificateAsked);
        Options options = httpsOptions(row.proxied, row.insecure);
        Password password = {};
        // The length is set by hand and has to match the six letters of the text; the check for
        // the wiped bytes below counts on the same six.
        snprintf(password.text, sizeof password.text, "%s", "secret");
        password.length = 6;
        std::string out, err;
        // From here the report and standard error go to the two local strings. The call with null
        // pointers after the run ends that, so the capture does not hold on to strings that are
        // about to be destroyed.
        captureReport(&out, &err);
        int status = runCheck(options, ZEPAUTH_MODULE_PATH, peer, tls, deadline, &password);
        captureReport(nullptr, nullptr);
        EXPECT_EQ(status, row.exitStatus) << out;
        std::string missing;
        EXPECT_TRUE(inOrder(out, row.lines, &missing)) << "missing " << missing << " in\n" << out;
        // The line break at the end makes the match run to the end of the line: a verdict with
        // more text after it fails.
        EXPECT_NE(out.find("verdict: " + row.verdict + "\n"), std::string::npos) << out;
        // A row without a cause also requires that the report offers none, so a misleading hint on
        // an accepted run is caught.
        if (row.cause.empty()) {
            EXPECT_EQ(out.find("likely cause:"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("likely cause: "), std::string::npos) << out;
            EXPECT_NE(out.find(row.cause), std::string::npos) << out;
        }
        if (row.warning.empty()) {
            EXPECT_EQ(err, "");
        } else {
            // Checked on both sides: the warning must be in standard error and must not be in the
            // report.
            EXPECT_NE(err.find(row.warning), std::string::npos) << err;
            EXPECT_EQ(out.find(row.warning), std::string::npos) << "a warning among the steps";
        }
        // Builds tlsStarts copies of the host. With 0 the list is empty, which means that no TLS
        // setup was begun.
        EXPECT_EQ(tls.startedWith, std::vector<std::string>(row.tlsStarts, "127.0.0.1"));
        // The password has to be gone at the end of every run, also when the TLS setup failed and
        // no request was sent.
        EXPECT_EQ(password.length, 0u);
        // The constructor with a length copies all six bytes, zeros included, where one without it
        // would stop at the first zero and show nothing of the rest.
        EXPECT_EQ(std::string(password.text, 6), std::string(6, '\0'));
        // Every sequence of staged commands was ended, and the credentials given back.
        EXPECT_EQ(package.outstandingCredentials(), 0u);
        EXPECT_EQ(package.outstandingContexts(), 0u);
        // Copied out because peer and package are destroyed when this method returns.
        sent = peer.requests;
        opened = peer.opened;
        report = out;
        calls = package.callsOf("AcquireCredentialsHandleA");
    }

    std::vector<std::string> sent;
    std::vector<std::string> opened;
    std::string report;
    std::vector<FakeCall> calls;
};

// Covers https without a proxy: accepted and refused answers, setups that fail in different ways,
// and bodies without a length. Such a body ends with the connection, so a close makes it a whole
// answer after close_notify and a cut-off one without it.
TEST_F(TlsStepsTest, StraightToTheServer) {
    // The answers keep step with the requests: the offer goes to the bare GET, the challenge to
    // the negotiate message and the result to the authenticate message. Rows whose setup fails
    // have no answers, because no request may reach the server.
    const Row rows[] = {
        {"accepted",
         false,
         false,
         {kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {kTlsLine, "GET /protected",
          "-> 401, WWW-Authenticate: NTLM (connection 1 to "
          "127.0.0.1:443, local port 49152)",
          "Authorization: NTLM <authenticate>", "-> 200 OK"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"a client certificate asked for",
         false,
         false,
         {kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         true,
         {"the server asked for a client certificate and got none"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"--insecure",
         false,
         true,
         {kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {"expires 2027-01-24; NOT verified (--insecure)"},
         kAcceptedVerdict,
         "",
         0,
         1,
         "zepcheck: warning: --insecure: the server's certificate is not verified"},
        {"the certificate refused",
         false,
         false,
         {},
         TlsFailure::Certificate,
         false,
         {"TLS with 127.0.0.1:443 -> TLS 1.3, TLS_AES_256_GCM_SHA384; certificate "
          "\"CN=localhost\", issued by \"CN=zepauth Test CA\", expires 2027-01-24; REFUSED",
          "GET /protected", "-> not sent"},
         "the server's certificate is refused",
         "the certificate names www.example.test, not 127.0.0.1",
         2,
         1},
        {"the handshake failed",
         false,
         false,
         {},
         TlsFailure::Handshake,
         false,
         {"TLS with 127.0.0.1:443 -> failed", "GET /protected -> not sent"},
         "no TLS with the server",
         "the TLS handshake with 127.0.0.1 failed: zepcheck and the server share no TLS version",
         2,
         1},
        {"the server closed during the handshake",
         false,
         false,
         {},
         TlsFailure::Closed,
         false,
         {"TLS with 127.0.0.1:443 -> failed: the connection closed", "GET /protected -> not sent"},
         "no TLS with the server",
         "the server closed the connection during the TLS handshake: is this an https port, and "
         "does it accept this machine's TLS versions?",
         2,
         1},
        {"a port that speaks plain text",
         false,
         false,
         {},
         TlsFailure::PlainText,
         false,
         {"TLS with 127.0.0.1:443 -> failed: plain text, not TLS", "GET /protected -> not sent"},
         "no TLS with the server",
         "this port speaks plain text, not TLS: use http:// (it sent \"HTTP/1.1 400 Bad "
         "Request\")",
         2,
         1},
        {"a body ended by close_notify is whole",
         false,
         false,
         {kOffer, kChallengeAnswer,
          std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nZEPTEST\\alice") + kThenClose},
         TlsFailure::None,
         false,
         {"Authorization: NTLM <authenticate>",
          "-> 200 OK \"ZEPTEST\\\\alice\" (connection 1, closed by the peer)"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"a body cut by a TCP close without close_notify",
         false,
         false,
         {kOffer, kChallengeAnswer,
          std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nZEPTEST\\al") + kThenCut},
         TlsFailure::None,
         false,
         {"Authorization: NTLM <authenticate>",
          "-> a cut-off answer (connection 1, closed by the peer)"},
         "the answer was cut off",
         "the answer to GET /protected, Authorization: NTLM <authenticate> gives no length, so "
         "only a proper end of the connection ends its body, and the connection broke instead "
         "(the server closed the TCP connection without TLS's close_notify): the answer may be "
         "cut off",
         2,
         1},
        {"the answer refused over TLS",
         false,
         false,
         {kOffer, kChallengeAnswer, kRefused},
         TlsFailure::None,
         false,
         {kTlsLine},
         "refused: 401 after the answer; the handshake stayed on connection 1",
         "the server's log says which; or, since the answer went over TLS, the server requires "
         "channel binding (Extended Protection)",
         1,
         1},
    };
    for (const Row& row : rows) {
        run(row);
        // One address, opened once: an NTLM handshake belongs to its connection, so a second one
        // would break it.
        EXPECT_EQ(opened, std::vector<std::string>{"127.0.0.1:443"}) << row.name;
        if (row.tls == TlsFailure::None) {
            // Ends the test on a mismatch, because the next check reads sent[0].
            ASSERT_EQ(sent.size(), 3u) << row.name;
            // The first GET is compared up to User-Agent, whose value does not matter here. Host
            // has no port, since 443 is the default for https.
            EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\nUser-Agent")),
                      "GET /protected HTTP/1.1\r\nHost: 127.0.0.1")
                << row.name;
        } else {
            // After a failed setup nothing may go out, since a request would then travel without
            // TLS.
            EXPECT_TRUE(sent.empty()) << row.name;
        }
    }
}

// Covers the tunnel: the proxy's own handshake on the CONNECT, then TLS, then the server's
// handshake inside it. A proxy that asks for nothing skips the first part, and one that gives no
// usable tunnel ends the check before TLS.
TEST_F(TlsStepsTest, ThroughAProxysTunnel) {
    // The full run in order. The first ZEPAUTH_SHUTDOWN has to come before the second
    // ZEPAUTH_INIT, so the two handshakes do not overlap. The connection keeps the number 1
    // throughout, because the tunnel is the proxy's own connection put to a new use.
    const std::vector<std::string> bothHandshakes = {
        "CONNECT 127.0.0.1:443",
        "-> 407, Proxy-Authenticate: NTLM (connection 1 to 127.0.0.1:3128, local port 49152)",
        "ZEPAUTH_INIT alice <password> ZEPTEST",
        "CONNECT 127.0.0.1:443, Proxy-Authorization: NTLM <negotiate>",
        "-> 407, Proxy-Authenticate: NTLM <challenge> (connection 1)",
        "the proxy's challenge",
        "CONNECT 127.0.0.1:443, Proxy-Authorization: NTLM <authenticate>",
        "-> 200 Connection established (connection 1)",
        "ZEPAUTH_SHUTDOWN",
        "proxy: accepted: 200 Connection established; the handshake stayed on connection 1",
        kTlsLine,
        "GET /protected",
        "-> 401, WWW-Authenticate: NTLM (connection 1)",
        "ZEPAUTH_INIT alice <password> ZEPTEST",
        "Authorization: NTLM <authenticate>",
        "-> 200 OK",
        "ZEPAUTH_SHUTDOWN"};
    // TLS never starts in three rows: the refused password, the redirect, and the bytes that
    // follow the 2xx. Bytes that arrive before TLS begins have none of its protection, so in that
    // last row the check must not take the 200 OK for the server's answer, and it sends no GET.
    const Row rows[] = {
        {"both handshakes accepted",
         true,
         false,
         {kProxyOffer, kProxyChallenge, kTunnel, kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         bothHandshakes,
         kAcceptedVerdict,
         "",
         0,
         1},
        {"the proxy refuses the password",
         true,
         false,
         {kProxyOffer, kProxyChallenge, kProxyOffer},
         TlsFailure::None,
         false,
         {"CONNECT 127.0.0.1:443, Proxy-Authorization: NTLM <authenticate>", "-> 407"},
         "refused: 407 after the answer; the handshake stayed on connection 1",
         "the proxy refused the account or password",
         1,
         0},
        {"a proxy that asks nothing",
         true,
         false,
         {kTunnel, kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {"CONNECT 127.0.0.1:443", "-> 200 Connection established",
          "proxy: no authentication was asked for: 200 Connection established", kTlsLine,
          "Authorization: NTLM <authenticate>"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"the server refuses the answer in the tunnel",
         true,
         false,
         {kProxyOffer, kProxyChallenge, kTunnel, kOffer, kChallengeAnswer, kRefused},
         TlsFailure::None,
         false,
         {"proxy: accepted: 200 Connection established", kTlsLine},
         "refused: 401 after the answer; the handshake stayed on connection 1",
         "the server refused the account or password: check the password, and whether the account "
         "is locked, expired or barred from this server; the server's log says which; or, since "
         "the answer went over TLS",
         1,
         1},
        {"the server's certificate refused in the tunnel",
         true,
         false,
         {kTunnel},
         TlsFailure::Certificate,
         false,
         {"proxy: no authentication was asked for", "REFUSED", "GET /protected -> not sent"},
         "the server's certificate is refused",
         "the certificate names www.example.test, not 127.0.0.1",
         2,
         1},
        // After a 2xx to CONNECT the connection is the tunnel, whatever the proxy says of it.
        {"an HTTP/1.0 proxy's 200",
         true,
         false,
         {"HTTP/1.0 200 Connection established\r\n\r\n", kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {"-> 200 Connection established (connection 1 to 127.0.0.1:3128, local port 49152)",
          kTlsLine, "Authorization: NTLM <authenticate>",
          "-> 200 OK \"ZEPTEST\\\\alice\" (connection 1)"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"a 200 with Proxy-Connection: close",
         true,
         false,
         {"HTTP/1.1 200 Connection established\r\nProxy-Connection: close\r\n\r\n", kOffer,
          kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {kTlsLine, "-> 200 OK \"ZEPTEST\\\\alice\" (connection 1)"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"a 200 with Connection: close",
         true,
         false,
         {"HTTP/1.0 200 Connection established\r\nConnection: close\r\n\r\n", kOffer,
          kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {kTlsLine, "-> 200 OK \"ZEPTEST\\\\alice\" (connection 1)"},
         kAcceptedVerdict,
         "",
         0,
         1},
        {"a close during the handshake in the tunnel",
         true,
         false,
         {kTunnel},
         TlsFailure::Closed,
         false,
         {"TLS with 127.0.0.1:443 -> failed: the connection closed", "GET /protected -> not sent"},
         "no TLS with the server",
         "the proxy or the server closed the connection inside the proxy's tunnel during the TLS "
         "handshake",
         2,
         1},
        {"a redirect instead of a tunnel",
         true,
         false,
         {answer("HTTP/1.1 302 Found\r\nLocation: /elsewhere")},
         TlsFailure::None,
         false,
         {"CONNECT 127.0.0.1:443"},
         "the proxy answered the CONNECT with 302, not with a tunnel",
         "a proxy opens a tunnel with a 2xx answer only",
         3,
         0},
        {"bytes after the 2xx, before TLS",
         true,
         false,
         {kTunnel + "HTTP/1.1 200 OK\r\n\r\n"},
         TlsFailure::None,
         false,
         {"GET /protected -> not sent: the tunnel is not clean"},
         "the tunnel did not open",
         "after its 2xx to the CONNECT, before TLS began",
         2,
         0},
    };
    for (const Row& row : rows) {
        run(row);
        // Only the proxy's address is opened; the server is reached through the tunnel.
        EXPECT_EQ(opened, std::vector<std::string>{"127.0.0.1:3128"}) << row.name;
        ASSERT_FALSE(sent.empty()) << row.name;
        // A CONNECT names the server with its port in both places, even though 443 is the default
        // that the GET leaves out.
        EXPECT_EQ(sent[0].substr(0, sent[0].find("\r\nUser-Agent")),
                  "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443")
            << row.name;
        for (const std::string& request : sent) {
            // The proxy's tokens go on the CONNECT only, the server's inside the tunnel only.
            bool toProxy = request.compare(0, 8, "CONNECT ") == 0;
            // The line break in front matters: "Proxy-Authorization:" contains "Authorization:",
            // so without it a correct CONNECT would match too.
            EXPECT_EQ(request.find(toProxy ? "\r\nAuthorization:" : "\r\nProxy-Authorization:"),
                      std::string::npos)
                << row.name;
        }
    }
}

// One password serves two handshakes, so the end of the first must not wipe it, while run() checks
// that it is gone after the second. The row lists no step lines, as the tunnel test above already
// checks them for the same conversation.
TEST_F(TlsStepsTest, BothHandshakesUseTheOneAccountAndThePasswordOutlivesTheFirst) {
    run({"both handshakes",
         true,
         false,
         {kProxyOffer, kProxyChallenge, kTunnel, kOffer, kChallengeAnswer, kAccepted},
         TlsFailure::None,
         false,
         {},
         kAcceptedVerdict,
         "",
         0,
         1});
    // One call for the proxy's handshake and one for the server's.
    ASSERT_EQ(calls.size(), 2u);
    // A password wiped too early would show here as a second call without "secret".
    for (const FakeCall& call : calls) {
        EXPECT_EQ(call.user, "alice");
        EXPECT_EQ(call.domain, "ZEPTEST");
        EXPECT_EQ(call.password, "secret");
    }
    // Three CONNECTs for the proxy's handshake, then three GETs for the server's.
    ASSERT_EQ(sent.size(), 6u);
    // The fourth request is the first one inside the tunnel. The 15 characters include the space
    // after the path, so a longer path would not pass.
    EXPECT_EQ(sent[3].compare(0, 15, "GET /protected "), 0);
}

}  // namespace
