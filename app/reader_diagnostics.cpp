/*
 * Checks diagnostic codes against two fixed tables, so that free text never reaches the log line.
 * nativeReaderDiagnostic decides whether a worker's event counts at all, while logReaderDiagnostic
 * writes a code and replaces an unlisted one with READER_UNKNOWN.
 */
#include "reader_diagnostics.h"

#include "logging.h"
#include "reader_tables.h"

// The size is part of the type and is repeated in the header. Raising it without adding a code
// would leave an empty entry in the table.
const std::array<std::string_view, 19> readerHostDiagnostics = {
    "READER_BUNDLE_FAIL",       "READER_JOB",           "READER_LAUNCH",          "READER_RESUME_FAIL",
    "READER_STDOUT_ENDED",      "READER_START_30S_TIMEOUT", "READER_INVALID_JSON", "READER_BAD_STATE",
    "READER_DUPLICATE_READY",   "READER_UNKNOWN_EVENT", "READER_CONFIG_REJECT",   "READER_RECONFIGURE",
    "READER_REVOKE",            "READER_CATALOG_EXPIRY", "READER_PAUSE",          "READER_RESUME",
    "READER_CLOSE",             "READER_REVIEW_RPC_REQUEST", "READER_REVIEW_REJECT_STATUS",
};

const std::array<std::string_view, 21> readerWorkerDiagnostics = {
    "READER_FULL_FRAME",
    "READER_FULL_SCOPE",
    "READER_FULL_EXPIRED",
    "READER_FULL_NO_MATCH",
    "READER_FULL_INVALID_OCR",
    "READER_FULL_INVALID_CAPTURE",
    "READER_FULL_INVALID_GEOMETRY",
    "READER_FULL_EVALUATION_FAILED",
    "READER_FULL_RESPONSE_OTHER",
    "READER_FULL_CATALOG_EXPIRED",
    "READER_CLINICAL_TTL",
    "READER_CUE_PUBLISHED",
    "READER_CUE_CAPTURE_AGE_LT2S",
    "READER_CUE_CAPTURE_AGE_LT4S",
    "READER_CUE_CAPTURE_AGE_LT6S",
    "READER_CUE_CAPTURE_AGE_LT8S",
    "READER_UNMASKED_MEMO_RESET",
    "READER_UNMASKED_FULL_ACCEPT_AGE_LT2S",
    "READER_UNMASKED_FULL_ACCEPT_AGE_LT4S",
    "READER_UNMASKED_FULL_ACCEPT_AGE_LT6S",
    "READER_UNMASKED_FULL_ACCEPT_AGE_LT8S",
};

std::optional<std::string> nativeReaderDiagnostic(std::string_view buildEnvironment, std::int64_t eventEpoch,
                                                  std::int64_t currentEpoch, bool workerReady,
                                                  const nlohmann::json& code) {
    if (buildEnvironment != "staging" || !workerReady) return std::nullopt;
    if (eventEpoch <= 0 || eventEpoch != currentEpoch) return std::nullopt;
    // Must come before get_ref, which throws when the JSON value is not a string.
    if (!code.is_string()) return std::nullopt;
    const auto& text = code.get_ref<const std::string&>();
    // The bounds are the shortest and longest worker codes: READER_FULL_FRAME has 17 characters,
    // READER_UNMASKED_FULL_ACCEPT_AGE_LT2S has 36. A new code outside them would be refused even
    // when listed.
    if (text.size() < 17 || text.size() > 36 || !readerTableHas(readerWorkerDiagnostics, text)) return std::nullopt;
    return text;
}

// A known code is returned as the caller's own view, so it is valid only as long as the caller's
// text.
std::string_view readerDiagnosticText(std::string_view code) {
    if (readerTableHas(readerHostDiagnostics, code) || readerTableHas(readerWorkerDiagnostics, code)) return code;
    return readerUnknownDiagnostic;
}

void logReaderDiagnostic(appLog* log, std::string_view buildEnvironment, std::string_view code) {
    if (!log || buildEnvironment != "staging") return;
    log->Printf("warn", readerDiagnosticFormat, readerDiagnosticText(code));
}
