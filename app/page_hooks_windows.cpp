#include "page_hooks_windows.h"

#include <nlohmann/json.hpp>

#include "app_windows.h"
#include "browser_visibility_windows.h"
#include "hostcalls_windows.h"

void syncPageRuntime(app& a, bool focus) { syncBrowserVisibility(a, focus); }

bool pageRuntimeReady(app& a) { return pageReady(a); }

void sendPageEvent(app& a, std::string_view type, std::optional<std::string> payloadJSON) {
    if (!payloadJSON) return dispatchReader(a, type, std::nullopt);
    auto payload = nlohmann::json::parse(*payloadJSON, nullptr, false);
    if (payload.is_discarded()) return;
    dispatchReader(a, type, payload);
}
