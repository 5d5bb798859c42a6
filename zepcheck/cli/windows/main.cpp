// zepcheck.exe: runs one whole NTLM handshake with a URL through zepauth.dll, the way a script
// does, and says which step went wrong. See usageText for the command line.
#include <stdio.h>
#include <windows.h>

#include <string>

#include "zepcheck/check/check.h"
#include "zepcheck/check/outcomes.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/cli/password_prompt.h"
#include "zepcheck/cli/password_warning.h"
#include "zepcheck/net/windows/socket_connection.h"
#include "zepcheck/tls/ca_file.h"
#include "zepcheck/tls/windows/certificate_check.h"
#include "zepcheck/tls/windows/tls_connection.h"

namespace {

// zepauth.dll in the folder of this program, wherever it was started from.
std::string moduleBesideProgram() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string program(path, length < sizeof path ? length : 0);
    size_t slash = program.find_last_of("\\/");
    return (slash == std::string::npos ? "" : program.substr(0, slash + 1)) + "zepauth.dll";
}

// A mistake on the command line or in what it names, said before any prompt or connection.
int usageError(const std::string& error) {
    Verdict verdict = verdictFor(Outcome::UsageError, {{"error", error}});
    fprintf(stderr, "zepcheck: %s\n", verdict.summary.c_str());
    return verdict.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        return usageError(error);
    }
    if (options.help) {
        fputs(helpText().c_str(), stdout);
        return 0;
    }
    // A CA file that cannot be used is the user's mistake: said before any prompt or connection.
    TlsPolicy policy;
    policy.insecure = options.insecure;
    if (!options.caFile.empty() && !loadCertificates(options.caFile, &policy.extraRoots, &error)) {
        return usageError(error);
    }
    if (!platformReadsCertificates(policy.extraRoots, &error)) {
        return usageError("--cacert " + options.caFile + ": " + error);
    }
    static Password password;
    if (options.identity == Identity::Explicit) {
        if (!readPassword("Password for " + accountText(options) + ": ", &password, &error)) {
            Verdict verdict = verdictFor(Outcome::PasswordNotRead, {{"error", error}});
            fprintf(stderr, "zepcheck: %s\n", verdict.summary.c_str());
            return verdict.exitStatus;
        }
        std::string warning = passwordWarning(password.text, password.length);
        if (!warning.empty()) {
            fprintf(stderr, "zepcheck: warning: %s\n", warning.c_str());
        }
    }
    std::string module = options.module.empty() ? moduleBesideProgram() : options.module;
    Deadline deadline(systemClock(), options.timeoutSeconds);
    SocketConnection connection(deadline);
    TlsConnection tls(connection, policy, deadline);
    return runCheck(options, module, connection, tls, deadline, &password);
}
