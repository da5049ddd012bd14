// The recognizer's thread, frame hashing, line reuse and failures, on an engine that
// "sees" dark rectangles: its map marks dark pixels, and it reads a line as "a" when the
// line is black and "c" when it is grey.
#include "recognizer.h"

#include <gtest/gtest.h>

#include "ink_models.h"

#include <atomic>
#include <thread>

namespace {

struct engineCounters {
    std::atomic<int> opened{0};
    std::atomic<int> alive{0};
    std::atomic<int> detections{0};
    std::atomic<int> linesRecognized{0};
    bool failDetection = false;
};

class darkRectangleEngine final : public ocrEngine {
public:
    explicit darkRectangleEngine(engineCounters& counters) : counters_(counters) {
        ++counters_.opened;
        ++counters_.alive;
    }
    ~darkRectangleEngine() override { --counters_.alive; }

    result<tensor> detect(const tensor& image) override {
        ++counters_.detections;
        if (counters_.failDetection) return fail("run: detection broke");
        return inkmodels::inkAsText(image);
    }
    result<tensor> classify(const tensor& lines) override {
        return inkmodels::everyLineUpright(lines);
    }
    result<tensor> recognize(const tensor& lines) override {
        std::int64_t n = lines.shape[0], w = lines.shape[3];
        counters_.linesRecognized += int(n);
        std::int64_t steps = 4, classes = std::int64_t(dict_.symbols.size());
        tensor out{{n, steps, classes}, std::vector<float>(std::size_t(n * steps * classes), 0.f)};
        for (std::int64_t k = 0; k < n; ++k) {
            float sample = lines.values[std::size_t(k * 3 * 48 * w + 24 * w + 20)];
            for (std::int64_t t = 0; t < steps; ++t) out.values[std::size_t((k * steps + t) * classes)] = 1.f;
            float* first = &out.values[std::size_t(k * steps * classes)];
            first[0] = 0.f;
            first[sample < -0.8f ? 1 : 3] = 0.95f;
        }
        return out;
    }
    const dictionary& symbols() const override { return dict_; }

private:
    engineCounters& counters_;
    dictionary dict_{{"", "a", "b", "c", " "}};
};

ocrEngineOpener fakeOpener(engineCounters& counters) {
    return [&counters]() -> result<std::unique_ptr<ocrEngine>> { return std::make_unique<darkRectangleEngine>(counters); };
}

void fill(rgbImage& image, int left, int top, int right, int bottom, std::uint8_t value) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) std::fill_n(image.at(x, y), 3, value);
}

// Two lines far apart: a black one above and a grey one below.
ocrFrame twoLines(std::uint8_t lowerValue = 80) {
    ocrFrame frame{"chart-1", blankImage(200, 120, 255), 1000, 500, {}};
    fill(frame.image, 10, 10, 150, 22, 0);
    fill(frame.image, 10, 80, 150, 92, lowerValue);
    return frame;
}

std::vector<std::string> texts(const ocrReading& reading) {
    std::vector<std::string> out;
    for (const chartControl& c : blockControls(reading.blocks)) {
        EXPECT_EQ(c.kind, controlKind::block);
        out.push_back(c.text);
    }
    return out;
}

TEST(TextRecognizer, ReadsFramesAndReusesWhatDidNotChange) {
    engineCounters counters;
    textRecognizer recognizer(fakeOpener(counters));
    EXPECT_TRUE(recognizer.submit(twoLines()));
    auto first = recognizer.waitForReading(0, 10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(recognizer.state(), ocrEngineState::ready);
    EXPECT_EQ(first->error, "");
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(first->linesRead, 2);
    EXPECT_EQ(first->windowId, "chart-1");
    ASSERT_EQ(first->blocks.size(), 2u);
    EXPECT_GE(first->blocks[0].bounds.Left, 1000);  // screen positions
    EXPECT_GE(first->blocks[0].bounds.Top, 500);

    // The same frame again: nothing to do.
    int detections = counters.detections;
    EXPECT_FALSE(recognizer.submit(twoLines()));
    EXPECT_EQ(counters.detections, detections);

    // Another window showing the same pixels is read.
    ocrFrame elsewhere = twoLines();
    elsewhere.windowId = "chart-2";
    EXPECT_TRUE(recognizer.submit(std::move(elsewhere)));
    auto other = recognizer.waitForReading(first->serial, 10000);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->windowId, "chart-2");
    EXPECT_EQ(other->linesReused, 2);
    first = other;

    // The lower line changes: only it is read again.
    EXPECT_TRUE(recognizer.submit(twoLines(100)));
    auto second = recognizer.waitForReading(first->serial, 10000);
    ASSERT_TRUE(second);
    EXPECT_EQ(texts(*second), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(second->linesRead, 1);
    EXPECT_EQ(second->linesReused, 1);
}

TEST(TextRecognizer, LeavesOutWhatTheControlWalkCovered) {
    engineCounters counters;
    textRecognizer recognizer(fakeOpener(counters));
    ocrFrame frame = twoLines();
    frame.covered.push_back(Rect{1000, 570, 1200, 620});  // the lower line's place on screen
    recognizer.submit(std::move(frame));
    auto reading = recognizer.waitForReading(0, 10000);
    ASSERT_TRUE(reading);
    EXPECT_EQ(texts(*reading), (std::vector<std::string>{"a"}));
}

TEST(TextRecognizer, AnswersAnErrorForABadFrameAndGoesOn) {
    engineCounters counters;
    textRecognizer recognizer(fakeOpener(counters));
    struct Case {
        ocrFrame frame;
        std::string error;
    };
    ocrFrame torn = twoLines();
    torn.image.pixels.pop_back();
    Case cases[] = {
        {ocrFrame{}, "frame has no pixels or not as many as its size"},
        {std::move(torn), "frame has no pixels or not as many as its size"},
        {ocrFrame{"", blankImage(maxFrameSide + 1, 1, 255)}, "frame larger than 8192 pixels a side"},
    };
    std::uint64_t serial = 0;
    for (Case& c : cases) {
        recognizer.submit(std::move(c.frame));
        auto reading = recognizer.waitForReading(serial, 10000);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->error, c.error);
        EXPECT_TRUE(reading->blocks.empty());
        serial = reading->serial;
    }
    // The largest frame side is read.
    ocrFrame widest{"", blankImage(maxFrameSide, 8, 255)};
    recognizer.submit(std::move(widest));
    auto widestReading = recognizer.waitForReading(serial, 20000);
    ASSERT_TRUE(widestReading);
    EXPECT_EQ(widestReading->error, "");
    serial = widestReading->serial;

    counters.failDetection = true;
    recognizer.submit(twoLines(0));
    auto failed = recognizer.waitForReading(serial, 10000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "run: detection broke");

    counters.failDetection = false;
    recognizer.submit(twoLines());
    auto good = recognizer.waitForReading(failed->serial, 10000);
    ASSERT_TRUE(good);
    EXPECT_EQ(texts(*good), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(recognizer.state(), ocrEngineState::ready);
}

TEST(TextRecognizer, IsUnavailableWhenTheEngineCannotStart) {
    textRecognizer missing([]() -> result<std::unique_ptr<ocrEngine>> { return fail("cannot load onnxruntime.dll"); });
    EXPECT_FALSE(missing.waitForReading(0, 10000));
    EXPECT_EQ(missing.state(), ocrEngineState::unavailable);
    EXPECT_EQ(missing.unavailableReason(), "cannot load onnxruntime.dll");

    engineCounters broken;
    broken.failDetection = true;
    textRecognizer firstRunFails(fakeOpener(broken));
    EXPECT_FALSE(firstRunFails.waitForReading(0, 10000));
    EXPECT_EQ(firstRunFails.state(), ocrEngineState::unavailable);
    EXPECT_EQ(firstRunFails.unavailableReason(), "run: detection broke");
    firstRunFails.submit(twoLines());
    EXPECT_FALSE(firstRunFails.waitForReading(0, 100));  // frames are not read
}

TEST(TextRecognizer, AFrameChangedOnlyWhereTheWalkReadIsNotReadAgain) {
    engineCounters counters;
    textRecognizer recognizer(fakeOpener(counters));
    ocrFrame frame = twoLines();
    const Rect edit{1020, 540, 1060, 560};  // an edit the walk read: image columns 20-59, rows 40-59
    frame.covered.push_back(edit);
    EXPECT_TRUE(recognizer.submit(frame));
    struct pixelCase {
        const char* name;
        int x, y;
        bool readAgain;
    };
    const pixelCase cases[] = {
        {"a caret inside the edit", 30, 45, false},
        {"the edit's first column", 20, 45, false},
        {"the edit's last column", 59, 45, false},
        {"the edit's last row", 30, 59, false},
        {"the column after it", 60, 45, true},
        {"the column before it", 19, 45, true},
        {"the row below it", 30, 60, true},
    };
    for (const auto& c : cases) {
        ocrFrame changed = frame;
        std::fill_n(changed.image.at(c.x, c.y), 3, std::uint8_t(0));
        EXPECT_EQ(recognizer.submit(changed), c.readAgain) << c.name;
        recognizer.submit(frame);  // back to the first frame
    }
}

TEST(TextRecognizer, HoldsTheModelsOnlyWhileFramesCome) {
    engineCounters counters;
    textRecognizer recognizer(fakeOpener(counters), {}, std::chrono::milliseconds(200));
    auto released = [&] {
        auto done = [&] {
            return recognizer.state() == ocrEngineState::ready && counters.alive == 0 && !recognizer.sessionsOpen();
        };
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    ASSERT_TRUE(released()) << "released after the first run";
    EXPECT_EQ(recognizer.state(), ocrEngineState::ready);
    EXPECT_EQ(counters.opened, 1);

    // Where the walk read all but plain background, there is nothing to recognise.
    ocrFrame walked = twoLines();
    walked.covered = {Rect{1000, 500, 1200, 530}, Rect{1000, 570, 1200, 600}};
    recognizer.submit(walked);
    auto plain = recognizer.waitForReading(0, 10000);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->error, "");
    EXPECT_TRUE(plain->blocks.empty());
    EXPECT_EQ(counters.opened, 1) << "no models for a frame without anything to read";
    walked.covered.pop_back();  // the grey line shows
    recognizer.submit(walked);
    auto first = recognizer.waitForReading(plain->serial, 10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"c"}));
    EXPECT_EQ(counters.opened, 2) << "made again for the first frame with something to read";
    recognizer.submit(twoLines(100));
    auto second = recognizer.waitForReading(first->serial, 10000);
    ASSERT_TRUE(second);
    EXPECT_EQ(counters.opened, 2) << "kept while frames come";
    // Frames with nothing to read keep no sessions: they are released while such frames
    // still come, well past the time they are kept.
    for (int i = 0; i < 12; ++i) {
        ocrFrame blank{"chart-1", blankImage(200, 120, i % 2 ? 255 : 250), 1000, 500, {}};
        recognizer.submit(std::move(blank));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_FALSE(recognizer.sessionsOpen()) << "released while frames without anything to read came";
    EXPECT_TRUE(released()) << "released when none came for a while";

    std::uint64_t blankSerial = recognizer.latest()->serial;
    recognizer.submit(twoLines());
    auto third = recognizer.waitForReading(blankSerial, 10000);
    ASSERT_TRUE(third);
    EXPECT_EQ(texts(*third), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(counters.opened, 3);
}

TEST(TextRecognizer, AnEngineThatCannotBeMadeAgainGivesAnErrorAndIsTriedAgain) {
    engineCounters counters;
    std::atomic<bool> refuse{false};
    textRecognizer recognizer(
        [&]() -> result<std::unique_ptr<ocrEngine>> {
            if (refuse) return fail("cannot load onnxruntime.dll");
            return std::make_unique<darkRectangleEngine>(counters);
        },
        {}, std::chrono::milliseconds(50));
    for (int i = 0; i < 500 && (recognizer.state() != ocrEngineState::ready || counters.alive); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(recognizer.state(), ocrEngineState::ready);
    refuse = true;
    EXPECT_TRUE(recognizer.submit(twoLines()));
    auto failed = recognizer.waitForReading(0, 10000);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, "recognition could not start again: cannot load onnxruntime.dll");
    refuse = false;
    EXPECT_TRUE(recognizer.submit(twoLines())) << "the same frame is read again";
    auto good = recognizer.waitForReading(failed->serial, 10000);
    ASSERT_TRUE(good);
    EXPECT_EQ(texts(*good), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
