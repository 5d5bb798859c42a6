// The Base64 codec beside OpenSSL's block functions and memcpy, on the same inputs in the same
// run. Every size is counted in input bytes: raw bytes for encoding, text for decoding, so a
// figure in GB/s is how fast the input is consumed.
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "encoding/base64.h"
#include "encoding/byte_buffer.h"

namespace {

const size_t sizes[] = {48, 1024, 16384};

// The same bytes on every run, so that the figures compare between runs.
std::vector<unsigned char> rawBytes(size_t count) {
    std::vector<unsigned char> bytes(count);
    uint32_t state = 0x2545F491u;
    for (unsigned char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

// count characters of padless Base64 text and a NUL; count is a multiple of 4.
std::vector<unsigned char> textOf(size_t count) {
    const std::vector<unsigned char> bytes = rawBytes(count / 4 * 3);
    std::vector<unsigned char> text(count + 1);
    EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size()));
    return text;
}

[[noreturn]] void disagree(const char* what, size_t size) {
    fprintf(stderr, "codec_bench: %s of %zu bytes differs from OpenSSL's\n", what, size);
    exit(1);
}

// Measuring a codec that gets the wrong answer would be pointless: both sides must agree on
// every input before any figure is taken.
void checkAgreement() {
    for (size_t size : sizes) {
        const std::vector<unsigned char> bytes = rawBytes(size);
        std::vector<unsigned char> theirs(size / 3 * 4 + 8);
        const int written = EVP_EncodeBlock(theirs.data(), bytes.data(), static_cast<int>(size));
        ByteBuffer ours;
        bufferInit(&ours);
        if (base64Encode(bytes.data(), static_cast<uint32_t>(size), &ours) != 1 ||
            memcmp(bufferData(&ours), theirs.data(), static_cast<size_t>(written) + 1) != 0) {
            disagree("encoding", size);
        }

        const std::vector<unsigned char> text = textOf(size);
        const int decoded = EVP_DecodeBlock(theirs.data(), text.data(), static_cast<int>(size));
        uint32_t length = 0;
        if (base64Decode(reinterpret_cast<const char*>(text.data()), &ours, &length) != 1 ||
            static_cast<int>(length) != decoded ||
            memcmp(bufferData(&ours), theirs.data(), length) != 0) {
            disagree("decoding", size);
        }
        bufferFree(&ours);
    }
}

void reportBytes(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void encodeZepauth(benchmark::State& state, size_t size) {
    const std::vector<unsigned char> bytes = rawBytes(size);
    ByteBuffer out;
    bufferInit(&out);
    for (auto _ : state) {
        benchmark::DoNotOptimize(base64Encode(bytes.data(), static_cast<uint32_t>(size), &out));
        benchmark::ClobberMemory();
    }
    bufferFree(&out);
    reportBytes(state, size);
}

void encodeOpenssl(benchmark::State& state, size_t size) {
    const std::vector<unsigned char> bytes = rawBytes(size);
    std::vector<unsigned char> out(size / 3 * 4 + 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), bytes.data(), static_cast<int>(size)));
        benchmark::ClobberMemory();
    }
    reportBytes(state, size);
}

void decodeZepauth(benchmark::State& state, size_t size) {
    const std::vector<unsigned char> text = textOf(size);
    ByteBuffer out;
    bufferInit(&out);
    uint32_t length = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            base64Decode(reinterpret_cast<const char*>(text.data()), &out, &length));
        benchmark::ClobberMemory();
    }
    bufferFree(&out);
    reportBytes(state, size);
}

void decodeOpenssl(benchmark::State& state, size_t size) {
    const std::vector<unsigned char> text = textOf(size);
    std::vector<unsigned char> out(size / 4 * 3 + 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), static_cast<int>(size)));
        benchmark::ClobberMemory();
    }
    reportBytes(state, size);
}

void copyMemcpy(benchmark::State& state, size_t size) {
    const std::vector<unsigned char> from = rawBytes(size);
    std::vector<unsigned char> to(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcpy(to.data(), from.data(), size));
        benchmark::ClobberMemory();
    }
    reportBytes(state, size);
}

double fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

// Names are operation/implementation/size; scripts/bench builds its table from them. On a
// shared machine other work only ever adds time, so with repetitions the fastest run is the
// figure that says most about the code; "min" is reported beside the mean and median.
void registerAll() {
    typedef void (*Body)(benchmark::State&, size_t);
    const struct {
        const char* name;
        Body body;
    } rows[] = {
        {"encode/zepauth", encodeZepauth}, {"encode/openssl", encodeOpenssl},
        {"decode/zepauth", decodeZepauth}, {"decode/openssl", decodeOpenssl},
        {"memcpy/memcpy", copyMemcpy},
    };
    for (size_t size : sizes) {
        for (const auto& row : rows) {
            const std::string name = std::string(row.name) + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(name.c_str(), row.body, size)
                ->ComputeStatistics("min", fastest);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    checkAgreement();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
