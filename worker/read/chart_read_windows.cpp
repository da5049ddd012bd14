#include "chart_read_windows.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chart_parts_windows.h"
#include "reading_order.h"
#include "utf.h"
#include "win32_windows.h"

namespace {

using std::chrono::steady_clock;

std::string textOf(const wchar_t* s, std::size_t n) {
    return utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// An edit control keeps its lines apart with CR LF; the chart model uses LF.
std::string withLineFeeds(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

std::wstring classOf(HWND window) {
    std::array<wchar_t, 128> buffer{};
    int n = GetClassNameW(window, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool classIs(const std::wstring& cls, std::wstring_view name) {
    return CompareStringOrdinal(cls.c_str(), static_cast<int>(cls.size()), name.data(), static_cast<int>(name.size()),
                                TRUE) == CSTR_EQUAL;
}

bool classStartsWith(const std::wstring& cls, std::wstring_view prefix) {
    return cls.size() >= prefix.size() && classIs(cls.substr(0, prefix.size()), prefix);
}

LONG_PTR styleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

// ---- remote buffers ----

// Memory in the chart's process for the list view messages, whose structures the list
// view reads and writes in its own process. A buffer whose message timed out may still be
// written when the program wakes up, so it is never freed then: it waits here until a
// later message to the same window has been answered (sent messages are handled in order)
// or its process has ended.
struct abandonedBuffer {
    ownedHandle process;
    HWND window = nullptr;
    void* address = nullptr;
};

class abandonedBuffers {
public:
    void add(abandonedBuffer buffer) {
        std::lock_guard lock(mutex_);
        if (buffers_.size() >= maxKept) buffers_.erase(buffers_.begin());  // left to the program
        buffers_.push_back(std::move(buffer));
    }
    // Frees what can be freed; false when a window of `process` still has not answered.
    bool settle(DWORD pid, std::chrono::milliseconds limit) {
        std::lock_guard lock(mutex_);
        bool answered = true;
        std::erase_if(buffers_, [&](abandonedBuffer& b) {
            if (WaitForSingleObject(b.process.get(), 0) == WAIT_OBJECT_0) return true;
            if (GetProcessId(b.process.get()) != pid) return false;
            DWORD_PTR ignored = 0;
            if (!IsWindow(b.window) ||
                !SendMessageTimeoutW(b.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                     static_cast<UINT>(limit.count()), &ignored)) {
                answered = false;
                return false;
            }
            VirtualFreeEx(b.process.get(), b.address, 0, MEM_RELEASE);
            return true;
        });
        return answered;
    }

private:
    static constexpr std::size_t maxKept = 16;
    std::mutex mutex_;
    std::vector<abandonedBuffer> buffers_;
};

abandonedBuffers& pendingBuffers() {
    static abandonedBuffers buffers;
    return buffers;
}

class remoteBuffer {
public:
    remoteBuffer(DWORD pid, std::size_t size) : size_(size) {
        process_ = ownedHandle(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                               PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                           FALSE, pid));
        if (process_) address_ = VirtualAllocEx(process_.get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~remoteBuffer() {
        if (!address_) return;
        if (abandonedTo_)
            pendingBuffers().add({std::move(process_), abandonedTo_, address_});
        else
            VirtualFreeEx(process_.get(), address_, 0, MEM_RELEASE);
    }
    remoteBuffer(const remoteBuffer&) = delete;
    remoteBuffer& operator=(const remoteBuffer&) = delete;

    explicit operator bool() const { return address_ != nullptr; }
    std::uintptr_t at(std::size_t offset) const { return reinterpret_cast<std::uintptr_t>(address_) + offset; }
    bool write(std::size_t offset, const void* data, std::size_t n) {
        SIZE_T done = 0;
        return offset + n <= size_ &&
               WriteProcessMemory(process_.get(), reinterpret_cast<void*>(at(offset)), data, n, &done) && done == n;
    }
    bool read(std::uintptr_t address, void* data, std::size_t n) {
        SIZE_T done = 0;
        return ReadProcessMemory(process_.get(), reinterpret_cast<const void*>(address), data, n, &done) && done == n;
    }
    // A message about this buffer went unanswered: keep it until `window` answers again.
    void abandonTo(HWND window) { abandonedTo_ = window; }

private:
    ownedHandle process_;
    void* address_ = nullptr;
    std::size_t size_ = 0;
    HWND abandonedTo_ = nullptr;
};

bool sameBitness(DWORD pid) {
    ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL theirs = FALSE, ours = FALSE;
    if (!process || !IsWow64Process(process.get(), &theirs) || !IsWow64Process(GetCurrentProcess(), &ours)) return false;
    return theirs == ours;
}

// ---- the read ----

// One read of one window: its deadline, its limits and what it has used of them.
class chartRead {
public:
    chartRead(HWND top, const chartReadLimits& limits)
        : top_(top), limits_(limits), deadline_(steady_clock::now() + limits.budget) {}

    const chartReadLimits& limits() const { return limits_; }
    std::optional<chartReadFailure> failure;
    bool truncated = false;

    bool failed() const { return failure.has_value(); }

    // Sends one message within the per-call limit and what is left of the budget. False
    // when it went unanswered: the read fails, unless only the control went away.
    bool send(HWND window, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        if (failed()) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - steady_clock::now());
        if (left.count() <= 0) {
            failure = chartReadFailure::timedOut;
            return false;
        }
        auto limit = std::min(left, limits_.perCall);
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(window, msg, wp, lp, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                static_cast<UINT>(std::max<std::int64_t>(1, limit.count())), &answer)) {
            result = static_cast<LRESULT>(answer);
            return true;
        }
        DWORD why = GetLastError();
        if (why == ERROR_ACCESS_DENIED) {
            // A program that runs with higher rights than the reader refuses its messages.
            truncated = true;
            return false;
        }
        if (!IsWindow(top_))
            failure = chartReadFailure::windowGone;
        else if (IsWindow(window))
            failure = chartReadFailure::timedOut;
        return false;
    }

    // Takes `n` UTF-16 units from the whole read's allowance; false when it is spent.
    bool take(std::size_t n) {
        if (used_ + n > limits_.totalChars) {
            truncated = spent_ = true;
            return false;
        }
        used_ += n;
        return true;
    }
    bool spent() const { return spent_; }
    bool moreControls(std::size_t have) {
        if (have < limits_.controls) return true;
        truncated = true;
        return false;
    }

private:
    HWND top_;
    chartReadLimits limits_;
    steady_clock::time_point deadline_;
    std::size_t used_ = 0;
    bool spent_ = false;
};

// The window's text through WM_GETTEXT, bounded; nothing when the read failed or the
// control went away.
std::optional<std::string> windowText(chartRead& read, HWND window) {
    LRESULT length = 0;
    if (!read.send(window, WM_GETTEXTLENGTH, 0, 0, length)) return std::nullopt;
    if (length <= 0) return std::string();
    std::size_t want = static_cast<std::size_t>(length);
    if (want > read.limits().textChars) {
        want = read.limits().textChars;
        read.truncated = true;
    }
    if (!read.take(want)) return std::nullopt;
    std::vector<wchar_t> buffer(want + 1, L'\0');
    LRESULT got = 0;
    if (!read.send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), got)) return std::nullopt;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(got, 0)), want);
    return textOf(buffer.data(), wcsnlen(buffer.data(), n));
}

std::optional<std::vector<std::vector<std::string>>> listBoxRows(chartRead& read, HWND list) {
    std::vector<std::vector<std::string>> rows;
    LONG_PTR style = styleOf(list);
    if ((style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS)) return rows;
    LRESULT count = 0;
    if (!read.send(list, LB_GETCOUNT, 0, 0, count)) return std::nullopt;
    if (count < 0) return rows;
    if (static_cast<std::size_t>(count) > read.limits().rows) read.truncated = true;
    std::size_t n = std::min(static_cast<std::size_t>(count), read.limits().rows);
    // Room for the longest text read: the system copies the item's own length into it.
    std::vector<wchar_t> buffer(read.limits().textChars + 1);
    for (std::size_t i = 0; i < n; ++i) {
        LRESULT length = 0;
        if (!read.send(list, LB_GETTEXTLEN, i, 0, length)) return std::nullopt;
        if (length == LB_ERR) continue;
        if (static_cast<std::size_t>(length) > read.limits().textChars) {
            read.truncated = true;
            continue;
        }
        if (!read.take(static_cast<std::size_t>(length))) break;
        std::fill(buffer.begin(), buffer.end(), L'\0');
        LRESULT got = 0;
        if (!read.send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()), got)) return std::nullopt;
        if (got == LB_ERR) continue;
        std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(got, 0)), read.limits().textChars);
        rows.push_back({textOf(buffer.data(), wcsnlen(buffer.data(), len))});
    }
    return rows;
}

// A list view of another process: its structures and text buffer live in that process.
class listViewReader {
public:
    listViewReader(chartRead& read, HWND view, DWORD pid)
        : read_(read), view_(view), buffer_(pid, textOffset + (read.limits().textChars + 1) * sizeof(wchar_t)) {}

    explicit operator bool() const { return static_cast<bool>(buffer_); }

    std::optional<std::vector<std::string>> columns() {
        std::vector<std::string> names;
        LRESULT header = 0;
        LRESULT count = -1;
        if (!send(LVM_GETHEADER, 0, 0, header)) return std::nullopt;
        if (header && !send(reinterpret_cast<HWND>(header), HDM_GETITEMCOUNT, 0, 0, count)) return std::nullopt;
        std::size_t most = read_.limits().columns;
        if (count >= 0 && static_cast<std::size_t>(count) > most) read_.truncated = true;
        std::size_t n = count >= 0 ? std::min(static_cast<std::size_t>(count), most) : most;
        for (std::size_t c = 0; c < n; ++c) {
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT;
            column.pszText = reinterpret_cast<LPWSTR>(buffer_.at(textOffset));
            column.cchTextMax = static_cast<int>(read_.limits().textChars + 1);
            if (!prepare(&column, sizeof column)) return std::nullopt;
            LRESULT ok = 0;
            if (!send(LVM_GETCOLUMNW, c, static_cast<LPARAM>(buffer_.at(0)), ok)) return std::nullopt;
            if (!ok) break;  // past the last column
            LVCOLUMNW back{};
            if (!buffer_.read(buffer_.at(0), &back, sizeof back)) return std::nullopt;
            names.push_back(remoteText(reinterpret_cast<std::uintptr_t>(back.pszText), std::nullopt));
        }
        return names;
    }

    std::optional<std::vector<std::vector<std::string>>> rows(std::size_t columnCount) {
        std::vector<std::vector<std::string>> rows;
        LRESULT count = 0;
        if (!send(LVM_GETITEMCOUNT, 0, 0, count)) return std::nullopt;
        if (count < 0) return rows;
        if (static_cast<std::size_t>(count) > read_.limits().rows) read_.truncated = true;
        std::size_t n = std::min(static_cast<std::size_t>(count), read_.limits().rows);
        for (std::size_t i = 0; i < n && !read_.spent(); ++i) {
            std::vector<std::string> row;
            for (std::size_t c = 0; c < std::max<std::size_t>(columnCount, 1); ++c) {
                auto cell = itemText(i, c);
                if (!cell) return std::nullopt;
                row.push_back(std::move(*cell));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    static constexpr std::size_t textOffset = 256;  // past the largest structure

    bool send(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) { return send(view_, msg, wp, lp, result); }
    bool send(HWND window, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        if (read_.send(window, msg, wp, lp, result)) return true;
        if (read_.failure == chartReadFailure::timedOut) buffer_.abandonTo(window);
        return false;
    }
    // Writes the structure and an empty text, so a message that writes nothing reads as empty.
    bool prepare(const void* structure, std::size_t size) {
        std::array<std::byte, textOffset + sizeof(wchar_t)> block{};
        std::memcpy(block.data(), structure, size);
        return buffer_.write(0, block.data(), block.size());
    }
    std::optional<std::string> itemText(std::size_t item, std::size_t column) {
        LVITEMW cell{};
        cell.mask = LVIF_TEXT;
        cell.iItem = static_cast<int>(item);
        cell.iSubItem = static_cast<int>(column);
        cell.pszText = reinterpret_cast<LPWSTR>(buffer_.at(textOffset));
        cell.cchTextMax = static_cast<int>(read_.limits().textChars + 1);
        if (!prepare(&cell, sizeof cell)) return std::nullopt;
        LRESULT length = 0;
        if (!send(LVM_GETITEMTEXTW, item, static_cast<LPARAM>(buffer_.at(0)), length)) return std::nullopt;
        return remoteText(buffer_.at(textOffset), static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
    }
    // Text at `address` in the chart's process: `length` units when known, else up to its end.
    std::string remoteText(std::uintptr_t address, std::optional<std::size_t> length) {
        std::size_t most = read_.limits().textChars;
        std::size_t want = length ? std::min(*length, most) : most;
        std::wstring text;
        constexpr std::size_t chunk = 256;
        while (text.size() < want) {
            std::array<wchar_t, chunk> part{};
            std::size_t n = std::min(chunk, want - text.size());
            if (!buffer_.read(address + text.size() * sizeof(wchar_t), part.data(), n * sizeof(wchar_t))) break;
            std::size_t end = wcsnlen(part.data(), n);
            text.append(part.data(), end);
            if (end < n) break;
        }
        if (length && *length > most) read_.truncated = true;
        if (!read_.take(text.size())) return {};
        return textOf(text.data(), text.size());
    }

    chartRead& read_;
    HWND view_;
    remoteBuffer buffer_;
};

class windowWalk {
public:
    windowWalk(chartRead& read, DWORD pid, bool sameBitness) : read_(read), pid_(pid), sameBitness_(sameBitness) {}

    void children(HWND parent, int depth) {
        if (depth > maxDepth) {
            read_.truncated = true;
            return;
        }
        int seen = 0;
        for (HWND child = GetWindow(parent, GW_CHILD); child && !read_.failed(); child = GetWindow(child, GW_HWNDNEXT)) {
            if (++seen > maxSiblings) {
                read_.truncated = true;
                return;
            }
            if (!IsWindowVisible(child)) continue;
            if (!read_.moreControls(found.size())) return;
            visit(child, depth);
        }
    }

    std::vector<placedControl> found;
    std::vector<HWND> unread;  // windows of a class it does not know, with no child windows

private:
    static constexpr int maxDepth = 16;
    static constexpr int maxSiblings = 4096;

    void visit(HWND child, int depth) {
        std::wstring cls = classOf(child);
        LONG_PTR style = styleOf(child);
        if (classIs(cls, L"Static")) {
            LONG_PTR type = style & SS_TYPEMASK;
            if (type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE) return;
            addText(child, controlKind::label, true);
        } else if (classIs(cls, L"Edit") || classStartsWith(cls, L"RichEdit")) {
            if (style & ES_PASSWORD) return;
            addText(child, (style & ES_MULTILINE) ? controlKind::note : controlKind::field, false);
        } else if (classIs(cls, L"ComboBox") || classIs(cls, L"ComboBoxEx32")) {
            addText(child, controlKind::field, false);
        } else if (classIs(cls, L"ListBox")) {
            addListBox(child);
        } else if (classIs(cls, WC_LISTVIEWW)) {
            addListView(child, style);
        } else if (classIs(cls, WC_HEADERW) || classStartsWith(cls, L"msctls_") || classIs(cls, L"ScrollBar")) {
            return;
        } else {
            // A button shows its window text; a window of another class may paint anything.
            bool button = classIs(cls, L"Button") && (style & BS_TYPEMASK) != BS_GROUPBOX;
            addText(child, controlKind::text, false, button);
            if (!button && !GetWindow(child, GW_CHILD)) unread.push_back(child);
            children(child, depth + 1);
        }
    }

    void add(HWND window, chartControl control, bool staticText = false, bool onlyItsText = true) {
        placedControl placed;
        RECT r{};
        GetWindowRect(window, &r);
        placed.place = {r.left, r.top, r.right, r.bottom};
        placed.control = std::move(control);
        placed.staticText = staticText;
        placed.showsOnlyItsText = onlyItsText;
        found.push_back(std::move(placed));
    }

    void addText(HWND window, controlKind kind, bool staticText, bool onlyItsText = true) {
        auto text = windowText(read_, window);
        if (!text) return;
        bool valueControl = kind == controlKind::field || kind == controlKind::note;
        if (text->empty() && !valueControl) return;
        chartControl control;
        control.kind = kind;
        control.text = kind == controlKind::note ? withLineFeeds(std::move(*text)) : std::move(*text);
        add(window, std::move(control), staticText, onlyItsText);
    }

    void addListBox(HWND list) {
        auto rows = listBoxRows(read_, list);
        if (!rows) return;
        chartControl control;
        control.kind = controlKind::list;
        control.rows = std::move(*rows);
        add(list, std::move(control));
    }

    void addListView(HWND view, LONG_PTR style) {
        chartControl control;
        bool report = (style & LVS_TYPEMASK) == LVS_REPORT;
        control.kind = report ? controlKind::table : controlKind::list;
        if (!sameBitness_) {
            // Its structures would have another layout: the list is known, not its texts.
            read_.truncated = true;
            add(view, std::move(control));
            return;
        }
        listViewReader reader(read_, view, pid_);
        if (!reader) {
            read_.truncated = true;
            add(view, std::move(control));
            return;
        }
        if (report) {
            auto columns = reader.columns();
            if (!columns) return;
            control.columns = std::move(*columns);
        }
        auto rows = reader.rows(report ? control.columns.size() : 1);
        if (!rows) return;
        control.rows = std::move(*rows);
        add(view, std::move(control));
    }

    chartRead& read_;
    DWORD pid_;
    bool sameBitness_;
};

DWORD processOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

}  // namespace

std::expected<placedReading, chartReadFailure> walkChartWindow(HWND window, const chartReadLimits& limits) {
    if (!IsWindow(window)) return std::unexpected(chartReadFailure::windowGone);
    DWORD pid = processOf(window);
    if (!pendingBuffers().settle(pid, limits.perCall)) return std::unexpected(chartReadFailure::timedOut);
    chartRead read(window, limits);
    windowWalk walk(read, pid, sameBitness(pid));
    walk.children(window, 0);
    if (read.failure) return std::unexpected(*read.failure);
    return placedReading{std::move(walk.found), read.truncated, std::move(walk.unread)};
}

std::expected<chartReading, chartReadFailure> readChartWindowWalk(HWND window, const chartReadLimits& limits) {
    auto walked = walkChartWindow(window, limits);
    if (!walked) return std::unexpected(walked.error());
    return orderedReading(std::move(*walked), chartReadRoute::windowWalk);
}
