#include "onnx_runtime.h"

#include <cstddef>
#include <utility>

// The runtime's C API as we use it. Every call goes through the function table that
// OrtApiBase::GetApi answers; each slot below sits at its index in the published order of
// that table (the table only ever grows at its end), and the slots we do not call are
// padding. Status results are null on success.
namespace ort {

struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct RunOptions;
struct TensorTypeAndShapeInfo;
struct Allocator;

// What the table's functions take for their enumerations.
enum loggingLevel : int { loggingWarning = 2, loggingError = 3 };
enum elementType : int { elementFloat = 1 };
enum allocatorType : int { arenaAllocator = 1 };
enum memoryType : int { memoryDefault = 0 };
enum optimizationLevel : int { optimizeAll = 99 };

// The version of the table we ask for: that of the runtime we ship (1.30).
constexpr std::uint32_t apiVersion = 30;

struct apiTable;

struct apiBase {
    const apiTable* (*getApi)(std::uint32_t version);
    const char* (*getVersionString)();
};

using getApiBase = const apiBase* (*)();

struct apiTable {
    void* slots0to1[2];                                                         // 0-1
    const char* (*getErrorMessage)(const Status*);                              // 2
    Status* (*createEnv)(int level, const char* logId, Env** out);              // 3
    void* slots4to7[4];                                                         // 4-7
    Status* (*createSessionFromArray)(const Env*, const void* model, std::size_t length,
                                      const SessionOptions*, Session** out);    // 8
    Status* (*run)(Session*, const RunOptions*, const char* const* inputNames, const Value* const* inputs,
                   std::size_t inputCount, const char* const* outputNames, std::size_t outputCount,
                   Value** outputs);                                            // 9
    Status* (*createSessionOptions)(SessionOptions** out);                      // 10
    void* slots11to16[6];                                                       // 11-16
    Status* (*disableMemPattern)(SessionOptions*);                              // 17
    void* slots18to22[5];                                                       // 18-22
    Status* (*setGraphOptimizationLevel)(SessionOptions*, int level);           // 23
    Status* (*setIntraOpThreads)(SessionOptions*, int threads);                 // 24
    Status* (*setInterOpThreads)(SessionOptions*, int threads);                 // 25
    void* slots26to29[4];                                                       // 26-29
    Status* (*sessionInputCount)(const Session*, std::size_t* out);             // 30
    Status* (*sessionOutputCount)(const Session*, std::size_t* out);            // 31
    void* slots32to35[4];                                                       // 32-35
    Status* (*sessionInputName)(const Session*, std::size_t index, Allocator*, char** out);   // 36
    Status* (*sessionOutputName)(const Session*, std::size_t index, Allocator*, char** out);  // 37
    void* slots38to48[11];                                                      // 38-48
    Status* (*createTensorWithData)(const MemoryInfo*, void* data, std::size_t bytes, const std::int64_t* shape,
                                    std::size_t rank, int type, Value** out);   // 49
    void* slot50;                                                               // 50
    Status* (*tensorMutableData)(Value*, void** out);                           // 51
    void* slots52to59[8];                                                       // 52-59
    Status* (*tensorElementType)(const TensorTypeAndShapeInfo*, int* out);      // 60
    Status* (*dimensionsCount)(const TensorTypeAndShapeInfo*, std::size_t* out);  // 61
    Status* (*dimensions)(const TensorTypeAndShapeInfo*, std::int64_t* out, std::size_t count);  // 62
    void* slots63to64[2];                                                       // 63-64
    Status* (*tensorTypeAndShape)(const Value*, TensorTypeAndShapeInfo** out);  // 65
    void* slots66to68[3];                                                       // 66-68
    Status* (*createCpuMemoryInfo)(int allocator, int memory, MemoryInfo** out);  // 69
    void* slots70to75[6];                                                       // 70-75
    Status* (*allocatorFree)(Allocator*, void* p);                              // 76
    void* slot77;                                                               // 77
    Status* (*defaultAllocator)(Allocator** out);                               // 78
    void* slots79to91[13];                                                      // 79-91
    void (*releaseEnv)(Env*);                                                   // 92
    void (*releaseStatus)(Status*);                                             // 93
    void (*releaseMemoryInfo)(MemoryInfo*);                                     // 94
    void (*releaseSession)(Session*);                                           // 95
    void (*releaseValue)(Value*);                                               // 96
    void* slots97to98[2];                                                       // 97-98
    void (*releaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo*);             // 99
    void (*releaseSessionOptions)(SessionOptions*);                             // 100
};

#define PELLORA_ORT_SLOT(member, index) \
    static_assert(offsetof(apiTable, member) == (index) * sizeof(void*), #member " is not slot " #index)
PELLORA_ORT_SLOT(getErrorMessage, 2);
PELLORA_ORT_SLOT(createEnv, 3);
PELLORA_ORT_SLOT(createSessionFromArray, 8);
PELLORA_ORT_SLOT(run, 9);
PELLORA_ORT_SLOT(createSessionOptions, 10);
PELLORA_ORT_SLOT(disableMemPattern, 17);
PELLORA_ORT_SLOT(setGraphOptimizationLevel, 23);
PELLORA_ORT_SLOT(setIntraOpThreads, 24);
PELLORA_ORT_SLOT(setInterOpThreads, 25);
PELLORA_ORT_SLOT(sessionInputCount, 30);
PELLORA_ORT_SLOT(sessionOutputCount, 31);
PELLORA_ORT_SLOT(sessionInputName, 36);
PELLORA_ORT_SLOT(sessionOutputName, 37);
PELLORA_ORT_SLOT(createTensorWithData, 49);
PELLORA_ORT_SLOT(tensorMutableData, 51);
PELLORA_ORT_SLOT(tensorElementType, 60);
PELLORA_ORT_SLOT(dimensionsCount, 61);
PELLORA_ORT_SLOT(dimensions, 62);
PELLORA_ORT_SLOT(tensorTypeAndShape, 65);
PELLORA_ORT_SLOT(createCpuMemoryInfo, 69);
PELLORA_ORT_SLOT(allocatorFree, 76);
PELLORA_ORT_SLOT(defaultAllocator, 78);
PELLORA_ORT_SLOT(releaseEnv, 92);
PELLORA_ORT_SLOT(releaseStatus, 93);
PELLORA_ORT_SLOT(releaseMemoryInfo, 94);
PELLORA_ORT_SLOT(releaseSession, 95);
PELLORA_ORT_SLOT(releaseValue, 96);
PELLORA_ORT_SLOT(releaseTensorTypeAndShapeInfo, 99);
PELLORA_ORT_SLOT(releaseSessionOptions, 100);
#undef PELLORA_ORT_SLOT

}  // namespace ort

namespace {

using ort::apiTable;

// A failed call's message, with the status released.
status check(const apiTable& api, ort::Status* st, std::string_view what) {
    if (!st) return {};
    const char* message = api.getErrorMessage(st);
    std::string text = std::string(what) + ": " + (message ? message : "no message");
    api.releaseStatus(st);
    return fail(std::move(text));
}

// The runtime's objects, released by the table's own functions.
template <class T, void (*apiTable::*release)(T*)>
class owned {
public:
    explicit owned(const apiTable& api) : api_(api) {}
    ~owned() {
        if (p_) (api_.*release)(p_);
    }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    T** out() { return &p_; }
    T* get() const { return p_; }
    T* take() { return std::exchange(p_, nullptr); }

private:
    const apiTable& api_;
    T* p_ = nullptr;
};

using ownedOptions = owned<ort::SessionOptions, &apiTable::releaseSessionOptions>;
using ownedSession = owned<ort::Session, &apiTable::releaseSession>;
using ownedValue = owned<ort::Value, &apiTable::releaseValue>;
using ownedMemoryInfo = owned<ort::MemoryInfo, &apiTable::releaseMemoryInfo>;
using ownedShape = owned<ort::TensorTypeAndShapeInfo, &apiTable::releaseTensorTypeAndShapeInfo>;

result<std::string> ioName(const apiTable& api, const ort::Session* session, bool input) {
    std::size_t count = 0;
    auto counted = check(api, input ? api.sessionInputCount(session, &count) : api.sessionOutputCount(session, &count),
                         "model");
    if (!counted) return std::unexpected(counted.error());
    if (count != 1) return fail(input ? "model has not one input" : "model has not one output");
    ort::Allocator* allocator = nullptr;
    if (auto got = check(api, api.defaultAllocator(&allocator), "allocator"); !got) return std::unexpected(got.error());
    char* name = nullptr;
    auto named = check(api, input ? api.sessionInputName(session, 0, allocator, &name)
                                  : api.sessionOutputName(session, 0, allocator, &name),
                       "model");
    if (!named) return std::unexpected(named.error());
    std::string text = name ? name : "";
    if (name) {
        if (ort::Status* st = api.allocatorFree(allocator, name)) api.releaseStatus(st);
    }
    return text;
}

}  // namespace

std::size_t tensor::elements() const {
    std::size_t n = 1;
    for (std::int64_t d : shape) {
        if (d < 0) return 0;
        n *= static_cast<std::size_t>(d);
    }
    return n;
}

result<std::shared_ptr<onnxRuntime>> onnxRuntime::load(const std::string& path, dependencySearch search) {
    auto library = openSharedLibrary(path, search);
    if (!library) return std::unexpected(library.error());
    return load(std::move(*library));
}

result<std::shared_ptr<onnxRuntime>> onnxRuntime::load(std::unique_ptr<sharedLibrary> library) {
    auto entry = reinterpret_cast<ort::getApiBase>(library->symbol("OrtGetApiBase"));
    if (!entry) return fail("the library has no OrtGetApiBase");
    const ort::apiBase* base = entry();
    if (!base || !base->getApi || !base->getVersionString) return fail("OrtGetApiBase answered nothing");
    const apiTable* table = base->getApi(ort::apiVersion);
    const char* version = base->getVersionString();
    if (!table) return fail(std::string("ONNX Runtime ") + (version ? version : "?") + " is older than 1.30");

    std::shared_ptr<onnxRuntime> runtime(new onnxRuntime());
    runtime->library_ = std::move(library);
    runtime->api_ = table;
    runtime->version_ = version ? version : "";
    ort::Env* env = nullptr;
    if (auto made = check(*table, table->createEnv(ort::loggingError, "pellora-reader", &env), "runtime"); !made)
        return std::unexpected(made.error());
    runtime->env_ = env;
    return runtime;
}

onnxRuntime::~onnxRuntime() {
    if (env_) api_->releaseEnv(env_);
}

result<std::unique_ptr<onnxModel>> onnxRuntime::openModel(std::string_view modelBytes, int threads) {
    const apiTable& api = *api_;
    ownedOptions options(api);
    if (auto s = check(api, api.createSessionOptions(options.out()), "session options"); !s) return std::unexpected(s.error());
    // No memory pattern planned per input shape: frame and line sizes change from run to
    // run, and each plan would be kept (tens of MB). The arena stays: allocating every run's
    // memory afresh makes a run several times slower under Wine.
    for (ort::Status* st : {api.setIntraOpThreads(options.get(), threads), api.setInterOpThreads(options.get(), 1),
                            api.setGraphOptimizationLevel(options.get(), ort::optimizeAll),
                            api.disableMemPattern(options.get())})
        if (auto s = check(api, st, "session options"); !s) return std::unexpected(s.error());
    ownedSession session(api);
    if (auto s = check(api, api.createSessionFromArray(env_, modelBytes.data(), modelBytes.size(), options.get(),
                                                       session.out()),
                       "model");
        !s)
        return std::unexpected(s.error());
    auto input = ioName(api, session.get(), true);
    if (!input) return std::unexpected(input.error());
    auto output = ioName(api, session.get(), false);
    if (!output) return std::unexpected(output.error());

    std::unique_ptr<onnxModel> model(new onnxModel());
    model->runtime_ = shared_from_this();
    model->api_ = api_;
    model->session_ = session.take();
    model->inputName_ = std::move(*input);
    model->outputName_ = std::move(*output);
    return model;
}

onnxModel::~onnxModel() {
    if (session_) api_->releaseSession(session_);
}

result<tensor> onnxModel::run(const tensor& input) {
    const apiTable& api = *api_;
    if (input.shape.empty() || input.elements() == 0 || input.elements() != input.values.size())
        return fail("input tensor does not match its shape");
    ownedMemoryInfo memory(api);
    if (auto s = check(api, api.createCpuMemoryInfo(ort::arenaAllocator, ort::memoryDefault, memory.out()), "memory");
        !s)
        return std::unexpected(s.error());
    ownedValue in(api);
    // The runtime only reads an input tensor; the API takes its buffer as writable.
    void* data = const_cast<float*>(input.values.data());
    if (auto s = check(api, api.createTensorWithData(memory.get(), data, input.values.size() * sizeof(float),
                                                     input.shape.data(), input.shape.size(), ort::elementFloat,
                                                     in.out()),
                       "input");
        !s)
        return std::unexpected(s.error());

    const char* inputNames[] = {inputName_.c_str()};
    const char* outputNames[] = {outputName_.c_str()};
    const ort::Value* inputs[] = {in.get()};
    ownedValue out(api);
    if (auto s = check(api, api.run(session_, nullptr, inputNames, inputs, 1, outputNames, 1, out.out()), "run"); !s)
        return std::unexpected(s.error());

    ownedShape info(api);
    if (auto s = check(api, api.tensorTypeAndShape(out.get(), info.out()), "output"); !s) return std::unexpected(s.error());
    int type = 0;
    std::size_t rank = 0;
    if (auto s = check(api, api.tensorElementType(info.get(), &type), "output"); !s) return std::unexpected(s.error());
    if (type != ort::elementFloat) return fail("output is not float");
    if (auto s = check(api, api.dimensionsCount(info.get(), &rank), "output"); !s) return std::unexpected(s.error());
    tensor result;
    result.shape.resize(rank);
    if (auto s = check(api, api.dimensions(info.get(), result.shape.data(), rank), "output"); !s)
        return std::unexpected(s.error());
    void* values = nullptr;
    if (auto s = check(api, api.tensorMutableData(out.get(), &values), "output"); !s) return std::unexpected(s.error());
    std::size_t n = result.elements();
    if (n > 0 && !values) return fail("output has no data");
    const float* first = static_cast<const float*>(values);
    result.values.assign(first, first + n);
    return result;
}
