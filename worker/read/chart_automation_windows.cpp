// Reading a chart through UI Automation, for windows whose content lives in no child
// window (frameworks that draw their own controls and describe them to UI Automation).
// It runs on a thread of its own: a provider that hangs holds that thread, never the
// reader, and no second attempt starts while one is still stuck.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "chart_read_windows.h"
#include "reading_order.h"
#include "utf.h"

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
    virtual HRESULT STDMETHODCALLTYPE unused11() = 0;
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

constexpr int childrenScope = 2;
constexpr int boundsProperty = 30001;
constexpr int controlTypeProperty = 30003;
constexpr int nameProperty = 30005;
constexpr int isPasswordProperty = 30019;
constexpr int nativeWindowProperty = 30020;
constexpr int valueProperty = 30045;

constexpr int comboBoxType = 50003;
constexpr int editType = 50004;
constexpr int listItemType = 50007;
constexpr int listType = 50008;
constexpr int textType = 50020;
constexpr int dataGridType = 50028;
constexpr int dataItemType = 50029;
constexpr int documentType = 50030;
constexpr int headerType = 50034;
constexpr int headerItemType = 50035;
constexpr int tableType = 50036;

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

// One walk of the automation tree, within the read's limits.
class automationWalk {
public:
    automationWalk(const chartReadLimits& limits, automationCondition* all) : limits_(limits), all_(all) {}

    void children(automationElement* parent, int depth) {
        if (depth > maxDepth) {
            truncated = true;
            return;
        }
        for (auto& child : childrenOf(parent)) {
            if (found.size() >= limits_.controls) {
                truncated = true;
                return;
            }
            visit(child.get(), depth);
        }
    }

    std::vector<placedControl> found;
    bool truncated = false;

private:
    static constexpr int maxDepth = 24;

    std::vector<std::shared_ptr<automationElement>> childrenOf(automationElement* parent) {
        std::vector<std::shared_ptr<automationElement>> list;
        comPointer<automationElementArray> array;
        HRESULT listed = parent->findAll(childrenScope, all_, array.receive());
        if (FAILED(listed) || !array) return list;
        int length = 0;
        if (FAILED(array->getLength(&length)) || length < 0) return list;
        if (static_cast<std::size_t>(length) > limits_.rows + limits_.controls) {
            truncated = true;
            length = static_cast<int>(limits_.rows + limits_.controls);
        }
        for (int i = 0; i < length; ++i) {
            automationElement* element = nullptr;
            if (SUCCEEDED(array->getElement(i, &element)) && element)
                list.emplace_back(element, [](automationElement* e) { e->Release(); });
        }
        return list;
    }

    int integerOf(automationElement* e, int property) {
        variant value;
        if (FAILED(e->getCurrentPropertyValue(property, &value.v))) return 0;
        if (value.v.vt == VT_I4) return value.v.lVal;
        if (value.v.vt == VT_BOOL) return value.v.boolVal ? 1 : 0;
        return 0;
    }
    std::string textOf(automationElement* e, int property) {
        variant value;
        if (FAILED(e->getCurrentPropertyValue(property, &value.v)) || value.v.vt != VT_BSTR || !value.v.bstrVal) return {};
        std::size_t n = SysStringLen(value.v.bstrVal);
        if (n > limits_.textChars) {
            n = limits_.textChars;
            truncated = true;
        }
        if (used_ + n > limits_.totalChars) {
            truncated = true;
            return {};
        }
        used_ += n;
        return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(value.v.bstrVal), n));
    }
    Rect boundsOf(automationElement* e) {
        variant value;
        Rect r;
        if (FAILED(e->getCurrentPropertyValue(boundsProperty, &value.v)) || value.v.vt != (VT_ARRAY | VT_R8)) return r;
        double* box = nullptr;
        LONG upper = -1;
        if (FAILED(SafeArrayGetUBound(value.v.parray, 1, &upper)) || upper < 3 ||
            FAILED(SafeArrayAccessData(value.v.parray, reinterpret_cast<void**>(&box))))
            return r;
        r = {static_cast<std::int32_t>(box[0]), static_cast<std::int32_t>(box[1]),
             static_cast<std::int32_t>(box[0] + box[2]), static_cast<std::int32_t>(box[1] + box[3])};
        SafeArrayUnaccessData(value.v.parray);
        return r;
    }
    bool multiline(automationElement* e) {
        variant value;
        if (FAILED(e->getCurrentPropertyValue(nativeWindowProperty, &value.v))) return false;
        HWND window = value.v.vt == VT_I4 ? reinterpret_cast<HWND>(static_cast<std::intptr_t>(value.v.lVal)) : nullptr;
        return window && (GetWindowLongPtrW(window, GWL_STYLE) & ES_MULTILINE);
    }

    void add(automationElement* e, chartControl control, bool staticText = false, bool onlyItsText = true) {
        found.push_back({boundsOf(e), std::move(control), staticText, onlyItsText});
    }

    void visit(automationElement* e, int depth) {
        int type = integerOf(e, controlTypeProperty);
        switch (type) {
        case textType: {
            std::string name = textOf(e, nameProperty);
            if (!name.empty()) add(e, {controlKind::label, "", std::move(name), {}, {}}, true);
            return;
        }
        case editType:
        case comboBoxType:
        case documentType: {
            if (integerOf(e, isPasswordProperty)) return;
            std::string value = textOf(e, valueProperty);
            bool note = type == documentType || (type == editType && multiline(e));
            add(e, {note ? controlKind::note : controlKind::field, "", std::move(value), {}, {}});
            return;
        }
        case listType:
        case dataGridType:
        case tableType:
            addRows(e);
            return;
        default: {
            std::string name = textOf(e, nameProperty);
            // The name of an element of another type need not be all it shows.
            if (!name.empty()) add(e, {controlKind::text, "", std::move(name), {}, {}}, false, false);
            children(e, depth + 1);
        }
        }
    }

    void addRows(automationElement* list) {
        chartControl control;
        for (auto& child : childrenOf(list)) {
            int type = integerOf(child.get(), controlTypeProperty);
            if (type == headerType) {
                for (auto& item : childrenOf(child.get()))
                    if (integerOf(item.get(), controlTypeProperty) == headerItemType && control.columns.size() < limits_.columns)
                        control.columns.push_back(textOf(item.get(), nameProperty));
            } else if ((type == listItemType || type == dataItemType) && control.rows.size() < limits_.rows) {
                std::vector<std::string> row;
                for (auto& cell : childrenOf(child.get()))
                    if (row.size() < std::max<std::size_t>(limits_.columns, 1)) row.push_back(textOf(cell.get(), nameProperty));
                if (row.empty()) row.push_back(textOf(child.get(), nameProperty));
                control.rows.push_back(std::move(row));
            } else if (type == listItemType || type == dataItemType) {
                truncated = true;
            }
        }
        control.kind = control.columns.empty() ? controlKind::list : controlKind::table;
        if (control.kind == controlKind::list)
            for (auto& row : control.rows) row.resize(1);
        add(list, std::move(control));
    }

    const chartReadLimits& limits_;
    automationCondition* all_;
    std::size_t used_ = 0;
};

using automationResult = std::expected<chartReading, chartReadFailure>;

automationResult readThroughAutomation(HWND window, const chartReadLimits& limits) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return std::unexpected(chartReadFailure::unavailable);
    automationResult result = std::unexpected(chartReadFailure::unavailable);
    {
        comPointer<automation> client;
        comPointer<automationCondition> all;
        comPointer<automationElement> root;
        if (SUCCEEDED(CoCreateInstance(automationClass, nullptr, CLSCTX_INPROC_SERVER, automationInterface,
                                       reinterpret_cast<void**>(client.receive()))) &&
            client && SUCCEEDED(client->createTrueCondition(all.receive())) && all &&
            SUCCEEDED(client->elementFromHandle(window, root.receive())) && root) {
            automationWalk walk(limits, all.get());
            walk.children(root.get(), 0);
            if (!IsWindow(window)) {
                result = std::unexpected(chartReadFailure::windowGone);
            } else {
                chartReading reading;
                reading.exposed = exposedAreas(walk.found);
                reading.controls = inReadingOrder(std::move(walk.found));
                reading.route = chartReadRoute::automation;
                reading.truncated = walk.truncated;
                result = std::move(reading);
            }
        }
    }
    CoUninitialize();
    return result;
}

struct automationAttempt {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<automationResult> result;
};

// Set while an attempt's thread runs, including one that outlived its read.
std::atomic<bool> attemptRunning{false};

}  // namespace

std::expected<chartReading, chartReadFailure> readChartAutomation(HWND window, const chartReadLimits& limits) {
    if (!IsWindow(window)) return std::unexpected(chartReadFailure::windowGone);
    bool idle = false;
    if (!attemptRunning.compare_exchange_strong(idle, true)) return std::unexpected(chartReadFailure::timedOut);
    auto attempt = std::make_shared<automationAttempt>();
    try {
        std::thread([attempt, window, limits] {
            automationResult r = readThroughAutomation(window, limits);
            {
                std::lock_guard lock(attempt->mutex);
                attempt->result = std::move(r);
            }
            attempt->finished.notify_all();
            attemptRunning = false;
        }).detach();
    } catch (const std::system_error&) {
        attemptRunning = false;
        return std::unexpected(chartReadFailure::unavailable);
    }
    std::unique_lock lock(attempt->mutex);
    if (!attempt->finished.wait_for(lock, limits.budget, [&] { return attempt->result.has_value(); }))
        return std::unexpected(chartReadFailure::timedOut);
    return std::move(*attempt->result);
}
