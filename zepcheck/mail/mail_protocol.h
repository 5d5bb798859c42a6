// What IMAP, POP3 and SMTP each say in the steps of an AUTH handshake: the commands, how a
// reply is framed and what it means, the mechanisms carried. Each protocol is one record
// (imap_dialogue.cpp, pop3_dialogue.cpp, smtp_dialogue.cpp) and one case of mailProtocolFor;
// the steps themselves (mail_session.cpp and mail_auth.cpp in check/) and the reader of a
// reply (readMailReply) are the same for all.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "zepcheck/mail/mail_lines.h"
#include "zepcheck/mail/sasl_mechanism.h"
#include "zepcheck/net/url.h"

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

// What one line makes of the reply that it joins, as the protocol's grammar reads it.
enum class ReplyLine {
    More,       // the reply goes on: read the next line
    Last,       // the reply is whole with this line
    Malformed,  // not a line of this reply: the reply ends, marked malformed
};

struct Capabilities {
    std::vector<std::string> mechanisms;  // the SASL mechanisms offered, as the server names them
    bool startTls = false;                // the record's startTlsName is offered
};

struct MailProtocol {
    const char* name;      // "IMAP"
    AppProtocol protocol;  // its value; its URL schemes and ports are schemesOf(protocol)
    // Whether each command begins with a tag of its own, its first word, which the line that
    // ends its reply repeats (IMAP); see tagOf.
    bool tagged;
    const char* capabilities;  // the command that asks for them
    const char* startTls;      // the command that starts TLS over the session
    // How a report names that command, and the capability that offers it: "STARTTLS", "STLS".
    const char* startTlsName;
    // The command that names the mechanism, before the mechanism's name (authenticateCommand).
    const char* authenticatePrefix;
    const char* goodbye;     // the command that ends the session
    const char* offerPlace;  // where the mechanisms are offered, for a report line
    const char* replyForm;   // what the protocol's reply lines look like, for a report line
    // The lines that a server may send at any time, which may wait when a line goes out
    // (IMAP's untagged ones); null: none.
    MayWait mayWait;
    // The reply's grammar: what its last line, just read, makes of the reply to what stage
    // sent (readMailReply asks it after every line).
    ReplyLine (*classify)(const MailReply& reply, MailStage stage);
    ReplyKind (*kindOf)(const MailReply& reply, MailStage stage);
    // The line that says what the reply is: POP3's first, IMAP's and SMTP's last.
    const std::string& (*statusLine)(const MailReply& reply);
    // The text of a continuation line, after "+ " or "334 ".
    std::string (*continuationText)(const MailReply& reply);
    Capabilities (*capabilitiesOf)(const MailReply& reply);
    // The SASL mechanisms it carries, in the order of preference, ended by null.
    const SaslMechanism* const* mechanisms;
};

extern const MailProtocol kImap;
extern const MailProtocol kPop3;
extern const MailProtocol kSmtp;

// The record of a mail protocol; null for HTTP, which is no mail protocol.
const MailProtocol* mailProtocolFor(AppProtocol protocol);

// The command that stage sends: for the exchange, the one that names the mechanism, without
// the name; null for the greeting, which answers the connection.
const char* commandOf(const MailProtocol& protocol, MailStage stage);

// The tag of stage's command, which the line that ends its reply carries: the command's first
// word where the protocol tags its commands; empty where it does not, and for the greeting.
std::string tagOf(const MailProtocol& protocol, MailStage stage);

// The command that starts the exchange under mechanism: "A2 AUTHENTICATE NTLM", "AUTH NTLM".
std::string authenticateCommand(const MailProtocol& protocol, const SaslMechanism& mechanism);

// The mechanism to use among those offered: the first of the protocol's that the server
// offers (NTLM, else GSS-SPNEGO); null when it offers none of them.
const SaslMechanism* mechanismFor(const MailProtocol& protocol, const Capabilities& offered);

// Reads one reply to what stage sent, line by line, until the protocol's grammar says that it
// is whole or that a line is not part of it (then reply->malformed); the lines read so far
// stay in reply on a failure.
LineFailure readMailReply(const MailProtocol& protocol, MailLines& lines, MailStage stage,
                          const std::string& waitingFor, MailReply* reply, std::string* error);

// Splits a line into its blank-separated words.
std::vector<std::string> wordsOf(const std::string& line);

// IMAP's and POP3's continuation: "+" alone or "+ " and its text.
bool continuationLine(const std::string& line);
