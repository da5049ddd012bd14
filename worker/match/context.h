#pragma once
// The context of every word of a chart text: which sentence and list item it stands in, and
// which triggers reach it: negated, uncertain, resolved, hypothetical, another person. One
// trigger table (context.cpp) holds every phrase with its category, direction and reach;
// matching.h says what the categories mean for a rule. Every step is one sweep over the
// tokens, each token compared with at most the longest trigger.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

enum class contextCategory : std::uint8_t { negated, uncertain, resolved, hypothetical, otherExperiencer };
inline constexpr std::size_t contextCategories = 5;
std::string_view contextCategoryName(contextCategory c);

enum class triggerDirection : std::uint8_t { forward, backward, both };

struct foundTrigger {
    std::size_t begin = 0;  // its tokens; begin == end for one written as "?"
    std::size_t end = 0;
    std::string phrase;     // as the table holds it, or "?", "label value"
    contextCategory category = contextCategory::negated;
    triggerDirection direction = triggerDirection::forward;
    // The tokens it reaches, before and after itself (empty ranges when none).
    std::size_t backBegin = 0, backEnd = 0;
    std::size_t foreBegin = 0, foreEnd = 0;
};

enum class segmentBoundary : std::uint8_t { none, comma, joiner, label, sentence };

struct textContext {
    std::vector<std::size_t> sentence;        // per token: its sentence's number
    std::vector<segmentBoundary> before;      // per token: what separates it from the one before
    std::vector<foundTrigger> triggers;
    // Per token and category: the trigger (index into triggers) whose reach covers it from
    // before it and from after it, or -1.
    std::vector<std::array<std::int32_t, contextCategories>> fromBefore, fromAfter;
    std::vector<char> familyPlace;  // a family-history heading, block or code holds it
    bool resolvedPlace = false;     // its heading files it as over ("Resolved problems")
    std::vector<char> procedure;    // the token names a removal ("extraction")
};

// `heading` is the caption the text was listed under (a family-history heading makes the
// whole text another person's).
textContext contextOf(std::string_view text, const std::vector<textToken>& tokens, std::string_view heading,
                      const std::vector<icdMention>& codes);

// True when the category reaches a mention of tokens [first, end): a trigger of it covers
// one of the tokens and (except for another person) lies outside the mention.
bool reaches(const textContext& c, contextCategory category, std::size_t first, std::size_t end);
// True when the mention is another person's: reached by such a trigger, or in a family place.
bool aboutOtherPerson(const textContext& c, std::size_t first, std::size_t end);
