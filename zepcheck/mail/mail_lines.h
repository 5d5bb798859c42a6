// The one line reader shared by the mail protocols: a mail server's side of one connection,
// line by line. Every line ends in LF (its CR dropped), is at most kMailLineLimit bytes long,
// and is waited for within the run's deadline and the idle limit. Nothing here reconnects.
#pragma once

#include <stddef.h>

#include <string>

#include "zepcheck/net/connection.h"
#include "zepcheck/net/deadline.h"
#include "zepcheck/net/limits.h"
#include "zepcheck/net/unasked.h"

enum class LineFailure {
    None,
    NotSent,       // the line could not be sent
    Closed,        // the connection ended before a whole line came
    TooLong,       // a line longer than kMailLineLimit
    ReplyTooLong,  // a reply of more than kMaxMailReplyLines lines or kMaxMailReplyBytes bytes
    Tls,           // the bytes are a TLS record, not a line: the port speaks TLS
    Idle,          // the server said nothing for the idle limit
    Deadline,      // the run's deadline passed while waiting
};

class MailLines {
  public:
    MailLines(Connection& connection, const Deadline& deadline);

    bool open(const Endpoint& endpoint, std::string* error);
    bool isOpen() const { return connection_->isOpen(); }
    void close() { connection_->close(); }
    // How many connections were opened so far: the current one's number, from 1.
    int number() const { return opened_; }
    unsigned localPort() const { return localPort_; }

    // Sends line and CR LF; false with the reason, and the connection closed.
    bool sendLine(const std::string& line, std::string* error);

    // Reads the next line, without its line end; waitingFor names what was sent, for the note
    // on a slow answer and for error. On a failure the connection is closed.
    LineFailure readLine(const std::string& waitingFor, std::string* line, std::string* error);

    // What the server has sent beyond the lines read, looked at without waiting before a line
    // goes out (see lookBeforeSending): mayWait names the lines that the protocol lets a
    // server send at any time, null for none. unasked gets the start of anything else, and
    // the connection is closed. Before TLS starts over a session nothing may wait at all:
    // such bytes would be taken for the server's first encrypted ones.
    Waiting waiting(MayWait mayWait, std::string* unasked);

    // What the note on a slow answer adds, for the lines read from now on; empty: nothing.
    void hintWhenSlow(const std::string& hint) { slowHint_ = hint; }

    // From now on the lines run over layer (TLS started over this connection), on the same
    // connection: its number and local port stay.
    void continueOver(Connection& layer) { connection_ = &layer; }

  private:
    Connection* connection_;
    const Deadline& deadline_;
    int opened_ = 0;
    unsigned localPort_ = 0;
    std::string pending_;
    std::string slowHint_;
};
