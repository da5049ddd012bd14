#include "chart_read_windows.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "chart_parts_windows.h"
#include "control_classes.h"
#include "reading_order.h"
#include "row_plan.h"
#include "utf.h"
#include "win32_windows.h"

namespace {

using std::chrono::milliseconds;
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
    std::array<wchar_t, 256> buffer{};
    int n = GetClassNameW(window, buffer.data(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The system class a framework's class was made from, where the system knows it.
std::wstring baseClassOf(HWND window) {
    std::array<wchar_t, 256> buffer{};
    UINT n = RealGetWindowClassW(window, buffer.data(), static_cast<UINT>(buffer.size()));
    return std::wstring(buffer.data(), std::min<std::size_t>(n, buffer.size()));
}

std::string utf8Of(const std::wstring& s) { return textOf(s.data(), s.size()); }

LONG_PTR styleOf(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

DWORD threadOf(HWND window) { return GetWindowThreadProcessId(window, nullptr); }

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
    // Frees what can be freed; the windows of `pid` that still have not answered.
    std::set<HWND> settle(DWORD pid, std::chrono::milliseconds limit) {
        std::lock_guard lock(mutex_);
        std::set<HWND> silent;
        std::erase_if(buffers_, [&](abandonedBuffer& b) {
            if (WaitForSingleObject(b.process.get(), 0) == WAIT_OBJECT_0) return true;
            if (GetProcessId(b.process.get()) != pid) return false;
            if (silent.contains(b.window)) return false;
            DWORD_PTR ignored = 0;
            if (IsWindow(b.window) &&
                !SendMessageTimeoutW(b.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                     static_cast<UINT>(limit.count()), &ignored)) {
                silent.insert(b.window);
                return false;
            }
            // Answered, or gone with its window: the program is past the message.
            VirtualFreeEx(b.process.get(), b.address, 0, MEM_RELEASE);
            return true;
        });
        return silent;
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

// Memory of ours for one text that the system copies back with no size given (a list box
// item): the room ends right before a page that cannot be written, so an answer longer
// than the one we asked about runs into that page and fails the call, and never reaches
// other memory.
class guardedText {
public:
    explicit guardedText(std::size_t units) {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        std::size_t page = system.dwPageSize;
        bytes_ = (units * sizeof(wchar_t) + page - 1) / page * page;
        base_ = static_cast<char*>(VirtualAlloc(nullptr, bytes_ + page, MEM_RESERVE, PAGE_NOACCESS));
        if (base_ && !VirtualAlloc(base_, bytes_, MEM_COMMIT, PAGE_READWRITE)) {
            VirtualFree(base_, 0, MEM_RELEASE);
            base_ = nullptr;
        }
    }
    ~guardedText() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    guardedText(const guardedText&) = delete;
    guardedText& operator=(const guardedText&) = delete;

    explicit operator bool() const { return base_ != nullptr; }
    // Room for exactly `units` UTF-16 units, cleared, the last of them right before the guard.
    wchar_t* room(std::size_t units) {
        auto* at = reinterpret_cast<wchar_t*>(base_ + bytes_) - units;
        std::fill(at, at + units, L'\0');
        return at;
    }

private:
    char* base_ = nullptr;
    std::size_t bytes_ = 0;
};

// List boxes that answered with a text longer than they said: not asked again, so that a
// lying list box costs one failed call and not one per item and per read.
class lyingLists {
public:
    void add(HWND list) {
        std::lock_guard lock(mutex_);
        if (lists_.size() >= maxKept) lists_.erase(lists_.begin());
        lists_.push_back({list, threadOf(list)});
    }
    bool contains(HWND list) {
        std::lock_guard lock(mutex_);
        DWORD thread = threadOf(list);
        return std::any_of(lists_.begin(), lists_.end(), [&](const auto& l) { return l.first == list && l.second == thread; });
    }

private:
    static constexpr std::size_t maxKept = 64;
    std::mutex mutex_;
    std::vector<std::pair<HWND, DWORD>> lists_;
};

lyingLists& liars() {
    static lyingLists lists;
    return lists;
}

// Controls whose thread stopped answering in an earlier read: a later read asks each of them
// once, briefly, and leaves out the windows of its thread while it still does not answer,
// instead of waiting a message's full time again.
class silentControls {
public:
    void add(HWND window) {
        std::lock_guard lock(mutex_);
        if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) return;
        if (windows_.size() >= maxKept) windows_.erase(windows_.begin());
        windows_.push_back(window);
    }
    // The windows of `pid` that still do not answer within `limit`.
    std::vector<HWND> stillSilent(DWORD pid, milliseconds limit) {
        std::lock_guard lock(mutex_);
        std::vector<HWND> silent;
        std::erase_if(windows_, [&](HWND w) {
            DWORD owner = 0;
            if (!IsWindow(w)) return true;
            GetWindowThreadProcessId(w, &owner);
            if (owner != pid) return false;
            DWORD_PTR ignored = 0;
            if (SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, static_cast<UINT>(limit.count()),
                                    &ignored))
                return true;
            silent.push_back(w);
            return false;
        });
        return silent;
    }

private:
    static constexpr std::size_t maxKept = 64;
    std::mutex mutex_;
    std::vector<HWND> windows_;
};

silentControls& silent() {
    static silentControls controls;
    return controls;
}

// ---- the read ----

// One read of one window: its deadline, the deadline of the control being read, its
// limits and what it has used of them, and the threads of the program that stopped
// answering.
class chartRead {
public:
    chartRead(HWND top, const chartReadLimits& limits)
        : top_(top), limits_(limits), deadline_(steady_clock::now() + limits.budget), controlDeadline_(deadline_) {}

    const chartReadLimits& limits() const { return limits_; }
    std::optional<chartReadFailure> failure;
    bool truncated = false;
    std::size_t hungControls = 0;
    std::size_t failedControls = 0;

    bool failed() const { return failure.has_value(); }
    // The whole read's time is spent: nothing more is asked, what was read counts.
    bool overBudget() const { return steady_clock::now() >= deadline_; }

    // What happened to the control being read.
    struct controlState {
        bool hung = false;       // it did not answer within a message's time limit
        bool outOfTime = false;  // its time, or the read's, ran out
        bool failed = false;     // an answer that could not be used
    };
    void beginControl() {
        control_ = {};
        controlDeadline_ = std::min(deadline_, steady_clock::now() + limits_.perControl);
    }
    controlState& control() { return control_; }
    // Counts the control as left out for what happened to it.
    void leftOut() {
        if (control_.hung) ++hungControls;
        else if (control_.failed) ++failedControls;
        truncated = true;
    }

    bool threadHung(HWND window) const { return hungThreads_.contains(threadOf(window)); }
    void markHung(HWND window) { hungThreads_.insert(threadOf(window)); }
    // The controls found hung in this read, one of each thread.
    const std::vector<HWND>& hungWindows() const { return hungWindows_; }

    // Sends one message within the per-call limit and what is left of the control's and the
    // read's time. False when it went unanswered; the read fails only when the program as
    // a whole stopped answering or the window went away.
    bool send(HWND window, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        if (failed() || threadHung(window)) return false;
        auto left = std::chrono::duration_cast<milliseconds>(controlDeadline_ - steady_clock::now());
        if (left.count() <= 0) {
            control_.outOfTime = truncated = true;
            return false;
        }
        auto limit = std::min(left, limits_.perCall);
        DWORD_PTR answer = 0;
        SetLastError(ERROR_SUCCESS);
        if (SendMessageTimeoutW(window, msg, wp, lp, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                static_cast<UINT>(std::max<std::int64_t>(1, limit.count())), &answer)) {
            result = static_cast<LRESULT>(answer);
            return true;
        }
        DWORD why = GetLastError();
        if (!IsWindow(top_)) {
            failure = chartReadFailure::windowGone;
            return false;
        }
        if (!IsWindow(window)) return false;  // only the control went away
        if (why == ERROR_ACCESS_DENIED) {
            // A program that runs with higher rights than the reader refuses its messages.
            truncated = true;
            return false;
        }
        if (limit < limits_.perCall && (why == ERROR_TIMEOUT || why == ERROR_SUCCESS)) {
            control_.outOfTime = truncated = true;
            return false;
        }
        // Whether the control's thread still answers tells a hung control from an answer
        // that could not be taken (one that did not fit the memory sized for it).
        DWORD_PTR ignored = 0;
        if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                static_cast<UINT>(probe.count()), &ignored)) {
            control_.failed = true;
            return false;
        }
        // A hung program fails the read; a hung thread of a program that still answers
        // leaves out the windows of that thread.
        if (window == top_ || !SendMessageTimeoutW(top_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                                                   static_cast<UINT>(probe.count()), &ignored)) {
            failure = chartReadFailure::timedOut;
            return false;
        }
        control_.hung = true;
        markHung(window);
        hungWindows_.push_back(window);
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
    static constexpr milliseconds probe{100};

    HWND top_;
    chartReadLimits limits_;
    steady_clock::time_point deadline_;
    steady_clock::time_point controlDeadline_;
    controlState control_;
    std::set<DWORD> hungThreads_;
    std::vector<HWND> hungWindows_;
    std::size_t used_ = 0;
    bool spent_ = false;
};

// The window's text through WM_GETTEXT (whose answer the system copies only up to the size
// given), at most `most` units; nothing when the control did not answer.
std::optional<std::string> windowText(chartRead& read, HWND window, std::size_t most, bool& cut) {
    LRESULT length = 0;
    if (!read.send(window, WM_GETTEXTLENGTH, 0, 0, length)) return std::nullopt;
    if (length <= 0) return std::string();
    std::size_t want = static_cast<std::size_t>(length);
    if (want > most) {
        want = most;
        cut = read.truncated = true;
    }
    if (!read.take(want)) return std::nullopt;
    std::vector<wchar_t> buffer(want + 1, L'\0');
    LRESULT got = 0;
    if (!read.send(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), got)) return std::nullopt;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(got, 0)), want);
    return textOf(buffer.data(), wcsnlen(buffer.data(), n));
}

// A multi-line text longer than one read takes: its lines from the first on screen on,
// then those above, each through EM_GETLINE (whose answer the system copies only up to the
// size written into the buffer), until the text's allowance or the control's time is spent.
std::optional<std::string> longNote(chartRead& read, HWND edit) {
    LRESULT count = 0, first = 0;
    if (!read.send(edit, EM_GETLINECOUNT, 0, 0, count) || !read.send(edit, EM_GETFIRSTVISIBLELINE, 0, 0, first))
        return std::nullopt;
    std::size_t room = read.limits().textChars;
    std::map<std::size_t, std::wstring> lines;
    for (std::size_t line : rowsToRead(static_cast<std::size_t>(std::max<LRESULT>(count, 0)),
                                       static_cast<std::size_t>(std::max<LRESULT>(first, 0)), room)) {
        LRESULT start = 0, length = 0;
        if (!read.send(edit, EM_LINEINDEX, line, 0, start) || start < 0) break;
        if (!read.send(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0, length)) break;
        std::size_t want = std::min<std::size_t>({static_cast<std::size_t>(std::max<LRESULT>(length, 0)), room, 0xFFFE});
        if (!read.take(want)) break;
        std::wstring text;
        if (want > 0) {
            // Room for the line and the end a rich edit may add; the first unit tells the size.
            std::vector<wchar_t> buffer(want + 2, L'\0');
            buffer[0] = static_cast<wchar_t>(want + 1);
            LRESULT got = 0;
            if (!read.send(edit, EM_GETLINE, line, reinterpret_cast<LPARAM>(buffer.data()), got)) break;
            std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(got, 0)), want);
            text.assign(buffer.data(), wcsnlen(buffer.data(), n));
        }
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
        room -= std::min(room, text.size() + 1);
        lines.emplace(line, std::move(text));
        if (room == 0) break;
    }
    if (lines.empty()) return std::nullopt;
    std::wstring joined;
    for (const auto& [line, text] : lines) joined += (joined.empty() ? L"" : L"\n") + text;
    return textOf(joined.data(), joined.size());
}

// A list box's items, the ones on screen first. The list box's process hands each text to
// the system, which copies it into our buffer without a size: the buffer ends at a guard
// page, right after the length the list box gave, and an item whose length changed between
// the two questions is left out.
std::optional<std::vector<std::vector<std::string>>> listBoxRows(chartRead& read, HWND list) {
    std::vector<std::vector<std::string>> rows;
    LONG_PTR style = styleOf(list);
    if ((style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS)) return rows;
    if (liars().contains(list)) {
        read.control().failed = true;
        return std::nullopt;
    }
    LRESULT count = 0, top = 0;
    if (!read.send(list, LB_GETCOUNT, 0, 0, count)) return std::nullopt;
    if (count <= 0) return rows;
    if (!read.send(list, LB_GETTOPINDEX, 0, 0, top)) return std::nullopt;
    std::size_t most = read.limits().rows;
    if (static_cast<std::size_t>(count) > most) read.truncated = true;
    guardedText buffer(read.limits().textChars + 1);
    if (!buffer) return std::nullopt;
    std::map<std::size_t, std::string> texts;
    for (std::size_t i : rowsToRead(static_cast<std::size_t>(count), static_cast<std::size_t>(std::max<LRESULT>(top, 0)), most)) {
        LRESULT length = 0;
        if (!read.send(list, LB_GETTEXTLEN, i, 0, length)) break;
        if (length == LB_ERR) continue;
        if (length < 0 || static_cast<std::size_t>(length) > read.limits().textChars) {
            read.control().failed = read.truncated = true;
            continue;
        }
        std::size_t n = static_cast<std::size_t>(length);
        if (!read.take(n)) break;
        wchar_t* room = buffer.room(n + 1);
        LRESULT got = 0;
        if (!read.send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(room), got)) {
            if (read.control().failed) liars().add(list);
            break;
        }
        if (got != length) {
            read.control().failed = read.truncated = true;
            continue;
        }
        texts.emplace(i, textOf(room, wcsnlen(room, n)));
    }
    for (auto& [i, text] : texts) rows.push_back({std::move(text)});
    if (rows.empty() && (read.control().hung || read.control().failed)) return std::nullopt;
    return rows;
}

// A list view or tree view of another process: its structures and text buffer live in that
// process, and texts are read back with a length check.
class remoteControlReader {
public:
    remoteControlReader(chartRead& read, HWND control, DWORD pid)
        : read_(read), control_(control), buffer_(pid, textOffset + (read.limits().textChars + 1) * sizeof(wchar_t)) {}

    explicit operator bool() const { return static_cast<bool>(buffer_); }

protected:
    static constexpr std::size_t textOffset = 256;  // past the largest structure

    bool send(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) { return send(control_, msg, wp, lp, result); }
    bool send(HWND window, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
        if (read_.send(window, msg, wp, lp, result)) return true;
        // Unanswered yet: the program may still write into the buffer.
        if (read_.control().hung || read_.control().outOfTime || read_.failure == chartReadFailure::timedOut)
            buffer_.abandonTo(window);
        return false;
    }
    // Writes the structure and an empty text, so a message that writes nothing reads as empty.
    bool prepare(const void* structure, std::size_t size) {
        std::array<std::byte, textOffset + sizeof(wchar_t)> block{};
        std::memcpy(block.data(), structure, size);
        return buffer_.write(0, block.data(), block.size());
    }
    LPWSTR remoteTextBuffer() const { return reinterpret_cast<LPWSTR>(buffer_.at(textOffset)); }
    int remoteTextUnits() const { return static_cast<int>(read_.limits().textChars + 1); }
    std::uintptr_t structureAddress() const { return buffer_.at(0); }
    bool readBack(void* structure, std::size_t size) { return buffer_.read(buffer_.at(0), structure, size); }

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
    HWND control_;
    remoteBuffer buffer_;
};

class listViewReader : public remoteControlReader {
public:
    using remoteControlReader::remoteControlReader;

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
            column.pszText = remoteTextBuffer();
            column.cchTextMax = remoteTextUnits();
            if (!prepare(&column, sizeof column)) return std::nullopt;
            LRESULT ok = 0;
            if (!send(LVM_GETCOLUMNW, c, static_cast<LPARAM>(structureAddress()), ok)) return std::nullopt;
            if (!ok) break;  // past the last column
            LVCOLUMNW back{};
            if (!readBack(&back, sizeof back)) return std::nullopt;
            names.push_back(remoteText(reinterpret_cast<std::uintptr_t>(back.pszText), std::nullopt));
        }
        return names;
    }

    // The rows on screen first, then the others up to the bound, while the control's time
    // lasts; in their order in the list. `screenRead` tells whether all rows on screen were.
    std::optional<std::vector<std::vector<std::string>>> rows(std::size_t columnCount, bool& screenRead) {
        LRESULT count = 0, top = 0, onScreen = 0;
        screenRead = false;
        if (!send(LVM_GETITEMCOUNT, 0, 0, count)) return std::nullopt;
        if (count <= 0) return std::vector<std::vector<std::string>>{};
        if (!send(LVM_GETTOPINDEX, 0, 0, top) || !send(LVM_GETCOUNTPERPAGE, 0, 0, onScreen)) return std::nullopt;
        std::size_t most = std::min(read_.limits().rows, read_.limits().cells / std::max<std::size_t>(columnCount, 1));
        if (static_cast<std::size_t>(count) > most) read_.truncated = true;
        std::map<std::size_t, std::vector<std::string>> found;
        for (std::size_t i : rowsToRead(static_cast<std::size_t>(count), static_cast<std::size_t>(std::max<LRESULT>(top, 0)),
                                        most)) {
            if (read_.spent()) break;
            std::vector<std::string> row;
            for (std::size_t c = 0; c < std::max<std::size_t>(columnCount, 1); ++c) {
                auto cell = itemText(i, c);
                if (!cell) break;
                row.push_back(std::move(*cell));
            }
            if (row.size() < std::max<std::size_t>(columnCount, 1)) break;
            found.emplace(i, std::move(row));
        }
        std::size_t first = static_cast<std::size_t>(std::max<LRESULT>(top, 0));
        std::size_t last = std::min(static_cast<std::size_t>(count), first + static_cast<std::size_t>(std::max<LRESULT>(onScreen, 0)) + 1);
        screenRead = true;
        for (std::size_t i = first; i < last && screenRead; ++i) screenRead = found.contains(i);
        if (found.empty() && (read_.control().hung || read_.failed())) return std::nullopt;
        std::vector<std::vector<std::string>> rows;
        for (auto& [i, row] : found) rows.push_back(std::move(row));
        return rows;
    }

private:
    std::optional<std::string> itemText(std::size_t item, std::size_t column) {
        LVITEMW cell{};
        cell.mask = LVIF_TEXT;
        cell.iItem = static_cast<int>(item);
        cell.iSubItem = static_cast<int>(column);
        cell.pszText = remoteTextBuffer();
        cell.cchTextMax = remoteTextUnits();
        if (!prepare(&cell, sizeof cell)) return std::nullopt;
        LRESULT length = 0;
        if (!send(LVM_GETITEMTEXTW, item, static_cast<LPARAM>(structureAddress()), length)) return std::nullopt;
        return remoteText(buffer_.at(textOffset), static_cast<std::size_t>(std::max<LRESULT>(length, 0)));
    }
};

// A tree view's items as it shows them: from the first on screen down through the expanded
// ones, up to the bound.
class treeViewReader : public remoteControlReader {
public:
    using remoteControlReader::remoteControlReader;

    std::optional<std::vector<std::vector<std::string>>> rows() {
        std::vector<std::vector<std::string>> rows;
        LRESULT item = 0;
        if (!send(TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0, item)) return std::nullopt;
        while (item && !read_.spent()) {
            if (rows.size() >= read_.limits().rows) {
                read_.truncated = true;
                break;
            }
            TVITEMW entry{};
            entry.mask = TVIF_TEXT | TVIF_HANDLE;
            entry.hItem = reinterpret_cast<HTREEITEM>(item);
            entry.pszText = remoteTextBuffer();
            entry.cchTextMax = remoteTextUnits();
            LRESULT ok = 0;
            if (!prepare(&entry, sizeof entry) || !send(TVM_GETITEMW, 0, static_cast<LPARAM>(structureAddress()), ok)) break;
            if (ok) {
                TVITEMW back{};
                if (!readBack(&back, sizeof back)) break;
                // The text stays in our buffer; a pointer of the program's own is not followed.
                if (back.pszText == remoteTextBuffer()) rows.push_back({remoteText(buffer_.at(textOffset), std::nullopt)});
            }
            if (!send(TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, item, item)) break;
        }
        if (rows.empty() && (read_.control().hung || read_.failed())) return std::nullopt;
        return rows;
    }
};

// A rich edit's text from its first line on screen on, through EM_GETTEXTRANGE with the
// range and its text in the program's process, up to the text's allowance; room left over
// takes the text just above.
class richEditReader : public remoteControlReader {
public:
    using remoteControlReader::remoteControlReader;

    std::optional<std::string> fromScreen(std::size_t length) {
        LRESULT first = 0, start = 0;
        if (!send(EM_GETFIRSTVISIBLELINE, 0, 0, first) || !send(EM_LINEINDEX, static_cast<WPARAM>(first), 0, start))
            return std::nullopt;
        std::size_t from = std::min(static_cast<std::size_t>(std::max<LRESULT>(start, 0)), length);
        std::size_t room = read_.limits().textChars;
        auto shown = range(from, std::min(length, from + room));
        if (!shown) return std::nullopt;
        room -= std::min(room, shown->size());
        if (room > 0 && from > 0) {
            auto above = range(from - std::min(from, room), from);
            if (above) shown->insert(0, *above);
        }
        return textOf(shown->data(), shown->size());
    }

private:
    std::optional<std::wstring> range(std::size_t from, std::size_t to) {
        TEXTRANGEW asked{};
        asked.chrg.cpMin = static_cast<LONG>(from);
        asked.chrg.cpMax = static_cast<LONG>(to);
        asked.lpstrText = remoteTextBuffer();
        LRESULT got = 0;
        if (to <= from) return std::wstring();
        if (!prepare(&asked, sizeof asked) || !send(EM_GETTEXTRANGE, 0, static_cast<LPARAM>(structureAddress()), got))
            return std::nullopt;
        std::string text = remoteText(buffer_.at(textOffset), std::min<std::size_t>(static_cast<std::size_t>(std::max<LRESULT>(got, 0)), to - from));
        std::u16string units = utf16(text);
        return std::wstring(units.begin(), units.end());
    }
};

// What a window is: its class name, else the system class it was made from, else, for a
// window without children of its own, its answers to standard messages.
controlType typeOf(chartRead& read, HWND window) {
    std::wstring cls = classOf(window);
    controlType type = controlTypeOfClass(utf8Of(cls));
    if (type != controlType::unknown) return type;
    std::wstring base = baseClassOf(window);
    if (!base.empty() && base != cls) {
        type = controlTypeOfClass(utf8Of(base));
        if (type != controlType::unknown) return type;
    }
    // Only a list view has a header of its own among its children; any other window with
    // children is a container of the program's own, or a combo box.
    LRESULT answer = 0;
    if (read.send(window, LVM_GETHEADER, 0, 0, answer) && answer && GetParent(reinterpret_cast<HWND>(answer)) == window)
        return controlType::listView;
    if (GetWindow(window, GW_CHILD)) {
        if (read.send(window, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0, answer) && answer > 0 && answer != CB_ERR)
            return controlType::comboBox;
        return controlType::unknown;
    }
    LRESULT code = 0;
    if (!read.send(window, WM_GETDLGCODE, 0, 0, code)) return controlType::unknown;
    type = controlTypeOfDialogCode(static_cast<unsigned long>(code));
    if (type != controlType::unknown) return type;
    if (read.send(window, TVM_GETITEMHEIGHT, 0, 0, answer) && answer > 0) return controlType::treeView;
    if (read.send(window, LB_GETITEMHEIGHT, 0, 0, answer) && answer > 0 && answer != LB_ERR) return controlType::listBox;
    if (read.send(window, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0, answer) && answer > 0 && answer != CB_ERR)
        return controlType::comboBox;
    return controlType::unknown;
}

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
            if (++seen > maxSiblings || read_.overBudget()) {
                read_.truncated = true;
                return;
            }
            if (!IsWindowVisible(child)) continue;
            if (!read_.moreControls(found.size())) return;
            read_.beginControl();
            if (read_.threadHung(child)) {
                read_.control().hung = true;
                read_.leftOut();
                continue;
            }
            visit(child, depth);
        }
    }

    std::vector<placedControl> found;
    std::vector<HWND> unread;  // windows of a class it does not know, with no child windows

private:
    static constexpr int maxDepth = 16;
    static constexpr int maxSiblings = 4096;

    // Whether all of the control was read: a control cut short, or one whose answers ran
    // out of time or failed, leaves its area to text recognition.
    bool readWhole(bool cut) {
        const auto& c = read_.control();
        if (c.hung || c.failed) read_.leftOut();
        return !cut && !c.hung && !c.failed && !c.outOfTime;
    }

    void visit(HWND child, int depth) {
        controlType type = typeOf(read_, child);
        if (read_.failed()) return;
        if (read_.control().hung) {
            read_.leftOut();
            return;
        }
        LONG_PTR style = styleOf(child);
        switch (type) {
        case controlType::staticText: {
            LONG_PTR image = style & SS_TYPEMASK;
            if (image == SS_ICON || image == SS_BITMAP || image == SS_ENHMETAFILE) return;
            addText(child, controlKind::label, true);
            return;
        }
        case controlType::edit:
        case controlType::richEdit:
            if (style & ES_PASSWORD) return;
            addEdit(child, (style & ES_MULTILINE) != 0, type == controlType::richEdit);
            return;
        case controlType::comboBox:
            addText(child, controlKind::field, false);
            return;
        case controlType::listBox:
            addListBox(child);
            return;
        case controlType::listView:
            addListView(child, style);
            return;
        case controlType::treeView:
            addTreeView(child);
            return;
        case controlType::decoration:
            return;
        case controlType::button:
        case controlType::unknown: {
            // A button shows its window text; a window of another class may paint anything.
            bool button = type == controlType::button && (style & BS_TYPEMASK) != BS_GROUPBOX;
            addText(child, controlKind::text, false, button);
            if (!button && !GetWindow(child, GW_CHILD)) unread.push_back(child);
            children(child, depth + 1);
            return;
        }
        }
    }

    void add(HWND window, chartControl control, bool staticText, bool onlyItsText) {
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
        bool cut = false;
        auto text = windowText(read_, window, read_.limits().textChars, cut);
        bool whole = readWhole(cut);
        if (!text) return;
        bool valueControl = kind == controlKind::field || kind == controlKind::note;
        if (text->empty() && !valueControl) return;
        chartControl control;
        control.kind = kind;
        control.text = std::move(*text);
        add(window, std::move(control), staticText, onlyItsText && whole);
    }

    // An edit: all of its text when it fits the allowance; a longer note from its lines on
    // screen on, so that what the program shows always counts.
    void addEdit(HWND edit, bool multiLine, bool rich) {
        if (!multiLine) return addText(edit, controlKind::field, false);
        LRESULT length = 0;
        if (!read_.send(edit, WM_GETTEXTLENGTH, 0, 0, length)) {
            readWhole(false);
            return;
        }
        std::size_t units = static_cast<std::size_t>(std::max<LRESULT>(length, 0));
        bool cut = units > read_.limits().textChars;
        std::optional<std::string> text;
        if (!cut) {
            text = windowText(read_, edit, read_.limits().textChars, cut);
        } else if (rich && sameBitness_) {
            read_.truncated = true;
            richEditReader reader(read_, edit, pid_);
            if (reader) text = reader.fromScreen(units);
        } else {
            read_.truncated = true;
            text = longNote(read_, edit);
        }
        bool whole = readWhole(cut);
        if (!text) return;
        chartControl control;
        control.kind = controlKind::note;
        control.text = withLineFeeds(std::move(*text));
        // A rich edit ends its paragraphs with a lone CR.
        std::replace(control.text.begin(), control.text.end(), '\r', '\n');
        add(edit, std::move(control), false, whole);
    }

    void addListBox(HWND list) {
        auto rows = listBoxRows(read_, list);
        bool whole = readWhole(false);
        if (!rows) return;
        chartControl control;
        control.kind = controlKind::list;
        control.rows = std::move(*rows);
        add(list, std::move(control), false, whole);
    }

    void addListView(HWND view, LONG_PTR style) {
        chartControl control;
        bool report = (style & LVS_TYPEMASK) == LVS_REPORT;
        control.kind = report ? controlKind::table : controlKind::list;
        if (!sameBitness_) {
            // Its structures would have another layout: the list is known, not its texts.
            read_.truncated = true;
            add(view, std::move(control), false, false);
            return;
        }
        listViewReader reader(read_, view, pid_);
        if (!reader) {
            read_.truncated = true;
            add(view, std::move(control), false, false);
            return;
        }
        if (report) {
            auto columns = reader.columns();
            if (!columns) {
                readWhole(false);
                return;
            }
            control.columns = std::move(*columns);
        }
        bool screenRead = false;
        auto rows = reader.rows(report ? control.columns.size() : 1, screenRead);
        bool whole = readWhole(false);
        if (!rows) return;
        // Rows left unread past the screen do not show: the area counts as read once the rows
        // on screen were.
        if (!read_.control().hung && !read_.control().failed) whole = whole || screenRead;
        control.rows = std::move(*rows);
        add(view, std::move(control), false, whole);
    }

    void addTreeView(HWND tree) {
        chartControl control;
        control.kind = controlKind::list;
        if (!sameBitness_) {
            read_.truncated = true;
            add(tree, std::move(control), false, false);
            return;
        }
        treeViewReader reader(read_, tree, pid_);
        if (!reader) {
            read_.truncated = true;
            add(tree, std::move(control), false, false);
            return;
        }
        auto rows = reader.rows();
        bool whole = readWhole(false);
        if (!rows) return;
        control.rows = std::move(*rows);
        add(tree, std::move(control), false, whole);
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
    chartRead read(window, limits);
    // Windows that left a buffer unanswered, or did not answer at all, in an earlier read
    // are not asked again until they answer.
    for (HWND w : pendingBuffers().settle(pid, std::min(limits.perCall, milliseconds(50)))) read.markHung(w);
    for (HWND w : silent().stillSilent(pid, std::min(limits.perCall, milliseconds(20)))) read.markHung(w);
    windowWalk walk(read, pid, sameBitness(pid));
    walk.children(window, 0);
    for (HWND w : read.hungWindows()) silent().add(w);
    if (read.failure) return std::unexpected(*read.failure);
    placedReading reading{std::move(walk.found), read.truncated, std::move(walk.unread)};
    reading.hungControls = read.hungControls;
    reading.failedControls = read.failedControls;
    return reading;
}

std::expected<chartReading, chartReadFailure> readChartWindowWalk(HWND window, const chartReadLimits& limits) {
    auto walked = walkChartWindow(window, limits);
    if (!walked) return std::unexpected(walked.error());
    return orderedReading(std::move(*walked), chartReadRoute::windowWalk);
}
