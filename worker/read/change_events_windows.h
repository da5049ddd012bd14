#pragma once
// What the system tells of changes that may change what the chart shows: another window in
// front, and in the chart's program a name or value changed, a window shown, hidden or
// moved (out-of-context event hooks). The worker's loop reads again at once on a change
// instead of waiting for its periodic re-read. The hooks' calls arrive as messages on the
// thread that made the object, while that thread takes its messages; the caret's and the
// cursor's events are no change of the chart.
#include <windows.h>

#include <cstdint>

class chartChangeEvents {
public:
    // Hooks the foreground changes; one object at a time.
    chartChangeEvents();
    ~chartChangeEvents();
    chartChangeEvents(const chartChangeEvents&) = delete;
    chartChangeEvents& operator=(const chartChangeEvents&) = delete;

    // Follows the events of the program `processId` (0: none); its previous one is left.
    void follow(DWORD processId);
    // Whether a change arrived since the last clear().
    bool pending() const { return pending_; }
    void clear() { pending_ = false; }
    // Whether any event of another program arrived (the system delivers them here).
    bool heard() const {
        return seen_.foreground + seen_.name + seen_.value + seen_.shown + seen_.hidden + seen_.location > 0;
    }

    // The events seen, by kind (for the benchmark and the trace).
    struct counts {
        std::int64_t foreground = 0, name = 0, value = 0, shown = 0, hidden = 0, location = 0;
    };
    const counts& seen() const { return seen_; }

private:
    static void CALLBACK onEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child, DWORD thread,
                                 DWORD time);
    void unhookProgram();

    HWINEVENTHOOK foreground_ = nullptr;
    HWINEVENTHOOK shownHidden_ = nullptr;
    HWINEVENTHOOK changed_ = nullptr;  // location, name and value
    DWORD followed_ = 0;
    bool pending_ = false;
    counts seen_;
};
