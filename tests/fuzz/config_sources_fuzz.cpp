// An administrator configuration source (policy value or config.json), in every build.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // One input is loaded under all three environment names, so a rule that depends on the
    // environment is tried each way. A text that fails to load is simply dropped; the host list
    // and page view need a loaded configuration.
    for (const char* environment : {"demo", "staging", "production"}) {
        buildSettings build{environment, "false", "", "https://api.pellora-health.example/v1",
                            "https://api.staging.pellora-health.example/v1"};
        auto loaded = loadConfig({configSource{"config.json", text}}, build);
        if (loaded) {
            (void)allowedHosts(loaded->cfg);
            (void)configForPage(loaded->cfg, environment);
        }
    }
    return 0;
}
