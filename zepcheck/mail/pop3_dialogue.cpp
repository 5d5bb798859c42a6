// POP3 (RFC 1939, CAPA and SASL of RFC 2449 and 5034): one status line per answer, "+" to go
// on; the answer to CAPA goes on after its +OK up to a line that holds only ".".
#include "zepcheck/mail/mail_protocol.h"
#include "zepcheck/text/text.h"

namespace {

bool ok(const std::string& line) { return line == "+OK" || startsWithIgnoringCase(line, "+OK "); }

bool error(const std::string& line) {
    return line == "-ERR" || startsWithIgnoringCase(line, "-ERR ");
}

// The first line of every answer is +OK, -ERR or, in an exchange, a continuation.
bool statusLineOf(const std::string& line) {
    return ok(line) || error(line) || continuationLine(line);
}

// The first line says what the answer is; only a yes to CAPA goes on, up to a line that holds
// only ".", every line before that one part of the list.
ReplyLine classify(const MailReply& reply, MailStage stage) {
    const std::string& first = reply.lines.front();
    if (reply.lines.size() > 1) {
        return reply.lines.back() == "." ? ReplyLine::Last : ReplyLine::More;
    }
    if (!statusLineOf(first)) {
        return ReplyLine::Malformed;
    }
    return stage == MailStage::Capabilities && ok(first) ? ReplyLine::More : ReplyLine::Last;
}

ReplyKind kindOf(const MailReply& reply, MailStage stage) {
    const std::string& first = reply.lines.front();
    if (reply.malformed) {
        return ReplyKind::Other;
    }
    if (ok(first)) {
        return ReplyKind::Ok;
    }
    if (stage == MailStage::Exchange && continuationLine(first)) {
        return ReplyKind::Continuation;
    }
    if (stage == MailStage::Exchange && error(first)) {
        return ReplyKind::Refused;
    }
    return ReplyKind::Other;
}

const std::string& statusLine(const MailReply& reply) { return reply.lines.front(); }

std::string continuationText(const MailReply& reply) {
    const std::string& first = reply.lines.front();
    return first.size() > 2 ? first.substr(2) : "";
}

// The lines between +OK and ".": "SASL MECHANISM ..." and "STLS".
Capabilities capabilitiesOf(const MailReply& reply) {
    Capabilities offered;
    for (size_t i = 1; i < reply.lines.size(); ++i) {
        std::vector<std::string> words = wordsOf(reply.lines[i]);
        if (words.empty()) {
            continue;
        }
        if (equalsIgnoringCase(words[0], "SASL")) {
            offered.mechanisms.insert(offered.mechanisms.end(), words.begin() + 1, words.end());
        } else if (equalsIgnoringCase(words[0], kPop3.startTlsName)) {
            offered.startTls = true;
        }
    }
    return offered;
}

}  // namespace

const MailProtocol kPop3 = {
    "POP3",
    AppProtocol::Pop3,
    false,
    "CAPA",
    "STLS",
    "STLS",
    "AUTH",
    "QUIT",
    "its CAPA SASL line",
    "RFC 1939 and 5034 have every answer begin with \"+OK\", \"-ERR\" or a continuation, \"+\" "
    "or \"+ \" and its text",
    nullptr,
    classify,
    kindOf,
    statusLine,
    continuationText,
    capabilitiesOf,
    kSaslMechanisms};
