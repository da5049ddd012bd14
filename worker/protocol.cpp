#include "protocol.h"

#include <nlohmann/json.hpp>

#include "reader_json.h"

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return readerJSONInt64(*it);
}

std::optional<bool> boolMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<workerCommand> configureOf(const json& object) {
    auto epoch = integerMember(object, "epoch");
    auto config = object.find("config");
    if (!epoch || config == object.end() || !config->is_object()) return std::nullopt;
    configureCommand command{*epoch, config->dump(), {}};
    if (auto seed = object.find("sourceKeySeed"); seed != object.end()) {
        if (!seed->is_string()) return std::nullopt;
        command.sourceKeySeed = seed->get<std::string>();
    }
    return command;
}

std::optional<workerCommand> commandOf(const json& object, std::string_view type) {
    if (type == "configure") return configureOf(object);
    if (type == "pause") {
        if (auto paused = boolMember(object, "paused")) return pauseCommand{*paused};
    } else if (type == "revoke") {
        if (auto epoch = integerMember(object, "epoch")) return revokeCommand{*epoch};
    } else if (type == "chart_reset") {
        auto epoch = integerMember(object, "epoch");
        auto serial = integerMember(object, "serial");
        if (epoch && serial) return chartResetCommand{*epoch, *serial};
    } else if (type == "presentation") {
        auto serial = integerMember(object, "serial");
        auto held = boolMember(object, "held");
        if (serial && held) return presentationCommand{*serial, *held};
    }
    return std::nullopt;
}

// Events are written as the host writes its commands: compact, keys in ascending order.
std::string line(json event) {
    event["schemaVersion"] = 1;
    std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
    text += '\n';
    return text;
}

}  // namespace

std::optional<workerCommand> parseWorkerCommand(std::string_view text) {
    if (text.empty() || text.size() > workerMaxCommandBytes) return std::nullopt;
    auto value = parseReaderJSON(text);
    if (!value || !value->is_object()) return std::nullopt;
    if (integerMember(*value, "schemaVersion") != 1) return std::nullopt;
    auto type = value->find("type");
    if (type == value->end() || !type->is_string()) return std::nullopt;
    return commandOf(*value, type->get_ref<const std::string&>());
}

std::string readyEvent() { return line({{"type", "ready"}}); }

std::string engineEvent(std::string_view status) { return line({{"type", "engine"}, {"status", status}}); }

std::string stateEvent(std::int64_t epoch, std::string_view status, std::string_view reason) {
    return line({{"type", "state"}, {"epoch", epoch}, {"status", status}, {"reason", reason}});
}

std::string cueEvent(const workerCue& cue) {
    json event{{"type", "cue"},
               {"epoch", cue.epoch},
               {"practiceId", cue.practiceId},
               {"ruleIds", cue.ruleIds},
               {"productIds", cue.productIds},
               {"expiresAt", cue.expiresAt},
               {"contextId", cue.contextId},
               {"sourceBounds",
                {{"left", cue.sourceBounds.Left},
                 {"top", cue.sourceBounds.Top},
                 {"right", cue.sourceBounds.Right},
                 {"bottom", cue.sourceBounds.Bottom}}}};
    if (!cue.sourceKey.empty()) event["sourceKey"] = cue.sourceKey;
    return line(std::move(event));
}

std::string clearEvent(std::int64_t epoch) { return line({{"type", "clear"}, {"epoch", epoch}}); }

std::string chartResetEvent(std::int64_t epoch, std::int64_t serial) {
    return line({{"type", "chart_reset"}, {"epoch", epoch}, {"serial", serial}});
}

std::string presentationEvent(std::int64_t epoch, std::int64_t serial, bool held) {
    return line({{"type", "presentation"}, {"epoch", epoch}, {"serial", serial}, {"held", held}});
}

std::string diagnosticEvent(std::int64_t epoch, std::string_view code) {
    return line({{"type", "diagnostic"}, {"epoch", epoch}, {"code", code}});
}
