// The whole way on the real runtime and models: rendered chart lines read through the
// recognizer. DejaVu Sans at 10 pt and 96 DPI, and at 12 pt and 144 DPI, where the model
// once read "110Essentialhypertension,seenOu" off a tight crop; Liberation Mono at 8 pt and
// 144 DPI, where it reads "0S" and the gap rule made "Lids :".
#include <gtest/gtest.h>

#include "files.h"
#include "ocr_assets.h"
#include "recognizer.h"

namespace {

TEST(TextRecognitionEndToEnd, ReadsRenderedChartLines) {
    struct Case {
        const char* fixture;
        const char* text;
    };
    const Case cases[] = {
        {"chart_line.pgm", "Dx: H35.31 nonexudative AMD, both eyes"},
        {"tall_line.pgm", "I10 Essential hypertension, seen OU"},
        {"mono_line.pgm", "Lids: 3+ cortical OS"},
    };
    textRecognizer recognizer([] { return openOnnxEngine(runtimeLibraryPath(), modelFolder(), 1); });
    std::uint64_t serial = 0;
    for (const Case& c : cases) {
        auto bytes = readWholeFile(fixturePath(c.fixture));
        ASSERT_TRUE(bytes) << bytes.error().text;
        auto image = decodePnm(*bytes);
        ASSERT_TRUE(image) << image.error().text;

        recognizer.submit(ocrFrame{"chart", *image, 200, 300, {}});
        auto reading = recognizer.waitForReading(serial, 120000);
        ASSERT_TRUE(reading) << recognizer.unavailableReason();
        serial = reading->serial;
        EXPECT_EQ(recognizer.state(), ocrEngineState::ready);
        EXPECT_EQ(reading->error, "");
        ASSERT_EQ(reading->blocks.size(), 1u) << c.fixture;
        EXPECT_EQ(reading->blocks[0].text(), c.text);
        const Rect& at = reading->blocks[0].bounds;
        EXPECT_NEAR(at.Left, 200 + 10, 6) << c.fixture;  // the fixtures have a 10-pixel margin
        EXPECT_NEAR(at.Top, 300 + 10, 6) << c.fixture;
        EXPECT_NEAR(at.Right, 200 + image->width - 10, 6) << c.fixture;
    }
}

}  // namespace
