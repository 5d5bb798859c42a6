/*
 * Cuts a line into words in one left-to-right scan, copying runs of characters and quoted
 * stretches into the current word.
 */
#include "host/script_line.h"

std::vector<std::string> splitScriptLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n') {
            ++i;
            continue;
        }
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '\n') {
            // Quotes may sit inside a word: x"b c"d gives xb cd, and "" still pushes an empty
            // word.
            if (line[i] == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string::npos) {
                    // An unclosed quote runs to the line's end.
                    close = line.size();
                }
                word.append(line, i + 1, close - i - 1);
                i = close + 1;
            } else {
                word += line[i++];
            }
        }
        words.push_back(word);
    }
    return words;
}
