// Fuzzes the reader of the server's first TLS flight as a hostile server drives it: the input is
// the server's bytes. They are read whole, a byte at a time (the first 4 KiB) and in chunkings
// drawn from a generator seeded by the input's own hash, so that a finding replays exactly; each
// reading must give the same verdict, for how the bytes were split must never change what they
// mean. With libstdc++'s assertions, a read past a string's end aborts as well.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "zepcheck/tls/server_flight.h"

namespace {

// What a caller acts on, and nothing of where the reading stands between pieces.
struct Verdict {
    std::string objection;
    bool plainText = false;
    bool ended = false;
    bool notTls = false;
    bool encrypted = false;
    bool certificateRequested = false;
    int alert = -1;
    uint64_t received = 0;
    std::string start;

    bool operator==(const Verdict& other) const {
        return objection == other.objection && plainText == other.plainText &&
               ended == other.ended && notTls == other.notTls && encrypted == other.encrypted &&
               certificateRequested == other.certificateRequested && alert == other.alert &&
               received == other.received && start == other.start;
    }
};

// splitmix64: small, and the same on every machine.
uint64_t nextRandom(uint64_t* state) {
    uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// FNV-1a over the input: the seed of its chunkings.
uint64_t hashOf(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

Verdict verdictOf(const ServerFlight& flight, const std::string& bytes) {
    // Only headers and an alert's first byte are ever kept between pieces.
    require(flight.recordHeader.size() < 5, "a whole record header kept between pieces");
    require(flight.messageHeader.size() < 4, "a whole message header kept between pieces");
    require(flight.alertBytes.size() <= 1, "more than one byte of an alert kept");
    Verdict verdict;
    verdict.objection = flightObjection(flight, "h", &verdict.plainText);
    require(isPrintableLine(verdict.objection), "a control byte in the objection");
    verdict.ended = flightEnded(flight);
    require(!verdict.ended || !verdict.objection.empty(), "a flight ended without an objection");
    if (verdict.ended && !verdict.plainText) {
        require(verdict.objection == flightReason(flight, "h"), "two reasons for one ending");
    }
    require(verdict.plainText == (!bytes.empty() && !isRecordType(recordTypeOf(bytes))),
            "plain text judged on something else than the first byte");
    verdict.notTls = flight.notTls;
    verdict.encrypted = flight.encrypted;
    verdict.certificateRequested = flight.certificateRequested;
    verdict.alert = flight.alert;
    require(verdict.alert >= -1 && verdict.alert <= 255, "an alert that is no byte");
    verdict.received = flight.received;
    require(verdict.received == bytes.size(), "bytes lost from the count");
    verdict.start = flight.start;
    return verdict;
}

// Pieces of 1 to most bytes, drawn in turn; an empty piece now and then, as a read that gave
// nothing new.
Verdict readChunked(const std::string& bytes, uint64_t* state, size_t most) {
    ServerFlight flight;
    for (size_t at = 0; at < bytes.size();) {
        uint64_t draw = nextRandom(state);
        if (draw % 16 == 0) {
            readServerFlight(&flight, "");
            continue;
        }
        size_t size = 1 + static_cast<size_t>((draw >> 8) % most);
        readServerFlight(&flight, bytes.substr(at, size));
        at += size;
    }
    return verdictOf(flight, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ServerFlight whole;
    readServerFlight(&whole, bytes);
    const Verdict expected = verdictOf(whole, bytes);

    if (size <= 4096) {
        ServerFlight oneByOne;
        for (char c : bytes) {
            readServerFlight(&oneByOne, std::string(1, c));
        }
        require(verdictOf(oneByOne, bytes) == expected, "a byte at a time changed the verdict");
    }
    uint64_t state = hashOf(bytes);
    const size_t mostBytes[] = {2, 3, 7, 16, 64, 700};
    for (size_t most : mostBytes) {
        require(readChunked(bytes, &state, most) == expected, "a chunking changed the verdict");
    }
    return 0;
}
