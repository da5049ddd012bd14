#include "change_events_windows.h"

namespace {

chartChangeEvents* current = nullptr;  // the hooks' calls carry no pointer of ours

constexpr DWORD hookFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;

}  // namespace

chartChangeEvents::chartChangeEvents() {
    current = this;
    foreground_ = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, onEvent, 0, 0, hookFlags);
}

chartChangeEvents::~chartChangeEvents() {
    unhookProgram();
    if (foreground_) UnhookWinEvent(foreground_);
    current = nullptr;
}

void chartChangeEvents::unhookProgram() {
    if (shownHidden_) UnhookWinEvent(shownHidden_);
    if (changed_) UnhookWinEvent(changed_);
    shownHidden_ = changed_ = nullptr;
    followed_ = 0;
}

void chartChangeEvents::follow(DWORD processId) {
    if (processId == followed_) return;
    unhookProgram();
    if (!processId) return;
    followed_ = processId;
    shownHidden_ = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_HIDE, nullptr, onEvent, processId, 0, hookFlags);
    changed_ = SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, onEvent, processId, 0,
                               hookFlags);
}

void CALLBACK chartChangeEvents::onEvent(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG, DWORD, DWORD) {
    if (!current || object == OBJID_CARET || object == OBJID_CURSOR) return;
    counts& seen = current->seen_;
    switch (event) {
    case EVENT_SYSTEM_FOREGROUND: ++seen.foreground; break;
    case EVENT_OBJECT_NAMECHANGE: ++seen.name; break;
    case EVENT_OBJECT_VALUECHANGE: ++seen.value; break;
    case EVENT_OBJECT_SHOW: ++seen.shown; break;
    case EVENT_OBJECT_HIDE: ++seen.hidden; break;
    case EVENT_OBJECT_LOCATIONCHANGE: ++seen.location; break;
    default: return;  // a description's or a selection's change in the range hooked
    }
    current->pending_ = true;
}
