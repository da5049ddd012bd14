// Text recognition accuracy over a corpus of rendered chart lines (bench/ocr-accuracy.sh
// makes it): character error rate per font, size, resolution and theme, overall, and
// the ICD codes not read exactly.
//
//   ocr_accuracy_bench <runtime library> <model folder> <corpus.tsv>
//
// corpus.tsv: image (PPM) <TAB> font <TAB> pt <TAB> dpi <TAB> theme <TAB> text
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "ocr_engine.h"
#include "ocr_pipeline.h"

namespace {

// Code points of UTF-8 text, so an error counts one character whatever its bytes.
std::vector<char32_t> codePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += std::size_t(n);
    }
    return out;
}

std::size_t editDistance(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Runs of spaces as one: the renderer's column gaps are not characters to read.
std::string squeezeSpaces(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct tally {
    std::size_t errors = 0, characters = 0, lines = 0, exact = 0;
    void add(std::size_t e, std::size_t n) {
        errors += e, characters += n, ++lines;
        exact += e == 0;
    }
    double rate() const { return characters ? 100.0 * double(errors) / double(characters) : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ocr_accuracy_bench <runtime library> <model folder> <corpus.tsv>\n");
        return 2;
    }
    auto engine = openOnnxEngine(argv[1], argv[2], 2);
    if (!engine) {
        std::fprintf(stderr, "recognition unavailable: %s\n", engine.error().text.c_str());
        return 1;
    }
    std::ifstream list(argv[3]);
    if (!list) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    const std::regex icd(R"(\b[A-TV-Z][0-9][0-9AB](\.[0-9A-TV-Z]{1,4})?\b)");
    std::map<std::string, tally> byRendering;
    tally overall;
    std::size_t codes = 0;
    std::vector<std::string> missedCodes;
    std::vector<double> times;
    ocrSettings settings;
    std::string row;
    while (std::getline(list, row)) {
        std::vector<std::string> f;
        std::stringstream fields(row);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 6) continue;
        auto bytes = readWholeFile(f[0]);
        auto image = bytes ? decodePnm(*bytes) : std::unexpected(bytes.error());
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", f[0].c_str(), image.error().text.c_str());
            return 1;
        }
        auto started = std::chrono::steady_clock::now();
        auto lines = recognizeImage(**engine, *image, settings, 0, 0);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        std::string read;
        if (lines)
            for (const ocrBlock& block : groupLines(*lines)) read += (read.empty() ? "" : " ") + block.text();
        std::replace(read.begin(), read.end(), '\n', ' ');
        std::string expected = squeezeSpaces(f[5]);
        read = squeezeSpaces(read);
        std::size_t errors = editDistance(codePoints(expected), codePoints(read));
        std::size_t length = codePoints(expected).size();
        std::string key = f[1] + " " + f[2] + "pt " + f[3] + "dpi " + f[4];
        byRendering[key].add(errors, length);
        overall.add(errors, length);
        for (std::sregex_iterator it(expected.begin(), expected.end(), icd), end; it != end; ++it) {
            ++codes;
            const std::string code = it->str();
            if (!std::regex_search(read, std::regex("(^|[^A-Z0-9.])" + std::regex_replace(code, std::regex(R"(\.)"), R"(\.)") +
                                                    "($|[^A-Z0-9])")))
                missedCodes.push_back(code + " (" + key + ": \"" + read + "\")");
        }
    }
    std::printf("%-40s %6s %9s %8s\n", "rendering", "lines", "exact", "CER %");
    for (const auto& [key, t] : byRendering)
        std::printf("%-40s %6zu %9zu %8.2f\n", key.c_str(), t.lines, t.exact, t.rate());
    std::sort(times.begin(), times.end());
    std::printf("\noverall: %zu lines, %zu read exactly, character error rate %.2f%% (goal <= 2%%)\n", overall.lines,
                overall.exact, overall.rate());
    std::printf("ICD codes: %zu of %zu read exactly (goal: all)\n", codes - missedCodes.size(), codes);
    for (const std::string& miss : missedCodes) std::printf("  missed %s\n", miss.c_str());
    if (!times.empty())
        std::printf("time per line image: median %.0f ms, slowest %.0f ms\n", times[times.size() / 2], times.back());
    return 0;
}
