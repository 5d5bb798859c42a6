// One command to the mail server and its reply, as the session's and the AUTH exchange's steps
// send it: the step line and the verdict when the line cannot go out or its answer does not
// come whole, and the verdict on an answer that is not what was asked for. What each protocol
// says is in mail_protocol.h.
#pragma once

#include <stddef.h>

#include <string>

#include "zepcheck/check/check_state.h"
#include "zepcheck/mail/mail_protocol.h"

// The most of a server's line that a step line shows.
const size_t kShownLine = 200;

// What the check's protocol (IMAP, POP3 or SMTP) says.
const MailProtocol& protocolOf(const Check& check);

// The reply's status line, as a report line may show it.
std::string shown(const Check& check, const MailReply& reply);

// The step line and the verdict of a line that could not be sent or of an answer that did
// not come whole. mayBeTls: what was awaited is the first line from a plain port, to which a
// port that speaks TLS says nothing.
void lineFailed(Check& check, const std::string& action, LineFailure failed,
                const std::string& error, bool mayBeTls = false);

// Reads the reply to action; false with the step line and the verdict set.
bool readReply(Check& check, const std::string& action, MailStage stage, MailReply* reply);

// Sends line (action is how the step line names it) and reads the reply; a reply counts only
// when nothing that could be taken for it was waiting as the line went out.
bool exchange(Check& check, const std::string& line, const std::string& action, MailStage stage,
              MailReply* reply);

// The reply's status line in quotes, as a verdict shows what the server said.
std::string quoted(const Check& check, const MailReply& reply);

// Ends the check on an answer to what that is neither what was asked for nor a refusal.
void endWithOtherAnswer(Check& check, const std::string& what, const MailReply& reply);
