/*
 * Turns the window settings into JSON text and back, and does the rectangle arithmetic that places
 * windows on a work area. Loading goes from readWholeFile through decodeSettings, which hands each
 * key to decodeField, and then drops bounds that are empty or belong to an older layout. Decoding
 * errors travel up as results and end in loadSettings, which answers them with defaults. The
 * geometry functions keep no state: they compute in 64 bits and saturate through toPixels when
 * going back to a 32-bit Rect.
 */
#include "settings.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "files.h"

namespace {

using json = nlohmann::ordered_json;

// Folds ASCII letters only, so the match does not depend on the locale; other bytes must be
// identical, and different lengths never match.
bool sameKey(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A JSON integer within [lo, hi]; fractions, exponents and other types are refused.
result<std::int64_t> integerIn(const json& v, std::int64_t lo, std::int64_t hi, std::string_view key) {
    std::int64_t n = 0;
    // The library counts unsigned numbers as integers too, so they are excluded here. A
    // non-negative literal is parsed as unsigned and takes the next branch.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        n = v.get<std::int64_t>();
    } else if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Compared before the cast, because 2^63 would become a negative int64 and pass a range
        // that starts at the int64 minimum. hi must not be negative, or its own cast makes it
        // huge.
        if (u > static_cast<std::uint64_t>(hi)) return fail("json: value of " + std::string(key) + " out of range");
        n = static_cast<std::int64_t>(u);
    } else {
        return fail("json: cannot read " + std::string(key) + " as an integer");
    }
    if (n < lo || n > hi) return fail("json: value of " + std::string(key) + " out of range");
    return n;
}

// Null clears the rectangle, while an object changes just the edges it names. out is written after
// the loop, so a bad edge leaves the earlier value untouched.
status decodeRect(const json& v, std::string_view key, std::optional<Rect>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_object()) return fail("json: cannot read " + std::string(key) + " as a rectangle");
    // Starts from the value already decoded. Keys differing only in case are separate entries, so
    // "bounds" with Left 1 followed by "Bounds" with Top 2 gives a rectangle with both.
    Rect r = out.value_or(Rect{});
    struct edge {
        const char* name;
        std::int32_t Rect::* field;
    };
    static constexpr edge edges[] = {{"Left", &Rect::Left}, {"Top", &Rect::Top}, {"Right", &Rect::Right}, {"Bottom", &Rect::Bottom}};
    for (const auto& [name, value] : v.items()) {
        for (const auto& e : edges) {
            // A null edge keeps its present value, and an unknown edge name is skipped.
            if (!sameKey(name, e.name) || value.is_null()) continue;
            auto n = integerIn(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), name);
            if (!n) return std::unexpected(n.error());
            r.*e.field = static_cast<std::int32_t>(*n);
        }
    }
    out = r;
    return {};
}

// Null means absent, which is a third state beside true and false.
status decodeOptionalBool(const json& v, std::string_view key, std::optional<bool>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_boolean()) return fail("json: cannot read " + std::string(key) + " as a bool");
    out = v.get<bool>();
    return {};
}

// A plain bool has no absent state, so null leaves the value it already holds.
status decodeBool(const json& v, std::string_view key, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return fail("json: cannot read " + std::string(key) + " as a bool");
    out = v.get<bool>();
    return {};
}

status decodeField(Settings& s, std::string_view key, const json& v) {
    if (sameKey(key, "bounds")) return decodeRect(v, key, s.Bounds);
    if (sameKey(key, "keepOnTop")) return decodeOptionalBool(v, key, s.KeepOnTop);
    if (sameKey(key, "alwaysOnTop")) return decodeBool(v, key, s.AlwaysOnTop);
    if (sameKey(key, "trayHintShown")) return decodeBool(v, key, s.TrayHintShown);
    if (sameKey(key, "compactBounds")) return decodeRect(v, key, s.CompactBounds);
    if (sameKey(key, "compactOnTop")) return decodeOptionalBool(v, key, s.CompactOnTop);
    if (sameKey(key, "layout")) {
        if (v.is_null()) return {};
        // The full int64 range is accepted here; judging the generation is left to loadSettings.
        auto n = integerIn(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), key);
        if (!n) return std::unexpected(n.error());
        s.Layout = *n;
    }
    return {};  // unknown keys are ignored
}

json rectJSON(const Rect& r) {
    json j = json::object();
    j["Left"] = r.Left;
    j["Top"] = r.Top;
    j["Right"] = r.Right;
    j["Bottom"] = r.Bottom;
    return j;
}

}  // namespace

result<Settings> decodeSettings(std::string_view text) {
    // The last argument turns parse exceptions off; malformed or empty text comes back as a
    // discarded value instead.
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return fail("json: malformed settings");
    // Layout starts at 0, so text without a layout key counts as the oldest generation and
    // loadSettings drops its Bounds.
    Settings s;
    if (doc.is_null()) return s;
    if (!doc.is_object()) return fail("json: settings are not an object");
    for (const auto& [key, value] : doc.items())
        if (auto d = decodeField(s, key, value); !d) return std::unexpected(d.error());
    return s;
}

Settings loadSettings(std::string_view path) {
    Settings s;
    auto text = readWholeFile(path);
    auto decoded = text ? decodeSettings(*text) : result<Settings>(std::unexpected(text.error()));
    if (!decoded) {
        // Without this stamp the defaults would carry layout 0, and bounds saved with them later
        // would be thrown away on the next load.
        s.Layout = currentLayout;
        return s;
    }
    s = *decoded;
    if (s.Bounds && s.Bounds->empty()) s.Bounds.reset();
    // Layout 1, for example, loses Bounds and becomes 2, while CompactBounds and the flags
    // survive. A layout above currentLayout is kept as read.
    if (s.Layout < currentLayout) {
        s.Bounds.reset();
        s.Layout = currentLayout;
    }
    return s;
}

std::string encodeSettings(const Settings& s) {
    json j = json::object();
    if (s.Bounds) j["bounds"] = rectJSON(*s.Bounds);
    // Tests presence, not the value: an explicit false must be written, because an absent key
    // means true.
    if (s.KeepOnTop) j["keepOnTop"] = *s.KeepOnTop;
    if (s.AlwaysOnTop) j["alwaysOnTop"] = true;
    if (s.TrayHintShown) j["trayHintShown"] = true;
    if (s.CompactBounds) j["compactBounds"] = rectJSON(*s.CompactBounds);
    if (s.CompactOnTop) j["compactOnTop"] = *s.CompactOnTop;
    if (s.Layout != 0) j["layout"] = s.Layout;
    return j.dump(2);
}

status saveSettings(std::string_view path, const Settings& s) { return replaceFileAtomically(path, encodeSettings(s)); }

std::int32_t toPixels(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Multiplies before dividing to keep the fraction: 340 at 120 DPI gives 40800 / 96 = 425, whereas
// 120 / 96 first would truncate to 1.
std::int32_t scaleForDpi(std::int64_t pixels, int dpi) {
    if (dpi == 0) dpi = 96;
    return toPixels(pixels * dpi / 96);
}

// The minimum never exceeds a usable work area: 340x480 at 192 DPI scales to 680x960, and a
// 1280x720 work area cuts that to 680x720. A work area without extent is ignored.
pixelSize minimumTrackSize(const Rect& work, int dpi, int width, int height) {
    std::int64_t w = scaleForDpi(width, dpi);
    std::int64_t h = scaleForDpi(height, dpi);
    if (work.width() >= 1 && work.height() >= 1) {
        w = std::min(w, work.width());
        h = std::min(h, work.height());
    }
    return {toPixels(w), toPixels(h)};
}

// A 480x720 panel at 96 DPI on the work area 0,0,1280,720 gets left 1280 - 480 = 800 and top 0. A
// larger panel is cut to the work area.
Rect defaultBounds(const Rect& work, int dpi, int width, int height) {
    std::int64_t w = std::min<std::int64_t>(scaleForDpi(width, dpi), work.width());
    std::int64_t h = std::min<std::int64_t>(scaleForDpi(height, dpi), work.height());
    return {toPixels(work.Right - w), toPixels(work.Bottom - h), work.Right, work.Bottom};
}

namespace {

// One axis of clampInto: returns the new start; the length becomes min(length, area).
std::int64_t clampAxis(std::int64_t start, std::int64_t& length, std::int64_t areaStart, std::int64_t areaEnd) {
    // The length is cut first, so pulling the start back from the far edge below cannot take it
    // before areaStart. With an area of 0 to 1280, start 1000 and length 480 end at 1480, so the
    // start becomes 800.
    length = std::min(length, areaEnd - areaStart);
    start = std::max(start, areaStart);
    if (start + length > areaEnd) start = areaEnd - length;
    return start;
}

}  // namespace

Rect clampInto(const Rect& r, const Rect& work) {
    // clampAxis shortens w and h through its reference parameter, so the right and bottom edges
    // must be computed after both calls.
    std::int64_t w = r.width(), h = r.height();
    std::int64_t left = clampAxis(r.Left, w, work.Left, work.Right);
    std::int64_t top = clampAxis(r.Top, h, work.Top, work.Bottom);
    return {toPixels(left), toPixels(top), toPixels(left + w), toPixels(top + h)};
}

std::optional<Rect> fitBounds(const Rect& r, const Rect& work, int leastVisible) {
    if (r.empty() || work.empty()) return std::nullopt;
    // Visibility is measured after shrinking from the right and bottom, so the part that would be
    // cut off does not count.
    Rect shrunk = r;
    shrunk.Right = toPixels(r.Left + std::min(r.width(), work.width()));
    shrunk.Bottom = toPixels(r.Top + std::min(r.height(), work.height()));
    // One operand is widened before the subtraction to avoid 32-bit overflow. The result is
    // negative when the rectangles do not meet.
    std::int64_t visibleW = std::int64_t(std::min(shrunk.Right, work.Right)) - std::max(shrunk.Left, work.Left);
    std::int64_t visibleH = std::int64_t(std::min(shrunk.Bottom, work.Bottom)) - std::max(shrunk.Top, work.Top);
    // With 120 required on a 1280 wide area, a 480 wide panel at left 1200 shows 80 and is
    // refused; at 1100 it shows 180 and is moved to 800. A rectangle smaller than leastVisible in
    // either direction is refused even when wholly inside.
    if (visibleW < leastVisible || visibleH < leastVisible) return std::nullopt;
    return clampInto(shrunk, work);
}

std::optional<Rect> oversizedPanelBounds(const Rect& r, const Rect& work) {
    if (r.empty() || work.empty()) return std::nullopt;
    // Being too large in one direction is enough. A rectangle that fits but lies partly outside
    // gives nothing here.
    if (r.width() <= work.width() && r.height() <= work.height()) return std::nullopt;
    return clampInto(r, work);
}

std::string rectText(const Rect& r) {
    return "{Left:" + std::to_string(r.Left) + " Top:" + std::to_string(r.Top) + " Right:" + std::to_string(r.Right) +
           " Bottom:" + std::to_string(r.Bottom) + "}";
}

std::string storedRectText(const std::optional<Rect>& r) { return r ? "&" + rectText(*r) : "<nil>"; }
