#include "ocr_engine.h"

#include "files.h"
#include "model_folding.h"

#include <algorithm>

namespace {

class onnxEngine final : public ocrEngine {
public:
    onnxEngine(std::unique_ptr<onnxModel> detector, std::unique_ptr<onnxModel> direction,
               std::unique_ptr<onnxModel> reader, dictionary dict, int readersAtOnce)
        : detector_(std::move(detector)), direction_(std::move(direction)), reader_(std::move(reader)),
          dict_(std::move(dict)), readersAtOnce_(readersAtOnce) {}

    result<tensor> detect(const tensor& image) override { return detector_->run(image); }
    result<tensor> classify(const tensor& lines) override { return direction_->run(lines); }
    result<tensor> recognize(const tensor& lines) override { return reader_->run(lines); }
    const dictionary& symbols() const override { return dict_; }
    int recognitionRunsAtOnce() const override { return readersAtOnce_; }

private:
    std::unique_ptr<onnxModel> detector_, direction_, reader_;
    dictionary dict_;
    int readersAtOnce_;
};

result<std::unique_ptr<onnxModel>> openModelFile(onnxRuntime& runtime, const std::string& path, int threads) {
    auto bytes = readWholeFile(path);
    if (!bytes) return fail("cannot read " + path);
    foldConstantScales(*bytes);
    auto model = runtime.openModel(*bytes, threads);
    if (!model) return fail(path + ": " + model.error().text);
    return model;
}

}  // namespace

result<std::unique_ptr<ocrEngine>> openOnnxEngine(const std::string& runtimePath, const std::string& modelFolder,
                                                  int threads, dependencySearch search) {
    auto runtime = onnxRuntime::load(runtimePath, search);
    if (!runtime) return std::unexpected(runtime.error());
    std::string folder = modelFolder.empty() || modelFolder.back() == '/' || modelFolder.back() == '\\'
                             ? modelFolder
                             : modelFolder + "/";
    auto dictText = readWholeFile(folder + dictionaryFile);
    if (!dictText) return fail("cannot read " + folder + dictionaryFile);
    auto dict = parseDictionary(*dictText);
    if (!dict) return std::unexpected(dict.error());
    auto detector = openModelFile(**runtime, folder + detectionModelFile, threads);
    if (!detector) return std::unexpected(detector.error());
    auto direction = openModelFile(**runtime, folder + directionModelFile, threads);
    if (!direction) return std::unexpected(direction.error());
    // A line is too small an input for several threads of one run to gain much: lines are
    // read side by side instead, one thread each (the runtime lets one session run from
    // several threads at once).
    auto reader = openModelFile(**runtime, folder + recognitionModelFile, 1);
    if (!reader) return std::unexpected(reader.error());
    return std::make_unique<onnxEngine>(std::move(*detector), std::move(*direction), std::move(*reader),
                                        std::move(*dict), std::max(1, threads));
}
