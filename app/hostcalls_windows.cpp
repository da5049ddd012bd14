/*
 * Runs the page's calls on the Win32 side and sends the results back as script expressions. A
 * message's text is parsed, its method name is looked up in one table, and the handler found there
 * reads its parameters by position and settles the call by its id. The HTTP handler settles later,
 * from a closure queued to the main thread; the handlers written here otherwise answer before they
 * return. Page events leave through the same evaluate call but carry no id, so nothing waits for
 * them.
 */
#include "hostcalls_windows.h"

#include <functional>
#include <map>

#include "app_windows.h"
#include "build_settings.h"
#include "config.h"
#include "embed_windows.h"
#include "hostcalls.h"
#include "minibar_windows.h"
#include "reader_calls_windows.h"
#include "settings_windows.h"
#include "tray_windows.h"
#include "utf.h"
#include "window_windows.h"

using nlohmann::json;

namespace {

using hostCall = std::function<void(app&, const rpcMessage&)>;

void answer(app& a, const rpcMessage& m, const result<json>& value) { resolve(a, m.ID, value); }

// Parameter, store and link results have other value types than the json result an answer takes,
// so only their error is carried over.
result<json> failed(const error& e) { return std::unexpected(e); }

void hostInfo(app& a, const rpcMessage& m) {
    // There is one on-top state for both window modes, so alwaysOnTop and compactOnTop report the
    // same value.
    json info = {
        {"version", buildVersion},
        {"platform", "windows"},
        {"config", configForPage(a.cfg, buildEnvironment)},
        {"reader", readerInfo(a)},
        {"window", {{"alwaysOnTop", a.onTop()}, {"mode", a.modeName()}, {"compactOnTop", a.onTop()}}},
    };
    answer(a, m, info);
}

// The request runs on a thread of its own; its answer reaches the page from the main thread.
void httpRequest(app& a, const rpcMessage& m) {
    auto req = param<HTTPRequest>(m, 0);
    if (!req) return answer(a, m, failed(req.error()));
    app* ap = &a;
    // The id is copied because the message belongs to onMessage and is gone by the time the
    // response arrives.
    std::int64_t id = m.ID;
    // The worker holds the queue, not the application: an answer after the end is dropped.
    a.http->start(std::move(*req), [queue = a.mainThread(), ap, id](result<HTTPResponse> response) {
        // The completion may run on a worker, on the timer thread or, for a refused request, right
        // here; in each case it only queues the answer, so the application is touched from the
        // main thread alone.
        queue->onUI([ap, id, response = std::move(response)] {
            if (!response) return resolve(*ap, id, failed(response.error()));
            // A body that is not UTF-8 text still reaches the page, its bad bytes replaced.
            resolve(*ap, id, json{{"status", response->Status}, {"body", validUTF8(response->Body)}});
        });
    });
}

void secureGet(app& a, const rpcMessage& m) {
    auto key = param<std::string>(m, 0);
    if (!key) return answer(a, m, failed(key.error()));
    auto value = a.store.Get(*key);
    if (!value) return answer(a, m, failed(value.error()));
    answer(a, m, *value);
}

void secureSet(app& a, const rpcMessage& m) {
    auto key = param<std::string>(m, 0);
    if (!key) return answer(a, m, failed(key.error()));
    // Both parameters are decoded before the store is touched, so a call without a value changes
    // nothing. A JSON null arrives as empty text.
    auto value = param<std::string>(m, 1);
    if (!value) return answer(a, m, failed(value.error()));
    if (auto stored = a.store.Set(*key, *value); !stored) return answer(a, m, failed(stored.error()));
    answer(a, m, nullptr);
}

// Deleting what was never allowed to be stored still leaves nothing stored.
void secureDelete(app& a, const rpcMessage& m) {
    auto key = param<std::string>(m, 0);
    if (!key) return answer(a, m, failed(key.error()));
    (void)a.store.Delete(*key);
    answer(a, m, nullptr);
}

// Serves two method names, plSetAlwaysOnTop and plSetCompactOnTop, and answers with the value that
// was asked for.
void setAlwaysOnTop(app& a, const rpcMessage& m) {
    auto on = param<bool>(m, 0);
    if (!on) return answer(a, m, failed(on.error()));
    setOnTop(a, *on);
    answer(a, m, *on);
}

void resetWindowPosition(app& a, const rpcMessage& m) {
    if (IsIconic(a.hwnd)) ShowWindow(a.hwnd, SW_RESTORE);
    // Restoring a minimized window can bring it back maximized, so this test has to follow the
    // first restore and may need a second one.
    if (IsZoomed(a.hwnd)) ShowWindow(a.hwnd, SW_RESTORE);
    if (a.compact) {
        // The saved bounds are cleared before compactRect is called, so the new rectangle cannot
        // come from them.
        a.settings.CompactBounds.reset();
        setWindowPos(a.hwnd, nullptr, compactRect(a), SWP_NOZORDER);
    } else {
        Rect docked = dockedBounds(a);
        setWindowPos(a.hwnd, nullptr, docked, SWP_NOZORDER);
        a.lastNormal = docked;
    }
    // Saving comes last, after either branch has changed the state.
    persist(a);
    answer(a, m, nullptr);
}

void minimize(app& a, const rpcMessage& m) {
    ShowWindow(a.hwnd, SW_MINIMIZE);
    answer(a, m, nullptr);
}

void openExternal(app& a, const rpcMessage& m) {
    auto url = param<std::string>(m, 0);
    if (!url) return answer(a, m, failed(url.error()));
    // What gets opened is the text externalLink returns, not the page's own string; a refused link
    // is answered with "blocked".
    auto link = externalLink(*url, makerWebDomain, runtimeLinkHost);
    if (!link) return answer(a, m, failed(error{"blocked"}));
    if (auto opened = shellOpen(*link); !opened) return answer(a, m, failed(opened.error()));
    answer(a, m, nullptr);
}

void pageLog(app& a, const rpcMessage& m) {
    // Missing or undecodable parameters become empty text instead of an error, and an empty level
    // is logged as "info". The message is passed as an argument, so percent signs in it are not
    // read as a format.
    std::string level = param<std::string>(m, 0).value_or("");
    std::string message = param<std::string>(m, 1).value_or("");
    Printf(a.log, pageLogLevel(level), "ui: %s", message);
    answer(a, m, nullptr);
}

void setMode(app& a, const rpcMessage& m) {
    auto compact = compactFromMode(m);
    if (!compact) return answer(a, m, failed(compact.error()));
    if (*compact) {
        enterCompact(a);
    } else {
        enterFull(a);
        SetForegroundWindow(a.hwnd);
    }
    // The mode is read back from the application after the switch rather than echoed from the
    // parameter.
    answer(a, m, a.modeName());
}

void fitCompactBar(app& a, const rpcMessage& m) {
    auto fit = compactFitFrom(m);
    if (!fit) return answer(a, m, failed(fit.error()));
    fitCompact(a, fit->scale, fit->height);
    answer(a, m, nullptr);
}

// The page waits for these three only to know the call arrived.
void beginDrag(app& a, const rpcMessage& m) {
    answer(a, m, nullptr);
    // Outside compact mode no drag starts, yet the call has already been answered as a success.
    if (a.compact) startDrag(a);
}

void finishDrag(app& a, const rpcMessage& m) {
    answer(a, m, nullptr);
    endDrag(a);
}

void toTray(app& a, const rpcMessage& m) {
    answer(a, m, nullptr);
    hideToTray(a);
}

void activateWindow(app& a, const rpcMessage& m) {
    if (!m.Params.empty()) return answer(a, m, failed(error{"invalid_activation"}));
    showWindow(a);
    // Windows may refuse to hand over the foreground, so the answer tells whether the window
    // really has it now.
    answer(a, m, GetForegroundWindow() == a.hwnd);
}

// Built once, on the first message. Its keys must match hostCallNames: a name listed there but
// absent here is answered with "unknown method". The entries sharing readerRPC differ only in the
// method name inside the message they pass on.
const std::map<std::string, hostCall, std::less<>>& methodTable() {
    static const std::map<std::string, hostCall, std::less<>> table = {
        {"plHostInfo", hostInfo},
        {"plHttp", httpRequest},
        {"plSecureGet", secureGet},
        {"plSecureSet", secureSet},
        {"plSecureDelete", secureDelete},
        {"plSetAlwaysOnTop", setAlwaysOnTop},
        {"plSetCompactOnTop", setAlwaysOnTop},
        {"plResetWindowPosition", resetWindowPosition},
        {"plMinimize", minimize},
        {"plOpenExternal", openExternal},
        {"plLog", pageLog},
        {"plSetMode", setMode},
        {"plFitCompact", fitCompactBar},
        {"plStartDrag", beginDrag},
        {"plEndDrag", finishDrag},
        {"plHideToTray", toTray},
        {"plActivateWindow", activateWindow},
        {"plReaderConfigure", readerRPC},
        {"plReaderRevoke", readerRPC},
        {"plReaderPause", readerRPC},
        {"plReaderDismiss", readerRPC},
        {"plReaderReview", readerRPC},
        {"plReaderNewChart", readerRPC},
        {"plReaderSaveTrace", readerRPC},
        {"plSetStartOnLogin", readerRPC},
        {"plToggleReaderDebug", readerRPC},
    };
    return table;
}

}  // namespace

void onMessage(app& a, const std::string& text) {
    a.guard("onMessage", [&] {
        auto call = parseCall(text);
        // Without a usable id there is no promise to settle, so the text is dropped silently; an
        // unknown method does have an id and gets an error.
        if (!call) return;
        auto method = methodTable().find(call->Method);
        if (method == methodTable().end()) return answer(a, *call, failed(error{"unknown method"}));
        method->second(a, *call);
    });
}

void resolve(app& a, std::int64_t id, const result<json>& value) { evaluate(a, resolveExpression(id, value)); }

bool pageReady(app& a) { return a.chromium && a.visibility.ready; }

void dispatchEvent(app& a, std::string_view type, const std::optional<json>& payload) {
    if (auto expr = eventExpression(type, payload)) evaluate(a, *expr);
}

void dispatchReader(app& a, std::string_view type, const std::optional<json>& payload) {
    // An event that comes before the page is ready is dropped, not kept for later.
    if (pageReady(a)) dispatchEvent(a, type, payload);
}
