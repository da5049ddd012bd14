/*
 * Prepares what the browser needs before it starts, as pure text work: nothing here launches a
 * process or touches a file. browserArguments builds the argument list, and commandLine joins such
 * a list into one string, passing each entry through commandLineArgument so that the started
 * program sees the same entries. The preferences and version functions tolerate unusable input,
 * falling back to a fresh object or an empty string instead of failing.
 */
#include "browser_launch.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "format.h"

using nlohmann::json;

std::vector<std::string> browserArguments(const browserLaunch& launch) {
    std::vector<std::string> args = {
        "--remote-debugging-pipe",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-gpu",
        "--test-type",
        "--log-level=3",
        "--password-store=basic",
        "--user-data-dir=" + launch.userDataDir,
        // The view starts hidden; the shell moves it over the window once the page is ready.
        "--window-position=-32000,-32000",
        fmt("--window-size=%d,%d", std::max(launch.width, 1), std::max(launch.height, 1)),
    };
    // Port 0 lets the browser pick a free port itself.
    if (launch.debugPort) args.push_back("--remote-debugging-port=0");
    args.push_back("--app=data:text/html,<title>Pellora</title>");
    return args;
}

// The && chain stops at the first failure, so a folder that already exists makes mkdir fail and
// the browser never starts. Opening a FIFO blocks until its other end is opened, so a peer using
// blocking opens must open "in" for writing before "out" for reading.
std::string fifoLauncherScript() {
    // The browser refuses to start as root with its sandbox on; that is how tests run here.
    return "umask 077 && mkdir \"$1\" && mkfifo \"$1/in\" \"$1/out\" && exec 3<\"$1/in\" 4>\"$1/out\" && "
           "rm -rf \"$1\" && shift && if [ \"$(id -u)\" = 0 ]; then set -- \"$@\" --no-sandbox; fi && exec \"$@\"";
}

std::string commandLineArgument(std::string_view arg) {
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string commandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line.push_back(' ');
        line += commandLineArgument(a);
    }
    return line;
}

std::string preferencesWithoutAutofill(std::string_view existing) {
    json prefs = json::parse(existing, nullptr, false);
    if (prefs.is_discarded() || !prefs.is_object()) prefs = json::object();
    auto objectAt = [](json& parent, const char* key) -> json& {
        // A member of another type is replaced, because indexing it by key would throw.
        if (!parent.contains(key) || !parent[key].is_object()) parent[key] = json::object();
        return parent[key];
    };
    prefs["credentials_enable_service"] = false;
    prefs["credentials_enable_autosignin"] = false;
    objectAt(prefs, "profile")["password_manager_enabled"] = false;
    json& autofill = objectAt(prefs, "autofill");
    autofill["profile_enabled"] = false;
    autofill["credit_card_enabled"] = false;
    autofill["enabled"] = false;
    return prefs.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string versionFromBanner(std::string_view banner) {
    std::size_t at = 0;
    while (at < banner.size()) {
        while (at < banner.size() && (banner[at] == ' ' || banner[at] == '\t' || banner[at] == '\r' || banner[at] == '\n'))
            ++at;
        std::size_t end = at;
        while (end < banner.size() && banner[end] != ' ' && banner[end] != '\t' && banner[end] != '\r' && banner[end] != '\n')
            ++end;
        std::string_view word = banner.substr(at, end - at);
        bool digitsAndDots = !word.empty() && word.front() >= '0' && word.front() <= '9';
        for (char c : word)
            if (!((c >= '0' && c <= '9') || c == '.')) digitsAndDots = false;
        // The dot is required, so a bare number such as 120 is passed over.
        if (digitsAndDots && word.find('.') != std::string_view::npos) return std::string(word);
        at = end;
    }
    return {};
}
