/*
 * Builds the application's configuration in layers and checks it against the build it runs in.
 * loadConfig starts from the defaults of Config, lays the compiled values over them in builds
 * other than demo, then applies each source in order, so a later source wins. Decoding goes
 * through one table that maps JSON keys to members and checks each value's type. validate and
 * enforceBuildConfig run last, on the merged result, so what counts is the final value and not
 * which layer set it. allowedHosts and configForPage derive their output from a finished
 * configuration.
 */
#include "config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <system_error>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "build_settings.h"
#include "files.h"
#include "format.h"
#include "url.h"

namespace {

using orderedJSON = nlohmann::ordered_json;

// Ties a JSON key to a Config member. The type of the member pointer held in the variant decides
// which check applyValue makes.
struct configField {
    std::string_view key;
    std::variant<std::string Config::*, bool Config::*, double Config::*, std::int64_t Config::*> member;
};

// A new setting needs a row here, or its key is refused as unknown in a source; the array size
// must grow with it.
const std::array<configField, 12> configFields = {{
    {"mode", &Config::Mode},
    {"allowLive", &Config::AllowLive},
    {"apiBaseUrl", &Config::APIBaseURL},
    {"supabaseUrl", &Config::SupabaseURL},
    {"supabasePublishableKey", &Config::SupabasePublishableKey},
    {"idleTimeoutMinutes", &Config::IdleTimeoutMinutes},
    {"rememberSignIn", &Config::RememberSignIn},
    {"bridgeEnabled", &Config::BridgeEnabled},
    {"mockLatencyMs", &Config::MockLatencyMs},
    {"closeToTray", &Config::CloseToTray},
    {"startCompact", &Config::StartCompact},
    {"debug", &Config::Debug},
}};

bool sameKey(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const configField* fieldFor(std::string_view key) {
    for (const auto& f : configFields)
        if (sameKey(f.key, key)) return &f;
    return nullptr;
}

// The JSON reader's complaint without its internal category tag.
std::string readerComplaint(const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string describeValue(const orderedJSON& v) {
    // Only numbers are quoted by value; for text and other types the message names just the type,
    // so their content does not reach the error.
    return v.is_number() ? "number " + v.dump() : std::string(v.type_name());
}

error wrongType(std::string_view key, const orderedJSON& v, std::string_view want) {
    return error{fmt("cannot decode %s into field %q of type %s", describeValue(v), key, want)};
}

// Replaces one field with a JSON value; null leaves the field as it is.
status applyValue(Config& cfg, const configField& field, const orderedJSON& v) {
    if (v.is_null()) return {};
    // One overload per member type: std::visit picks the one that matches the field, and a member
    // type added to the variant does not compile until it has an overload here.
    struct visitor {
        Config& cfg;
        const configField& field;
        const orderedJSON& v;
        status operator()(std::string Config::*m) const {
            if (!v.is_string()) return std::unexpected(wrongType(field.key, v, "text"));
            cfg.*m = v.get<std::string>();
            return {};
        }
        status operator()(bool Config::*m) const {
            if (!v.is_boolean()) return std::unexpected(wrongType(field.key, v, "bool"));
            cfg.*m = v.get<bool>();
            return {};
        }
        status operator()(double Config::*m) const {
            // Whole numbers are accepted too, so 15 and 15.0 both work.
            if (!v.is_number()) return std::unexpected(wrongType(field.key, v, "number"));
            cfg.*m = v.get<double>();
            return {};
        }
        status operator()(std::int64_t Config::*m) const {
            // Unsigned values above the signed maximum are refused first: they would pass the
            // integer check below and then change value in the conversion.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(wrongType(field.key, v, "integer"));
            // A number written with a fraction, even 2.0, is not an integer and is refused.
            if (!v.is_number_integer()) return std::unexpected(wrongType(field.key, v, "integer"));
            cfg.*m = v.get<std::int64_t>();
            return {};
        }
    };
    return std::visit(visitor{cfg, field, v}, field.member);
}

// Configuration sources use refuse, so a mistyped key is reported; the compiled text uses ignore.
enum class unknownKeys { refuse, ignore };

// Applies the members of one JSON object onto cfg: present keys replace fields, absent
// keys leave them, keys match without regard to letter case.
status applyObject(Config& cfg, const orderedJSON& doc, unknownKeys unknown) {
    if (!doc.is_object()) return fail(fmt("cannot decode %s into the configuration object", describeValue(doc)));
    // Members are applied in document order, so if "mode" and "MODE" both appear, the later one
    // wins. On an error the members before it have already been applied, so callers must discard
    // cfg.
    for (const auto& [key, value] : doc.items()) {
        const configField* field = fieldFor(key);
        if (!field) {
            if (unknown == unknownKeys::ignore) continue;
            return fail(fmt("unknown field %q", key));
        }
        if (auto applied = applyValue(cfg, *field, value); !applied) return applied;
    }
    return {};
}

// Decodes the first JSON value of data onto cfg; whatever follows that value is not read.
status decodeFirstValue(Config& cfg, std::string_view data) {
    std::istringstream in{std::string(data)};
    orderedJSON doc;
    try {
        in >> doc;
    } catch (const nlohmann::json::exception& e) {
        return fail(readerComplaint(e));
    }
    return applyObject(cfg, doc, unknownKeys::refuse);
}

// A record with every field at its zero value, for decoding the compiled configuration.
Config zeroConfig() {
    // The members reset here would otherwise keep a default when the compiled text omits them.
    Config c;
    c.Mode.clear();
    c.IdleTimeoutMinutes = 0;
    c.RememberSignIn = false;
    c.BridgeEnabled = false;
    c.MockLatencyMs = 0;
    c.CloseToTray = false;
    c.StartCompact = false;
    return c;
}

bool isHTTPSURL(std::string_view text) {
    auto u = parseURL(text);
    return u && u->scheme == "https" && !u->host.empty();
}

}  // namespace

configSource fileSource(const std::string& path) {
    configSource source{path, {}};
    std::error_code ec;
    // A missing file yields empty Data, which loadConfig skips without an error.
    if (std::filesystem::status(fsPath(path), ec).type() == std::filesystem::file_type::not_found) return source;
    auto data = readWholeFile(path);
    // The placeholder is deliberately broken JSON: a file that exists but cannot be read makes
    // loadConfig fail when parsing it, instead of being passed over like a missing one.
    source.Data = data ? *data : "{unreadable";
    return source;
}

const buildSettings& thisBuild() {
    static const buildSettings build{buildEnvironment, buildDebug, compiledConfigText, productionAPIBaseURL,
                                     stagingAPIBaseURL};
    return build;
}

result<Config> compiledConfig(const buildSettings& build) {
    if (build.environment != "staging" && build.environment != "production") return fail("invalid live build environment");
    auto text = base64Decode(build.compiledConfigText);
    if (!text) return fail("invalid compiled configuration");
    Config c = zeroConfig();
    try {
        // parse throws on malformed text while applyObject returns a status; both lead to the same
        // error.
        if (!applyObject(c, orderedJSON::parse(*text), unknownKeys::ignore)) return fail("invalid compiled configuration");
    } catch (const nlohmann::json::exception&) {
        return fail("invalid compiled configuration");
    }
    // The API address has to equal the one set for this environment exactly, so a production build
    // carrying the staging address is rejected.
    std::string_view expected = build.environment == "production" ? build.productionAPIBaseURL : build.stagingAPIBaseURL;
    if (c.Mode != "live" || !c.AllowLive || c.APIBaseURL != expected) return fail("compiled environment mismatch");
    if (auto valid = validate(c); !valid) return std::unexpected(valid.error());
    return c;
}

// Changes its argument as well as checking it: an idle timeout out of range is corrected, not
// reported. Mock mode needs no addresses or key.
status validate(Config& cfg) {
    if (cfg.Mode == "live") {
        if (!cfg.AllowLive) return fail("config: mode is \"live\" but allowLive is false");
        if (!isHTTPSURL(cfg.APIBaseURL)) return fail(fmt("config: %s must be an https URL", "apiBaseUrl"));
        if (!isHTTPSURL(cfg.SupabaseURL)) return fail(fmt("config: %s must be an https URL", "supabaseUrl"));
        if (cfg.SupabasePublishableKey.empty()) return fail("config: supabasePublishableKey is required in live mode");
    } else if (cfg.Mode != "mock") {
        return fail(fmt("config: unknown mode %q", cfg.Mode));
    }
    // Written as a negated comparison so that NaN is caught too. 0, -5 and 241 all become 15,
    // while 0.5 and 240 stay.
    if (!(cfg.IdleTimeoutMinutes > 0) || cfg.IdleTimeoutMinutes > 240) cfg.IdleTimeoutMinutes = 15;
    return {};
}

status enforceBuildConfig(const Config& cfg, const buildSettings& build) {
    if (build.environment == "demo") return {};
    auto compiled = compiledConfig(build);
    if (!compiled) return std::unexpected(compiled.error());
    // Only the values that decide which service is used have to match; the bridge, latency and
    // interface settings may differ from the compiled ones.
    bool same = cfg.Mode == compiled->Mode && cfg.AllowLive == compiled->AllowLive &&
                cfg.APIBaseURL == compiled->APIBaseURL && cfg.SupabaseURL == compiled->SupabaseURL &&
                cfg.SupabasePublishableKey == compiled->SupabasePublishableKey;
    if (!same) return fail(fmt("configuration does not match the %s build; use the matching environment installer", build.environment));
    return {};
}

result<loadedConfig> loadConfig(const std::vector<configSource>& sources, const buildSettings& build) {
    loadedConfig loaded;
    Config& cfg = loaded.cfg;
    if (build.environment != "demo") {
        auto compiled = compiledConfig(build);
        if (!compiled) return std::unexpected(compiled.error());
        // The members are copied one by one, so the idle timeout, sign-in, tray and compact
        // settings keep the defaults of Config and not the zeros or values of the compiled record.
        cfg.Mode = compiled->Mode;
        cfg.AllowLive = compiled->AllowLive;
        cfg.APIBaseURL = compiled->APIBaseURL;
        cfg.SupabaseURL = compiled->SupabaseURL;
        cfg.SupabasePublishableKey = compiled->SupabasePublishableKey;
        cfg.BridgeEnabled = compiled->BridgeEnabled;
        cfg.MockLatencyMs = compiled->MockLatencyMs;
    }
    for (const auto& source : sources) {
        if (source.Data.empty()) continue;
        if (auto decoded = decodeFirstValue(cfg, source.Data); !decoded)
            return fail(fmt("parse %s: %w", source.Name, decoded.error()));
        // Records only the sources that were really used, in the order applied.
        loaded.applied.push_back(source.Name);
    }
    // Comes after the sources, so a file cannot turn debugging on in a build that does not allow
    // it.
    if (build.debug != "true") cfg.Debug = false;
    if (auto valid = validate(cfg); !valid) return std::unexpected(valid.error());
    // A source may repeat the compiled connection values but not change them: "mode": "mock" in a
    // production build passes validate and is refused here.
    if (auto matches = enforceBuildConfig(cfg, build); !matches) return std::unexpected(matches.error());
    return loaded;
}

std::set<std::string> allowedHosts(const Config& cfg) {
    std::set<std::string> hosts;
    // Mock mode gives an empty set, even when addresses are configured.
    if (cfg.Mode != "live") return hosts;
    for (const std::string& text : {cfg.APIBaseURL, cfg.SupabaseURL}) {
        auto u = parseURL(text);
        // If both addresses share a host and port, the set holds it once.
        if (u && !u->host.empty()) hosts.insert(u->hostPort());
    }
    return hosts;
}

// The tray, compact and debug settings are left out, so the page does not receive them from here.
nlohmann::json configForPage(const Config& cfg, std::string_view environment) {
    return nlohmann::json{
        {"environment", environment},
        {"mode", cfg.Mode},
        {"allowLive", cfg.AllowLive},
        {"apiBaseUrl", cfg.APIBaseURL},
        {"supabaseUrl", cfg.SupabaseURL},
        {"supabasePublishableKey", cfg.SupabasePublishableKey},
        {"idleTimeoutMinutes", cfg.IdleTimeoutMinutes},
        {"rememberSignIn", cfg.RememberSignIn},
        {"bridgeEnabled", cfg.BridgeEnabled},
        {"mockLatencyMs", cfg.MockLatencyMs},
    };
}
