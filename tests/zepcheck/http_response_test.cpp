// Reading responses off a connection that stays open: framing, 1xx, closing, broken peers.
#include <gtest/gtest.h>

#include <string>

#include "zepcheck/http/http_response.h"
#include "zepcheck/net/limits.h"

namespace {

// Hands the text out a few bytes at a time, so that every boundary falls inside some read.
class ChunkedSource : public ByteSource {
  public:
    // A step of zero would never move at_, so fill() would go on returning true and the drain loop
    // in readAll() would never end.
    ChunkedSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
    // Appends and never clears, so bytes the reader has not consumed stay in front of the new
    // ones. At the end it returns false and leaves the buffer alone, which is how the reader
    // learns that the peer has closed.
    bool fill(std::string* buffer) override {
        if (at_ >= text_.size()) {
            return false;
        }
        buffer->append(text_.substr(at_, step_));
        // at_ may run past the end of the text, since substr() cuts the last slice short. With 10
        // bytes and a step of 7 it goes 0, 7, 14, which is why the end test is >= and not ==.
        at_ += step_;
        return true;
    }

  private:
    std::string text_;
    size_t step_;
    size_t at_ = 0;
};

// The outcome of one readAll() call. The tests look at response.failure and error when ok is
// false; pending holds the bytes behind the response and is compared only after a successful read.
struct Read {
    bool ok;
    HttpResponse response;
    std::string error;
    std::string pending;
};

// Reads one response and then drains the source into the same pending string. That makes pending
// independent of the step: after a body of "ok" followed by "HTTP/1.1", a large step has the
// follow-up in pending already and a small one leaves it in the source, yet both end up as
// "HTTP/1.1". The drain appends, so the order on the wire is kept.
Read readAll(const std::string& text, size_t step, bool answersConnect = false) {
    ChunkedSource source(text, step);
    Read read;
    read.ok = readResponse(&source, &read.pending, &read.response, &read.error, answersConnect);
    // What the peer sent after the response, whether read already or not.
    while (source.fill(&read.pending)) {
    }
    return read;
}

// A step of 1 splits every CRLF and every token, 2, 3 and 7 shift the cuts around, and 4096 hands
// over a short text in one read, with whatever follows the response already in the buffer. The
// outcome has to be the same for all of them.
const size_t kSteps[] = {1, 2, 3, 7, 4096};

// Zero or fewer times gives an empty string. The tests use it to build runs of interim answers
// around the limit of eight.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// 25 bytes with its blank line. It is a complete head, so text put after it starts a new answer.
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
const std::string kEmpty200 = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST(HttpResponseTest, FramesTheBodyAndKeepsWhatFollows) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string body;
        bool closes;
        std::string after;
    };
    const Case cases[] = {
        {"content length", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 5\r\n\r\nhello", 401,
         "hello", false, ""},
        {"the next response stays", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", 200,
         "ok", false, "HTTP/1.1"},
        {"chunked with a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nZEPT\r\n5;x=y\r\nEST\\a"
         "\r\n0\r\nTrailer: t\r\n\r\nnext",
         200, "ZEPTEST\\a", false, "next"},
        {"1xx skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, "",
         false, ""},
        {"connection close",
         "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n"
         "Content-Length: 0\r\n\r\n",
         401, "", true, ""},
        {"proxy connection close",
         "HTTP/1.1 407 Proxy\r\nProxy-Connection: Close\r\n"
         "Content-Length: 0\r\n\r\n",
         407, "", true, ""},
        {"HTTP/1.0 keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n"
         "Content-Length: 1\r\n\r\nx",
         200, "x", false, ""},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "x", true, ""},
        // Connection is a list of tokens: only the token close closes.
        {"a token that holds the word close",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive, X-Enclosed\r\nContent-Length: 1\r\n\r\nx", 200,
         "x", false, ""},
        {"close among other tokens",
         "HTTP/1.1 200 OK\r\nConnection: keep-alive , CLOSE\r\nContent-Length: 1\r\n\r\nx", 200,
         "x", true, ""},
        {"close in a second Connection field",
         "HTTP/1.1 200 OK\r\nConnection: te\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
         200, "x", true, ""},
        {"HTTP/1.0 with a token that holds keep-alive",
         "HTTP/1.0 200 OK\r\nConnection: not-keep-alive\r\nContent-Length: 1\r\n\r\nx", 200, "x",
         true, ""},
        {"HTTP/1.0 keep-alive among tokens",
         "HTTP/1.0 200 OK\r\nConnection: x-a,Keep-Alive\r\nContent-Length: 1\r\n\r\nx", 200, "x",
         false, ""},
        {"body until close", "HTTP/1.1 500 Oops\r\n\r\nall of it", 500, "all of it", true, ""},
        {"bare line feeds", "HTTP/1.1 401 No\nContent-Length: 1\n\nz", 401, "z", false, ""},
        {"agreeing lengths, in a list and in two fields",
         "HTTP/1.1 200 OK\r\nContent-Length: 3 , 3\r\nContent-Length: 3\r\n\r\nabcd", 200, "abc",
         false, "d"},
        {"a length with leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 003\r\n\r\nabcd", 200,
         "abc", false, "d"},
        {"chunk extensions after optional whitespace",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4 ;a=b\r\nZEPT\r\n3\t; x\r\nEST"
         "\r\n0;last\r\n\r\nn",
         200, "ZEPTEST", false, "n"},
        {"chunk sizes in either case, with leading zeros",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000A\r\n0123456789\r\n"
         "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n000\r\n\r\n",
         200, "0123456789abcdefghijklmnopqrstuvwxyz", false, ""},
        {"a chunked body in bare line feeds",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\nT: t\n\nn", 200, "abc", false,
         "n"},
        {"chunked as the last of several codings",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: Chunked,\r\n\r\n"
         "2\r\ngz\r\n0\r\n\r\n",
         200, "gz", false, ""},
        {"another coding last: the body runs to the close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n2\r\ngz", 200, "2\r\ngz", true,
         ""},
        {"204 has no body, whatever its length says",
         "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nnext", 204, "", false, "next"},
        {"304 has no body, whatever its coding says",
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\nnext", 304, "", false,
         "next"},
        {"eight interim answers",
         repeated(kContinue, 7) + "HTTP/1.1 102 Processing\r\n\r\n" + kEmpty200, 200, "", false,
         ""},
        {"a later minor version", "HTTP/1.9 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "", false,
         ""},
    };
    for (const Case& c : cases) {
        for (size_t step : kSteps) {
            Read read = readAll(c.text, step);
            ASSERT_TRUE(read.ok) << c.name << " step " << step << ": " << read.error;
            EXPECT_EQ(read.response.failure, ReadFailure::None) << c.name;
            EXPECT_EQ(read.response.status, c.status) << c.name;
            EXPECT_EQ(read.response.bodyStart, c.body) << c.name;
            EXPECT_EQ(read.response.closes, c.closes) << c.name;
            EXPECT_EQ(read.pending, c.after) << c.name << " step " << step;
        }
    }
}

TEST(HttpResponseTest, A2xxToConnectEndsWithItsHead) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::string body;
        std::string after;  // the tunnel's bytes, or the next answer
    };
    const std::string tls("\x16\x03\x01\x00\x05hello", 10);
    const Case cases[] = {
        {"the tunnel's bytes follow", "HTTP/1.1 200 Connection established\r\n\r\n" + tls, 200, "",
         tls},
        {"a length is not a body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + tls, 200, "",
         tls},
        {"nor a coding",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n" + tls,
         200, "", tls},
        {"after an interim answer", kContinue + "HTTP/1.1 204 Tunnel\r\n\r\n" + tls, 204, "", tls},
        // The connection is the tunnel now, whatever the proxy says of it.
        {"an HTTP/1.0 proxy's 200", "HTTP/1.0 200 Connection established\r\n\r\n" + tls, 200, "",
         tls},
        {"Proxy-Connection: close",
         "HTTP/1.1 200 Connection established\r\nProxy-Connection: close\r\n\r\n" + tls, 200, "",
         tls},
        {"Connection: close",
         "HTTP/1.0 200 Connection established\r\nConnection: close\r\n\r\n" + tls, 200, "", tls},
        {"a refusal keeps its body",
         "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nabcnext", 407,
         "abc", "next"},
        {"so does a redirect", "HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\nokx", 302, "ok",
         "x"},
    };
    for (const Case& c : cases) {
        for (size_t step : kSteps) {
            Read read = readAll(c.text, step, true);
            ASSERT_TRUE(read.ok) << c.name << " step " << step << ": " << read.error;
            EXPECT_EQ(read.response.status, c.status) << c.name;
            EXPECT_EQ(read.response.bodyStart, c.body) << c.name;
            EXPECT_FALSE(read.response.closes) << c.name;
            EXPECT_EQ(read.pending, c.after) << c.name << " step " << step;
        }
    }
    // Any other request's 200 without a length runs to the close.
    Read other = readAll("HTTP/1.1 200 Connection established\r\n\r\n" + tls, 7);
    EXPECT_TRUE(other.response.closes);
    EXPECT_TRUE(other.response.bodyToClose);
    EXPECT_EQ(other.response.bodyStart, tls);
    // A refusal of the CONNECT that closes still says so.
    Read refused =
        readAll("HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", 7, true);
    EXPECT_TRUE(refused.response.closes);
    EXPECT_FALSE(refused.response.bodyToClose);
}

// The reason is what follows the single space after the status code, kept untrimmed: two spaces
// after 500 give " two spaces", and a tab survives as well. A line that stops right after the code
// is accepted with an empty reason.
TEST(HttpResponseTest, TakesTheStatusLineAsItIs) {
    struct Case {
        std::string line;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 401 Unauthorized", 401, "Unauthorized"},
        {"HTTP/1.1 407 Proxy Authentication Required", 407, "Proxy Authentication Required"},
        {"HTTP/1.1 200 ", 200, ""},
        {"HTTP/1.1 200", 200, ""},
        {"HTTP/1.1 500  two spaces", 500, " two spaces"},
        {"HTTP/1.0 599 \tlast", 599, "\tlast"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 203 Third", 203, "Third"},
    };
    for (const Case& c : cases) {
        for (size_t step : kSteps) {
            // The added length of 0 ends the response at its head; without it the body would run
            // to the close. In the case with an interim answer the addition completes the second
            // head, so the status and reason must come from that one.
            Read read = readAll(c.line + "\r\nContent-Length: 0\r\n\r\n", step);
            ASSERT_TRUE(read.ok) << c.line << ": " << read.error;
            EXPECT_EQ(read.response.status, c.status) << c.line;
            EXPECT_EQ(read.response.reason, c.reason) << c.line;
        }
    }
}

// Field names are matched without regard to case and the spaces around a value are dropped, so "
// NTLM " is returned as "NTLM". Repeated fields stay separate values in the order they came.
TEST(HttpResponseTest, KeepsEveryAuthenticateHeaderInOrder) {
    Read read = readAll(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nwww-authenticate:  NTLM \r\n"
        "Content-Length: 0\r\n\r\n",
        5);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.response.reason, "Unauthorized");
    // The extra parentheses keep the comma between the two strings from being taken as a separator
    // of macro arguments.
    EXPECT_EQ(headerValues(read.response, "WWW-Authenticate"),
              (std::vector<std::string>{"Negotiate", "NTLM"}));
    EXPECT_TRUE(headerValues(read.response, "Proxy-Authenticate").empty());
}

// The fields of a skipped interim answer must be dropped before the next head is read, or the Link
// of the 103 would show up as a field of the 200.
TEST(HttpResponseTest, KeepsTheFinalAnswersHeadersOnly) {
    Read read = readAll(
        "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        3);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(headerValues(read.response, "Link").empty());
    EXPECT_EQ(headerValues(read.response, "Content-Length"), (std::vector<std::string>{"0"}));
}

TEST(HttpResponseTest, ABrokenPeerIsAReasonNotAResponse) {
    struct Case {
        std::string text;
        ReadFailure failure;
        const char* error;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const ReadFailure closed = ReadFailure::Closed;
    const ReadFailure inside = ReadFailure::ClosedInside;
    const ReadFailure framing = ReadFailure::Framing;
    const Case cases[] = {
        {"", closed, "the connection was closed without an answer"},
        {kContinue, closed,
         "the connection was closed without a final answer, after 1 interim (1xx) answer"},
        {kContinue + kContinue, closed, "after 2 interim (1xx) answers"},
        // Closed inside the head.
        {"HTT", inside, "the connection ended inside the response's header section, after 3 bytes"},
        {"HTTP/1.1 20", inside, "inside the response's header section, after 11 bytes"},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n", inside,
         "inside the response's header section, after 47 bytes"},
        {kContinue + "HTTP/1.1 200 OK\r\n", inside, "header section, after 17 bytes"},
        // Closed inside the body.
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n\r\nshort", inside,
         "the connection ended inside the response's body, after 5 of 10 bytes"},
        {ok + "Content-Length: 9223372036854775807\r\n\r\nx", inside,
         "body, after 1 of 9223372036854775807 bytes"},
        {chunked + "5\r\nab", inside,
         "the connection ended inside the response's chunked body, after 2 bytes of data"},
        {chunked + "5\r\nhello\r", inside, "chunked body, after 5 bytes of data"},
        {chunked + "5\r\nhello", inside, "chunked body, after 5 bytes of data"},
        {chunked + "3\r\nabc\r\n", inside, "chunked body, after 3 bytes of data"},
        {chunked + "7fffffffffffffff\r\nab", inside, "chunked body, after 2 bytes of data"},
        {chunked + "0\r\nTrailer: x\r\n", inside,
         "the connection ended inside the response's trailer section"},
        // Not HTTP/1.x at all.
        // Judged on the first byte that cannot begin "HTTP/1.", so what the text shows of it
        // depends on how much had come by then (ShowsTheStartOfWhatCameInstead).
        {"SSH-2.0-OpenSSH\r\n\r\n", framing,
         "not an HTTP/1.x answer (RFC 9112 section 4): it begins \"S"},
        {"<html>an HTTP/0.9 body</html>", framing,
         "not an HTTP/1.x answer (RFC 9112 section 4): it begins \"<"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        // A status line but for its code, a number out of range: said as such.
        {"HTTP/1.1 2000000 OK\r\n\r\n", framing,
         "the status code \"2000000\" is out of range: HTTP/1.x has three digits from 100 to 599 "
         "(RFC 9110 section 15)"},
        {"HTTP/1.1 000\r\n\r\n", framing, "the status code \"000\" is out of range"},
        {"HTTP/1.1 099 Low\r\n\r\n", framing, "the status code \"099\" is out of range"},
        {"HTTP/1.1 600 High\r\n\r\n", framing, "the status code \"600\" is out of range"},
        {"HTTP/1.1 20\r\n\r\n", framing, "the status code \"20\" is out of range"},
        // A TLS port's answer to plain text: a record, told by its first three bytes.
        {std::string("\x15\x03\x01\x00\x02\x02\x46", 7), framing,
         "a TLS alert, not an HTTP/1.x answer"},
        {std::string("\x16\x03\x03\x00\x31\x02", 6), framing,
         "a TLS handshake record, not an HTTP/1.x answer"},
        {std::string("\x15\x03", 2), framing, "not an HTTP/1.x answer"},
        {std::string("\x16\x04\x01 rest\r\n", 9), framing, "not an HTTP/1.x answer"},
        {std::string("\x15\x03\x31 rest\r\n", 9), framing, "not an HTTP/1.x answer"},
        {"HTTP/1.1 200OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"HTTP/1.1  200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"HTTP/1.1\t200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"HTTP/1.x 200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"HTTP/2 200\r\n\r\n", framing, "it begins \"HTTP/2"},
        {"HTTP/2.0 200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"http/1.1 200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {" HTTP/1.1 200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", framing, "not an HTTP/1.x answer"},
        {"HTTP\n", framing, "not an HTTP/1.x answer"},
        {kEmpty200.substr(0, 9), inside, "header section, after 9 bytes"},
        // A bare CR inside a line.
        {"HTTP/1.1 200 O\rK\r\n\r\n", framing,
         "a bare CR inside a line of the response's header section (RFC 9112 section 2.2)"},
        {ok + "X-A: a\rb\r\n\r\n", framing,
         "a bare CR inside a line of the response's header "
         "section (RFC 9112 section 2.2): \"X-A: a\""},
        {ok + "X-A: a\r\r\n\r\n", framing, "a bare CR inside a line"},
        {ok + "\r\r\n", framing, "a bare CR inside a line"},
        {chunked + "3\r\r\nabc\r\n0\r\n\r\n", framing,
         "a bare CR inside a line of the response's chunked body (RFC 9112 section 2.2)"},
        {chunked + "0\r\nT: \rt\r\n\r\n", framing,
         "a bare CR inside a line of the response's trailer section"},
        // Header fields.
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", framing,
         "a line without a colon in the response's header section (RFC 9112 section 5): \"no "
         "colon here\""},
        {chunked + "0\r\nno colon\r\n\r\n", framing,
         "a line without a colon in the response's trailer section"},
        // Field syntax: a folded line, an empty name, whitespace before the colon.
        {ok + "X-A: a\r\n Content-Length: 3\r\n\r\nabc", framing,
         "a folded line (obs-fold) in the response's header section, which zepcheck does not "
         "unfold (RFC 9112 section 5.2): \" Content-Length: 3\""},
        {ok + "X-A: a\r\n\tmore\r\nContent-Length: 0\r\n\r\n", framing, "a folded line (obs-fold)"},
        {ok + " Content-Length: 0\r\n\r\n", framing, "a folded line (obs-fold)"},
        {chunked + "0\r\nT: t\r\n u\r\n\r\n", framing,
         "a folded line (obs-fold) in the response's trailer section"},
        {ok + ": 3\r\nContent-Length: 0\r\n\r\n", framing,
         "a field without a name in the response's header section (RFC 9112 section 5): \": 3\""},
        {chunked + "0\r\n:t\r\n\r\n", framing, "a field without a name in the response's trailer"},
        {ok + "Content-Length : 3\r\n\r\nabc", framing,
         "whitespace between a field's name and its colon in the response's header section (RFC "
         "9112 section 5.1): \"Content-Length : 3\""},
        {ok + "Content-Length\t: 3\r\n\r\nabc", framing, "whitespace between a field's name"},
        {chunked + "0\r\nT : t\r\n\r\n", framing,
         "whitespace between a field's name and its colon in the response's trailer section"},
        // Content-Length.
        {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx", framing,
         "the Content-Length \"1x\" is not a number of bytes (RFC 9112 section 6.3)"},
        {ok + "Content-Length:\r\n\r\n", framing,
         "the Content-Length \"\" is not a number of bytes (RFC 9112 section 6.3)"},
        {ok + "Content-Length: -0\r\n\r\n", framing, "the Content-Length \"-0\" is not a number"},
        {ok + "Content-Length: +5\r\n\r\nhello", framing, "the Content-Length \"+5\" is not"},
        {ok + "Content-Length: -1\r\n\r\n", framing, "the Content-Length \"-1\" is not"},
        {ok + "Content-Length: 5 5\r\n\r\nhello", framing, "the Content-Length \"5 5\" is not"},
        {ok + "Content-Length: 0x5\r\n\r\nhello", framing, "the Content-Length \"0x5\" is not"},
        {ok + "Content-Length: 5,\r\n\r\nhello", framing, "the Content-Length \"\" is not"},
        {ok + "Content-Length: 9223372036854775808\r\n\r\n", framing,
         "the Content-Length \"9223372036854775808\" is too large to count (RFC 9110 section 8.6)"},
        {ok + "Content-Length: 99999999999999999999999\r\n\r\n", framing, "is too large to count"},
        {ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", framing,
         "Content-Length values that disagree (RFC 9112 section 6.3): 5 and 6"},
        {ok + "Content-Length: 5, 6\r\n\r\nhello!", framing,
         "Content-Length values that disagree (RFC 9112 section 6.3): 5 and 6"},
        {ok + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", framing,
         "both Transfer-Encoding and Content-Length (RFC 9112 section 6.3)"},
        {ok + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", framing,
         "both Transfer-Encoding and Content-Length (RFC 9112 section 6.3)"},
        // Chunked bodies.
        {chunked + "zz\r\n", framing,
         "a chunk size line that is not a hex size and extensions (RFC 9112 section 7.1.1): "
         "\"zz\""},
        {chunked + "5 garbage\r\nhello\r\n0\r\n\r\n", framing, "\"5 garbage\""},
        {chunked + "\r\n", framing, "a chunk size line that is not a hex size and extensions"},
        {chunked + " 5\r\nhello\r\n0\r\n\r\n", framing, "not a hex size and extensions"},
        {chunked + "-5\r\nhello\r\n0\r\n\r\n", framing, "not a hex size and extensions"},
        {chunked + "0x5\r\nhello\r\n0\r\n\r\n", framing, "not a hex size and extensions"},
        {chunked + "10000000000000000\r\n", framing,
         "a chunk size too large to count (RFC 9112 section 7.1): \"10000000000000000\""},
        {chunked + "5\r\nhelloX\r\n0\r\n\r\n", framing,
         "a chunk's data is not followed by its line end (RFC 9112 section 7.1)"},
        {chunked + "5\r\nhello\rX0\r\n\r\n", framing, "not followed by its line end"},
        {chunked + "5\r\nhello \r\n0\r\n\r\n", framing, "not followed by its line end"},
        // Interim answers.
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", framing,
         "a 101 (Switching Protocols) answer, though no protocol switch was asked for (RFC 9110 "
         "section 15.2.2)"},
        {repeated(kContinue, 9) + kEmpty200, framing,
         "more than 8 interim (1xx) answers (zepcheck's limit)"},
        {repeated(kContinue, 8) + "HTTP/1.1 102 Processing\r\n\r\n" + kEmpty200, framing,
         "more than 8 interim (1xx) answers"},
    };
    for (const Case& c : cases) {
        for (size_t step : kSteps) {
            Read read = readAll(c.text, step);
            EXPECT_FALSE(read.ok) << c.text;
            EXPECT_EQ(read.response.failure, c.failure) << c.text << " step " << step;
            EXPECT_NE(read.error.find(c.error), std::string::npos)
                << c.text << " step " << step << ": " << read.error;
        }
    }
}

// Whatever had come when the answer was judged, up to its first line end and cut short.
TEST(HttpResponseTest, ShowsTheStartOfWhatCameInstead) {
    const std::pair<std::string, std::string> cases[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", "it begins \"SSH-2.0-OpenSSH_9.2\""},
        {"<html>an HTTP/0.9 body</html>", "it begins \"<html>an HTTP/0.9 body</html>\""},
        {"HTTP/2 200\r\n\r\n", "it begins \"HTTP/2 200\""},
        {"HTTP/1.1 2x00 OK\r\nContent-Length: 0\r\n\r\n", "it begins \"HTTP/1.1 2x00 OK\""},
        {std::string(60, 'a') + "ZZZ\r\n", "it begins \"" + std::string(60, 'a')},
    };
    for (const auto& c : cases) {
        Read read = readAll(c.first, 4096);
        EXPECT_FALSE(read.ok) << c.first;
        EXPECT_NE(read.error.find(c.second), std::string::npos) << c.first << ": " << read.error;
        EXPECT_EQ(read.error.find("ZZZ"), std::string::npos) << read.error;
        EXPECT_EQ(read.error.find_first_of("\r\n"), std::string::npos) << read.error;
    }
}

// The body spans some 25 reads of 4096 bytes. Only its first 512 bytes are kept, but the rest must
// still be consumed exactly, or "tail" would not be what is left.
TEST(HttpResponseTest, ShowsOnlyTheStartOfALongBody) {
    std::string body(100000, 'b');
    Read read = readAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body + "tail", 4096);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.response.bodyStart, std::string(512, 'b'));
    EXPECT_EQ(read.pending, "tail");
}

// A head, then count bytes of filler, then a tail, made as they are read, in slices of a size;
// it notes how much the reader held at most.
class GeneratedSource : public ByteSource {
  public:
    // The filler is only a count, so a body of many megabytes costs no memory here and held()
    // reflects the reader alone. As with ChunkedSource, a slice of zero would never reach the end.
    GeneratedSource(std::string head, size_t count, std::string tail, size_t slice)
        : head_(std::move(head)), count_(count), tail_(std::move(tail)), slice_(slice) {}
    bool fill(std::string* buffer) override {
        size_t total = head_.size() + count_ + tail_.size();
        if (at_ >= total) {
            return false;
        }
        // The end is fixed before any part is appended, as appendPart() moves at_. With a head of
        // 45 bytes and a slice of 4096, the first call appends the 45 bytes and 4051 of filler,
        // and at_ stands at 4096.
        size_t end = at_ + slice_ < total ? at_ + slice_ : total;
        // The parts must be visited in this order: each one starts where at_ was left by the one
        // before, so a slice may cross one or both boundaries.
        for (size_t part = 0; part < 3; ++part) {
            appendPart(part, end, buffer);
        }
        // Measured right after the append, when the buffer is at its fullest, and including what
        // the reader had left in it from earlier reads.
        held_ = buffer->size() > held_ ? buffer->size() : held_;
        return true;
    }
    size_t held() const { return held_; }

  private:
    // Appends what falls before end of the head (0), the filler (1) or the tail (2).
    void appendPart(size_t part, size_t end, std::string* buffer) {
        // first and last are the part's offsets in the whole stream. The tail needs no end of its
        // own: SIZE_MAX is cut down to end on the next lines, and end never exceeds the total.
        size_t first = part == 0 ? 0 : part == 1 ? head_.size() : head_.size() + count_;
        size_t last = part == 0 ? head_.size() : part == 1 ? head_.size() + count_ : SIZE_MAX;
        last = last < end ? last : end;
        // Skips a part that the slice does not reach, and one that earlier calls have already used
        // up. Past this test at_ lies inside the part, so count is at least 1 and at_ - first is a
        // valid offset into its text.
        if (at_ < first || at_ >= last) {
            return;
        }
        size_t count = last - at_;
        if (part == 1) {
            buffer->append(count, 'b');
        } else {
            buffer->append(part == 0 ? head_ : tail_, at_ - first, count);
        }
        at_ += count;
    }

    std::string head_;
    size_t count_;
    std::string tail_;
    size_t slice_;
    size_t at_ = 0;
    size_t held_ = 0;
};

TEST(HttpResponseTest, ABodyOfAnySizeIsReadWithoutBeingKept) {
    // 20971520 bytes, which is 1400000 in hex. Both numbers are written out in the heads below, so
    // they must change along with this one.
    const size_t big = 20 * 1024 * 1024;
    struct Case {
        const char* name;
        std::string head;
        size_t filler;
        std::string tail;
        std::string after;
    };
    const Case cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n", big, "HTTP/1.1",
         "HTTP/1.1"},
        {"one chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1400000\r\n", big,
         "\r\n0\r\n\r\nnext", "next"},
        {"until the close", "HTTP/1.1 200 OK\r\n\r\n", big, "end", ""},
    };
    for (const Case& c : cases) {
        for (size_t slice : {size_t(4096), size_t(65536)}) {
            GeneratedSource source(c.head, c.filler, c.tail, slice);
            std::string pending;
            HttpResponse response;
            std::string error;
            ASSERT_TRUE(readResponse(&source, &pending, &response, &error)) << c.name << error;
            EXPECT_EQ(response.bodyStart, std::string(kShownBodyBytes, 'b')) << c.name;
            EXPECT_EQ(pending, c.after) << c.name;
            // The buffer may hold one slice and at most a head's worth of leftovers: 45 + 4096 =
            // 4141 bytes in the first case. A reader that gathered the body before cutting it to
            // kShownBodyBytes would reach 20 MiB here.
            EXPECT_LE(source.held(), c.head.size() + slice) << c.name;
        }
    }
}

// The cap applies to each head by itself and counts its line ends and the blank line. The trailer
// section and a chunk size line are held to the same size, each with its own message.
TEST(HttpResponseTest, TheHeadIsCappedAt64KiB) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
    const std::string end = "\r\nContent-Length: 0\r\n\r\n";
    // The filler takes what start and end leave over, so full + end is exactly kMaxHeadBytes long,
    // and one more "f" is one byte too many.
    const std::string full = start + std::string(kMaxHeadBytes - start.size() - end.size(), 'f');
    // The cases keep pointers from tooLarge.c_str(), so this string has to outlive them and stay
    // unchanged.
    const std::string tooLarge = "the response's header section is larger than 64 KiB";
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // null: read
    };
    // In the interim heads everything but the filler is 35 bytes: 31 up to the end of "X-Fill: "
    // and 4 for the last two line ends. A filler of kMaxHeadBytes - 35 therefore meets the cap,
    // and one of kMaxHeadBytes - 34 is a byte over.
    const Case cases[] = {
        {"exactly the cap", full + end, nullptr},
        {"one byte more", full + "f" + end, tooLarge.c_str()},
        {"the cap, then a bare LF", full + "\n" + end.substr(2), nullptr},
        {"each of eight interim answers up to the cap",
         repeated("HTTP/1.1 100 Continue\r\nX-Fill: " + std::string(kMaxHeadBytes - 35, 'f') +
                      "\r\n\r\n",
                  8) +
             full + end,
         nullptr},
        {"an interim answer over the cap",
         "HTTP/1.1 100 Continue\r\nX-Fill: " + std::string(kMaxHeadBytes - 34, 'f') + "\r\n\r\n" +
             full + end,
         tooLarge.c_str()},
        {"a status line with no end", "HTTP/1.1 200 " + std::string(100000, 'r'), tooLarge.c_str()},
        {"a field with no end", start + std::string(100000, 'f'), tooLarge.c_str()},
        {"a trailer section over the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: " +
             std::string(kMaxHeadBytes, 't') + "\r\n\r\n",
         "the response's trailer section is larger than 64 KiB (zepcheck's limit)"},
        {"a chunk size line over the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0;" +
             std::string(kMaxHeadBytes, 'e') + "\r\n\r\n",
         "a chunk size line is longer than 64 KiB (zepcheck's limit)"},
    };
    for (const Case& c : cases) {
        // The largest step, 1 MiB, delivers even the nine full heads, 576 KiB together, in one
        // read. The reader must therefore measure the head and not what happens to be in the
        // buffer.
        for (size_t step : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
            Read read = readAll(c.text, step);
            if (!c.error) {
                EXPECT_TRUE(read.ok) << c.name << ": " << read.error;
                EXPECT_EQ(read.response.status, 200) << c.name;
                continue;
            }
            EXPECT_FALSE(read.ok) << c.name;
            // Framing and not ClosedInside, also for the texts that never end their line: the cap
            // has to be noticed before the end of the stream is.
            EXPECT_EQ(read.response.failure, ReadFailure::Framing) << c.name;
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.name << ": " << read.error;
        }
    }
}

// Answers read in turn off one stream, the bytes after each kept for the next; the interim
// answers count for each request anew.
TEST(HttpResponseTest, ReadsAnswersInTurnOnOneConnection) {
    const std::string stream = repeated(kContinue, 8) +
                               "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno" +
                               repeated(kContinue, 8) +
                               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n"
                               "0\r\n\r\n" +
                               "HTTP/1.1 204 No Content\r\n\r\n";
    const std::pair<int, const char*> expected[] = {{401, "no"}, {200, "ok"}, {204, ""}};
    for (size_t step : kSteps) {
        ChunkedSource source(stream, step);
        // Declared outside the loop on purpose: with a large step the first read already pulls in
        // the later answers, and they would be lost if pending did not live on from one call to
        // the next.
        std::string pending;
        for (const auto& answer : expected) {
            HttpResponse response;
            std::string error;
            ASSERT_TRUE(readResponse(&source, &pending, &response, &error))
                << answer.first << " step " << step << ": " << error;
            EXPECT_EQ(response.status, answer.first);
            EXPECT_EQ(response.bodyStart, answer.second);
        }
        // A fourth read finds neither pending bytes nor a source with more. Closed, and not
        // ClosedInside, also shows that the three answers before it were consumed to their last
        // byte.
        HttpResponse response;
        std::string error;
        EXPECT_FALSE(readResponse(&source, &pending, &response, &error));
        EXPECT_EQ(response.failure, ReadFailure::Closed) << error;
    }
}

}  // namespace
