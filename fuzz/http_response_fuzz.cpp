// Fuzzes zepcheck's response reader as a hostile server drives it: one stream of answers read
// in turn, as on a kept-alive connection, until a read fails. The first byte of the input says
// how many of the next bytes give the sizes of the slices the stream arrives in (used in turn);
// the rest is the stream. The same stream is then read again in one slice, and each answer and
// failure must come out the same: how the bytes are cut must not change what they mean.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "zepcheck/http/http_response.h"
#include "zepcheck/net/limits.h"

namespace {

// libFuzzer keeps the input that gets here as a crash artifact.
void require(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "http_response_fuzz: %s\n", what);
        abort();
    }
}

class SlicedSource : public ByteSource {
  public:
    SlicedSource(const std::string& stream, const std::vector<size_t>& slices)
        : stream_(stream), slices_(slices) {}

    bool fill(std::string* buffer) override {
        if (at_ >= stream_.size()) {
            ended_ = true;
            return false;
        }
        // The reader asks for more only when what it holds cannot end a head yet; a body is
        // taken out as it comes.
        require(buffer->size() < kMaxHeadBytes, "pending grew beyond the head's cap");
        size_t slice = slices_[next_++ % slices_.size()];
        buffer->append(stream_, at_, slice);
        at_ += slice;
        return true;
    }

    bool ended() const { return ended_; }

  private:
    const std::string& stream_;
    const std::vector<size_t>& slices_;
    size_t at_ = 0;
    size_t next_ = 0;
    bool ended_ = false;
};

// What one read gave, as far as it must not depend on the slicing.
struct Outcome {
    bool ok;
    HttpResponse response;
    std::string error;
};

bool printableAscii(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

void checkOne(const Outcome& read, const SlicedSource& source, const std::string& pending) {
    require(read.response.bodyStart.size() <= kShownBodyBytes, "bodyStart beyond its size");
    if (read.ok) {
        require(read.response.failure == ReadFailure::None, "a failure kind on success");
        require(read.response.status >= 200 && read.response.status <= 599,
                "a final status outside 200..599");
        require(read.error.empty(), "an error text on success");
        return;
    }
    require(read.response.failure != ReadFailure::None, "no failure kind on failure");
    require(!read.error.empty(), "no error text on failure");
    require(printableAscii(read.error), "a control or non-ASCII byte in the error text");
    if (read.response.failure == ReadFailure::Closed) {
        require(source.ended() && pending.empty(), "closed, with bytes left");
    }
    if (read.response.failure == ReadFailure::ClosedInside) {
        require(source.ended(), "ended inside, while the stream went on");
    }
}

std::vector<Outcome> readAll(const std::string& stream, const std::vector<size_t>& slices) {
    SlicedSource source(stream, slices);
    std::string pending;
    std::vector<Outcome> outcomes;
    // Each answer read takes at least a status line off the stream, so this ends.
    for (bool ok = true; ok;) {
        Outcome read;
        read.ok = readResponse(&source, &pending, &read.response, &read.error);
        checkOne(read, source, pending);
        outcomes.push_back(read);
        ok = read.ok;
        require(outcomes.size() <= stream.size() / 12 + 1, "more answers than the stream holds");
    }
    return outcomes;
}

// "not an HTTP/1.x answer" shows what had come when it was judged, which the slicing decides.
std::string comparable(const Outcome& read) {
    const std::string notHttp = "not an HTTP/1.x answer";
    return read.error.compare(0, notHttp.size(), notHttp) == 0 ? notHttp : read.error;
}

bool same(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.response.failure == b.response.failure &&
           a.response.status == b.response.status && a.response.reason == b.response.reason &&
           a.response.headers == b.response.headers &&
           a.response.bodyStart == b.response.bodyStart && a.response.closes == b.response.closes &&
           comparable(a) == comparable(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t count = data[0] % 8 + 1;
    std::vector<size_t> slices;
    for (size_t i = 1; i <= count && i < size; ++i) {
        slices.push_back(static_cast<size_t>(data[i]) + 1);
    }
    if (slices.empty()) {
        slices.push_back(1);
    }
    size_t start = 1 + count < size ? 1 + count : size;
    std::string stream(reinterpret_cast<const char*>(data) + start, size - start);

    std::vector<Outcome> sliced = readAll(stream, slices);
    std::vector<Outcome> whole = readAll(stream, {stream.size() + 1});
    require(sliced.size() == whole.size(), "the slicing changed the number of answers");
    for (size_t i = 0; i < sliced.size(); ++i) {
        require(same(sliced[i], whole[i]), "the slicing changed an answer");
    }
    return 0;
}
