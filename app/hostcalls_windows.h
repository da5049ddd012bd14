#pragma once
// The host calls' Win32 side: the method table, the answers and the page events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

struct app;

// Handles one web message of the page: decodes the call, performs it, answers it.
void onMessage(app& a, const std::string& text);

// Settles the page's promise for call `id`.
void resolve(app& a, std::int64_t id, const result<nlohmann::json>& answer);

// True while the page runtime exists and is ready for page events.
bool pageReady(app& a);

// Sends a page event while the page runtime is ready; an event without JSON text is dropped.
void dispatchReader(app& a, std::string_view type, const std::optional<nlohmann::json>& payload);

// Sends a page event without the readiness check (the pipe bridge delivers only after
// embedding).
void dispatchEvent(app& a, std::string_view type, const std::optional<nlohmann::json>& payload);
