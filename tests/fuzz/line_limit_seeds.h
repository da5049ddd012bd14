#pragma once
// Seeds at the reader's line and configuration limits, in the shapes that once made strict
// reading take minutes: many empty objects, and many members whose first comes again last.
// A megabyte each is too much to keep in the repository, so they are generated: the seed
// runs of the native tests read them with the committed seeds, and tools/fuzz.sh writes
// them out for libFuzzer with line_limit_seeds.
#include <string>
#include <string_view>
#include <vector>

#include "hostile_json.h"
#include "reader.h"
#include "reader_scan.h"

struct fuzzSeed {
    std::string name;
    std::string bytes;
};

inline std::vector<fuzzSeed> lineLimitSeeds(std::string_view corpus) {
    const std::string event = R"({"schemaVersion":1,"type":"cue","x":)";
    const std::size_t line = readerMaxEventLine - 1;  // the line feed takes the last byte
    if (corpus == "reader_event")
        return {{"limit-empty-objects.json", hostileJSON(event, hostileShape::emptyObjects, line)},
                {"limit-members-repeated.json", hostileJSON(event, hostileShape::repeatedMember, line)}};
    if (corpus == "reader_framing") {
        // The first byte makes the pieces 64 bytes long.
        const std::string step = "?";
        return {{"limit-empty-objects.bin", step + hostileJSON(event, hostileShape::emptyObjects, line) + "\n"},
                {"limit-members-repeated.bin", step + hostileJSON(event, hostileShape::repeatedMember, line) + "\n"}};
    }
    if (corpus == "reader_config") {
        // corpus/reader_config/built-in.json with one more member. The empty objects fill
        // the largest text a configure command carries, so it is taken; the repeated
        // member fills the text limit itself.
        const std::string config =
            R"({"schemaVersion":1,"ruleVersion":"extension-available-0.9.4","status":"ready","practiceId":77,)"
            R"("epoch":5,"fetchedAt":"2030-04-01T10:00:00.000Z","effectiveRules":[{"id":"blepharitis",)"
            R"("eligibleProductIds":[11,12]}],"matchingRules":null,"x":)";
        const std::size_t envelope =
            std::string(R"({"config":,"epoch":5,"schemaVersion":1,"sourceKeySeed":"","type":"configure"})").size() + 64;
        return {{"limit-empty-objects.json", hostileJSON(config, hostileShape::emptyObjects, readerMaxCommand - envelope)},
                {"limit-members-repeated.json", hostileJSON(config, hostileShape::repeatedMember, readerMaxConfigText)}};
    }
    return {};
}
