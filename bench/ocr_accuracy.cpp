// Text recognition accuracy over rendered chart text (bench/ocr-accuracy.sh renders it):
// - lines: character error rate per font, size, resolution and theme, overall, and the
//   ICD codes not read exactly;
// - charts: whole charts painted as one frame, read, and the recognised blocks matched
//   with the built-in rules as the worker matches painted text: per chart and rendering
//   the expected rules found, missed, the rules fired besides and the ICD codes not read
//   exactly; the character error rate of the charts' whole text.
//
//   ocr_accuracy_bench <runtime library> <model folder> <lines.tsv>... [--charts <charts.tsv>]
//   ocr_accuracy_bench --painted-text <chart file>
//   ocr_accuracy_bench --time <runtime library> <model folder> <frame.ppm> <rounds>
//
// lines.tsv:  image (PPM) <TAB> font <TAB> pt <TAB> dpi <TAB> theme <TAB> text; each list
//             reported on its own. Where Tesseract's reading lies beside an image (the same
//             name ending in .txt), it is scored in a column of its own.
// charts.tsv: image (PPM) <TAB> font <TAB> pt <TAB> dpi <TAB> theme <TAB> chart file
// --painted-text prints the text a chart window painted whole shows, for the renderer;
// --time times one frame read as the worker reads it, with the worker's two threads.
// OCR_VERBOSE=1 lists what was read wrongly on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_rules.h"
#include "chart_file.h"
#include "files.h"
#include "matching.h"
#include "ocr_engine.h"
#include "ocr_pipeline.h"
#include "recognizer.h"

namespace {

// OCR_VERBOSE set: every line read wrongly, and the blocks of every chart whose rules came
// out otherwise than expected, go to standard error.
const bool verbose = std::getenv("OCR_VERBOSE") != nullptr;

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

// One row of a corpus list: the image, its rendering and what it shows.
struct sample {
    std::string image, rendering, subject;
};

std::vector<sample> readList(const char* path) {
    std::vector<sample> out;
    std::ifstream list(path);
    for (std::string row; std::getline(list, row);) {
        std::vector<std::string> f;
        std::stringstream fields(row);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() == 6) out.push_back({f[0], f[1] + " " + f[2] + "pt " + f[3] + "dpi " + f[4], f[5]});
    }
    return out;
}

result<rgbImage> readImage(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return std::unexpected(bytes.error());
    return decodePnm(*bytes);
}

struct timedReading {
    std::vector<ocrBlock> blocks;
    double milliseconds = 0;
};

result<timedReading> readImageText(ocrEngine& engine, const rgbImage& image, const ocrSettings& settings) {
    auto started = std::chrono::steady_clock::now();
    auto lines = recognizeImage(engine, image, settings, 0, 0);
    if (!lines) return std::unexpected(lines.error());
    timedReading out{groupLines(std::move(*lines)), 0};
    out.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return out;
}

void printTimes(const char* what, std::vector<double> times) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    std::printf("time per %s: median %.0f ms, slowest %.0f ms\n", what, times[times.size() / 2], times.back());
}

// The ICD codes of the text shown and those of them the text read lacks as a token.
struct codeCount {
    std::size_t codes = 0;
    std::vector<std::string> missed;
};
// Whole tokens of `pattern` in the text shown, and how many of them the text read has too
// (each token counted as often as it is shown, matched as often as it is read).
struct tokenCount {
    std::size_t shown = 0, read = 0;
    double rate() const { return shown ? 100.0 * double(read) / double(shown) : 100.0; }
};
void countTokens(const std::string& shown, const std::string& read, const std::regex& pattern, tokenCount& count) {
    std::map<std::string, std::size_t> wanted, found;
    for (std::sregex_iterator it(shown.begin(), shown.end(), pattern), end; it != end; ++it) ++wanted[it->str(1)];
    for (std::sregex_iterator it(read.begin(), read.end(), pattern), end; it != end; ++it) ++found[it->str(1)];
    for (const auto& [token, n] : wanted) count.shown += n, count.read += std::min(n, found[token]);
}
const std::regex lateralityToken(R"((?:^|[^A-Za-z0-9])(O[DSU])(?=$|[^A-Za-z0-9]))");
const std::regex bracketedCode(R"((\([A-Z][0-9][0-9AB](?:\.[0-9A-Z]{1,4})?\)))");

void countCodes(const std::string& shown, const std::string& read, codeCount& count) {
    static const std::regex icd(R"(\b[A-TV-Z][0-9][0-9AB](\.[0-9A-TV-Z]{1,4})?\b)");
    for (std::sregex_iterator it(shown.begin(), shown.end(), icd), end; it != end; ++it) {
        ++count.codes;
        const std::string code = it->str();
        std::regex token("(^|[^A-Z0-9.])" + std::regex_replace(code, std::regex(R"(\.)"), R"(\.)") + "($|[^A-Z0-9])");
        if (!std::regex_search(read, token)) count.missed.push_back(code);
    }
}

// Tesseract's reading of the image, if it lies beside it: its lines joined by spaces.
std::optional<std::string> tesseractReading(const std::string& image) {
    auto bytes = readWholeFile(image.substr(0, image.rfind('.')) + ".txt");
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::erase(text, '\f');
    return squeezeSpaces(text);
}

// What one reader made of a list: character errors per rendering and overall, laterality
// tokens and bracketed codes.
struct readerTally {
    std::map<std::string, tally> byRendering;
    tally overall;
    tokenCount laterality, bracketed;
    void add(const sample& s, const std::string& expected, const std::string& read) {
        std::size_t errors = editDistance(codePoints(expected), codePoints(read));
        std::size_t length = codePoints(expected).size();
        byRendering[s.rendering].add(errors, length);
        overall.add(errors, length);
        countTokens(expected, read, lateralityToken, laterality);
        countTokens(expected, read, bracketedCode, bracketed);
    }
};

int lineAccuracy(ocrEngine& engine, const ocrSettings& settings, const char* listPath) {
    std::printf("\n%s\n", listPath);
    readerTally ours, tesseract;
    std::map<std::string, tally>& byRendering = ours.byRendering;
    tally& overall = ours.overall;
    codeCount codes, tesseractCodes;
    std::vector<std::string> missedCodes;
    std::vector<double> times;
    for (const sample& s : readList(listPath)) {
        auto image = readImage(s.image);
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", s.image.c_str(), image.error().text.c_str());
            return 1;
        }
        auto reading = readImageText(engine, *image, settings);
        std::string read;
        if (reading) {
            times.push_back(reading->milliseconds);
            for (const ocrBlock& block : reading->blocks) read += (read.empty() ? "" : " ") + block.text();
        }
        std::replace(read.begin(), read.end(), '\n', ' ');
        std::string expected = squeezeSpaces(s.subject);
        read = squeezeSpaces(read);
        std::size_t errors = editDistance(codePoints(expected), codePoints(read));
        ours.add(s, expected, read);
        if (auto other = tesseractReading(s.image)) {
            tesseract.add(s, expected, *other);
            countCodes(expected, *other, tesseractCodes);
        }
        if (errors && verbose)
            std::fprintf(stderr, "%s\n  shown %s\n  read  %s\n", s.rendering.c_str(), expected.c_str(), read.c_str());
        std::size_t before = codes.missed.size();
        countCodes(expected, read, codes);
        for (std::size_t i = before; i < codes.missed.size(); ++i)
            missedCodes.push_back(codes.missed[i] + " (" + s.rendering + ": \"" + read + "\")");
    }
    bool withTesseract = tesseract.overall.lines > 0;
    std::printf("%-40s %6s %9s %8s %s\n", "rendering", "lines", "exact", "CER %", withTesseract ? "Tesseract CER %" : "");
    for (const auto& [key, t] : byRendering) {
        std::printf("%-40s %6zu %9zu %8.2f", key.c_str(), t.lines, t.exact, t.rate());
        if (withTesseract) std::printf(" %8.2f", tesseract.byRendering[key].rate());
        std::printf("\n");
    }
    std::printf("\noverall: %zu lines, %zu read exactly, character error rate %.2f%% (goal <= 2%%)\n", overall.lines,
                overall.exact, overall.rate());
    std::printf("ICD codes: %zu of %zu read exactly (goal: all)\n", codes.codes - codes.missed.size(), codes.codes);
    std::printf("laterality tokens (OD, OS, OU): %zu of %zu read (%.2f%%); bracketed codes: %zu of %zu\n",
                ours.laterality.read, ours.laterality.shown, ours.laterality.rate(), ours.bracketed.read,
                ours.bracketed.shown);
    if (withTesseract)
        std::printf("Tesseract: %zu lines read exactly, character error rate %.2f%%, ICD codes %zu of %zu, laterality "
                    "tokens %zu of %zu (%.2f%%), bracketed codes %zu of %zu\n",
                    tesseract.overall.exact, tesseract.overall.rate(), tesseractCodes.codes - tesseractCodes.missed.size(),
                    tesseractCodes.codes, tesseract.laterality.read, tesseract.laterality.shown,
                    tesseract.laterality.rate(), tesseract.bracketed.read, tesseract.bracketed.shown);
    for (const std::string& miss : missedCodes) std::printf("  missed %s\n", miss.c_str());
    printTimes("line image", times);
    return 0;
}

result<chartDocument> readChart(const std::string& path) {
    auto bytes = readWholeFile(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto chart = parseChartFile(*bytes);
    if (!chart) return fail(path + ": " + chart.error());
    return *chart;
}

// The chart as a window that paints it whole shows it: the header, then each section
// after a blank line under its caption ("Problem list:" for the problems), table cells
// and a problem's code and description apart by a wide gap.
std::string paintedText(const chartDocument& chart) {
    std::string out = chart.header;
    auto row = [](const std::vector<std::string>& cells) {
        std::string line;
        for (const std::string& cell : cells)
            if (!cell.empty()) line += (line.empty() ? "" : "   ") + cell;
        return line;
    };
    for (const chartSection& s : chart.sections) {
        out += "\n";
        std::string caption = s.type == chartSection::kind::problems ? "Problem list" : s.caption;
        if (!caption.empty()) out += "\n" + caption + ":";
        if (!s.columns.empty() && s.type == chartSection::kind::table) out += "\n" + row(s.columns);
        for (const auto& cells : s.rows)
            out += "\n" + (s.type == chartSection::kind::fields ? cells[0] + ": " + cells[1] : row(cells));
        if (!s.text.empty()) out += "\n" + s.text;
    }
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

std::string joinedIds(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) out += (out.empty() ? "" : " ") + id;
    return out.empty() ? "-" : out;
}

int chartRules(ocrEngine& engine, const ocrSettings& settings, const char* listPath) {
    compiledRules rules(builtinDefinitions());
    std::size_t expected = 0, found = 0, rejectedFired = 0, renderings = 0;
    std::map<std::string, tally> byRendering;  // the charts' whole text in reading order
    tally overall;
    codeCount codes;
    std::vector<double> times;
    std::printf("\n%-28s %-36s %-s\n", "chart", "rendering", "expected / found / fired besides");
    for (const sample& s : readList(listPath)) {
        auto chart = readChart(s.subject);
        auto image = chart ? readImage(s.image) : std::unexpected(chart.error());
        if (!image) {
            std::fprintf(stderr, "%s: %s\n", s.image.c_str(), image.error().text.c_str());
            return 1;
        }
        auto reading = readImageText(engine, *image, settings);
        if (!reading) {
            std::fprintf(stderr, "%s: %s\n", s.image.c_str(), reading.error().text.c_str());
            return 1;
        }
        ++renderings;
        times.push_back(reading->milliseconds);
        std::string shown = paintedText(*chart), read;
        for (const ocrBlock& block : reading->blocks) read += (read.empty() ? "" : " ") + block.text();
        for (std::string* text : {&shown, &read}) {
            std::replace(text->begin(), text->end(), '\n', ' ');
            *text = squeezeSpaces(*text);
        }
        std::size_t length = codePoints(shown).size();
        std::size_t errors = editDistance(codePoints(shown), codePoints(read));
        byRendering[s.rendering].add(errors, length);
        overall.add(errors, length);
        codeCount chartCodes;
        countCodes(shown, read, chartCodes);
        codes.codes += chartCodes.codes;
        codes.missed.insert(codes.missed.end(), chartCodes.missed.begin(), chartCodes.missed.end());
        std::vector<std::string> fired = rules.match(classifyChart(blockControls(reading->blocks)));
        std::vector<std::string> hit, missed, besides;
        for (const std::string& id : chart->expected) (has(fired, id) ? hit : missed).push_back(id);
        for (const std::string& id : fired)
            if (!has(chart->expected, id)) besides.push_back(has(chart->rejected, id) ? id + " (rejected)" : id);
        expected += chart->expected.size();
        found += hit.size();
        for (const std::string& id : fired) rejectedFired += has(chart->rejected, id);
        std::string name = s.subject.substr(s.subject.find_last_of('/') + 1);
        if (errors && verbose)
            std::fprintf(stderr, "%s %s\n  shown %s\n  read  %s\n", name.c_str(), s.rendering.c_str(), shown.c_str(), read.c_str());
        if ((!missed.empty() || !besides.empty()) && verbose)
            for (const ocrBlock& b : reading->blocks)
                std::fprintf(stderr, "%s %s block:\n%s\n", name.c_str(), s.rendering.c_str(), b.text().c_str());
        std::printf("%-28s %-36s %s / %s / %s%s%s\n", name.c_str(), s.rendering.c_str(), joinedIds(chart->expected).c_str(),
                    joinedIds(hit).c_str(), joinedIds(besides).c_str(),
                    missed.empty() ? "" : ("   MISSED " + joinedIds(missed)).c_str(),
                    chartCodes.missed.empty() ? "" : ("   CODES MISSED " + joinedIds(chartCodes.missed)).c_str());
    }
    std::printf("\n%-40s %6s %9s %8s\n", "chart rendering", "charts", "exact", "CER %");
    for (const auto& [key, t] : byRendering)
        std::printf("%-40s %6zu %9zu %8.2f\n", key.c_str(), t.lines, t.exact, t.rate());
    std::printf("\ncharts: %zu chart renderings, character error rate %.2f%%, ICD codes %zu of %zu read exactly, "
                "expected rules found %zu of %zu (goal: all), rejected rules fired %zu\n",
                renderings, overall.rate(), codes.codes - codes.missed.size(), codes.codes, found, expected, rejectedFired);
    printTimes("chart frame", times);
    return 0;
}

}  // namespace

// Times recognition of one frame as the worker reads it (detection to blocks), after one
// run that prepares the kernels: median and p90 over the rounds.
int timeFrame(ocrEngine& engine, const ocrSettings& settings, const char* path, int rounds) {
    auto image = readImage(path);
    if (!image) {
        std::fprintf(stderr, "%s: %s\n", path, image.error().text.c_str());
        return 1;
    }
    std::vector<double> times;
    std::size_t blocks = 0;
    for (int round = 0; round <= rounds; ++round) {
        auto reading = readImageText(engine, *image, settings);
        if (!reading) {
            std::fprintf(stderr, "%s: %s\n", path, reading.error().text.c_str());
            return 1;
        }
        if (round > 0) times.push_back(reading->milliseconds);
        blocks = reading->blocks.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("%d x %d frame, %zu blocks, %d rounds: median %.0f ms, p90 %.0f ms\n", image->width, image->height,
                blocks, rounds, times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)]);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--time") {
        auto engine = openOnnxEngine(argv[2], argv[3], 2);
        if (!engine) {
            std::fprintf(stderr, "recognition unavailable: %s\n", engine.error().text.c_str());
            return 1;
        }
        return timeFrame(**engine, workerRecognitionSettings(), argv[4], std::max(1, std::atoi(argv[5])));
    }
    if (argc == 3 && std::string(argv[1]) == "--painted-text") {
        auto chart = readChart(argv[2]);
        if (!chart) {
            std::fprintf(stderr, "%s\n", chart.error().text.c_str());
            return 1;
        }
        std::printf("%s\n", paintedText(*chart).c_str());
        return 0;
    }
    std::vector<const char*> lineLists;
    const char* chartList = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--charts" && i + 1 < argc)
            chartList = argv[++i];
        else
            lineLists.push_back(argv[i]);
    }
    if (lineLists.empty()) {
        std::fprintf(stderr,
                     "usage: ocr_accuracy_bench <runtime library> <model folder> <lines.tsv>... [--charts <charts.tsv>]\n"
                     "       ocr_accuracy_bench --painted-text <chart file>\n");
        return 2;
    }
    auto engine = openOnnxEngine(argv[1], argv[2], 2);
    if (!engine) {
        std::fprintf(stderr, "recognition unavailable: %s\n", engine.error().text.c_str());
        return 1;
    }
    // The worker's own settings, so that the figures are those of the worker's readings.
    ocrSettings settings = workerRecognitionSettings();
    for (const char* list : lineLists)
        if (int failed = lineAccuracy(**engine, settings, list)) return failed;
    if (chartList) return chartRules(**engine, settings, chartList);
    return 0;
}
