// IMAP (RFC 9051): tagged commands, untagged "*" lines before the tagged answer, "+" to go on.
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/text.h"

namespace {

// What a line of an answer is (RFC 9051 section 7).
enum class LineKind {
    Untagged,      // "* " and its text: data, or a status the server may send at any time
    Continuation,  // "+" or "+ " and its text
    Tagged,        // the command's own tag, then OK, NO or BAD
    Malformed,     // anything else, another command's tag included
};

bool untagged(const std::string& line) { return line.compare(0, 2, "* ") == 0; }

// The status word of a line, after its tag or "*" and one space: "A1 OK done" -> "OK".
std::string statusOf(const std::string& line) {
    size_t at = line.find(' ');
    if (at == std::string::npos) {
        return "";
    }
    size_t end = line.find(' ', at + 1);
    return line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Each command has its own tag (kImap's commands hold them), so that an answer cannot be taken
// for another's. CAPABILITY is asked again after STARTTLS, with the same tag: its first answer
// is whole by then. The greeting answers no command: no line of it is tagged.
bool tagged(const std::string& line, MailStage stage) {
    std::string tag = tagOf(kImap, stage);
    std::string status = statusOf(line);
    return !tag.empty() && startsWithIgnoringCase(line, tag + " ") &&
           (equalsIgnoringCase(status, "OK") || equalsIgnoringCase(status, "NO") ||
            equalsIgnoringCase(status, "BAD"));
}

LineKind kindOfLine(const std::string& line, MailStage stage) {
    if (untagged(line)) {
        return LineKind::Untagged;
    }
    if (continuationLine(line)) {
        return LineKind::Continuation;
    }
    return tagged(line, stage) ? LineKind::Tagged : LineKind::Malformed;
}

bool bye(const std::string& line) { return equalsIgnoringCase(statusOf(line), "BYE"); }

// Whether line ends the answer. The greeting is one untagged line. Any other answer ends with
// its tagged line or a continuation (the server waits for a line; only an exchange asks for
// one); before the goodbye the server's * BYE does not end it, anywhere else it does, since
// the server closes the connection after it.
bool lastLine(const std::string& line, LineKind kind, MailStage stage) {
    switch (stage) {
        case MailStage::Greeting:
            return true;
        case MailStage::Goodbye:
            return kind != LineKind::Untagged;
        case MailStage::Capabilities:
        case MailStage::StartTls:
        case MailStage::Exchange:
            return kind != LineKind::Untagged || bye(line);
    }
    return true;
}

// Untagged lines go on until the tagged one; the greeting must be untagged.
ReplyLine classify(const MailReply& reply, MailStage stage) {
    const std::string& line = reply.lines.back();
    LineKind kind = kindOfLine(line, stage);
    if (kind == LineKind::Malformed ||
        (stage == MailStage::Greeting && kind != LineKind::Untagged)) {
        return ReplyLine::Malformed;
    }
    return lastLine(line, kind, stage) ? ReplyLine::Last : ReplyLine::More;
}

ReplyKind kindOf(const MailReply& reply, MailStage stage) {
    const std::string& last = reply.lines.back();
    if (reply.malformed) {
        return ReplyKind::Other;
    }
    if (stage == MailStage::Greeting) {
        return equalsIgnoringCase(statusOf(last), "OK") ? ReplyKind::Ok : ReplyKind::Other;
    }
    if (stage == MailStage::Exchange && continuationLine(last)) {
        return ReplyKind::Continuation;
    }
    if (!tagged(last, stage)) {
        return ReplyKind::Other;
    }
    std::string status = statusOf(last);
    if (equalsIgnoringCase(status, "OK")) {
        return ReplyKind::Ok;
    }
    if (stage == MailStage::Exchange && equalsIgnoringCase(status, "NO")) {
        return ReplyKind::Refused;
    }
    return ReplyKind::Other;
}

// RFC 9051 section 7 lets a server send untagged lines at any time: those waiting when a
// command goes out, and the start of one still coming, are read with its answer.
size_t untaggedLines(const std::string& pending) {
    size_t at = 0;
    while (at < pending.size()) {
        bool coming = pending.size() - at == 1 && pending[at] == '*';
        if (!coming && pending.compare(at, 2, "* ") != 0) {
            return at;
        }
        size_t end = pending.find('\n', at);
        if (end == std::string::npos) {
            return pending.size();
        }
        at = end + 1;
    }
    return at;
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
            } else if (equalsIgnoringCase(words[i], kImap.startTlsName)) {
                offered.startTls = true;
            }
        }
    }
    return offered;
}

}  // namespace

const MailProtocol kImap = {
    "IMAP",
    AppProtocol::Imap,
    true,
    "A1 CAPABILITY",
    "S1 STARTTLS",
    "STARTTLS",
    "A2 AUTHENTICATE",
    "A3 LOGOUT",
    "its AUTH= capabilities",
    "RFC 9051 has every line begin with \"* \", with \"+\", or with the command's tag and "
    "OK, NO or BAD",
    untaggedLines,
    classify,
    kindOf,
    statusLine,
    continuationText,
    capabilitiesOf,
    kSaslMechanisms};
