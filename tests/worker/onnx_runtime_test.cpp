#include "onnx_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "files.h"
#include "ocr_assets.h"

// ONNX Runtime keeps a few small allocations of its own start-up to the end of the
// process (none of them ours: every object we create is released through the API).
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace {

// One runtime and one detection session for the suite: sessions take a while to create.
class OnnxRuntimeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = onnxRuntime::load(runtimeLibraryPath());
        ASSERT_TRUE(loaded) << loaded.error().text;
        runtime_ = *loaded;
        auto bytes = readWholeFile(modelFolder() + "/ch_PP-OCRv4_det_infer.onnx");
        ASSERT_TRUE(bytes) << bytes.error().text;
        auto model = runtime_->openModel(*bytes, 1);
        ASSERT_TRUE(model) << model.error().text;
        detector_ = std::move(*model);
    }
    static void TearDownTestSuite() {
        detector_.reset();
        runtime_.reset();
    }

    static inline std::shared_ptr<onnxRuntime> runtime_;
    static inline std::unique_ptr<onnxModel> detector_;
};

TEST_F(OnnxRuntimeTest, AnswersItsVersionAndTheModelsNames) {
    ASSERT_TRUE(runtime_);
    EXPECT_EQ(runtime_->version(), "1.30.0");
    EXPECT_EQ(detector_->inputName(), "x");
    EXPECT_FALSE(detector_->outputName().empty());
}

TEST_F(OnnxRuntimeTest, RunsTheDetectionModelOnASmallImage) {
    ASSERT_TRUE(detector_);
    tensor input{{1, 3, 32, 64}, std::vector<float>(3 * 32 * 64, 0.5f)};
    auto output = detector_->run(input);
    ASSERT_TRUE(output) << output.error().text;
    EXPECT_EQ(output->shape, (std::vector<std::int64_t>{1, 1, 32, 64}));
    ASSERT_EQ(output->values.size(), 32u * 64u);
    EXPECT_TRUE(std::all_of(output->values.begin(), output->values.end(), [](float p) { return p >= 0 && p <= 1; }));
}

TEST_F(OnnxRuntimeTest, ReportsTheRuntimesErrors) {
    ASSERT_TRUE(runtime_);
    auto garbage = runtime_->openModel("not a model", 1);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().text.starts_with("model: ")) << garbage.error().text;
    EXPECT_GT(garbage.error().text.size(), 8u);  // the runtime's own message follows

    tensor wrongRank{{1, 32, 64}, std::vector<float>(32 * 64, 0.f)};
    auto ran = detector_->run(wrongRank);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().text.starts_with("run: ")) << ran.error().text;

    tensor mismatched{{1, 3, 32, 64}, std::vector<float>(10, 0.f)};
    EXPECT_FALSE(detector_->run(mismatched));
}

TEST(OnnxRuntimeLoad, RefusesLibrariesThatAreNotTheRuntime) {
    auto missing = onnxRuntime::load(nodeModules() + "/no-such-library.so");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("cannot load ")) << missing.error().text;

    auto other = onnxRuntime::load("libm.so.6");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text, "the library has no OrtGetApiBase");
}

}  // namespace
