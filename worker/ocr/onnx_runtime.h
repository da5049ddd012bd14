#pragma once
// ONNX Runtime, loaded at run time from its shared library (onnxruntime.dll in the bundle,
// libonnxruntime.so.1 from node_modules for the native tests) and reached through its C
// API: OrtGetApiBase, then the versioned table of function pointers. The declarations of
// the part we use are our own (onnx_runtime.cpp), written from the published order of
// that table.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "shared_library.h"

namespace ort {  // the runtime's C types (onnx_runtime.cpp)
struct apiTable;
struct Env;
struct Session;
}  // namespace ort

// A dense float tensor, row-major.
struct tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;

    std::size_t elements() const;  // the product of the shape; 0 for a negative dimension
};

class onnxModel;

class onnxRuntime : public std::enable_shared_from_this<onnxRuntime> {
public:
    // Checks the library's entry point and asks for the API table of the version we were
    // written against; an older library answers no table and is refused.
    static result<std::shared_ptr<onnxRuntime>> load(std::unique_ptr<sharedLibrary> library);
    // Opens the library at `path` and loads it.
    static result<std::shared_ptr<onnxRuntime>> load(const std::string& path,
                                                     dependencySearch search = dependencySearch::systemFolder);
    ~onnxRuntime();
    onnxRuntime(const onnxRuntime&) = delete;
    onnxRuntime& operator=(const onnxRuntime&) = delete;

    // The library's own version text ("1.30.0").
    const std::string& version() const { return version_; }
    // A session on a model of one float input and one float output, from the model file's
    // bytes; `threads` bounds the threads one run uses.
    result<std::unique_ptr<onnxModel>> openModel(std::string_view modelBytes, int threads);

private:
    onnxRuntime() = default;

    std::unique_ptr<sharedLibrary> library_;
    const ort::apiTable* api_ = nullptr;
    ort::Env* env_ = nullptr;
    std::string version_;
};

// One model's session. Runs one at a time (the caller's thread).
class onnxModel {
public:
    ~onnxModel();
    onnxModel(const onnxModel&) = delete;
    onnxModel& operator=(const onnxModel&) = delete;

    const std::string& inputName() const { return inputName_; }
    const std::string& outputName() const { return outputName_; }
    // Runs the model on one input; the error carries the runtime's message.
    result<tensor> run(const tensor& input);

private:
    friend class onnxRuntime;
    onnxModel() = default;

    std::shared_ptr<onnxRuntime> runtime_;  // keeps the library loaded
    const ort::apiTable* api_ = nullptr;
    ort::Session* session_ = nullptr;
    std::string inputName_;
    std::string outputName_;
};
