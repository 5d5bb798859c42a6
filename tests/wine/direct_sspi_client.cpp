// Baseline client: the same NTLM handshake zepauth makes, but straight
// against SSPI with nothing of the plug-in in between, so its timings and
// tokens are what the plug-in's are compared with.
//
//   direct_sspi_client N USER PASSWORD DOMAIN CHALLENGE_BASE64 [EVERY]
//
// USER "-" acquires the logged-on user's credentials (no identity at all);
// PASSWORD and DOMAIN are then ignored. Each of the N handshakes acquires a
// credential handle, produces a type 1, answers CHALLENGE_BASE64 (a type 2)
// with a type 3 and frees everything. Prints the wall time, then the
// statuses and tokens of the last handshake; stops at the first failing
// step with exit code 1. With EVERY, it prints "checkpoint K" after each
// EVERY handshakes and waits for a line on standard input before going on,
// so that a soak can read its memory at known counts.

#define SECURITY_WIN32
// windows.h must come first: security.h and sspi.h build on its types.
// clang-format off
#include <windows.h>
#include <security.h>
#include <sspi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Large enough for any NTLM token; zepauth uses the same size.
const unsigned long kTokenBufferSize = 16384;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const unsigned char* data, size_t len) {
    std::string out;
    out.reserve((len + 2) / 3 * 4);
    for (size_t i = 0; i < len; i += 3) {
        unsigned v = static_cast<unsigned>(data[i]) << 16;
        if (i + 1 < len)
            v |= static_cast<unsigned>(data[i + 1]) << 8;
        if (i + 2 < len)
            v |= data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < len ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Strict decoder: padded input only, no whitespace.
bool Base64Decode(const char* in, std::vector<unsigned char>* out) {
    size_t len = std::strlen(in);
    if (len == 0 || len % 4 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < len; i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = in[i + j];
            const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
            unsigned d;
            if (c == '=' && i + 4 == len && j >= 2) {
                ++pad;
                d = 0;
            } else if (p && pad == 0) {
                d = static_cast<unsigned>(p - kAlphabet);
            } else {
                return false;
            }
            v = (v << 6) | d;
        }
        out->push_back(static_cast<unsigned char>(v >> 16));
        if (pad < 2)
            out->push_back(static_cast<unsigned char>(v >> 8));
        if (pad < 1)
            out->push_back(static_cast<unsigned char>(v));
    }
    return true;
}

unsigned long Hex(SECURITY_STATUS s) { return static_cast<unsigned long>(s); }

struct Result {
    SECURITY_STATUS acquire = 0;
    SECURITY_STATUS isc1 = 0;
    SECURITY_STATUS isc2 = 0;
    std::vector<unsigned char> type1;
    std::vector<unsigned char> type3;
    unsigned long isc2_cb = 0;  // output cbBuffer as SSPI left it
};

// One full handshake. Returns false at the first step that fails; *r then
// tells which one (the steps not reached keep status 0).
bool Handshake(SEC_WINNT_AUTH_IDENTITY_A* identity, std::vector<unsigned char>& challenge,
               Result* r) {
    *r = Result();
    CredHandle cred;
    TimeStamp expiry;
    char package[] = "NTLM";
    r->acquire = AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                           identity, nullptr, nullptr, &cred, &expiry);
    if (r->acquire != SEC_E_OK)
        return false;

    char target[] = "InetSvcs";
    std::vector<unsigned char> out(kTokenBufferSize);
    SecBuffer out_buf = {kTokenBufferSize, SECBUFFER_TOKEN, out.data()};
    SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out_buf};
    CtxtHandle ctx;
    ULONG attrs = 0;
    r->isc1 = InitializeSecurityContextA(&cred, nullptr, target, 0, 0, SECURITY_NATIVE_DREP,
                                         nullptr, 0, &ctx, &out_desc, &attrs, &expiry);
    bool ok = r->isc1 == SEC_I_CONTINUE_NEEDED;
    if (ok) {
        r->type1.assign(out.data(), out.data() + out_buf.cbBuffer);

        SecBuffer in_buf = {static_cast<unsigned long>(challenge.size()), SECBUFFER_TOKEN,
                            challenge.data()};
        SecBufferDesc in_desc = {SECBUFFER_VERSION, 1, &in_buf};
        out_buf.cbBuffer = kTokenBufferSize;
        out_buf.BufferType = SECBUFFER_TOKEN;
        r->isc2 = InitializeSecurityContextA(&cred, &ctx, target, 0, 0, SECURITY_NATIVE_DREP,
                                             &in_desc, 0, &ctx, &out_desc, &attrs, &expiry);
        r->isc2_cb = out_buf.cbBuffer;
        ok = r->isc2 == SEC_E_OK;
        if (ok)
            r->type3.assign(out.data(), out.data() + out_buf.cbBuffer);
    }
    // The context exists once the first call did not fail outright.
    if (r->isc1 == SEC_I_CONTINUE_NEEDED || r->isc1 == SEC_E_OK)
        DeleteSecurityContext(&ctx);
    FreeCredentialsHandle(&cred);
    return ok;
}

void PrintResult(const Result& r) {
    std::printf("acquire 0x%08lX\n", Hex(r.acquire));
    std::printf("isc1 0x%08lX len %u\n", Hex(r.isc1), static_cast<unsigned>(r.type1.size()));
    std::printf("type1 %s\n", Base64Encode(r.type1.data(), r.type1.size()).c_str());
    std::printf("isc2 0x%08lX cbBuffer %lu\n", Hex(r.isc2), r.isc2_cb);
    std::printf("type3 %s\n", Base64Encode(r.type3.data(), r.type3.size()).c_str());
}

void Checkpoint(long done) {
    std::printf("checkpoint %ld\n", done);
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr)
        std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: direct_sspi_client N USER PASSWORD DOMAIN "
                     "CHALLENGE_BASE64 [EVERY]\n"
                     "       USER \"-\" uses the logged-on user's credentials\n");
        return 2;
    }
    char* end = nullptr;
    long n = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || n < 1 || n > 1000000) {
        std::fprintf(stderr, "direct_sspi_client: bad N: %s\n", argv[1]);
        return 2;
    }
    long every = argc == 7 ? std::strtol(argv[6], nullptr, 10) : 0;
    std::vector<unsigned char> challenge;
    if (!Base64Decode(argv[5], &challenge)) {
        std::fprintf(stderr, "direct_sspi_client: challenge is not Base64\n");
        return 2;
    }

    SEC_WINNT_AUTH_IDENTITY_A id;
    SEC_WINNT_AUTH_IDENTITY_A* identity = nullptr;
    if (std::strcmp(argv[2], "-") != 0) {
        id.User = reinterpret_cast<unsigned char*>(argv[2]);
        id.UserLength = static_cast<unsigned long>(std::strlen(argv[2]));
        id.Password = reinterpret_cast<unsigned char*>(argv[3]);
        id.PasswordLength = static_cast<unsigned long>(std::strlen(argv[3]));
        id.Domain = reinterpret_cast<unsigned char*>(argv[4]);
        id.DomainLength = static_cast<unsigned long>(std::strlen(argv[4]));
        id.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
        identity = &id;
    }

    LARGE_INTEGER freq, t0, t1, t_first;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    t_first = t0;
    Result r;
    long done = 0;
    bool ok = true;
    for (long i = 0; i < n; ++i) {
        ok = Handshake(identity, challenge, &r);
        if (i == 0)
            QueryPerformanceCounter(&t_first);
        if (!ok)
            break;
        ++done;
        if (every > 0 && (done == 1 || done % every == 0 || done == n))
            Checkpoint(done);
    }
    QueryPerformanceCounter(&t1);

    double total_ms = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) /
                      static_cast<double>(freq.QuadPart);
    double first_ms = 1000.0 * static_cast<double>(t_first.QuadPart - t0.QuadPart) /
                      static_cast<double>(freq.QuadPart);
    std::printf("handshakes %ld of %ld\n", done, n);
    std::printf("elapsed_ms %.3f\n", total_ms);
    std::printf("first_ms %.3f\n", first_ms);
    if (done > 0)
        std::printf("per_handshake_ms %.3f\n", total_ms / done);
    PrintResult(r);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
