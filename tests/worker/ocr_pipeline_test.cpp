// The pipeline's second reading of a line read poorly, and what it keeps, on an engine
// whose readings are scripted: each recognition run answers the next of its readings.
#include "ocr_pipeline.h"

#include <gtest/gtest.h>

#include "ink_models.h"

namespace {

struct scriptedReading {
    const char* symbol;  // "a" or "b"
    float probability;
};

class scriptedEngine final : public ocrEngine {
public:
    explicit scriptedEngine(std::vector<scriptedReading> readings) : readings_(std::move(readings)) {}

    result<tensor> detect(const tensor& image) override {
        return inkmodels::inkAsText(image);
    }
    result<tensor> classify(const tensor& lines) override {
        return inkmodels::everyLineUpright(lines);
    }
    result<tensor> recognize(const tensor& lines) override {
        widths.push_back(lines.shape[3]);
        if (readings_.empty()) return fail("no reading left");
        scriptedReading reading = readings_.front();
        readings_.erase(readings_.begin());
        std::int64_t steps = 2, classes = std::int64_t(dict_.symbols.size());
        tensor out{{1, steps, classes}, std::vector<float>(std::size_t(steps * classes), 0.f)};
        out.values[std::string(reading.symbol) == "a" ? 1 : 2] = reading.probability;
        out.values[std::size_t(classes)] = 1.f;  // the blank at the second step
        return out;
    }
    const dictionary& symbols() const override { return dict_; }

    std::vector<std::int64_t> widths;  // of each recognition run's input

private:
    std::vector<scriptedReading> readings_;
    dictionary dict_{{"", "a", "b", " "}};
};

rgbImage darkLine() {
    rgbImage image = blankImage(200, 40, 255);
    for (int y = 14; y < 26; ++y)
        for (int x = 20; x < 180; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(0));
    return image;
}

TEST(ReadLines, ReadsALinePoorlyReadAgainOnAWiderMarginAndKeepsTheLikelierReading) {
    struct Case {
        const char* what;
        std::vector<scriptedReading> readings;
        const char* text;
        std::size_t runs;
    };
    const Case cases[] = {
        {"read well at the limit: once", {{"a", 0.85f}}, "a", 1},
        {"just under: again, the second likelier", {{"a", 0.8499f}, {"b", 0.9f}}, "b", 2},
        {"the second less likely: the first stays", {{"a", 0.6f}, {"b", 0.5f}}, "a", 2},
    };
    for (const Case& c : cases) {
        scriptedEngine engine(c.readings);
        std::vector<rgbImage> lines{darkLine()};
        auto read = readLines(engine, lines, ocrSettings{});
        ASSERT_TRUE(read) << c.what << ": " << read.error().text;
        EXPECT_EQ((*read)[0].text, c.text) << c.what;
        ASSERT_EQ(engine.widths.size(), c.runs) << c.what;
        // A wider margin sets the text smaller in the model's fixed height: a narrower input.
        if (c.runs == 2) {
            EXPECT_LT(engine.widths[1], engine.widths[0]) << c.what;
        }
    }
}

TEST(RecognizeImage, KeepsAPoorReadingWithItsConfidenceAndDropsWhatIsNoText) {
    struct Case {
        float probability;
        bool kept;
    };
    for (Case c : {Case{0.3f, true}, Case{0.2999f, false}}) {
        scriptedEngine engine({{"a", c.probability}, {"a", c.probability}});
        auto lines = recognizeImage(engine, darkLine(), ocrSettings{}, 0, 0);
        ASSERT_TRUE(lines) << lines.error().text;
        ASSERT_EQ(lines->size(), c.kept ? 1u : 0u) << c.probability;
        if (c.kept) {
            EXPECT_FLOAT_EQ((*lines)[0].confidence, c.probability);
        }
    }
}

// Reads "a" for an input narrower than `wideFrom` columns, "b" for a wider one, and fails
// at `failFrom` columns; any number of runs at once.
class widthEngine final : public ocrEngine {
public:
    widthEngine(std::int64_t wideFrom, std::int64_t failFrom) : wideFrom_(wideFrom), failFrom_(failFrom) {}
    result<tensor> detect(const tensor&) override { return fail("not used"); }
    result<tensor> classify(const tensor& lines) override {
        tensor out{{lines.shape[0], 2}, {}};
        for (std::int64_t n = 0; n < lines.shape[0]; ++n) out.values.insert(out.values.end(), {1.f, 0.f});
        return out;
    }
    result<tensor> recognize(const tensor& lines) override {
        std::int64_t width = lines.shape[3];
        if (width >= failFrom_) return fail("run failed");
        std::int64_t n = lines.shape[0], steps = 2, classes = std::int64_t(dict_.symbols.size());
        tensor out{{n, steps, classes}, std::vector<float>(std::size_t(n * steps * classes), 0.f)};
        for (std::int64_t k = 0; k < n; ++k) {
            float* first = &out.values[std::size_t(k * steps * classes)];
            first[width < wideFrom_ ? 1 : 2] = 0.95f;
            first[classes] = 1.f;
        }
        return out;
    }
    const dictionary& symbols() const override { return dict_; }
    int recognitionRunsAtOnce() const override { return 3; }

private:
    std::int64_t wideFrom_, failFrom_;
    dictionary dict_{{"", "a", "b", " "}};
};

rgbImage darkLineOfWidth(int inkWidth) {
    rgbImage image = blankImage(inkWidth + 40, 40, 255);
    for (int y = 14; y < 26; ++y)
        for (int x = 20; x < 20 + inkWidth; ++x) std::fill_n(image.at(x, y), 3, std::uint8_t(0));
    return image;
}

TEST(ReadLines, LinesReadSideBySideKeepTheirOwnReadingAndAFailedRunFailsTheRead) {
    // Lines of 12 ink rows, padded by 4 on every side, are 20 rows high: an ink width w
    // gives an input of ceil(48 * (w + 8) / 20) columns, at least 320 (600: 1,460).
    std::vector<int> inkWidths{100, 400, 150, 600, 120, 500, 110};
    const char* expected = "abababa";
    ocrSettings oneLineARun;
    oneLineARun.batch = 1;
    {
        widthEngine engine(700, 100000);
        std::vector<rgbImage> lines;
        for (int w : inkWidths) lines.push_back(darkLineOfWidth(w));
        auto read = readLines(engine, lines, oneLineARun);
        ASSERT_TRUE(read) << read.error().text;
        ASSERT_EQ(read->size(), inkWidths.size());
        for (std::size_t i = 0; i < inkWidths.size(); ++i) EXPECT_EQ((*read)[i].text, std::string(1, expected[i])) << i;
    }
    {
        widthEngine engine(700, 1460);
        std::vector<rgbImage> lines;
        for (int w : inkWidths) lines.push_back(darkLineOfWidth(w));
        auto read = readLines(engine, lines, oneLineARun);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text.find("run failed"), std::string::npos) << read.error().text;
    }
}

}  // namespace
