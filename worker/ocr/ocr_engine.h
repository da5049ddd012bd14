#pragma once
// The three models of text recognition behind one small interface, so that every stage
// around them can be tested without the runtime.
#include <memory>
#include <string>

#include "ocr_read.h"
#include "onnx_runtime.h"
#include "result.h"

class ocrEngine {
public:
    virtual ~ocrEngine() = default;
    virtual result<tensor> detect(const tensor& image) = 0;     // 1x3xHxW -> 1x1xHxW
    virtual result<tensor> classify(const tensor& lines) = 0;   // Nx3x48x192 -> Nx2
    virtual result<tensor> recognize(const tensor& lines) = 0;  // Nx3x48xW -> NxTxC
    virtual const dictionary& symbols() const = 0;
    // How many recognize calls may run at once, from as many threads.
    virtual int recognitionRunsAtOnce() const { return 1; }
};

// The model files in the recognition folder (the bundle's assets\rapidocr).
inline constexpr const char* detectionModelFile = "ch_PP-OCRv4_det_infer.onnx";
inline constexpr const char* recognitionModelFile = "ch_PP-OCRv4_rec_infer.onnx";
inline constexpr const char* directionModelFile = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
inline constexpr const char* dictionaryFile = "ppocr_keys_v1.txt";

// Why an engine could not be opened, as far as it matters to the people who look after
// the reader: the runtime needs a DLL the machine lacks, the bundle's folder holds a file
// it does not list, or anything else failed.
enum class ocrEngineProblem { none, failed, dependencyMissing, bundleChanged };

struct ocrOpenFailure {
    ocrEngineProblem problem = ocrEngineProblem::failed;
    std::string text;
    ocrOpenFailure(ocrEngineProblem p, std::string t) : problem(p), text(std::move(t)) {}
    // Any other error is a plain failure.
    ocrOpenFailure(const error& e) : text(e.text) {}  // NOLINT(google-explicit-constructor)
};

// The engine on ONNX Runtime (the library at `runtimePath`) with the models of
// `modelFolder`: a detection or direction run uses `threads` threads; recognition takes
// that many runs at once, one thread each.
result<std::unique_ptr<ocrEngine>> openOnnxEngine(const std::string& runtimePath, const std::string& modelFolder,
                                                  int threads, dependencySearch search = dependencySearch::systemFolder);
