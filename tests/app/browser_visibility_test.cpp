/*
 * Checks which controller calls browserVisibility::sync makes for a given window state, in which
 * order, and which failure it reports. A recording controller stands in for the browser view and
 * can be told to fail one operation. Each table row gives the window state, the exact calls
 * expected and the expected error text.
 */
#include "browser_visibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the calls; the named operation fails.
class recordingController final : public browserController {
public:
    std::vector<std::string> calls;
    std::string failing;

    status Focus() override { return record("Focus"); }
    status Hide() override { return record("Hide"); }
    status NotifyParentWindowPositionChanged() override { return record("Notify"); }
    status Resize(std::int32_t w, std::int32_t h) override {
        return record("Resize " + std::to_string(w) + "x" + std::to_string(h));
    }
    status Show() override { return record("Show"); }

private:
    status record(const std::string& call) {
        calls.push_back(call);
        // The call is recorded before it fails, so failed calls show up in the list. Matching by
        // prefix lets "Resize" hit "Resize 400x800". Every text starts with an empty one, hence
        // the second condition.
        if (call.starts_with(failing) && !failing.empty()) return fail(failing + " failed");
        return {};
    }
};

TEST(browserVisibilityTest, theViewFollowsTheWindow) {
    struct syncCase {
        const char* name;
        bool ready, visible, minimized;
        std::int32_t w, h;
        bool focus;
        const char* failing;
        std::vector<std::string> calls;
        const char* error;  // empty: success
    };
    // Failures differ in effect: a failed Notify is reported but Show still follows, a failed Show
    // also prevents Focus, and a failed Focus is ignored. A window with zero width is hidden, not
    // resized.
    const syncCase cases[] = {
        {"not ready yet", false, true, false, 400, 800, true, "", {}, ""},
        {"visible window", true, true, false, 400, 800, false, "", {"Resize 400x800", "Notify", "Show"}, ""},
        {"activation focuses the page", true, true, false, 400, 800, true, "", {"Resize 400x800", "Notify", "Show", "Focus"}, ""},
        {"hidden window", true, false, false, 400, 800, true, "", {"Hide"}, ""},
        {"minimized window", true, true, true, 400, 800, true, "", {"Hide"}, ""},
        {"empty client area", true, true, false, 0, 800, false, "", {"Hide"}, ""},
        {"hide fails", true, false, false, 400, 800, false, "Hide", {"Hide"}, "Hide failed"},
        {"show fails, no focus", true, true, false, 400, 800, true, "Show", {"Resize 400x800", "Notify", "Show"}, "Show failed"},
        {"notify fails, still shown", true, true, false, 400, 800, true, "Notify", {"Resize 400x800", "Notify", "Show"}, "Notify failed"},
        {"a failing focus is not an error", true, true, false, 400, 800, true, "Focus", {"Resize 400x800", "Notify", "Show", "Focus"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordingController controller;
        controller.failing = c.failing;
        browserVisibility v{c.ready};
        auto r = v.sync(&controller, c.visible, c.minimized, c.w, c.h, c.focus);
        EXPECT_EQ(controller.calls, c.calls);
        // True when the expected error text is not empty.
        if (*c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
    // Having no controller counts as success, even for a ready and visible view.
    EXPECT_TRUE(browserVisibility{true}.sync(nullptr, true, false, 1, 1, true));
}

}  // namespace
