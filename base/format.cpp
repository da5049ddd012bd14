#include "format.h"

#include <charconv>
#include <cmath>

namespace {

std::string integerText(const fmtArg& a, int base) {
    char buf[72];
    auto r = a.type == fmtArg::kind::integer ? std::to_chars(buf, buf + sizeof buf, a.integer, base)
                                             : std::to_chars(buf, buf + sizeof buf, a.unsignedInteger, base);
    return std::string(buf, r.ptr);
}

std::string naturalText(const fmtArg& a) {
    switch (a.type) {
    case fmtArg::kind::text: return std::string(a.text);
    case fmtArg::kind::integer:
    case fmtArg::kind::unsignedInteger: return integerText(a, 10);
    case fmtArg::kind::real: return realText(a.real);
    case fmtArg::kind::truth: return a.truth ? "true" : "false";
    }
    return {};
}

std::string hexText(const fmtArg& a) {
    if (a.type == fmtArg::kind::integer || a.type == fmtArg::kind::unsignedInteger) {
        if (a.type == fmtArg::kind::integer && a.integer < 0) return "-" + integerText(fmtArg(-a.integer), 16);
        return integerText(a, 16);
    }
    if (a.type == fmtArg::kind::text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : a.text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    return naturalText(a);
}

std::string verbText(char verb, const fmtArg& a) {
    switch (verb) {
    case 'q': return quoteText(naturalText(a));
    case 'x': return hexText(a);
    case 'd':
        if (a.type == fmtArg::kind::real) return integerText(fmtArg(static_cast<std::int64_t>(a.real)), 10);
        return naturalText(a);
    default: return naturalText(a);
    }
}

}  // namespace

std::string realText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string quoteText(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string formatText(std::string_view format, std::initializer_list<fmtArg> args) {
    std::string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        bool leftAlign = false;
        bool plus = false;
        for (; j < format.size() && (format[j] == '-' || format[j] == '+'); ++j) {
            if (format[j] == '-') leftAlign = true;
            if (format[j] == '+') plus = true;
        }
        std::size_t width = 0;
        for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) width = width * 10 + (format[j] - '0');
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char verb = format[j];
        i = j;
        if (verb == '%') {
            out += '%';
            continue;
        }
        (void)plus;
        std::string piece;
        if (next == args.end()) {
            piece = std::string("%!") + verb + "(MISSING)";
        } else {
            piece = verbText(verb, *next++);
        }
        if (piece.size() < width) {
            std::string pad(width - piece.size(), ' ');
            piece = leftAlign ? piece + pad : pad + piece;
        }
        out += piece;
    }
    return out;
}
