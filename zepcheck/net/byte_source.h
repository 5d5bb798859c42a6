// Bytes as a reader pulls them, from a connection or, in tests and fuzzing, from a script.
#pragma once

#include <string>

// Where the bytes come from: appends what arrives to buffer (at least one byte), false at the
// end of the stream or when the source's own wait ran out.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual bool fill(std::string* buffer) = 0;
};
