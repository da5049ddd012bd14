#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "result.h"

// One value for formatText: the printf-style verbs the program's fixed texts use
// (%s %d %v %q %w %t %x %+v, widths such as %-5s, and %%).
struct fmtArg {
    enum class kind { text, integer, unsignedInteger, real, truth } type;
    std::string_view text;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
    bool truth = false;

    fmtArg(std::string_view s) : type(kind::text), text(s) {}
    fmtArg(const std::string& s) : type(kind::text), text(s) {}
    fmtArg(const char* s) : type(kind::text), text(s ? s : "") {}
    fmtArg(const error& e) : type(kind::text), text(e.text) {}
    fmtArg(bool b) : type(kind::truth), truth(b) {}
    fmtArg(double d) : type(kind::real), real(d) {}
    fmtArg(float d) : type(kind::real), real(d) {}
    template <class I>
        requires(std::is_integral_v<I> && std::is_signed_v<I> && !std::is_same_v<I, bool>)
    fmtArg(I i) : type(kind::integer), integer(i) {}
    template <class I>
        requires(std::is_integral_v<I> && std::is_unsigned_v<I> && !std::is_same_v<I, bool>)
    fmtArg(I u) : type(kind::unsignedInteger), unsignedInteger(u) {}
};

std::string formatText(std::string_view format, std::initializer_list<fmtArg> args);

template <class... A>
std::string fmt(std::string_view format, const A&... args) {
    return formatText(format, {fmtArg(args)...});
}

// A text in double quotes with special characters escaped (the %q verb).
std::string quoteText(std::string_view s);

// The shortest text that reads back as the same number (15, 0.5, 1.204).
std::string realText(double d);
