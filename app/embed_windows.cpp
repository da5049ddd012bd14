/*
 * Brings up the WebView2 page inside the program's window and answers its requests from the page
 * files. Startup checks the runtime, creates an environment and then a page view through
 * callbacks, and pumps window messages until the view exists; only then are settings, the startup
 * script and the resource filter applied and the page opened. The app object holds the
 * environment, view and page files that the later handlers use, so it must outlive the view.
 */
#include "embed_windows.h"

#include <objbase.h>

#include <memory>
#include <span>

#include "app_windows.h"
#include "assets.h"
#include "browser_visibility_windows.h"
#include "build_settings.h"
#include "environment.h"
#include "hostcalls.h"
#include "hostcalls_windows.h"
#include "reader_hooks_windows.h"
#include "webview_windows.h"
#include "window_windows.h"

namespace {

// The content type registered for an extension, as the system's file associations know it.
std::string registeredContentType(std::string_view extension) {
    // A missing registration gives an empty string rather than an error.
    return readRegistryString(HKEY_CLASSES_ROOT, std::string(extension), "Content Type").value_or("");
}

// Only a debug build started by a developer opens the loopback DevTools port.
bool developerPort() { return buildDebug == "true" && processEnvironment("PELLORA_DEV") == "1"; }

// The runtime reported that it cannot run the page after all.
[[noreturn]] void creationFailed(const error& cause) {
    // Ends the process here, so the callbacks can use their result right after the check without
    // another failure path.
    writeDiagnostic(cause.text);
    ExitProcess(1);
}

// Handlers keep a plain pointer to the app. They are attached as soon as the view exists, before
// the first navigation, so the first page's requests and messages find them in place.
void attachHandlers(app& a) {
    a.chromium->setPermissionAnswer(permissionAnswer::deny);
    app* ap = &a;
    a.chromium->onWebMessage([ap](const std::string& message) { onMessage(*ap, message); });
    a.chromium->onResourceRequested([ap](resourceRequest& request) { serveAsset(*ap, request); });
    a.chromium->onNavigationCompleted([](bool) {});
}

void disableAutofillOrWarn(app& a, runtimeSettings& settings) {
    auto* autofill = settings.autofill();
    // A null autofill interface means that the installed runtime lacks the feature; startup goes
    // on with a warning.
    if (!autofill) {
        Printf(a.log, "warn", "WebView2 runtime does not support turning off autofill; update WebView2");
        return;
    }
    (void)autofill->setPasswordAutosaveEnabled(false);
    (void)autofill->setGeneralAutofillEnabled(false);
}

void configureSettings(app& a) {
    auto settings = a.chromium->settings();
    // If the settings can't be obtained, the page still opens with the runtime's defaults.
    if (!settings) return;
    runtimeSettings& s = **settings;
    (void)s.setDevToolsEnabled(a.cfg.Debug);
    (void)s.setDefaultContextMenusEnabled(true);
    (void)s.setStatusBarEnabled(false);
    (void)s.setZoomControlEnabled(false);
    (void)s.setHostObjectsAllowed(false);
    (void)s.setBuiltInErrorPageEnabled(false);
    (void)s.setBrowserAcceleratorKeysEnabled(a.cfg.Debug);
    disableAutofillOrWarn(a, s);
}

// For steps whose failure is recorded but doesn't stop startup.
void reportFailure(const status& done) {
    if (!done) writeDiagnostic(done.error().text);
}

}  // namespace

result<std::shared_ptr<const pageFiles>> openPageFiles() {
    return uiFS(processEnvironment, buildDebug, std::span<const embeddedFile>(uiFiles, uiFileCount));
}

// Must succeed before the page is opened: serveAsset() gives no answer while a.ui is null. On
// failure a.ui keeps its earlier value.
status loadPageFiles(app& a) {
    auto files = openPageFiles();
    if (!files) return std::unexpected(files.error());
    a.ui = *files;
    return {};
}

void requirePageRuntime(app& a) {
    // The runtime's calls and the shell's "open" verb expect a single-threaded apartment.
    if (HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
        Printf(a.log, "warn", "COM initialisation failed: %s", systemErrorText(static_cast<DWORD>(hr)));
    // An empty version string counts as not installed, just like an error; the log line then says
    // "no version". Either way the user gets the message and the download page, and the process
    // exits with code 2.
    auto version = installedRuntimeVersion();
    if (version && !version->empty()) {
        Printf(a.log, "info", "WebView2 runtime %s", *version);
        return;
    }
    Printf(a.log, "error", "WebView2 runtime not found: %v", version ? error{"no version"} : version.error());
    messageBox("Pellora uses the Microsoft Edge WebView2 Runtime, which is included with Windows 11 and most Windows 10 PCs "
               "but was not found on this computer.\n\nThe download page will open now. Install the \"Evergreen "
               "Bootstrapper\", then start Pellora again.",
               "Pellora needs a Windows component", MB_ICONWARNING);
    (void)shellOpen(fmt("https://%s/fwlink/p/?LinkId=2124703", runtimeLinkHost));
    ExitProcess(2);
}

status embedPageRuntime(app& a) {
    struct embedding {
        bool finished = false;
    };
    // Shared with the callbacks because a quit can return from this function while creation is
    // still under way; a local flag would then be written after its lifetime.
    auto state = std::make_shared<embedding>();
    app* ap = &a;
    mainThreadPost post = [queue = a.mainThread()](std::function<void()> fn) { queue->onUI(std::move(fn)); };

    RECT client{};
    GetClientRect(a.hwnd, &client);
    runtimeStart options;
    options.dataFolder = joinPath(a.dirs.Local, "WebView2");
    options.debugPort = developerPort();
    options.width = client.right - client.left;
    options.height = client.bottom - client.top;
    options.diagnostic = writeDiagnostic;
    options.post = post;

    // Creation has two stages: the environment's callback requests the view, and the view's
    // callback sets the flag that ends the wait below. A failure in either stage ends the process.
    auto started = startRuntimeEnvironment(options, [ap, state, post](result<std::shared_ptr<runtimeEnvironment>> env) {
        if (!env) creationFailed(env.error());
        ap->environment = *env;
        (*env)->createController(windowAsParent(ap->hwnd, post), pageOrigin(),
                                 [ap, state](result<std::shared_ptr<pageView>> view) {
                                     if (!view) creationFailed(view.error());
                                     ap->chromium = *view;
                                     attachHandlers(*ap);
                                     state->finished = true;
                                 });
    });
    // Covers only a start refused at once; later failures arrive through the callbacks.
    if (!started) {
        writeDiagnostic(started.error().text);
        return std::unexpected(started.error());
    }
    // The window keeps working while the browser starts; a quit meanwhile leaves the
    // message loop to end the program.
    if (!pumpMessagesUntil([state] { return state->finished; })) return {};

    a.visibility.ready = true;
    syncBrowserVisibility(a, false);
    configureSettings(a);
    // The script and filter must precede navigate(): a document-created script affects only later
    // documents, and an unfiltered request for index.html would not reach serveAsset().
    reportFailure(a.chromium->addScriptToExecuteOnDocumentCreated(startupScript(pageOrigin())));
    reportFailure(a.chromium->addResourceFilter(pageOrigin() + "/*"));
    registerReaderHotkeys(a);
    reportFailure(a.chromium->navigate(pageOrigin() + "/index.html"));
    syncBrowserVisibility(a, false);
    return {};
}

// The view is released before the environment that created it.
void closePageRuntime(app& a) {
    a.visibility.ready = false;
    a.chromium.reset();
    a.environment.reset();
}

// Returning without setting a response leaves the request to the runtime's own handling. That
// happens when the URI can't be read, the page files or environment are absent, or no asset
// answers.
void serveAsset(app& a, resourceRequest& request) {
    a.guard("serveAsset", [&] {
        auto uri = request.uri();
        if (!uri || !a.ui) return;
        auto answer = answerAsset(*uri, *a.ui, registeredContentType);
        if (!answer || !a.environment) return;
        auto response = a.environment->createResourceResponse(answer->body, answer->status, answer->reason, answer->headers);
        if (!response) {
            Printf(a.log, "error", "asset response failed for %s: %v", answer->name, response.error());
            return;
        }
        request.setResponse(std::move(*response));
    });
}

// Does nothing before the view exists or after closePageRuntime(). A failed request to run the
// script is only written to the diagnostics.
void evaluate(app& a, const std::string& script) {
    if (a.chromium) reportFailure(a.chromium->executeScript(script));
}
