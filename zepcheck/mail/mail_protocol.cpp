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

}  // namespace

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
