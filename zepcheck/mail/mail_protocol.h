// What IMAP, POP3 and SMTP each say in the steps of an AUTH NTLM handshake: the commands, how
// a reply is framed and what it means. The steps themselves (mail_session.cpp and
// mail_auth.cpp in check/) are the same for all three.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "zepcheck/mail/mail_lines.h"

// Which command a reply answers.
enum class MailStage {
    Greeting,      // the server's first words
    Capabilities,  // CAPABILITY, CAPA, EHLO
    StartTls,      // STARTTLS (POP3: STLS)
    Exchange,      // the mechanism's name and each token
    Goodbye,       // LOGOUT, QUIT
};

// What a reply says.
enum class ReplyKind {
    Ok,            // IMAP tagged OK (or the greeting's * OK), POP3 +OK, SMTP 220, 250, 235
    Continuation,  // IMAP and POP3 "+", SMTP 334: send the next line
    Refused,       // IMAP tagged NO, POP3 -ERR, SMTP 535
    Other,         // anything else: IMAP BAD or * BYE, another SMTP code
};

// One reply: every line of it, in order; the last one decides.
struct MailReply {
    std::vector<std::string> lines;
    size_t bytes = 0;        // the text of its lines, line ends not counted
    bool malformed = false;  // its last line is not one of the protocol's: another answer
};

struct Capabilities {
    std::vector<std::string> mechanisms;  // the SASL mechanisms offered, as the server names them
    bool startTls = false;                // STARTTLS (POP3: STLS) is offered
};

struct MailProtocol {
    const char* name;          // "IMAP"
    const char* capabilities;  // the command that asks for them
    const char* startTls;      // the command that starts TLS over the session
    const char* authenticate;  // the command that names the mechanism
    const char* goodbye;       // the command that ends the session
    const char* offerPlace;    // where the mechanisms are offered, for a report line
    const char* replyForm;     // what the protocol's reply lines look like, for a report line
    // The lines that a server may send at any time, which may wait when a line goes out
    // (IMAP's untagged ones); null: none.
    MayWait mayWait;
    // Reads one reply to what stage sent; the lines read so far stay in reply on a failure.
    LineFailure (*readReply)(MailLines& connection, MailStage stage, const std::string& waitingFor,
                             MailReply* reply, std::string* error);
    ReplyKind (*kindOf)(const MailReply& reply, MailStage stage);
    // The line that says what the reply is: POP3's first, IMAP's and SMTP's last.
    const std::string& (*statusLine)(const MailReply& reply);
    // The text of a continuation line, after "+ " or "334 ".
    std::string (*continuationText)(const MailReply& reply);
    Capabilities (*capabilitiesOf)(const MailReply& reply);
};

extern const MailProtocol kImap;
extern const MailProtocol kPop3;
extern const MailProtocol kSmtp;

// Splits a line into its blank-separated words.
std::vector<std::string> wordsOf(const std::string& line);

// IMAP's and POP3's continuation: "+" alone or "+ " and its text.
bool continuationLine(const std::string& line);

// Reads the next line of a reply into it, within the caps of one reply (kMaxMailReplyLines,
// kMaxMailReplyBytes): a reply that goes past either ends with ReplyTooLong, the connection closed.
LineFailure readReplyLine(MailLines& lines, const std::string& waitingFor, MailReply* reply,
                          std::string* error);
