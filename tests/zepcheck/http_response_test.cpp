// Reading responses off a connection that stays open: framing, 1xx, closing, broken peers.
#include <gtest/gtest.h>

#include <string>

#include "zepcheck/http_response.h"

namespace {

// Hands the text out a few bytes at a time, so that every boundary falls inside some read.
class ChunkedSource : public ByteSource {
  public:
    ChunkedSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
    bool fill(std::string* buffer) override {
        if (at_ >= text_.size()) {
            return false;
        }
        buffer->append(text_.substr(at_, step_));
        at_ += step_;
        return true;
    }

  private:
    std::string text_;
    size_t step_;
    size_t at_ = 0;
};

struct Read {
    bool ok;
    HttpResponse response;
    std::string error;
    std::string pending;
};

Read readAll(const std::string& text, size_t step) {
    ChunkedSource source(text, step);
    Read read;
    read.ok = readResponse(&source, &read.pending, &read.response, &read.error);
    // What the peer sent after the response, whether read already or not.
    while (source.fill(&read.pending)) {
    }
    return read;
}

const size_t kSteps[] = {1, 3, 7, 4096};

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
        {"body until close", "HTTP/1.1 500 Oops\r\n\r\nall of it", 500, "all of it", true, ""},
        {"bare line feeds", "HTTP/1.1 401 No\nContent-Length: 1\n\nz", 401, "z", false, ""},
    };
    for (const Case& c : cases) {
        for (size_t step : kSteps) {
            Read read = readAll(c.text, step);
            ASSERT_TRUE(read.ok) << c.name << " step " << step << ": " << read.error;
            EXPECT_EQ(read.response.status, c.status) << c.name;
            EXPECT_EQ(read.response.bodyStart, c.body) << c.name;
            EXPECT_EQ(read.response.closes, c.closes) << c.name;
            EXPECT_EQ(read.pending, c.after) << c.name << " step " << step;
        }
    }
}

TEST(HttpResponseTest, KeepsEveryAuthenticateHeaderInOrder) {
    Read read = readAll(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nwww-authenticate:  NTLM \r\n"
        "Content-Length: 0\r\n\r\n",
        5);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.response.reason, "Unauthorized");
    EXPECT_EQ(headerValues(read.response, "WWW-Authenticate"),
              (std::vector<std::string>{"Negotiate", "NTLM"}));
    EXPECT_TRUE(headerValues(read.response, "Proxy-Authenticate").empty());
}

TEST(HttpResponseTest, ABrokenPeerIsAReasonNotAResponse) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "the connection was closed without an answer"},
        {"SSH-2.0-OpenSSH\r\n\r\n", "not a readable HTTP response"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "not a readable HTTP response"},
        {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "not a readable HTTP response"},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n", "not a readable HTTP response"},
        {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 10\r\n\r\nshort", "inside the response"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx", "inside the response"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "inside the response"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", "inside the response"},
    };
    for (const auto& c : cases) {
        Read read = readAll(c.first, 3);
        EXPECT_FALSE(read.ok) << c.first;
        EXPECT_NE(read.error.find(c.second), std::string::npos) << c.first << ": " << read.error;
    }
}

TEST(HttpResponseTest, ShowsOnlyTheStartOfALongBody) {
    std::string body(100000, 'b');
    Read read = readAll("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body + "tail", 4096);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.response.bodyStart, std::string(512, 'b'));
    EXPECT_EQ(read.pending, "tail");
}

}  // namespace
