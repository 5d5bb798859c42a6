// Fuzzes zepcheck's whole mail dialogue as a hostile server drives it: the real check steps
// (runCheck), with the module linked into this program over the fake security package, against
// a server whose bytes come from the input. The first byte chooses the protocol (IMAP, POP3,
// SMTP) and whether TLS runs from the first byte (a TLS layer that passes the bytes through);
// the next says how many of the following bytes give the sizes of the slices the server's
// bytes are handed out in (used in turn); the rest is what the server sends. A byte 0xfe in it
// is a pause: the server sends nothing more until zepcheck has sent its next line.
//
// What must hold for every input: the run ends with an exit status of the check (0 to 3), its
// output is printable lines, and "accepted" (exit 0) is given only for a success line that the
// server sent after zepcheck had sent the authenticate message (the type 3), with nothing else
// waiting when it went out: everything the server had sent by then was taken, and it ends with
// the challenge's continuation (after it, on IMAP, only untagged lines, which may wait). The
// success line quoted by the verdict is found, as this harness reads the stream itself, among
// the lines sent after the type 3, preceded there only by lines that its reply may hold.
//
// As in commands_fuzzer.cpp the module's objects are linked in and "the module" is loaded from
// the empty path, this program itself; resetModuleState sets its variables back between inputs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/fake_security_package.h"
#include "tests/support/module_state.h"
#include "tests/zepcheck/scripted_server.h"
#include "tests/zepcheck/scripted_tls.h"
#include "zepcheck/check/check.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/text/report.h"
#include "zepcheck/text/text.h"

namespace {

const char kPause = '\xfe';
// Far more than a whole dialogue takes, short enough that a silent server costs no real time:
// the clock moves only while zepcheck waits.
const unsigned kTimeoutSeconds = 20;
// What the verdict shows of a server's line.
const size_t kShownLine = 200;

enum class Protocol { Imap, Pop3, Smtp };

// The server: its bytes up to the next pause go out once zepcheck has sent as many lines as
// there were pauses before them, a slice at a time; after the last byte it closes.
class FuzzServer : public Connection {
  public:
    FuzzServer(ManualClock& clock, const std::string& script, const std::vector<size_t>& slices)
        : clock_(clock), slices_(slices) {
        size_t at = 0;
        for (size_t pause; (pause = script.find(kPause, at)) != std::string::npos; at = pause + 1) {
            stream_ += script.substr(at, pause - at);
            pauses_.push_back(stream_.size());
        }
        stream_ += script.substr(at);
    }

    bool open(const Endpoint&, std::string*) override {
        require(!opened_, "a second connection");
        opened_ = open_ = true;
        released_ = releasedAfter(0);
        return true;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    bool send(const std::string& bytes, std::string*) override {
        require(open_, "a line sent on a closed connection");
        require(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
                "a line sent without CR LF");
        std::string line = bytes.substr(0, bytes.size() - 2);
        if (line == authenticateLine()) {
            type3Sent = true;
            releasedAtType3 = released_;
            handedAtType3 = handed_;
        }
        released_ = releasedAfter(++linesSent_);
        return true;
    }
    ReceiveStatus receive(std::string* buffer, unsigned wait, std::string*) override {
        require(open_, "a read on a closed connection");
        if (handed_ < released_) {
            size_t slice = slices_[next_++ % slices_.size()];
            size_t size = slice < released_ - handed_ ? slice : released_ - handed_;
            buffer->append(stream_, handed_, size);
            handed_ += size;
            return ReceiveStatus::Data;
        }
        if (handed_ == stream_.size()) {
            return ReceiveStatus::Closed;
        }
        clock_.now += wait;
        return ReceiveStatus::NothingYet;
    }
    unsigned localPort() const override { return 40000; }

    const std::string& stream() const { return stream_; }
    size_t handed() const { return handed_; }

    bool type3Sent = false;
    size_t releasedAtType3 = 0;
    size_t handedAtType3 = 0;

    static const std::string& authenticateLine() {
        static const std::string line =
            FakeSecurityPackage::base64Of(FakeSecurityPackage::authenticateToken());
        return line;
    }

  private:
    size_t releasedAfter(size_t lines) const {
        return lines < pauses_.size() ? pauses_[lines] : stream_.size();
    }

    ManualClock& clock_;
    const std::vector<size_t>& slices_;
    std::string stream_;
    std::vector<size_t> pauses_;  // where each pause was, in the stream without them
    size_t released_ = 0;
    size_t handed_ = 0;
    size_t next_ = 0;
    size_t linesSent_ = 0;
    bool open_ = false;
    bool opened_ = false;
};

// The stream's lines between from and to, without their line ends; a last one without its LF
// goes to partial.
std::vector<std::string> linesOf(const std::string& stream, size_t from, size_t to,
                                 std::string* partial) {
    std::vector<std::string> lines;
    size_t at = from;
    for (size_t end; at < to && (end = stream.find('\n', at)) != std::string::npos && end < to;
         at = end + 1) {
        size_t length = end > at && stream[end - 1] == '\r' ? end - 1 - at : end - at;
        lines.push_back(stream.substr(at, length));
    }
    *partial = stream.substr(at, to - at);
    return lines;
}

bool untagged(const std::string& line) { return line.compare(0, 2, "* ") == 0; }

// A continuation that carries text: the challenge.
bool challengeLine(Protocol protocol, const std::string& line) {
    std::string start = protocol == Protocol::Smtp ? "334 " : "+ ";
    return line.size() > start.size() && line.compare(0, start.size(), start) == 0;
}

bool successLine(Protocol protocol, const std::string& line) {
    switch (protocol) {
        case Protocol::Imap:
            return startsWithIgnoringCase(line, "A2 OK") && (line.size() == 5 || line[5] == ' ');
        case Protocol::Pop3:
            return startsWithIgnoringCase(line, "+OK") && (line.size() == 3 || line[3] == ' ');
        default:
            return line.compare(0, 3, "235") == 0 && (line.size() == 3 || line[3] == ' ');
    }
}

// A line that may come before the success line in the reply that holds it.
bool mayLead(Protocol protocol, const std::string& line) {
    switch (protocol) {
        case Protocol::Imap:
            return untagged(line);
        case Protocol::Pop3:
            return false;
        default:
            return line.compare(0, 4, "235-") == 0;
    }
}

// Everything sent before the type 3 went out was taken, and nothing but the challenge (and on
// IMAP untagged lines after it) was left unanswered.
void checkNothingWaited(Protocol protocol, const FuzzServer& server) {
    require(server.type3Sent, "accepted without the type 3");
    require(server.handedAtType3 == server.releasedAtType3,
            "accepted, though bytes were waiting, untaken, when the type 3 went out");
    std::string partial;
    std::vector<std::string> before = linesOf(server.stream(), 0, server.releasedAtType3, &partial);
    bool imap = protocol == Protocol::Imap;
    require(partial.empty() || (imap && (partial == "*" || untagged(partial))),
            "accepted, though a line had begun when the type 3 went out");
    while (imap && !before.empty() && untagged(before.back())) {
        before.pop_back();
    }
    require(!before.empty() && challengeLine(protocol, before.back()),
            "accepted, though the answer before the type 3 did not end with the challenge");
}

// The success line that the verdict quotes is one that the server sent after the type 3.
void checkSuccessCameAfter(Protocol protocol, const FuzzServer& server, const std::string& out) {
    const std::string prefix = "verdict: accepted: \"";
    size_t at = out.find(prefix);
    require(at != std::string::npos, "exit 0 without \"verdict: accepted\"");
    size_t end = out.find('\n', at);
    std::string line = out.substr(at + prefix.size(), end - at - prefix.size());
    // The verdict quotes the line, then names the connection that the handshake stayed on.
    size_t close = line.rfind("\"; the handshake stayed on connection ");
    require(close != std::string::npos, "an accepted verdict that names no connection");
    std::string quoted = line.substr(0, close);
    std::string begun;
    linesOf(server.stream(), 0, server.releasedAtType3, &begun);
    std::string rest;
    std::vector<std::string> after =
        linesOf(server.stream(), server.releasedAtType3, server.handed(), &rest);
    // The first line after the type 3 ends an untagged one begun before it.
    size_t first = begun.empty() ? 0 : 1;
    for (size_t i = first; i < after.size(); ++i) {
        if (successLine(protocol, after[i]) && printable(after[i], kShownLine) == quoted) {
            return;
        }
        require(mayLead(protocol, after[i]), "accepted on a reply that began with another line");
    }
    require(false, "accepted on a line that the server did not send after the type 3");
}

void checkOutput(const std::string& text) {
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        require(isPrintableLine(text.substr(at, end - at)), "a line of output not printable");
    }
    require(at == text.size(), "output that does not end with its line end");
}

const char* const kUrls[6] = {"imap://mail.test",  "pop3://mail.test",  "smtp://mail.test",
                              "imaps://mail.test", "pop3s://mail.test", "smtps://mail.test"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t choice = data[0] % 6;
    Protocol protocol = static_cast<Protocol>(choice % 3);
    size_t count = data[1] % 8 + 1;
    std::vector<size_t> slices;
    for (size_t i = 2; i < 2 + count && i < size; ++i) {
        slices.push_back(static_cast<size_t>(data[i]) + 1);
    }
    if (slices.empty()) {
        slices.push_back(1);
    }
    size_t start = 2 + count < size ? 2 + count : size;
    std::string script(reinterpret_cast<const char*>(data) + start, size - start);

    resetModuleState();
    int status;
    std::string out, err;
    ManualClock clock;
    FuzzServer server(clock, script, slices);
    {
        FakeSecurityPackage package;
        const char* argv[] = {"zepcheck", "--user", "alice", "--domain", "ZEPTEST", kUrls[choice]};
        Options options;
        std::string error;
        require(parseOptions(6, argv, &options, &error), "the command line");
        options.timeoutSeconds = kTimeoutSeconds;
        Password password = {};
        strcpy(password.text, "pw");
        password.length = 2;
        Deadline deadline(clock, options.timeoutSeconds);
        ScriptedTls tls(server);
        captureReport(&out, &err);
        status = runCheck(options, "", server, tls, deadline, &password);
        captureReport(nullptr, nullptr);
    }
    resetModuleState();

    require(status >= 0 && status <= 3, "an exit status outside the check's");
    checkOutput(out);
    checkOutput(err);
    if (status == 0) {
        checkNothingWaited(protocol, server);
        checkSuccessCameAfter(protocol, server, out);
    }
    return 0;
}
