#pragma once
// JSON texts of an exact size whose shape once made strict reading slow: a document that
// starts with `head` (ending with a member name and its colon), whose last member is
// `shape`'s filler, closed by one brace. White space at the filler's end (inside the
// string for the string shapes) makes up the size.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

enum class hostileShape {
    emptyObjects,    // [{},{},...]
    smallObjects,    // [{"a":0,"b":0},...]
    members,         // {"k0":0,"k1":0,...}
    repeatedMember,  // {"k0":0,...,"k0":0}: refused
    nesting,         // [[[...]]]
    longString,      // "xx...x"
    escapes,         // "\u00e9\u00e9..."
};

struct hostileCase {
    const char* name;
    hostileShape shape;
};

inline constexpr hostileCase hostileCases[] = {
    {"many empty objects", hostileShape::emptyObjects},
    {"many small objects", hostileShape::smallObjects},
    {"many members", hostileShape::members},
    {"many members, the first repeated last", hostileShape::repeatedMember},
    {"deep nesting", hostileShape::nesting},
    {"a long string", hostileShape::longString},
    {"a long string of escapes", hostileShape::escapes},
};

inline bool hostileShapeIsValid(hostileShape shape) { return shape != hostileShape::repeatedMember; }

inline std::string hostileJSON(std::string_view head, hostileShape shape, std::size_t size) {
    std::string text(head);
    const std::size_t room = size - text.size() - 1;  // the closing brace
    auto repeat = [&](std::string_view open, std::string_view separator, std::string_view close,
                      const std::function<std::string(std::size_t)>& item) {
        text += open;
        const std::size_t end = text.size() - open.size() + room - close.size();
        for (std::size_t i = 0;; ++i) {
            std::string next = (i ? std::string(separator) : std::string()) + item(i);
            if (text.size() + next.size() > end) break;
            text += next;
        }
        text.append(end - text.size(), ' ');
        text += close;
    };
    switch (shape) {
    case hostileShape::emptyObjects: repeat("[", ",", "]", [](std::size_t) { return "{}"; }); break;
    case hostileShape::smallObjects: repeat("[", ",", "]", [](std::size_t) { return R"({"a":0,"b":0})"; }); break;
    case hostileShape::members:
        repeat("{", ",", "}", [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; });
        break;
    case hostileShape::repeatedMember:
        repeat("{", ",", ",\"k0\":0}", [](std::size_t i) { return "\"k" + std::to_string(i) + "\":0"; });
        break;
    case hostileShape::nesting: {
        const std::size_t depth = room / 2;
        text.append(depth, '[');
        text.append(depth, ']');
        text.append(room - 2 * depth, ' ');
        break;
    }
    case hostileShape::longString:
        text += '"';
        text.append(room - 2, 'x');
        text += '"';
        break;
    case hostileShape::escapes: repeat("\"", "", "\"", [](std::size_t) { return "\\u00e9"; }); break;
    }
    text += '}';
    return text;
}

// Generous: a sanitizer build on a busy machine reads any of these in well under ten
// seconds, while reading that is not linear in the text's size took minutes on them.
inline constexpr std::chrono::seconds hostileReadBound{60};

template <class F>
std::chrono::milliseconds timeOf(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}
