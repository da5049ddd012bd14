#pragma once
// Reader diagnostics: a closed vocabulary of codes, one warning line in the application
// log per occurrence, written by staging builds only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class appLog;

// Codes the host raises itself.
extern const std::array<std::string_view, 19> readerHostDiagnostics;
// Codes a worker's "diagnostic" event may carry.
extern const std::array<std::string_view, 21> readerWorkerDiagnostics;

inline constexpr std::string_view readerUnknownDiagnostic = "READER_UNKNOWN";
inline constexpr std::string_view readerDiagnosticFormat = "reader lifecycle reason=%s";

// The worker's code, when its diagnostic event may be logged: a staging build, a worker
// that has sent "ready", the event's epoch above 0 and equal to the current one, and a
// code that is a JSON string naming one of the 21 worker codes.
std::optional<std::string> nativeReaderDiagnostic(std::string_view buildEnvironment, std::int64_t eventEpoch,
                                                  std::int64_t currentEpoch, bool workerReady,
                                                  const nlohmann::json& code);

// The code as it is logged: itself when it is a host or worker code, else READER_UNKNOWN.
std::string_view readerDiagnosticText(std::string_view code);

// One "warn" line "reader lifecycle reason=<code>" in staging builds; nothing otherwise
// or without a log.
void logReaderDiagnostic(appLog* log, std::string_view buildEnvironment, std::string_view code);
