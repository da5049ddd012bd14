#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "result.h"

// The loaded configuration. Field order and defaults are those of an installation
// without any administrator source.
struct Config {
    std::string Mode = "mock";
    bool AllowLive = false;
    std::string APIBaseURL;
    std::string SupabaseURL;
    std::string SupabasePublishableKey;
    double IdleTimeoutMinutes = 15;
    bool RememberSignIn = true;
    bool BridgeEnabled = true;
    std::int64_t MockLatencyMs = 350;
    bool CloseToTray = true;
    bool StartCompact = true;
    bool Debug = false;
};

// One administrator source: where it came from (for messages) and its bytes; empty
// Data means the source is absent.
struct configSource {
    std::string Name;
    std::string Data;
};

// A config.json-style file: its contents; empty Data when the file does not exist; the
// text "{unreadable" when it exists but cannot be read, so that loading fails naming it.
configSource fileSource(const std::string& path);

// The build settings the configuration depends on; thisBuild() gives the ones compiled in.
struct buildSettings {
    std::string_view environment;
    std::string_view debug;
    std::string_view compiledConfigText;
    std::string_view productionAPIBaseURL;
    std::string_view stagingAPIBaseURL;
};
const buildSettings& thisBuild();

struct loadedConfig {
    Config cfg;
    std::vector<std::string> applied;  // names of the sources that were applied
};

// Defaults, then the compiled configuration of live builds, then each source in order.
result<loadedConfig> loadConfig(const std::vector<configSource>& sources, const buildSettings& build = thisBuild());

// The configuration compiled into a live build.
result<Config> compiledConfig(const buildSettings& build = thisBuild());

// Checks the mode and the live fields; corrects an idle time outside (0, 240] to 15.
status validate(Config& cfg);

// Refuses a configuration whose service fields differ from the ones the build carries.
status enforceBuildConfig(const Config& cfg, const buildSettings& build = thisBuild());

// The lower-case hosts (with port where the URL names one) the HTTP client may reach.
std::set<std::string> allowedHosts(const Config& cfg);

// The configuration as the page receives it, with the build environment.
nlohmann::json configForPage(const Config& cfg, std::string_view environment);
