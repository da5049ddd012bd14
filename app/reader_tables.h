#pragma once
// The reader's fixed vocabularies, the same lists the page keeps in
// ui/js/core/reader-rules-data.js (a page test compares the two).
#include <array>
#include <string_view>

// The built-in rules: the only rule identifiers a configuration of schema 1 may enable.
extern const std::array<std::string_view, 26> readerRuleIDs;
// The product family keys a matching definition may name.
extern const std::array<std::string_view, 20> readerProductFamilies;
// The chart source kinds a matching definition may restrict itself to.
extern const std::array<std::string_view, 6> readerMatchingSources;

template <std::size_t N>
bool readerTableHas(const std::array<std::string_view, N>& table, std::string_view value) {
    for (std::string_view entry : table)
        if (entry == value) return true;
    return false;
}
