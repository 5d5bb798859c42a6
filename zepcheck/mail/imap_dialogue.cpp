// IMAP (RFC 9051): tagged commands, untagged "*" lines before the tagged answer, "+" to go on.
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/text.h"

namespace {

// Each command has its own tag, so that an answer cannot be taken for another's. CAPABILITY
// is asked again after STARTTLS, with the same tag: its first answer is whole by then.
const char* tagOf(MailStage stage) {
    switch (stage) {
        case MailStage::Capabilities:
            return "A1";
        case MailStage::Exchange:
            return "A2";
        case MailStage::StartTls:
            return "S1";
        default:
            return "A3";
    }
}

bool tagged(const std::string& line, MailStage stage) {
    return startsWithIgnoringCase(line, std::string(tagOf(stage)) + " ");
}

bool continuation(const std::string& line) {
    return line == "+" || startsWithIgnoringCase(line, "+ ");
}

bool bye(const std::string& line) { return startsWithIgnoringCase(line, "* BYE"); }

// The greeting is one untagged line. Any other answer ends with its tagged line; in an
// exchange also with a continuation, and before the goodbye with a * BYE, after which the
// server closes the connection.
bool lastLine(const std::string& line, MailStage stage) {
    switch (stage) {
        case MailStage::Greeting:
            return true;
        case MailStage::Goodbye:
            return tagged(line, stage);
        case MailStage::Exchange:
            return tagged(line, stage) || continuation(line) || bye(line);
        default:
            return tagged(line, stage) || bye(line);
    }
}

LineFailure readReply(MailConnection& connection, MailStage stage, const std::string& waitingFor,
                      MailReply* reply, std::string* error) {
    for (;;) {
        std::string line;
        LineFailure failed = connection.readLine(waitingFor, &line, error);
        if (failed != LineFailure::None) {
            return failed;
        }
        reply->lines.push_back(line);
        if (lastLine(line, stage)) {
            return LineFailure::None;
        }
    }
}

ReplyKind kindOf(const MailReply& reply, MailStage stage) {
    const std::string& last = reply.lines.back();
    if (stage == MailStage::Greeting) {
        return startsWithIgnoringCase(last, "* OK") ? ReplyKind::Ok : ReplyKind::Other;
    }
    if (stage == MailStage::Exchange && continuation(last)) {
        return ReplyKind::Continuation;
    }
    if (!tagged(last, stage)) {
        return ReplyKind::Other;
    }
    std::vector<std::string> words = wordsOf(last);
    std::string status = words.size() > 1 ? words[1] : "";
    if (equalsIgnoringCase(status, "OK")) {
        return ReplyKind::Ok;
    }
    if (stage == MailStage::Exchange && equalsIgnoringCase(status, "NO")) {
        return ReplyKind::Refused;
    }
    return ReplyKind::Other;
}

const std::string& statusLine(const MailReply& reply) { return reply.lines.back(); }

std::string continuationText(const MailReply& reply) {
    const std::string& last = reply.lines.back();
    return last.size() > 2 ? last.substr(2) : "";
}

// The untagged CAPABILITY lines: AUTH=MECHANISM for each mechanism, and STARTTLS.
Capabilities capabilitiesOf(const MailReply& reply) {
    Capabilities offered;
    for (const std::string& line : reply.lines) {
        std::vector<std::string> words = wordsOf(line);
        if (words.size() < 2 || words[0] != "*" || !equalsIgnoringCase(words[1], "CAPABILITY")) {
            continue;
        }
        for (size_t i = 2; i < words.size(); ++i) {
            if (startsWithIgnoringCase(words[i], "AUTH=")) {
                offered.mechanisms.push_back(words[i].substr(5));
            } else if (equalsIgnoringCase(words[i], "STARTTLS")) {
                offered.startTls = true;
            }
        }
    }
    return offered;
}

}  // namespace

const MailProtocol kImap = {
    "IMAP",      "A1 CAPABILITY",          "S1 STARTTLS", "A2 AUTHENTICATE NTLM",
    "A3 LOGOUT", "its AUTH= capabilities", readReply,     kindOf,
    statusLine,  continuationText,         capabilitiesOf};
