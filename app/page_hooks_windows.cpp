/*
 * Passes the window's requests on to the browser and host call functions, holding no state of its
 * own.
 */
#include "page_hooks_windows.h"

#include "app_windows.h"
#include "browser_visibility_windows.h"
#include "embed_windows.h"
#include "hostcalls.h"
#include "hostcalls_windows.h"

void syncPageRuntime(app& a, bool focus) { syncBrowserVisibility(a, focus); }

bool pageRuntimeReady(app& a) { return pageReady(a); }

void sendPageEvent(app& a, std::string_view type, std::optional<std::string> payloadJSON) {
    if (!pageReady(a)) return;
    // A payload goes in as text; if no expression can be built, the event is dropped without
    // notice.
    auto expr = payloadJSON ? eventExpressionForText(type, *payloadJSON) : eventExpression(type, std::nullopt);
    if (expr) evaluate(a, *expr);
}
