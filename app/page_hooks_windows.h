#pragma once
// What the window asks of the page runtime. Until the page runtime is embedded, each of
// these does nothing (and the page is never ready).
#include <optional>
#include <string>
#include <string_view>

struct app;

// Brings the page runtime's visibility, bounds and (when focus is set) keyboard focus in
// step with the main window.
void syncPageRuntime(app& a, bool focus);

// True once the page runtime exists and is ready to receive page events.
bool pageRuntimeReady(app& a);

// Sends a page event; payloadJSON is the event's payload as JSON text, absent for none. The
// text reaches the page as written (a patient context keeps its members' order and numbers),
// and is never decoded here. Events are dropped while the page runtime is not ready.
void sendPageEvent(app& a, std::string_view type, std::optional<std::string> payloadJSON = std::nullopt);
