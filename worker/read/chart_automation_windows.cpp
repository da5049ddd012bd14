// UI Automation for the parts of a chart window the walk cannot see: the thin layer that
// answers automation_walk's questions through UI Automation's client interfaces. An
// attempt runs on a thread of its own: a provider that hangs holds that thread, never the
// reader; the walk stops at its budget when the provider answers again, and a program
// whose attempt is stuck gets no second one until it ends, while other programs do.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "automation_walk.h"
#include "chart_parts_windows.h"

namespace {

// The parts of UI Automation's client interfaces that the reader calls; the slots before
// them keep their places in the tables. COM objects are released, never deleted.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct automationCondition : IUnknown {};
struct automationElementArray;

struct automationElement : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE setFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE getRuntimeId(SAFEARRAY** id) = 0;
    virtual HRESULT STDMETHODCALLTYPE findFirst(int scope, automationCondition* condition, automationElement** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE findAll(int scope, automationCondition* condition, automationElementArray** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE findFirstBuildCache(int, automationCondition*, IUnknown*, automationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE findAllBuildCache(int, automationCondition*, IUnknown*, automationElementArray**) = 0;
    virtual HRESULT STDMETHODCALLTYPE buildUpdatedCache(IUnknown*, automationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentPropertyValue(int property, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentPatternAs(int pattern, REFIID iid, void** found) = 0;
};

struct treeWalker : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE getParentElement(automationElement*, automationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE getFirstChildElement(automationElement* e, automationElement** first) = 0;
    virtual HRESULT STDMETHODCALLTYPE getLastChildElement(automationElement*, automationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE getNextSiblingElement(automationElement* e, automationElement** next) = 0;
};

struct gridPattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE getItem(int row, int column, automationElement** cell) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentRowCount(int* rows) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentColumnCount(int* columns) = 0;
};

struct tablePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE getCurrentRowHeaders(automationElementArray** headers) = 0;
    virtual HRESULT STDMETHODCALLTYPE getCurrentColumnHeaders(automationElementArray** headers) = 0;
};

struct automationElementArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE getLength(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE getElement(int index, automationElement** element) = 0;
};

struct automation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE compareElements(automationElement*, automationElement*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE compareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE getRootElement(automationElement**) = 0;
    virtual HRESULT STDMETHODCALLTYPE elementFromHandle(HWND window, automationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused10() = 0;
    virtual HRESULT STDMETHODCALLTYPE getControlViewWalker(treeWalker** walker) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused12() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused13() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused14() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused15() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused16() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused17() = 0;
    virtual HRESULT STDMETHODCALLTYPE createTrueCondition(automationCondition** condition) = 0;
};
#pragma GCC diagnostic pop

constexpr CLSID automationClass{0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID automationInterface{0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

constexpr IID gridInterface{0x414c3cdc, 0x856b, 0x4f5b, {0x85, 0x38, 0x31, 0x31, 0xc6, 0x30, 0x25, 0x50}};
constexpr IID tableInterface{0x620e691c, 0xea96, 0x4710, {0xa8, 0x50, 0x75, 0x4b, 0x24, 0xce, 0x24, 0x17}};

constexpr int gridPatternId = 10006;
constexpr int tablePatternId = 10012;
constexpr int boundsProperty = 30001;
constexpr int controlTypeProperty = 30003;
constexpr int nameProperty = 30005;
constexpr int isPasswordProperty = 30019;
constexpr int nativeWindowProperty = 30020;
constexpr int valueProperty = 30045;

template <class T>
class comPointer {
public:
    comPointer() = default;
    ~comPointer() {
        if (p_) p_->Release();
    }
    comPointer(const comPointer&) = delete;
    comPointer& operator=(const comPointer&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** receive() { return &p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct variant {
    VARIANT v;
    variant() { VariantInit(&v); }
    ~variant() { VariantClear(&v); }
    variant(const variant&) = delete;
    variant& operator=(const variant&) = delete;
};


// One element as automation_walk asks it.
class comNode : public automationNode {
public:
    comNode(automationElement* element, treeWalker* walker) : element_(element), walker_(walker) {}
    ~comNode() override { element_->Release(); }
    comNode(const comNode&) = delete;
    comNode& operator=(const comNode&) = delete;

    int controlType() override { return integerOf(controlTypeProperty); }
    std::u16string name(std::size_t most) override { return textOf(nameProperty, most); }
    std::u16string value(std::size_t most) override { return textOf(valueProperty, most); }
    bool isPassword() override { return integerOf(isPasswordProperty) != 0; }
    bool isMultiline() override {
        variant value;
        if (FAILED(element_->getCurrentPropertyValue(nativeWindowProperty, &value.v)) || value.v.vt != VT_I4) return false;
        HWND window = reinterpret_cast<HWND>(static_cast<std::intptr_t>(value.v.lVal));
        return window && (GetWindowLongPtrW(window, GWL_STYLE) & ES_MULTILINE);
    }
    Rect bounds() override {
        variant value;
        Rect r;
        if (FAILED(element_->getCurrentPropertyValue(boundsProperty, &value.v)) || value.v.vt != (VT_ARRAY | VT_R8)) return r;
        double* box = nullptr;
        LONG upper = -1;
        if (FAILED(SafeArrayGetUBound(value.v.parray, 1, &upper)) || upper < 3 ||
            FAILED(SafeArrayAccessData(value.v.parray, reinterpret_cast<void**>(&box))))
            return r;
        r = {clamped(box[0]), clamped(box[1]), clamped(box[0] + box[2]), clamped(box[1] + box[3])};
        SafeArrayUnaccessData(value.v.parray);
        return r;
    }
    std::unique_ptr<automationNode> firstChild() override {
        automationElement* child = nullptr;
        if (FAILED(walker_->getFirstChildElement(element_, &child)) || !child) return nullptr;
        return std::make_unique<comNode>(child, walker_);
    }
    std::unique_ptr<automationNode> nextSibling() override {
        automationElement* next = nullptr;
        if (FAILED(walker_->getNextSiblingElement(element_, &next)) || !next) return nullptr;
        return std::make_unique<comNode>(next, walker_);
    }
    std::optional<automationGrid> grid() override {
        if (FAILED(element_->getCurrentPatternAs(gridPatternId, gridInterface, reinterpret_cast<void**>(grid_.receive()))) ||
            !grid_)
            return std::nullopt;
        automationGrid size;
        if (FAILED(grid_->getCurrentRowCount(&size.rows)) || FAILED(grid_->getCurrentColumnCount(&size.columns)))
            return std::nullopt;
        return size;
    }
    std::unique_ptr<automationNode> gridItem(int row, int column) override {
        automationElement* cell = nullptr;
        if (!grid_ || FAILED(grid_->getItem(row, column, &cell)) || !cell) return nullptr;
        return std::make_unique<comNode>(cell, walker_);
    }
    std::unique_ptr<automationNode> columnHeader(int column) override {
        if (!headersAsked_) {
            headersAsked_ = true;
            comPointer<tablePattern> table;
            if (SUCCEEDED(element_->getCurrentPatternAs(tablePatternId, tableInterface, reinterpret_cast<void**>(table.receive()))) &&
                table)
                table->getCurrentColumnHeaders(headers_.receive());
        }
        int length = 0;
        automationElement* header = nullptr;
        if (!headers_ || FAILED(headers_->getLength(&length)) || column < 0 || column >= length ||
            FAILED(headers_->getElement(column, &header)) || !header)
            return nullptr;
        return std::make_unique<comNode>(header, walker_);
    }

private:
    static std::int32_t clamped(double v) {
        if (!(v > -2147483648.0)) return INT32_MIN;
        if (!(v < 2147483647.0)) return INT32_MAX;
        return static_cast<std::int32_t>(v);
    }
    int integerOf(int property) {
        variant value;
        if (FAILED(element_->getCurrentPropertyValue(property, &value.v))) return 0;
        if (value.v.vt == VT_I4) return value.v.lVal;
        if (value.v.vt == VT_BOOL) return value.v.boolVal ? 1 : 0;
        return 0;
    }
    std::u16string textOf(int property, std::size_t most) {
        variant value;
        if (FAILED(element_->getCurrentPropertyValue(property, &value.v)) || value.v.vt != VT_BSTR || !value.v.bstrVal)
            return {};
        std::size_t n = std::min<std::size_t>(SysStringLen(value.v.bstrVal), most + 1);
        return std::u16string(reinterpret_cast<const char16_t*>(value.v.bstrVal), n);
    }

    automationElement* element_;
    treeWalker* walker_;
    comPointer<gridPattern> grid_;
    comPointer<automationElementArray> headers_;
    bool headersAsked_ = false;
};

automationLimits walkLimits(const chartReadLimits& limits) {
    automationLimits walk;
    walk.controls = limits.controls;
    walk.textChars = limits.textChars;
    walk.rows = limits.rows;
    walk.columns = limits.columns;
    walk.totalChars = limits.totalChars;
    return walk;
}

using partsResult = std::expected<placedReading, chartReadFailure>;

// Set once UI Automation's class is not registered here (as under Wine): not asked again.
std::atomic<bool> automationMissing{false};

partsResult readThroughAutomation(HWND top, const std::vector<HWND>& parts, const chartReadLimits& limits,
                                  const std::function<bool()>& outOfTime) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return std::unexpected(chartReadFailure::unavailable);
    partsResult result = std::unexpected(chartReadFailure::unavailable);
    {
        comPointer<automation> client;
        comPointer<treeWalker> walker;
        HRESULT created = CoCreateInstance(automationClass, nullptr, CLSCTX_INPROC_SERVER, automationInterface,
                                           reinterpret_cast<void**>(client.receive()));
        if (created == REGDB_E_CLASSNOTREG) automationMissing = true;
        if (SUCCEEDED(created) && client && SUCCEEDED(client->getControlViewWalker(walker.receive())) && walker) {
            placedReading found;
            automationLimits left = walkLimits(limits);
            for (HWND part : parts) {
                comPointer<automationElement> root;
                if (outOfTime()) {
                    found.truncated = true;
                    break;
                }
                if (FAILED(client->elementFromHandle(part, root.receive())) || !root) continue;
                root->AddRef();  // the node releases its own reference
                comNode node(root.get(), walker.get());
                automationReading walked = walkAutomation(node, left, outOfTime);
                found.truncated = found.truncated || walked.truncated;
                left.elements -= std::min(left.elements, walked.elements);
                left.controls -= std::min(left.controls, walked.found.size());
                found.placed.insert(found.placed.end(), std::make_move_iterator(walked.found.begin()),
                                    std::make_move_iterator(walked.found.end()));
                if (walked.outOfTime) break;
            }
            if (!IsWindow(top))
                result = std::unexpected(chartReadFailure::windowGone);
            else
                result = std::move(found);
        }
    }
    CoUninitialize();
    return result;
}

struct automationAttempt {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<partsResult> result;
    std::atomic<bool> abandoned{false};
};

// The programs whose attempt still runs, including one that outlived its read.
class runningAttempts {
public:
    bool begin(DWORD pid) {
        std::lock_guard lock(mutex_);
        if (pids_.size() >= mostAtOnce || pids_.contains(pid)) return false;
        pids_.insert(pid);
        return true;
    }
    void end(DWORD pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
    }

private:
    static constexpr std::size_t mostAtOnce = 4;  // threads held by stuck providers, at most
    std::mutex mutex_;
    std::set<DWORD> pids_;
};

runningAttempts& attempts() {
    static runningAttempts* running = new runningAttempts;  // outlives threads still stuck at exit
    return *running;
}

}  // namespace

std::expected<placedReading, chartReadFailure> readAutomationParts(HWND top, const std::vector<HWND>& parts,
                                                                   const chartReadLimits& limits) {
    if (!IsWindow(top)) return std::unexpected(chartReadFailure::windowGone);
    if (automationMissing) return std::unexpected(chartReadFailure::unavailable);
    DWORD pid = 0;
    GetWindowThreadProcessId(top, &pid);
    if (!attempts().begin(pid)) return std::unexpected(chartReadFailure::timedOut);
    auto attempt = std::make_shared<automationAttempt>();
    // The walk ends a little before the caller stops waiting, so what it found arrives.
    auto margin = std::min<std::chrono::milliseconds>(limits.budget / 10, std::chrono::milliseconds(100));
    auto walkEnd = std::chrono::steady_clock::now() + limits.budget - margin;
    try {
        std::thread([attempt, top, parts, limits, walkEnd, pid] {
            auto outOfTime = [&] { return attempt->abandoned || std::chrono::steady_clock::now() >= walkEnd; };
            partsResult r = readThroughAutomation(top, parts, limits, outOfTime);
            attempts().end(pid);  // before the answer, so that the next read may try again
            {
                std::lock_guard lock(attempt->mutex);
                attempt->result = std::move(r);
            }
            attempt->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        attempts().end(pid);
        return std::unexpected(chartReadFailure::unavailable);
    }
    std::unique_lock lock(attempt->mutex);
    if (!attempt->finished.wait_for(lock, limits.budget, [&] { return attempt->result.has_value(); })) {
        attempt->abandoned = true;
        return std::unexpected(chartReadFailure::timedOut);
    }
    return std::move(*attempt->result);
}

std::expected<chartReading, chartReadFailure> readChartAutomation(HWND window, const chartReadLimits& limits) {
    auto found = readAutomationParts(window, {window}, limits);
    if (!found) return std::unexpected(found.error());
    return orderedReading(std::move(*found), chartReadRoute::automation);
}
