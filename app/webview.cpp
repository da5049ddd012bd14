/*
 * Drives a page of a running browser over the DevTools protocol and offers it as a page view.
 * Creating a controller makes a view that finds the page, attaches to it, looks up its window and
 * queues set-up calls; a navigation asked for meanwhile waits until these are answered. Replies
 * and events are posted to the main thread before they touch the view's state, which therefore has
 * no lock. Page messages and paused requests go up to the registered handlers, while scripts,
 * responses and window bounds go down as calls.
 */
#include "webview.h"

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base64.h"
#include "format.h"

using nlohmann::json;

namespace {

// Hidden views sit here: the browser's window cannot be minimised without a window manager.
constexpr std::int32_t offScreen = -32000;

// Gives a quoted literal that can be placed directly in script source. The replace handler turns
// invalid UTF-8 into U+FFFD; with the library's default handler dump would throw instead.
std::string jsonText(std::string_view s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

std::string trim(std::string_view s) {
    auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace

// Builds the script that turns the raw binding into chrome.webview.postMessage. It takes the
// function and deletes the global name before comparing origins, so a document of another origin
// loses the name too and gets no webview object. Messages that are not strings are dropped, and an
// existing chrome object is extended rather than replaced.
std::string webMessageScript(std::string_view origin) {
    return fmt(R"js((() => {
  const post = globalThis[%s];
  try { delete globalThis[%s]; } catch (e) {}
  if (typeof post !== 'function' || location.origin !== %s) return;
  const webview = Object.freeze({
    postMessage(message) {
      if (typeof message === 'string') post(message);
    },
  });
  let chrome = globalThis.chrome;
  if (typeof chrome !== 'object' || chrome === null) {
    chrome = {};
    Object.defineProperty(globalThis, 'chrome', { value: chrome });
  }
  Object.defineProperty(chrome, 'webview', { value: webview });
})();
)js",
               jsonText(webMessageBinding), jsonText(webMessageBinding), jsonText(origin));
}

// Builds the script that enforces the guards inside the page by cancelling events in the capture
// phase, before the page's own handlers on inner elements. The wheel listener must be non-passive,
// or preventDefault would have no effect. The order of the key tests matters: zoom and developer
// tools keys are decided before acceleratorKeys is looked at. With acceleratorKeys off, Ctrl+R is
// cancelled but Ctrl+C passes as an editing key, while Ctrl+Shift+C follows the devTools setting.
std::string settingsScript(const viewGuards& g) {
    return fmt(R"js((() => {
  const devTools = %t, contextMenus = %t, zoom = %t, acceleratorKeys = %t;
  const cancel = (e) => e.preventDefault();
  if (!contextMenus) addEventListener('contextmenu', cancel, true);
  if (!zoom) addEventListener('wheel', (e) => { if (e.ctrlKey) cancel(e); }, { capture: true, passive: false });
  const editing = new Set(['a', 'c', 'v', 'x', 'z', 'y']);
  addEventListener('keydown', (e) => {
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const ctrl = e.ctrlKey || e.metaKey;
    if (!zoom && ctrl && ['+', '=', '-', '_', '0'].includes(key)) return cancel(e);
    const devToolsKey = key === 'F12' || (ctrl && e.shiftKey && ['i', 'j', 'c'].includes(key)) || (ctrl && key === 'u');
    if (devToolsKey) return devTools ? undefined : cancel(e);
    if (acceleratorKeys) return;
    if (ctrl && key.length === 1 && !editing.has(key)) return cancel(e);
    if (/^F([1-9]|1[01])$/.test(key)) return cancel(e);
    if (e.altKey && (key === 'ArrowLeft' || key === 'ArrowRight' || key === 'Home')) return cancel(e);
    if (key === 'BrowserBack' || key === 'BrowserForward' || key === 'BrowserRefresh') return cancel(e);
  }, true);
})();
)js",
               g.devTools, g.contextMenus, g.zoom, g.acceleratorKeys);
}

// Splits CRLF-separated header text into the name and value objects that the protocol expects.
// Entries keep their order, and repeated names stay separate. Empty text gives an empty array; a
// line without a colon or with a blank name fails the whole call.
result<json> headerEntries(std::string_view headers) {
    json entries = json::array();
    std::size_t at = 0;
    // The position may equal the size: after "A: b\r\n" it is 6 of 6, the last line is empty and
    // skipped, and the loop ends at the break.
    while (at <= headers.size()) {
        auto end = headers.find("\r\n", at);
        std::string_view line = headers.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (!line.empty()) {
            auto colon = line.find(':');
            if (colon == std::string_view::npos || trim(line.substr(0, colon)).empty())
                return fail(fmt("invalid header line %q", line));
            // Only the first colon separates, so "X: a:b" gives the value "a:b".
            entries.push_back({{"name", trim(line.substr(0, colon))}, {"value", trim(line.substr(colon + 1))}});
        }
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    return entries;
}

namespace {

class devtoolsAutofill final : public runtimeAutofillSettings {
public:
    // The browser was started with both turned off, and they cannot be turned on while it runs.
    status setPasswordAutosaveEnabled(bool on) override { return onlyOff(on); }
    status setGeneralAutofillEnabled(bool on) override { return onlyOff(on); }

private:
    // Turning autofill off succeeds without a call because it already is off; asking for it to be
    // on is an error.
    static status onlyOff(bool on) {
        if (on) return fail("autofill was turned off when the browser started");
        return {};
    }
};

// Collects the wanted settings without calling the browser. The view reads the guards at its next
// navigation and turns them into a page script, so a change does not affect the document already
// shown.
class devtoolsSettings final : public runtimeSettings {
public:
    explicit devtoolsSettings(bool autofillOff) : autofillOff_(autofillOff) {}

    status setDevToolsEnabled(bool on) override { return set(guards_.devTools, on); }
    status setDefaultContextMenusEnabled(bool on) override { return set(guards_.contextMenus, on); }
    // The browser's app window has no status bar to turn off.
    status setStatusBarEnabled(bool) override { return {}; }
    status setZoomControlEnabled(bool on) override { return set(guards_.zoom, on); }
    // The view never exposes host objects.
    status setHostObjectsAllowed(bool) override { return {}; }
    // Failed navigations keep the browser's own error page.
    status setBuiltInErrorPageEnabled(bool) override { return {}; }
    status setBrowserAcceleratorKeysEnabled(bool on) override { return set(guards_.acceleratorKeys, on); }
    // Null tells the caller that autofill cannot be controlled here, because the browser was not
    // started with it off.
    runtimeAutofillSettings* autofill() override { return autofillOff_ ? &autofill_ : nullptr; }

    const viewGuards& guards() const { return guards_; }
    bool changed() const { return changed_; }
    void applied() { changed_ = false; }

private:
    // Setting a field to the value it already has leaves the changed mark alone, so no new script
    // is installed for it.
    status set(bool& field, bool on) {
        if (field != on) changed_ = true;
        field = on;
        return {};
    }

    viewGuards guards_;
    // Starts true so that the first navigation installs the script even when every guard keeps its
    // initial value.
    bool changed_ = true;
    bool autofillOff_;
    devtoolsAutofill autofill_;
};

// Carries one intercepted request to the handler and its response back. The handler runs
// synchronously, so a response must be set before it returns; a later setResponse replaces an
// earlier one, and none at all makes the request fail.
class pausedRequest final : public resourceRequest {
public:
    explicit pausedRequest(std::string url) : url_(std::move(url)) {}
    result<std::string> uri() const override { return url_; }
    void setResponse(resourceResponse response) override { response_ = std::move(response); }
    const std::optional<resourceResponse>& response() const { return response_; }

private:
    std::string url_;
    std::optional<resourceResponse> response_;
};

// One execution context of the page's target, as the browser announced it.
struct pageContext {
    std::string origin;
    std::string frameID;
    bool isDefault = false;
};

// The view must be owned by a shared_ptr, since its callbacks take weak references from it. It
// holds the environment strongly, while replies and event handlers hold the view weakly and do
// nothing once it is gone.
class devtoolsPageView final : public pageView, public std::enable_shared_from_this<devtoolsPageView> {
public:
    devtoolsPageView(std::shared_ptr<runtimeEnvironment> env, std::shared_ptr<runtimeParent> parent, std::string origin,
                     bool autofillOff)
        : env_(std::move(env)), parent_(std::move(parent)), origin_(std::move(origin)), settings_(autofillOff) {}

    // Attaches to the browser's page, prepares it and reports on the main thread.
    void attach(runtimeEnvironment::controllerCompletion done);

    status Focus() override;
    status Hide() override;
    status NotifyParentWindowPositionChanged() override;
    status Resize(std::int32_t width, std::int32_t height) override;
    status Show() override;

    // The pointer refers to a member of the view and is valid only as long as the view lives.
    result<runtimeSettings*> settings() override {
        if (env_->client().closed()) return fail("the browser has ended");
        return &settings_;
    }
    void setPermissionAnswer(permissionAnswer answer) override;
    status addScriptToExecuteOnDocumentCreated(std::string script) override;
    status addResourceFilter(std::string urlPattern) override;
    status navigate(std::string url) override;
    status executeScript(std::string script) override;

    void onWebMessage(std::function<void(const std::string&)> handler) override { webMessage_ = std::move(handler); }
    void onResourceRequested(std::function<void(resourceRequest&)> handler) override { resource_ = std::move(handler); }
    void onNavigationCompleted(std::function<void(bool)> handler) override { navigated_ = std::move(handler); }

private:
    using eventFn = std::function<void(const std::string&, const std::string&, const json&)>;

    devtoolsClient& client() { return env_->client(); }
    // Reports a failed call. Holds the environment weakly: the environment owns the client
    // that keeps this reply, and must still end with the program.
    devtoolsReply diagnoseFailure() const {
        return [env = std::weak_ptr<runtimeEnvironment>(env_)](result<json> reply) {
            if (auto e = env.lock(); e && !reply) e->diagnostic(reply.error().text);
        };
    }
    status ready();
    // A set-up call that must be answered before the page is navigated.
    void setupCall(std::string_view method, json params, std::string_view session,
                   std::function<void(const json&)> then = {});
    void setupDone();
    void watchSession(const std::string& session);
    void onEvent(const std::string& session, const std::string& method, const json& params);
    void onContextCreated(const json& params);
    void onBindingCalled(const json& params);
    void onRequestPaused(const std::string& session, const json& params);
    void onChildAttached(const std::string& parentSession, const json& params);
    void answer(const std::string& session, const std::string& requestID, const std::optional<resourceResponse>& response);
    void applySettings();
    void sendNavigate(const std::string& url);
    status placeWindow(bool raise);
    std::optional<std::int64_t> pageContextID() const;
    json fetchPatterns() const;

    std::shared_ptr<runtimeEnvironment> env_;
    std::shared_ptr<runtimeParent> parent_;
    std::string origin_;
    devtoolsSettings settings_;

    // Both ids stay empty until attach has received them; ready() uses the session id as the sign
    // that the view can take calls.
    std::string targetID_;
    std::string session_;
    std::int64_t windowID_ = 0;
    // Sessions attached below the page, kept so that a resource filter added later reaches them as
    // well.
    std::set<std::string> children_;
    // Live contexts of the page's own session by id. They decide which messages are accepted and
    // where scripts run.
    std::map<std::int64_t, pageContext> contexts_;
    std::vector<std::string> patterns_;
    std::optional<std::string> settingsScriptID_;

    // Set-up calls not yet answered. It goes up when a call is sent and down on the main thread
    // once its reply has been handled, whether it succeeded or not.
    int setupPending_ = 0;
    // Holds one URL only: a second navigation during set-up replaces the first.
    std::optional<std::string> deferredURL_;

    bool hidden_ = true;
    std::int32_t width_ = 0, height_ = 0;
    // The bounds last sent, so that repeated position or size notices with the same result cause
    // no further call.
    std::optional<json> lastBounds_;

    std::function<void(const std::string&)> webMessage_;
    std::function<void(resourceRequest&)> resource_;
    std::function<void(bool)> navigated_;
};

// Hands a reply of the reader thread to the main thread, if the view still exists.
template <class F>
devtoolsReply onMain(const std::weak_ptr<devtoolsPageView>& weak, const std::shared_ptr<runtimeParent>& parent, F then) {
    // Locking gives a strong reference, so the view cannot be destroyed while the continuation
    // runs, even if that drops the last outside reference.
    return [weak, parent, then = std::move(then)](result<json> reply) mutable {
        parent->post([weak, then = std::move(then), reply = std::move(reply)]() mutable {
            if (auto view = weak.lock()) then(*view, std::move(reply));
        });
    };
}

// Runs a chain of calls, each sent from the previous reply: list targets, attach, find the window.
// A failure at any step ends the chain and passes the error to done.
void devtoolsPageView::attach(runtimeEnvironment::controllerCompletion done) {
    auto self = shared_from_this();
    // Holding the view here keeps it alive through the chain. The replies refer to it weakly and
    // createController drops its own reference on return, so without this they would find no view
    // and done would not run.
    auto fail_ = [self, done](const error& e) { done(std::unexpected(e)); };
    client().call("Target.getTargets", json::object(), {},
                  onMain(weak_from_this(), parent_, [done, fail_](devtoolsPageView& view, result<json> reply) {
                      if (!reply) return fail_(reply.error());
                      std::string target;
                      // Takes the first target of type "page"; workers and other targets are
                      // passed over.
                      for (const auto& info : reply->value("targetInfos", json::array()))
                          if (info.value("type", "") == "page") {
                              target = info.value("targetId", "");
                              break;
                          }
                      if (target.empty()) return fail_(error{"the browser shows no page"});
                      view.targetID_ = target;
                      // With flatten, messages of the new session travel over the same connection,
                      // marked with its session id, which is what lets events be watched per
                      // session.
                      view.client().call(
                          "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                          onMain(view.weak_from_this(), view.parent_, [done, fail_](devtoolsPageView& v, result<json> attached) {
                              if (!attached) return fail_(attached.error());
                              v.session_ = attached->value("sessionId", "");
                              // Must come before Runtime.enable, which reports the contexts that
                              // already exist as events; without a watcher these would be lost and
                              // contexts_ would miss them.
                              v.watchSession(v.session_);
                              v.client().call(
                                  "Browser.getWindowForTarget", {{"targetId", v.targetID_}}, {},
                                  onMain(v.weak_from_this(), v.parent_, [done, fail_](devtoolsPageView& w, result<json> window) {
                                      if (!window) return fail_(window.error());
                                      w.windowID_ = window->value("windowId", std::int64_t{0});
                                      w.setupCall("Page.enable", json::object(), w.session_);
                                      w.setupCall("Runtime.enable", json::object(), w.session_);
                                      w.setupCall("Runtime.addBinding", {{"name", webMessageBinding}}, w.session_);
                                      w.setupCall("Page.addScriptToEvaluateOnNewDocument",
                                                  {{"source", webMessageScript(w.origin_)}}, w.session_);
                                      w.setupCall("Target.setAutoAttach",
                                                  {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
                                                  w.session_);
                                      // Reported before the set-up calls are answered. The caller
                                      // can change settings, add scripts and navigate at once,
                                      // because navigate waits for the pending count to reach
                                      // zero.
                                      done(std::static_pointer_cast<pageView>(w.shared_from_this()));
                                  }));
                          }));
                  }));
}

// Precondition of the methods that send to the page: attached, and the browser still running.
status devtoolsPageView::ready() {
    if (session_.empty()) return fail("the view is not attached");
    if (client().closed()) return fail("the browser has ended");
    return {};
}

void devtoolsPageView::setupCall(std::string_view method, json params, std::string_view session,
                                 std::function<void(const json&)> then) {
    ++setupPending_;
    client().call(method, std::move(params), session,
                  onMain(weak_from_this(), parent_, [then](devtoolsPageView& view, result<json> reply) {
                      // A failed call is reported but still counted as done, otherwise a deferred
                      // navigation would wait forever. The continuation runs before setupDone, so
                      // what it stores is in place when the navigation is sent.
                      if (!reply) view.env_->diagnostic(reply.error().text);
                      else if (then) then(*reply);
                      view.setupDone();
                  }));
}

void devtoolsPageView::setupDone() {
    // With a count of 2 the first reply leaves 1 and returns; the second leaves 0 and sends the
    // deferred URL, if there is one.
    if (--setupPending_ > 0 || !deferredURL_) return;
    std::string url = std::move(*deferredURL_);
    deferredURL_.reset();
    sendNavigate(url);
}

// Event arguments are copied into the posted task, because the references given to the handler
// need not outlive the call while the task runs later.
void devtoolsPageView::watchSession(const std::string& session) {
    std::weak_ptr<devtoolsPageView> weak = weak_from_this();
    auto parent = parent_;
    client().onSessionEvents(session, [weak, parent](const std::string& s, const std::string& method, const json& params) {
        parent->post([weak, s, method, params] {
            if (auto view = weak.lock()) view->onEvent(s, method, params);
        });
    });
}

// Request and attachment events are handled for every watched session, since workers and frames
// below the page have their own. The rest count only from the page's session, as context ids of
// another session could collide with those in contexts_.
void devtoolsPageView::onEvent(const std::string& session, const std::string& method, const json& params) {
    if (method == "Fetch.requestPaused") return onRequestPaused(session, params);
    if (method == "Target.attachedToTarget") return onChildAttached(session, params);
    if (method == "Target.detachedFromTarget") {
        std::string child = params.value("sessionId", "");
        children_.erase(child);
        client().forgetSession(child);
        return;
    }
    if (session != session_) return;
    if (method == "Runtime.executionContextCreated") return onContextCreated(params);
    if (method == "Runtime.executionContextDestroyed") {
        contexts_.erase(params.value("executionContextId", std::int64_t{0}));
        return;
    }
    if (method == "Runtime.executionContextsCleared") {
        contexts_.clear();
        return;
    }
    if (method == "Runtime.bindingCalled") return onBindingCalled(params);
    if (method == "Page.loadEventFired") {
        // Success is reported when the document's load event fires, not when the navigation call
        // is answered; sendNavigate reports failures only.
        if (navigated_) navigated_(true);
        return;
    }
}

void devtoolsPageView::onContextCreated(const json& params) {
    const json& context = params.value("context", json::object());
    const json& aux = context.value("auxData", json::object());
    pageContext c;
    c.origin = context.value("origin", "");
    c.frameID = aux.value("frameId", "");
    c.isDefault = aux.value("isDefault", false);
    contexts_[context.value("id", std::int64_t{0})] = std::move(c);
}

void devtoolsPageView::onBindingCalled(const json& params) {
    // The origin test below relies on the context recorded by onContextCreated, so a message from
    // an unknown or already destroyed context is dropped.
    if (params.value("name", "") != webMessageBinding) return;
    auto context = contexts_.find(params.value("executionContextId", std::int64_t{0}));
    // Only documents of the page's own origin may talk to the shell.
    if (context == contexts_.end() || context->second.origin != origin_) return;
    auto payload = params.find("payload");
    if (payload == params.end() || !payload->is_string() || !webMessage_) return;
    webMessage_(payload->get<std::string>());
}

void devtoolsPageView::onRequestPaused(const std::string& session, const json& params) {
    std::string requestID = params.value("requestId", "");
    const json& request = params.value("request", json::object());
    pausedRequest paused(request.value("url", ""));
    try {
        if (resource_) resource_(paused);
    } catch (...) {
        // The request is still answered below; the handler reports its own failures.
    }
    // Answered on the session that paused the request, because the request id belongs to that
    // session.
    answer(session, requestID, paused.response());
}

void devtoolsPageView::answer(const std::string& session, const std::string& requestID,
                              const std::optional<resourceResponse>& response) {
    // A paused request left without a response would hang the page, and letting it through
    // would send the page's own origin to whatever listens on the loopback address.
    if (!response) {
        client().call("Fetch.failRequest", {{"requestId", requestID}, {"errorReason", "Failed"}}, session);
        return;
    }
    json params = {{"requestId", requestID}, {"responseCode", response->status}, {"responsePhrase", response->reason}};
    // Headers that cannot be split are left out. Responses made by createResourceResponse have
    // passed the same parser, so theirs do split.
    if (auto headers = headerEntries(response->headers)) params["responseHeaders"] = std::move(*headers);
    // The protocol carries the body as base64, which lets binary content through JSON. An absent
    // body sends no field, while an empty one sends an empty string.
    if (response->body) params["body"] = base64Encode(*response->body);
    client().call("Fetch.fulfillRequest", std::move(params), session, diagnoseFailure());
}

// Prepares a frame or worker that the browser holds before its first statement. Watching and
// filters must be set up before it is released, or its first requests would pass unfiltered.
void devtoolsPageView::onChildAttached(const std::string& parentSession, const json& params) {
    std::string child = params.value("sessionId", "");
    if (child.empty()) return;
    children_.insert(child);
    watchSession(child);
    if (!patterns_.empty()) client().call("Fetch.enable", {{"patterns", fetchPatterns()}}, child);
    // Auto-attach covers direct children only, so each child gets it too and deeper levels arrive
    // here in the same way.
    client().call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, child);
    // Must be last: it releases the child, which would otherwise stay paused.
    client().call("Runtime.runIfWaitingForDebugger", json::object(), child);
    (void)parentSession;
}

void devtoolsPageView::setPermissionAnswer(permissionAnswer answer) {
    // Before attachment the answer is dropped without an error, as this method has no status to
    // return.
    if (session_.empty()) return;
    if (answer == permissionAnswer::deny) {
        // An empty grant refuses every permission for every origin.
        setupCall("Browser.grantPermissions", {{"permissions", json::array()}}, {});
    } else {
        setupCall("Browser.resetPermissions", json::object(), {});
    }
}

status devtoolsPageView::addScriptToExecuteOnDocumentCreated(std::string script) {
    if (auto ok = ready(); !ok) return ok;
    setupCall("Page.addScriptToEvaluateOnNewDocument", {{"source", std::move(script)}}, session_);
    return {};
}

json devtoolsPageView::fetchPatterns() const {
    json patterns = json::array();
    for (const auto& p : patterns_) patterns.push_back({{"urlPattern", p}, {"requestStage", "Request"}});
    return patterns;
}

status devtoolsPageView::addResourceFilter(std::string urlPattern) {
    if (auto ok = ready(); !ok) return ok;
    patterns_.push_back(std::move(urlPattern));
    // The full list is sent each time because the call sets all patterns of a session, not one
    // more. Only the page's own call holds back a navigation; those to the children are not
    // counted.
    setupCall("Fetch.enable", {{"patterns", fetchPatterns()}}, session_);
    for (const auto& child : children_) client().call("Fetch.enable", {{"patterns", fetchPatterns()}}, child);
    return {};
}

// Replaces the settings script when a guard has changed. The old one has to go first, because its
// listeners would otherwise keep cancelling events that the new guards allow.
void devtoolsPageView::applySettings() {
    if (!settings_.changed()) return;
    settings_.applied();
    if (settingsScriptID_) {
        setupCall("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", *settingsScriptID_}}, session_);
        settingsScriptID_.reset();
    }
    std::weak_ptr<devtoolsPageView> weak = weak_from_this();
    setupCall("Page.addScriptToEvaluateOnNewDocument", {{"source", settingsScript(settings_.guards())}}, session_,
              [weak](const json& reply) {
                  // The identifier is needed to remove this script at the next change.
                  if (auto view = weak.lock()) view->settingsScriptID_ = reply.value("identifier", "");
              });
}

status devtoolsPageView::navigate(std::string url) {
    if (auto ok = ready(); !ok) return ok;
    // Comes before the count is tested, since a new script adds a pending call. On a first
    // navigation with attach's five calls unanswered the count becomes 6, and the URL waits for
    // all of them.
    applySettings();
    if (setupPending_ > 0) {
        deferredURL_ = std::move(url);
        return {};
    }
    sendNavigate(url);
    return {};
}

void devtoolsPageView::sendNavigate(const std::string& url) {
    env_->stage("set-up done, navigation sent");
    client().call("Page.navigate", {{"url", url}}, session_,
                  onMain(weak_from_this(), parent_, [](devtoolsPageView& view, result<json> reply) {
                      std::string failure;
                      // A call can fail in two ways: the protocol refuses it, or it is accepted
                      // and the reply carries an errorText, as for a host that cannot be reached.
                      // An empty errorText counts as success.
                      if (!reply) failure = reply.error().text;
                      else if (reply->contains("errorText") && !(*reply)["errorText"].get<std::string>().empty())
                          failure = devtoolsCallError("Page.navigate", (*reply)["errorText"].get<std::string>());
                      if (failure.empty()) return;
                      view.env_->diagnostic(failure);
                      if (view.navigated_) view.navigated_(false);
                  }));
}

std::optional<std::int64_t> devtoolsPageView::pageContextID() const {
    for (const auto& [id, c] : contexts_)
        if (c.isDefault && c.frameID == targetID_ && c.origin == origin_) return id;
    return std::nullopt;
}

status devtoolsPageView::executeScript(std::string script) {
    if (auto ok = ready(); !ok) return ok;
    // Host answers and events carry the page's data: they go to the page's own document or
    // nowhere, never to a document of another origin that the view may show.
    auto context = pageContextID();
    // Having no matching document counts as success, and the script is dropped rather than kept
    // for a later one.
    if (!context) return {};
    client().call("Runtime.evaluate", {{"expression", std::move(script)}, {"contextId", *context}}, session_);
    return {};
}

// Computes the window's bounds from the current size, visibility and parent position, and sends
// them when they differ from the last ones. Raising is independent of that, so the page can be
// brought forward with unchanged bounds.
status devtoolsPageView::placeWindow(bool raise) {
    if (auto ok = ready(); !ok) return ok;
    double scale = parent_->browserScale() > 0 ? parent_->browserScale() : 1;
    // The browser takes scaled units, not pixels: 1500 pixels at scale 1.5 become 1000. A scale of
    // zero or less is treated as 1, which also avoids dividing by zero.
    auto units = [scale](std::int32_t pixels) { return static_cast<std::int64_t>(std::lround(pixels / scale)); };
    json bounds = {{"windowState", "normal"}};
    // Until the shell has sized the view it keeps the size it was started with.
    if (width_ > 0 && height_ > 0) {
        bounds["width"] = units(width_);
        bounds["height"] = units(height_);
    }
    if (hidden_) {
        bounds["left"] = offScreen;
        bounds["top"] = offScreen;
    } else {
        auto origin = parent_->clientOrigin();
        // Nothing has been sent or remembered at this point, so the next call tries again with
        // fresh values.
        if (!origin) return std::unexpected(origin.error());
        bounds["left"] = units(origin->first);
        bounds["top"] = units(origin->second);
    }
    if (bounds != lastBounds_) {
        lastBounds_ = bounds;
        client().call("Browser.setWindowBounds", {{"windowId", windowID_}, {"bounds", bounds}}, {}, diagnoseFailure());
    }
    if (raise) client().call("Page.bringToFront", json::object(), session_);
    return {};
}

status devtoolsPageView::Focus() {
    if (auto ok = ready(); !ok) return ok;
    client().call("Page.bringToFront", json::object(), session_);
    return {};
}

status devtoolsPageView::Hide() {
    // Recorded before placeWindow checks that the view is attached, so even when that fails the
    // next placement uses it. Resize and Show do the same with their values.
    hidden_ = true;
    return placeWindow(false);
}

status devtoolsPageView::NotifyParentWindowPositionChanged() { return placeWindow(false); }

status devtoolsPageView::Resize(std::int32_t width, std::int32_t height) {
    width_ = width;
    height_ = height;
    return placeWindow(false);
}

status devtoolsPageView::Show() {
    // Only the change from hidden to shown raises the window; calling Show on a visible view does
    // not bring it forward again.
    bool wasHidden = hidden_;
    hidden_ = false;
    return placeWindow(wasHidden);
}

}  // namespace

runtimeEnvironment::runtimeEnvironment(std::shared_ptr<devtoolsClient> client, options opts)
    : client_(std::move(client)), opts_(std::move(opts)) {}

runtimeEnvironment::~runtimeEnvironment() = default;

// Returns before the view is usable; done later receives either the view or the error. The
// environment must itself be owned by a shared_ptr, because the view keeps a reference to it.
void runtimeEnvironment::createController(std::shared_ptr<runtimeParent> parent, std::string messageOrigin,
                                          controllerCompletion done) {
    auto view = std::make_shared<devtoolsPageView>(shared_from_this(), parent, std::move(messageOrigin), opts_.autofillOff);
    view->attach(std::move(done));
}

result<resourceResponse> runtimeEnvironment::createResourceResponse(std::optional<std::string> body, int statusCode,
                                                                    std::string reason, std::string headers) const {
    if (statusCode < 100 || statusCode > 999) return fail(fmt("invalid status code %d", statusCode));
    // Parsed here only to reject bad headers while the caller can still see the error. The text is
    // stored as given and split again when the request is answered.
    if (auto entries = headerEntries(headers); !entries) return std::unexpected(entries.error());
    return resourceResponse{statusCode, std::move(reason), std::move(headers), std::move(body)};
}

void runtimeEnvironment::diagnostic(std::string_view text) const {
    // The callback is optional; without one the message is dropped.
    if (opts_.diagnostic) opts_.diagnostic(text);
}

void runtimeEnvironment::stage(std::string_view name) const {
    if (opts_.stage) opts_.stage(name);
}
