#include "arguments.h"

#include <charconv>

namespace {

template <typename Number>
std::optional<Number> decimal(const std::string& text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::expected<workerArguments, std::string> parseWorkerArguments(const std::vector<std::string>& args) {
    workerArguments out;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& name = args[i];
        if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
        const std::string& value = args[i + 1];
        if (name == "--environment") {
            if (value != "staging" && value != "production") return std::unexpected("--environment must be staging or production");
            out.environment = value;
        } else if (name == "--parent-pid") {
            out.parentPid = decimal<std::uint32_t>(value);
            if (!out.parentPid) return std::unexpected("--parent-pid needs a number");
        } else if (name == "--parent-start") {
            out.parentStart = decimal<std::uint64_t>(value);
            if (!out.parentStart) return std::unexpected("--parent-start needs a number");
        } else if (name == "--ocr-root") {
            out.ocrRoot = value;
        } else if (name == "--assets-manifest") {
            out.assetsManifest = value;
        } else if (name != "--headless" && name != "--python" && name != "--worker") {
            return std::unexpected("unknown argument " + name);
        }
    }
    if (out.parentPid.has_value() != out.parentStart.has_value())
        return std::unexpected("--parent-pid and --parent-start go together");
    return out;
}
