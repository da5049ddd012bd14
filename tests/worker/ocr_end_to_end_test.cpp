// The whole way on the real runtime and models: a rendered chart line (DejaVu Sans,
// 10 pt at 96 DPI) read through the recognizer.
#include <gtest/gtest.h>

#include "files.h"
#include "ocr_assets.h"
#include "recognizer.h"

namespace {

TEST(TextRecognitionEndToEnd, ReadsARenderedChartLine) {
    auto bytes = readWholeFile(fixturePath("chart_line.pgm"));
    ASSERT_TRUE(bytes) << bytes.error().text;
    auto image = decodePnm(*bytes);
    ASSERT_TRUE(image) << image.error().text;

    textRecognizer recognizer([] { return openOnnxEngine(runtimeLibraryPath(), modelFolder(), 1); });
    recognizer.submit(ocrFrame{"chart", *image, 200, 300, {}});
    auto reading = recognizer.waitForReading(0, 120000);
    ASSERT_TRUE(reading) << recognizer.unavailableReason();
    EXPECT_EQ(recognizer.state(), ocrEngineState::ready);
    EXPECT_EQ(reading->error, "");
    ASSERT_EQ(reading->blocks.size(), 1u);
    EXPECT_EQ(reading->blocks[0].text(), "Dx: H35.31 nonexudative AMD, both eyes");
    const Rect& at = reading->blocks[0].bounds;
    EXPECT_NEAR(at.Left, 200 + 10, 6);  // the fixture has a 10-pixel margin
    EXPECT_NEAR(at.Top, 300 + 10, 6);
    EXPECT_NEAR(at.Right, 200 + image->width - 10, 6);
}

}  // namespace
