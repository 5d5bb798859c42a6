// One line of a zephost script: a command name, then its arguments, separated by blanks;
// double quotes group an argument that holds blanks ("" is an empty argument).
#pragma once

#include <string>
#include <vector>

std::vector<std::string> splitScriptLine(const std::string& line);
