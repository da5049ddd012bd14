#pragma once
// The worker's command line as the host writes it: "--environment", "--headless",
// "--parent-pid", "--parent-start", "--python", "--worker", "--ocr-root" and
// "--assets-manifest", each followed by its value. A native worker has no use for the
// interpreter and script paths; they are taken and ignored.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

struct workerArguments {
    std::string environment;              // "staging" or "production"
    std::optional<std::uint32_t> parentPid;
    std::optional<std::uint64_t> parentStart;  // the host's creation time, a Windows file time
    std::string ocrRoot;
    std::string assetsManifest;
};

// The error says which argument is wrong ("--parent-pid needs a number").
std::expected<workerArguments, std::string> parseWorkerArguments(const std::vector<std::string>& args);
