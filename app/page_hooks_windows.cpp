#include "page_hooks_windows.h"

#include "app_windows.h"

void syncPageRuntime(app&, bool) {}

bool pageRuntimeReady(app&) { return false; }

void sendPageEvent(app&, std::string_view, std::optional<std::string>) {}
