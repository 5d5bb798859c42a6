// zephost MODULE [SCRIPT] (or --help, -h, /?: the usage): runs a script through the module, one
// command per line, and prints what the host receives: every delivery as name=value, every result
// as
//   @COMMAND result="text" ints=A,B returned=stored|other
// Lines starting with # are comments. Host directives:
//   !table      prints the command table, one row per line, as the host walks it
//   !abort ROW  calls the abort routine of row ROW (counted from 1)
//   !name       prints the module's display name
// Output is flushed after every line, so a driver can talk to it over pipes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "host/script_line.h"

namespace {

void printTable(const PluginHost& host) {
    std::vector<TableRow> rows = host.walkTable();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TableRow& row = rows[i];
        printf("row %zu: name=\"%s\" kind=\"%s\" zero=%u handler=%s abort=%s\n", i + 1,
               row.name.c_str(), row.kind.c_str(), row.zero, row.hasHandler ? "yes" : "no",
               row.nameIsEmptyText ? (host.table()[i].abort ? "set" : "null")
                                   : (row.abortIsShared ? "shared" : "other"));
    }
}

void printDeliveries(PluginHost& host) {
    for (const Delivery& delivery : host.deliveries()) {
        printf("%s=%s\n", delivery.name.c_str(), delivery.value.c_str());
        if (!delivery.secondText.empty()) {
            printf("# second text was \"%s\"\n", delivery.secondText.c_str());
        }
    }
    host.clearDeliveries();
}

// The row counted from 1 whose abort routine a directive names; 0 when it names none.
size_t abortRow(const PluginHost& host, const std::string& word) {
    size_t row = static_cast<size_t>(atoi(word.c_str()));
    size_t commands = host.walkTable().size() - 1;
    return row >= 1 && row <= commands ? row : 0;
}

void runDirective(PluginHost& host, const std::vector<std::string>& words) {
    if (words[0] == "!table") {
        printTable(host);
    } else if (words[0] == "!name") {
        printf("name=\"%s\"\n", host.displayName());
    } else if (words[0] == "!abort" && words.size() == 2 && abortRow(host, words[1]) != 0) {
        host.callAbort(abortRow(host, words[1]) - 1);
        fflush(stderr);
        printf("@abort %s\n", words[1].c_str());
    } else {
        printf("@%s unknown directive\n", words[0].c_str());
    }
}

void runCommand(PluginHost& host, const std::vector<std::string>& words) {
    std::vector<std::string> args(words.begin() + 1, words.end());
    CommandOutcome outcome = host.run(words[0], args);
    printDeliveries(host);
    if (!outcome.found) {
        printf("@%s unknown command\n", words[0].c_str());
    } else if (outcome.resultNull) {
        printf("@%s result=null ints=%d,%d\n", words[0].c_str(), outcome.intOut1, outcome.intOut2);
    } else {
        printf("@%s result=\"%s\" ints=%d,%d returned=%s\n", words[0].c_str(),
               outcome.result.c_str(), outcome.intOut1, outcome.intOut2,
               outcome.returnedStored ? "stored" : "other");
    }
}

int runScript(PluginHost& host, std::istream& script) {
    std::string line;
    while (std::getline(script, line)) {
        std::vector<std::string> words = splitScriptLine(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        if (words[0][0] == '!') {
            runDirective(host, words);
        } else {
            runCommand(host, words);
        }
        fflush(stdout);
    }
    return 0;
}

const char kUsage[] =
    "usage: zephost MODULE [SCRIPT]\n"
    "Loads MODULE (a plug-in such as zepauth.dll), calls getXtable as a host does, and runs the\n"
    "script lines of SCRIPT, or of standard input when no SCRIPT is named: a command name, then\n"
    "its arguments; double quotes group an argument that holds blanks, \"\" is an empty\n"
    "argument, and a line that starts with # is a comment. It prints each delivery as\n"
    "name=value and each command's result as @COMMAND result=\"...\" ints=0,0 returned=stored.\n"
    "It talks to no server. Directives: !table (the command table), !name (the module's\n"
    "display name), !abort ROW (the abort routine of row ROW, counted from 1).\n"
    "Exit status: 0 once the script has run, 1 when the module cannot be loaded or the script\n"
    "cannot be read, 2 for a usage error (a wrong count of arguments, an unknown option).\n"
    "Example: zephost zepauth.dll examples\\staged_handshake.zep\n";

bool asksForHelp(const char* argument) {
    return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0 ||
           strcmp(argument, "/?") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && asksForHelp(argv[1])) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: zephost MODULE [SCRIPT] (zephost --help says more)\n");
        return 2;
    }
    // zephost has no options but the help: "--bogus" is a mistake, not a module's name (one
    // that begins with a dash can be given as .\-name).
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            fprintf(stderr,
                    "usage: zephost MODULE [SCRIPT] (zephost --help says more): unknown option "
                    "%s\n",
                    argv[i]);
            return 2;
        }
    }
    PluginHost host(argv[1]);
    if (!host.ok()) {
        fprintf(stderr, "zephost: cannot load %s: %s\n", argv[1], host.error().c_str());
        return 1;
    }
    if (argc == 3) {
        std::ifstream script(argv[2]);
        if (!script) {
            fprintf(stderr, "zephost: cannot read %s\n", argv[2]);
            return 1;
        }
        return runScript(host, script);
    }
    return runScript(host, std::cin);
}
