#pragma once
// The built-in rules (configurations of schema 1): our own definitions of the 26 rule ids
// the page and host know (readerRuleIDs), in the clause language of definitions.h, kept
// as one table in builtin_rules.cpp.
#include <string_view>
#include <vector>

#include "definitions.h"

// The table as written: a JSON list of definitions.
std::string_view builtinRulesJSON();
// The table parsed once, in rule order. A test holds the table to the parser, so a table
// that fails it never ships; should it fail all the same, there are no definitions.
const std::vector<definition>& builtinDefinitions();
