#pragma once
#include <expected>
#include <string>
#include <utility>

// Errors are values: a fixed text of the program, shown or logged as it stands.
struct error {
    std::string text;
};

template <class T>
using result = std::expected<T, error>;

// A result that carries no value: success, or an error.
using status = std::expected<void, error>;

inline std::unexpected<error> fail(std::string text) { return std::unexpected<error>(error{std::move(text)}); }
