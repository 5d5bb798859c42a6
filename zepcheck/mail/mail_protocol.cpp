#include "zepcheck/mail/mail_protocol.h"

#include "zepcheck/net/limits.h"

namespace {

LineFailure tooMany(MailLines& lines, const std::string& waitingFor, const std::string& cap,
                    std::string* error) {
    *error = "the answer to " + waitingFor + " goes on past " + cap +
             ", more than any mail server's reply (zepcheck's cap on one reply)";
    lines.close();
    return LineFailure::ReplyTooLong;
}

// Reads the next line of a reply into it, within the caps of one reply (kMaxMailReplyLines,
// kMaxMailReplyBytes): a reply that goes past either ends with ReplyTooLong, the connection
// closed.
LineFailure readReplyLine(MailLines& lines, const std::string& waitingFor, MailReply* reply,
                          std::string* error) {
    if (reply->lines.size() >= kMaxMailReplyLines) {
        return tooMany(lines, waitingFor, std::to_string(kMaxMailReplyLines) + " lines", error);
    }
    std::string line;
    LineFailure failed = lines.readLine(waitingFor, &line, error);
    if (failed != LineFailure::None) {
        return failed;
    }
    if (reply->bytes + line.size() > kMaxMailReplyBytes) {
        return tooMany(lines, waitingFor, std::to_string(kMaxMailReplyBytes / 1024) + " KiB",
                       error);
    }
    reply->bytes += line.size();
    reply->lines.push_back(line);
    return LineFailure::None;
}

}  // namespace

const MailProtocol* mailProtocolFor(AppProtocol protocol) {
    switch (protocol) {
        case AppProtocol::Http:
            return nullptr;
        case AppProtocol::Imap:
            return &kImap;
        case AppProtocol::Pop3:
            return &kPop3;
        case AppProtocol::Smtp:
            return &kSmtp;
    }
    return nullptr;
}

const char* commandOf(const MailProtocol& protocol, MailStage stage) {
    switch (stage) {
        case MailStage::Greeting:
            return nullptr;
        case MailStage::Capabilities:
            return protocol.capabilities;
        case MailStage::StartTls:
            return protocol.startTls;
        case MailStage::Exchange:
            return protocol.authenticatePrefix;
        case MailStage::Goodbye:
            return protocol.goodbye;
    }
    return nullptr;
}

std::string tagOf(const MailProtocol& protocol, MailStage stage) {
    const char* command = commandOf(protocol, stage);
    if (!protocol.tagged || command == nullptr) {
        return "";
    }
    std::string line = command;
    return line.substr(0, line.find(' '));
}

std::string authenticateCommand(const MailProtocol& protocol, const SaslMechanism& mechanism) {
    return std::string(protocol.authenticatePrefix) + " " + mechanism.name;
}

const SaslMechanism* mechanismFor(const MailProtocol& protocol, const Capabilities& offered) {
    return mechanismToUse(protocol.mechanisms, offered.mechanisms);
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = line.find(' ', at);
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool continuationLine(const std::string& line) {
    return line == "+" || line.compare(0, 2, "+ ") == 0;
}

LineFailure readMailReply(const MailProtocol& protocol, MailLines& lines, MailStage stage,
                          const std::string& waitingFor, MailReply* reply, std::string* error) {
    for (;;) {
        LineFailure failed = readReplyLine(lines, waitingFor, reply, error);
        if (failed != LineFailure::None) {
            return failed;
        }
        switch (protocol.classify(*reply, stage)) {
            case ReplyLine::More:
                break;
            case ReplyLine::Last:
                return LineFailure::None;
            case ReplyLine::Malformed:
                reply->malformed = true;
                return LineFailure::None;
        }
    }
}
