#pragma once
// The page runtime: the browser engine that shows the page over the main window's client
// area. The shell sees only these types. They drive a Chromium-family browser through its
// DevTools pipe (devtools.h); starting the browser and reaching the window system are the
// platform's part (webview_windows.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devtools.h"
#include "result.h"

// What the view needs of the main window and the main thread.
class runtimeParent {
public:
    virtual ~runtimeParent() = default;
    // Runs fn on the main thread, through the window's message queue.
    virtual void post(std::function<void()> fn) = 0;
    // The screen position of the window's client area's top-left corner, in physical pixels.
    virtual result<std::pair<std::int32_t, std::int32_t>> clientOrigin() = 0;
    // Physical pixels per unit of the browser's window bounds.
    virtual double browserScale() { return 1; }
};

// The operations the shell needs to keep the view in step with the main window.
class browserController {
public:
    virtual ~browserController() = default;
    // Moves the keyboard focus into the page.
    virtual status Focus() = 0;
    virtual status Hide() = 0;
    virtual status NotifyParentWindowPositionChanged() = 0;
    // Sets the view's bounds to the client area of that size.
    virtual status Resize(std::int32_t width, std::int32_t height) = 0;
    virtual status Show() = 0;
};

// A response made by the environment for one resource request.
struct resourceResponse {
    int status = 0;
    std::string reason;
    std::string headers;              // "Name: value" lines separated by CR LF
    std::optional<std::string> body;  // absent: a response without body stream
};

// One request of the page that matched a resource filter.
class resourceRequest {
public:
    virtual ~resourceRequest() = default;
    virtual result<std::string> uri() const = 0;
    virtual void setResponse(resourceResponse response) = 0;
};

// Password autosave and general autofill; offered by runtimes that can turn them off.
class runtimeAutofillSettings {
public:
    virtual ~runtimeAutofillSettings() = default;
    virtual status setPasswordAutosaveEnabled(bool on) = 0;
    virtual status setGeneralAutofillEnabled(bool on) = 0;
};

// The view's settings; they take effect with the next navigation.
class runtimeSettings {
public:
    virtual ~runtimeSettings() = default;
    virtual status setDevToolsEnabled(bool on) = 0;
    virtual status setDefaultContextMenusEnabled(bool on) = 0;
    virtual status setStatusBarEnabled(bool on) = 0;
    virtual status setZoomControlEnabled(bool on) = 0;
    virtual status setHostObjectsAllowed(bool on) = 0;
    virtual status setBuiltInErrorPageEnabled(bool on) = 0;
    virtual status setBrowserAcceleratorKeysEnabled(bool on) = 0;
    // Null when the runtime does not offer the autofill settings.
    virtual runtimeAutofillSettings* autofill() = 0;
};

enum class permissionAnswer { allow, deny };

class pageView;

// A running browser reached through its DevTools pipe.
class runtimeEnvironment : public std::enable_shared_from_this<runtimeEnvironment> {
public:
    using controllerCompletion = std::function<void(result<std::shared_ptr<pageView>>)>;

    struct options {
        std::string browserVersion;
        // The browser was started with password saving and autofill turned off.
        bool autofillOff = false;
        // Receives the glue's own failure texts ("webview2: " log lines); any thread.
        std::function<void(std::string_view)> diagnostic;
        // Told when the page's navigation is sent, once the view's set-up is answered.
        std::function<void(std::string_view)> stage;
    };

    runtimeEnvironment(std::shared_ptr<devtoolsClient> client, options opts);
    ~runtimeEnvironment();

    const std::string& browserVersion() const { return opts_.browserVersion; }

    // Takes the browser's window as the view of `parent`. Only documents of `messageOrigin`
    // (scheme and host, such as "http://app.localhost") can post web messages, and scripts
    // are executed only in such a document. `done` runs on the main thread.
    void createController(std::shared_ptr<runtimeParent> parent, std::string messageOrigin, controllerCompletion done);

    result<resourceResponse> createResourceResponse(std::optional<std::string> body, int statusCode, std::string reason,
                                                    std::string headers) const;

    void diagnostic(std::string_view text) const;
    void stage(std::string_view name) const;
    devtoolsClient& client() { return *client_; }

private:
    std::shared_ptr<devtoolsClient> client_;
    options opts_;
};

// The page's view: the controller of the browser window and the web view inside it.
// Every handler runs on the main thread.
class pageView : public browserController {
public:
    ~pageView() override = default;

    virtual result<runtimeSettings*> settings() = 0;
    virtual void setPermissionAnswer(permissionAnswer answer) = 0;
    // Runs `script` at the creation of every document, before the document's own scripts.
    virtual status addScriptToExecuteOnDocumentCreated(std::string script) = 0;
    // Requests whose URL matches the wildcard pattern go to the resource handler.
    virtual status addResourceFilter(std::string urlPattern) = 0;
    virtual status navigate(std::string url) = 0;
    // Evaluates a script in the page's document; nothing is awaited.
    virtual status executeScript(std::string script) = 0;

    virtual void onWebMessage(std::function<void(const std::string& message)> handler) = 0;
    virtual void onResourceRequested(std::function<void(resourceRequest& request)> handler) = 0;
    virtual void onNavigationCompleted(std::function<void(bool ok)> handler) = 0;
};

// The name of the binding that carries web messages from the page to the shell.
inline constexpr std::string_view webMessageBinding = "__plWebMessage";

// Runs first in every document: hands the binding to window.chrome.webview.postMessage in
// documents of `origin` and removes it from every other document.
std::string webMessageScript(std::string_view origin);

// Runs in every document: cancels what the settings turned off (context menus, zoom,
// browser and developer-tool keys).
struct viewGuards {
    bool devTools = true;
    bool contextMenus = true;
    bool zoom = true;
    bool acceleratorKeys = true;
};
std::string settingsScript(const viewGuards& guards);

// "Name: value" lines separated by CR LF, as the DevTools protocol's header entries.
result<nlohmann::json> headerEntries(std::string_view headers);
