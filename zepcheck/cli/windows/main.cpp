// zepcheck.exe: runs one whole NTLM handshake with a URL through zepauth.dll, the way a script
// does, and says which step went wrong. See usageText for the command line.
#include <stdio.h>
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "zepcheck/check/check.h"
#include "zepcheck/check/outcomes.h"
#include "zepcheck/cli/command_line.h"
#include "zepcheck/cli/identity_text.h"
#include "zepcheck/cli/password_prompt.h"
#include "zepcheck/cli/password_warning.h"
#include "zepcheck/cli/windows/ansi_code_page.h"
#include "zepcheck/net/windows/socket_connection.h"
#include "zepcheck/text/unicode.h"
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

// The arguments as typed, in UTF-8, from the wide command line: main's own argv has been through
// the ANSI code page already, where a character outside it became a lookalike or "?" unseen.
bool argumentsAsTyped(std::vector<std::string>* arguments, std::string* error) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        *error = "the command line cannot be read";
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const char16_t* text = reinterpret_cast<const char16_t*>(wide[i]);
        std::string argument;
        ok = utf16ToUtf8(text, std::char_traits<char16_t>::length(text), &argument);
        if (!ok) {
            *error = "argument " + std::to_string(i) + " holds half of a UTF-16 surrogate pair";
        }
        arguments->push_back(argument);
    }
    LocalFree(wide);
    return ok;
}

// How a run ends before the check begins (outcome, with error in its words): on standard
// error, with the table's exit status.
int endBeforeTheCheck(Outcome outcome, const std::string& error) {
    Verdict verdict = verdictFor(outcome, {{"error", error}});
    fprintf(stderr, "zepcheck: %s\n", verdict.summary.c_str());
    return verdict.exitStatus;
}

// A mistake on the command line or in what it names, said before any prompt or connection.
int usageError(const std::string& error) { return endBeforeTheCheck(Outcome::UsageError, error); }

}  // namespace

int main() {
    Options options;
    std::string error;
    std::vector<std::string> arguments;
    if (!argumentsAsTyped(&arguments, &error)) {
        return usageError(error);
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    if (!parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
        return usageError(error);
    }
    if (options.help) {
        fputs(helpText().c_str(), stdout);
        return 0;
    }
    // The account and the paths as the module and the A entry points take them, or the reason
    // they cannot be: before any prompt or connection.
    AnsiCodePage codePage;
    if (!optionsInCodePage(&options, codePage, &error)) {
        return usageError(error);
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
        if (!readPassword("Password for " + accountText(options) + ": ", options.passwordEncoding,
                          codePage, &password, &error)) {
            return endBeforeTheCheck(Outcome::PasswordNotRead, error);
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
