// The records after a TLS handshake, as every TLS below the check reads them: what a wait
// means while a record arrives in pieces, what a record without data counts for, and what a
// new handshake that the server starts must leave standing. The TLS package (Schannel on
// Windows, a script in the native tests) only decrypts, runs handshakes and judges
// certificates.
#pragma once

#include <stddef.h>

#include <string>

#include "zepcheck/net/deadline.h"
#include "zepcheck/tls/tls_layer.h"

// The size of the first TLS record of bytes, its 5-byte header included; 0 while the header
// is not whole.
size_t tlsRecordSize(const std::string& bytes);

class RecordLayer : public TlsLayer {
  protected:
    RecordLayer(Connection& transport, const Deadline& deadline)
        : transport_(transport), deadline_(deadline) {}

    // What decrypting the first record of encrypted_ gave.
    enum class Record {
        Incomplete,   // it is not whole yet: nothing was taken
        Data,         // a record, taken; data holds its content (maybe none: a ticket)
        Renegotiate,  // a record that starts a new handshake (data may hold content before it)
        CloseNotify,  // the server's close_notify
        Failed,       // error says why
    };
    // Decrypts the first record of encrypted_ and leaves the bytes after it there.
    virtual Record decryptRecord(std::string* data, std::string* error) = 0;
    // Runs the handshake that the server started, over encrypted_ and the transport; false
    // with a one-line reason.
    virtual bool renegotiate(std::string* error) = 0;
    // The encoded certificate that the server uses now; empty when there is none.
    virtual std::string peerCertificate() = 0;
    // Judges encoded, the server's certificate, as this run asks; false with the reason.
    virtual bool judgeCertificate(const std::string& encoded, std::string* error) = 0;

    // receive() once the handshake is done: waits at most waitMilliseconds; a wait of 0 reads a
    // record that has begun to its end, within the idle limit and the deadline. Partial when
    // bytes came but no data.
    ReceiveStatus receiveRecords(std::string* buffer, unsigned waitMilliseconds,
                                 std::string* error);
    // After a handshake: the server's certificate stands when it is, byte for byte, the one
    // accepted before, or when it is judged and accepted now.
    bool certificateStands(std::string* error);
    void forgetCertificate() { accepted_.clear(); }

    Connection& transport_;
    const Deadline& deadline_;
    std::string encrypted_;    // received, not yet decrypted
    bool open_ = false;        // the handshake is done and the records may flow
    bool peerClosed_ = false;  // the server's close_notify came

  private:
    ReceiveStatus takeRecord(std::string* buffer, std::string* error);

    std::string accepted_;  // the encoded certificate that was judged and accepted
};
