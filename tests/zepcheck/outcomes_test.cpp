// The table of outcomes: only the server's success to the type 3 gives exit 0, every row's
// words are whole once its facts are given, and what --help, the README and the reference say
// of the exit statuses is what the table says.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "zepcheck/check/outcomes.h"

namespace {

// Every fact a row may name: what every check gives (endWith) and what the steps give.
const char* const kFactNames[] = {
    // every check
    "who", "tlsScheme", "plainScheme", "seconds", "server", "proxy",
    // the steps
    "answer", "connection", "status", "error", "action", "what", "unasked", "question", "path",
    "missing", "header", "schemes", "offers", "place", "protocol", "form", "command", "tlsPort",
    "problem", "via", "domain", "user", "sent", "named", "mechanism", "token", "scheme"};

// Each fact's value is its own name in angle brackets, so filled words hold a "{" only where a row
// names something that kFactNames lacks. Braces in these values would defeat the search for
// leftovers, and a fact that a new row names must be added to the list.
Facts everyFact() {
    Facts facts;
    for (const char* name : kFactNames) {
        facts.push_back({name, std::string("<") + name + ">"});
    }
    return facts;
}

// A file that cannot be opened gives an empty string and no error, so it is for the caller to
// notice that nothing was read.
std::string readSource(const std::string& relative) {
    std::ifstream file(std::string(ZEPAUTH_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rows "| N | meaning |" of the first table under heading in markdown.
std::vector<std::string> exitTableRows(const std::string& markdown, const std::string& heading) {
    std::vector<std::string> rows;
    // The newline on both sides makes the heading match a whole line: "## Exit status" is not
    // found inside "### Exit status". The 2 added below counts these two newlines, so reading
    // starts on the line after the heading.
    size_t at = markdown.find("\n" + heading + "\n");
    if (at == std::string::npos) {
        return rows;
    }
    std::istringstream lines(markdown.substr(at + heading.size() + 2));
    std::string line;
    bool inTable = false;
    while (std::getline(lines, line)) {
        bool row = line.rfind("|", 0) == 0;
        // The first line without a leading "|" ends the table, so rows of a later table are not
        // mixed in. Lines between the heading and the table are passed over.
        if (inTable && !row) {
            break;
        }
        inTable = inTable || row;
        // The third character tells a status row from the rest: it is the digit in "| 0 | ...",
        // but a letter in the title row and a dash in the rule under it. The length is checked
        // first so that line[2] exists.
        if (row && line.size() > 4 && line[2] >= '0' && line[2] <= '9') {
            rows.push_back(line);
        }
    }
    return rows;
}

// The reference's list of every outcome, as the table makes it.
std::string outcomeList() {
    size_t count = 0;
    const OutcomeRow* rows = outcomeTable(&count);
    std::string list;
    for (size_t i = 0; i < count; ++i) {
        const OutcomeRow& row = rows[i];
        list += "- exit " + std::to_string(row.exitStatus) + ": \"" + row.verdict + "\"";
        if (*row.cause != '\0') {
            list += std::string("; likely cause: ") + row.cause;
        }
        if (*row.fix != '\0') {
            list += std::string("; fix: ") + row.fix;
        }
        list += "\n";
    }
    return list;
}

}  // namespace

TEST(OutcomesTest, OnlyTheServersSuccessToTheAnswerGivesExitZero) {
    size_t count = 0;
    const OutcomeRow* rows = outcomeTable(&count);
    ASSERT_GT(count, 1u);
    std::set<int> statuses;
    for (size_t i = 0; i < count; ++i) {
        const OutcomeRow& row = rows[i];
        SCOPED_TRACE(row.verdict);
        // Addresses are compared, so rowOf must give back this very row. A row put out of order
        // would make an outcome speak with another's words and exit status.
        EXPECT_EQ(&rowOf(row.outcome), &row) << "the table is in the order of Outcome";
        // Comparing the two conditions checks both directions: Accepted exits with kExitAccepted,
        // and no other outcome does.
        EXPECT_EQ(row.exitStatus == kExitAccepted, row.outcome == Outcome::Accepted);
        Verdict verdict = verdictFor(row.outcome, everyFact());
        EXPECT_EQ(verdict.exitStatus, row.exitStatus);
        EXPECT_EQ(verdict.outcome, row.outcome);
        statuses.insert(row.exitStatus);
    }
    // Each of the four statuses is used by at least one row, and there is no fifth.
    EXPECT_EQ(statuses, (std::set<int>{0, 1, 2, 3}));
}

TEST(OutcomesTest, EveryFailureNamesItsCauseAndEveryRowItsWords) {
    size_t count = 0;
    const OutcomeRow* rows = outcomeTable(&count);
    for (size_t i = 0; i < count; ++i) {
        const OutcomeRow& row = rows[i];
        SCOPED_TRACE(row.verdict);
        Verdict verdict = verdictFor(row.outcome, everyFact());
        EXPECT_FALSE(verdict.summary.empty());
        bool usage = row.outcome == Outcome::UsageError || row.outcome == Outcome::PasswordNotRead;
        // This too holds both ways: a failure without a cause fails the test, and so does a cause
        // on Accepted or on one of the two usage outcomes.
        EXPECT_EQ(verdict.cause.empty(), row.exitStatus == kExitAccepted || usage)
            << "a likely cause on every failure that is not the user's own words";
        for (const std::string& text : {verdict.summary, verdict.cause}) {
            EXPECT_EQ(text.find('{'), std::string::npos) << "a fact no step gives: " << text;
        }
    }
}

TEST(OutcomesTest, FactsFillTheWordsAndAMissingOneStaysVisible) {
    EXPECT_EQ(filled("refused: {answer} after the answer", {{"answer", "401"}}),
              "refused: 401 after the answer");
    EXPECT_EQ(filled("{who} sent {unasked}", {{"who", "the proxy"}}), "the proxy sent {unasked}");
    // Neither brace has a "}" after it, so both stay plain text even though a fact named answer is
    // given.
    EXPECT_EQ(filled("a { lone brace and {answer", {{"answer", "x"}}),
              "a { lone brace and {answer");
    // The words are filled in one pass. Were a value read again, text that came from outside could
    // pull in other facts, and this value would replace itself without end.
    EXPECT_EQ(filled("{a}{a}", {{"a", "{a}"}}), "{a}{a}") << "a fact's value is not read again";
    Verdict refused = verdictFor(Outcome::ProxyRefused, {{"answer", "407"}, {"connection", "1"}});
    EXPECT_EQ(refused.summary,
              "refused: 407 after the answer; the handshake stayed on connection 1");
    // A match at position 0 means that the cause begins with these words; what follows them is
    // left open.
    EXPECT_EQ(refused.cause.rfind("the proxy refused the account or password: check the "
                                  "proxy's account",
                                  0),
              0u)
        << refused.cause;
}

TEST(OutcomesTest, TheReadmeAndTheReferenceSayWhatTheTableSaysOfEachExitStatus) {
    for (const char* document : {"README.md", "reference/zepcheck.md"}) {
        std::string markdown = readSource(document);
        ASSERT_FALSE(markdown.empty()) << document;
        std::string heading =
            std::string(document) == "README.md" ? "### Exit status" : "## Exit status";
        std::vector<std::string> rows = exitTableRows(markdown, heading);
        // The loop below reads rows 0 to 3 by index, so a wrong count must stop the test here. A
        // document's rows must also stand in the order of their statuses, as row 2 is compared
        // with the meaning of status 2.
        ASSERT_EQ(rows.size(), 4u)
            << document << ": a table of the four exit statuses under " << heading;
        for (int status = 0; status < 4; ++status) {
            EXPECT_EQ(rows[static_cast<size_t>(status)],
                      "| " + std::to_string(status) + " | " + exitMeaning(status) + " |")
                << document;
        }
    }
}

TEST(OutcomesTest, TheReferenceListsEveryOutcomeAsTheTableHasIt) {
    std::string reference = readSource("reference/zepcheck.md");
    // The marker includes its line end, so the compared text starts with the first "- exit" line.
    // The last entry's own line end is part of the list, so the end marker must follow on the very
    // next line.
    const std::string begin = "<!-- every outcome: made from zepcheck/check/outcomes.cpp -->\n";
    const std::string end = "<!-- end of every outcome -->";
    size_t from = reference.find(begin);
    size_t to = reference.find(end);
    ASSERT_NE(from, std::string::npos) << "reference/zepcheck.md has no list of every outcome";
    ASSERT_NE(to, std::string::npos);
    from += begin.size();
    EXPECT_EQ(reference.substr(from, to - from), outcomeList())
        << "reference/zepcheck.md's list differs from the table: put this between its markers\n"
        << outcomeList();
}

namespace {

// A row's words as a pattern: each fact may be any text.
std::regex patternOf(const std::string& words) {
    std::string pattern;
    for (size_t at = 0; at < words.size(); ++at) {
        size_t end = words[at] == '{' ? words.find('}', at) : std::string::npos;
        if (end != std::string::npos) {
            pattern += ".*";
            // Moves to the "}", and the loop's own step then goes past it.
            at = end;
        } else if (std::string("\\^$.|?*+()[]{}").find(words[at]) != std::string::npos) {
            pattern += std::string("\\") + words[at];
        } else {
            pattern += words[at];
        }
    }
    return std::regex(pattern);
}

// Whether verdict and cause, as a run prints them, are one row's words.
bool someRowSays(const std::string& verdict, const std::string& cause) {
    size_t count = 0;
    const OutcomeRow* rows = outcomeTable(&count);
    for (size_t i = 0; i < count; ++i) {
        // These two are said before the check begins, on standard error, never as a verdict.
        if (rows[i].outcome == Outcome::UsageError || rows[i].outcome == Outcome::PasswordNotRead) {
            continue;
        }
        // With no facts given, the placeholders stay in the words, and patternOf needs them there
        // to know where any text may stand. Verdict and cause must fit the same row, each over its
        // whole length, so a verdict paired with another row's cause is refused.
        Verdict words = verdictFor(rows[i].outcome, {});
        if (std::regex_match(verdict, patternOf(words.summary)) &&
            std::regex_match(cause, patternOf(words.cause))) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(OutcomesTest, TheDocumentsSampleRunsEndAsTheTableWordsThem) {
    size_t samples = 0;
    for (const char* document :
         {"README.md", "reference/zepcheck.md", "reference/tls.md", "reference/mail.md"}) {
        std::istringstream lines(readSource(document));
        std::string line;
        std::string verdict;
        while (std::getline(lines, line)) {
            bool isCause = line.rfind("likely cause: ", 0) == 0;
            // A verdict is judged when the line after it is read, since only that line tells
            // whether a cause follows. This comes before the new verdict is stored, or a verdict
            // line would be taken for its own next line. The 14 and the 9 are the lengths of
            // "likely cause: " and "verdict: ".
            if (!verdict.empty()) {
                std::string cause = isCause ? line.substr(14) : "";
                EXPECT_TRUE(someRowSays(verdict, cause))
                    << document << ": no row of the table says \"verdict: " << verdict
                    << "\" with the cause \"" << cause << "\"";
                ++samples;
                verdict.clear();
            }
            if (line.rfind("verdict: ", 0) == 0) {
                verdict = line.substr(9);
            }
        }
    }
    // Without a lower bound the test would pass with nothing compared, for instance if the
    // documents came to write their verdict lines another way.
    EXPECT_GT(samples, 3u) << "the documents show sample runs";
}
