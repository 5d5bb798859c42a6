// SMTP (RFC 5321, AUTH of RFC 4954): every reply is a three-digit code, on one line or on
// several ("250-" goes on, "250 " is the last); 334 asks for the next line.
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/text.h"

namespace {

// A reply line (RFC 5321 sections 4.2 and 4.2.1): a code, its first digit 2 to 5 and its
// second 0 to 5, then a space, a '-' (more lines follow) or the line's end.
bool replyLine(const std::string& line) {
    return line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' &&
           line[1] <= '5' && line[2] >= '0' && line[2] <= '9' &&
           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

bool lastLine(const std::string& line) { return line.size() == 3 || line[3] == ' '; }

std::string codeOf(const MailReply& reply) { return reply.lines.front().substr(0, 3); }

// Every line of one reply carries the same code; a space after it, or nothing, ends the reply.
ReplyLine classify(const MailReply& reply, MailStage) {
    const std::string& line = reply.lines.back();
    if (!replyLine(line) || line.compare(0, 3, codeOf(reply)) != 0) {
        return ReplyLine::Malformed;
    }
    return lastLine(line) ? ReplyLine::Last : ReplyLine::More;
}

ReplyKind kindOf(const MailReply& reply, MailStage stage) {
    if (reply.malformed) {
        return ReplyKind::Other;
    }
    std::string code = codeOf(reply);
    switch (stage) {
        case MailStage::Greeting:
            return code == "220" ? ReplyKind::Ok : ReplyKind::Other;
        case MailStage::Capabilities:
            return code == "250" ? ReplyKind::Ok : ReplyKind::Other;
        case MailStage::StartTls:
            return code == "220" ? ReplyKind::Ok : ReplyKind::Other;
        case MailStage::Exchange:
            return code == "235"   ? ReplyKind::Ok
                   : code == "334" ? ReplyKind::Continuation
                   : code == "535" ? ReplyKind::Refused
                                   : ReplyKind::Other;
        case MailStage::Goodbye:
            return code == "221" ? ReplyKind::Ok : ReplyKind::Other;
    }
    return ReplyKind::Other;
}

const std::string& statusLine(const MailReply& reply) { return reply.lines.back(); }

std::string continuationText(const MailReply& reply) {
    const std::string& last = reply.lines.back();
    return last.size() > 4 ? last.substr(4) : "";
}

// The lines of the EHLO answer after the first: "AUTH MECHANISM ..." (or the old
// "AUTH=MECHANISM ...") and "STARTTLS".
Capabilities capabilitiesOf(const MailReply& reply) {
    Capabilities offered;
    for (size_t i = 1; i < reply.lines.size(); ++i) {
        const std::string& line = reply.lines[i];
        std::vector<std::string> words = wordsOf(line.size() > 4 ? line.substr(4) : "");
        if (words.empty()) {
            continue;
        }
        if (equalsIgnoringCase(words[0], "AUTH")) {
            offered.mechanisms.insert(offered.mechanisms.end(), words.begin() + 1, words.end());
        } else if (startsWithIgnoringCase(words[0], "AUTH=")) {
            offered.mechanisms.push_back(words[0].substr(5));
            offered.mechanisms.insert(offered.mechanisms.end(), words.begin() + 1, words.end());
        } else if (equalsIgnoringCase(words[0], kSmtp.startTlsName)) {
            offered.startTls = true;
        }
    }
    return offered;
}

}  // namespace

const MailProtocol kSmtp = {
    "SMTP",
    AppProtocol::Smtp,
    false,
    "EHLO zepcheck",
    "STARTTLS",
    "STARTTLS",
    "AUTH",
    "QUIT",
    "its EHLO AUTH line",
    "RFC 5321 has every line begin with a three-digit code, then a space, a '-' or the line's "
    "end, and gives every line of one reply the same code",
    nullptr,
    classify,
    kindOf,
    statusLine,
    continuationText,
    capabilitiesOf,
    kSaslMechanisms};
