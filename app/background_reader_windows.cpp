#include "background_reader_windows.h"

#include <span>
#include <thread>
#include <vector>

#include "reader.h"

namespace {

constexpr DWORD killOnJobClose = 0x2000;  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE

std::unexpected<readerLaunchFailure> launchFailure(std::string diagnostic, std::string_view what) {
    return std::unexpected(readerLaunchFailure{std::move(diagnostic), std::string(what) + ": " + systemErrorText(GetLastError())});
}

ownedHandle manualEvent() { return ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

result<ownedHandle> newKillingJob() {
    ownedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return lastSystemError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = killOnJobClose;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return lastSystemError();
    }
    return job;
}

result<std::uint64_t> processCreationTime() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return lastSystemError();
    return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}


// Ends a created process that never ran and waits until it is gone.
void killAndReap(HANDLE process) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
}

using ntResumeProcess = LONG(NTAPI*)(HANDLE);

bool resumeProcess(DWORD pid) {
    ownedHandle h(OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid));
    if (!h) return false;
    auto resume = systemFunction<ntResumeProcess>(L"ntdll.dll", "NtResumeProcess");
    if (!resume) return false;
    LONG statusCode = resume(h.get());
    if (statusCode != 0) SetLastError(ERROR_GEN_FAILURE);  // "resume_failed"
    return statusCode == 0;
}

bool assignToJob(HANDLE job, DWORD pid) {
    ownedHandle h(OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid));
    return h && AssignProcessToJobObject(job, h.get());
}

// The child's ends are inheritable only inside the launch, under the lock every launch
// that hands handles on holds; the handle list then passes on these three and no other.
bool createInheriting(const std::wstring& program, std::wstring& command, DWORD flags, std::wstring& block,
                      const std::wstring& folder, STARTUPINFOEXW& si, std::span<const HANDLE> inherited,
                      PROCESS_INFORMATION& pi) {
    std::lock_guard inheriting(handleInheritanceLock());
    bool marked = true;
    for (HANDLE h : inherited) marked = marked && SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const bool created = marked && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                                  block.data(), folder.c_str(), &si.StartupInfo, &pi);
    const DWORD error = GetLastError();
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    SetLastError(error);
    return created;
}

// Creates the process suspended and hidden, inheriting only the three pipe ends.
bool createSuspended(const readerLaunchPlan& plan, HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
    struct attributeListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~attributeListEnd() { DeleteProcThreadAttributeList(list); }
    } endList{attributes};
    HANDLE inherited[] = {in, out, err};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
        return false;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    si.lpAttributeList = attributes;
    std::wstring program = wide(plan.program);
    std::wstring command = wide(plan.commandLine);
    std::wstring folder = wide(plan.folder);
    std::wstring block = environmentBlock(plan.environment);
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    return createInheriting(program, command, flags, block, folder, si, inherited, pi);
}

}  // namespace

bool makeReaderPipe(readerPipe& pipe, bool childReads) {
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return false;
    pipe.parent = ownedHandle(childReads ? write : read);
    pipe.child = ownedHandle(childReads ? read : write);
    return true;
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const auto& entry : entries) {
        block += wide(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

readerCommandQueue::readerCommandQueue() : waiting_(CreateSemaphoreW(nullptr, 0, capacity, nullptr)) {}

bool readerCommandQueue::push(std::string line) {
    std::lock_guard lock(mu_);
    if (lines_.size() >= capacity) return false;
    lines_.push_back(std::move(line));
    ReleaseSemaphore(waiting_.get(), 1, nullptr);
    return true;
}

std::optional<std::string> readerCommandQueue::next(HANDLE stop) {
    HANDLE waits[] = {stop, waiting_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return std::nullopt;
    std::lock_guard lock(mu_);
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
}

std::optional<bool> readerJobOwnsProcess(const readerProcess& p, DWORD pid) {
    if (!p.job) return std::nullopt;
    // Limited query rights are enough on Windows; Wine refuses IsProcessInJob on such a
    // handle, so the full query rights are asked for when the limited ask fails.
    for (DWORD rights : {PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_QUERY_INFORMATION}) {
        ownedHandle h(OpenProcess(rights, FALSE, pid));
        BOOL inJob = FALSE;
        if (h && IsProcessInJob(h.get(), p.job.get(), &inJob)) return inJob != FALSE;
    }
    return std::nullopt;
}

std::size_t readerCommandQueue::waiting() {
    std::lock_guard lock(mu_);
    return lines_.size();
}

void readerProcess::terminate() {
    SetEvent(inputClosing.get());
    if (job) TerminateJobObject(job.get(), 0);
    job.reset();
}

std::expected<std::shared_ptr<readerProcess>, readerLaunchFailure> createReaderProcess(std::string_view bundle,
                                                                                       std::string_view buildEnvironment,
                                                                                       const envLookup& env) {
    auto p = std::make_shared<readerProcess>();
    auto job = newKillingJob();
    if (!job) return launchFailure("READER_JOB", "job");
    p->job = std::move(*job);
    auto started = processCreationTime();
    if (!started) return launchFailure("READER_LAUNCH", "process times");
    readerLaunchPlan plan = planReaderLaunch(bundle, buildEnvironment, GetCurrentProcessId(), *started, env);

    readerPipe in, out, err;
    if (!makeReaderPipe(in, true) || !makeReaderPipe(out, false) || !makeReaderPipe(err, false))
        return launchFailure("READER_LAUNCH", "pipes");
    PROCESS_INFORMATION pi{};
    if (!createSuspended(plan, in.child.get(), out.child.get(), err.child.get(), pi)) {
        return launchFailure("READER_LAUNCH", "create process");
    }
    ownedHandle thread(pi.hThread);
    p->process = ownedHandle(pi.hProcess);
    p->pid = pi.dwProcessId;
    // The child holds its own copies now; ours would keep its streams open after it ends.
    in.child.reset();
    out.child.reset();
    err.child.reset();

    if (!assignToJob(p->job.get(), p->pid)) {
        auto failure = launchFailure("READER_JOB", "assign to job");
        killAndReap(p->process.get());
        return failure;
    }
    if (!resumeProcess(p->pid)) {
        auto failure = launchFailure("READER_RESUME_FAIL", "resume");
        TerminateJobObject(p->job.get(), 1);
        WaitForSingleObject(p->process.get(), INFINITE);
        return failure;
    }
    p->input = std::move(in.parent);
    p->output = std::move(out.parent);
    p->errors = std::move(err.parent);
    p->done = manualEvent();
    p->inputClosing = manualEvent();
    p->errorsFinished = manualEvent();
    return p;
}

void startReaderWriter(std::shared_ptr<readerProcess> p, readerPost post, std::function<void()> writeFailed) {
    std::thread([p = std::move(p), post = std::move(post), writeFailed = std::move(writeFailed)] {
        HANDLE stop[] = {p->done.get(), p->inputClosing.get()};
        for (;;) {
            DWORD which = WaitForMultipleObjects(2, stop, FALSE, 0);
            if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1) break;
            auto line = p->writes.next(p->inputClosing.get());
            if (!line) break;
            DWORD written = 0;
            if (!WriteFile(p->input.get(), line->data(), static_cast<DWORD>(line->size()), &written, nullptr) ||
                written != line->size()) {
                if (!p->stopped()) post(writeFailed);
                break;
            }
        }
        p->input.reset();
    }).detach();
}

void startReaderStderr(std::shared_ptr<readerProcess> p, std::function<void(std::string_view line)> onLine) {
    std::thread([p = std::move(p), onLine = std::move(onLine)] {
        readerLineFramer framer = readerLineFramer::forTraces();
        auto deliver = [&](std::string_view line) {
            if (p->stopped()) return false;
            onLine(line);
            return true;
        };
        std::vector<char> buffer(65536);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(p->errors.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) break;
            if (!framer.feed(std::string_view(buffer.data(), n), deliver)) break;
        }
        framer.finish(deliver);
        p->errors.reset();
        SetEvent(p->errorsFinished.get());
    }).detach();
}

namespace {

// Raised when the main thread has run a handed-over line, or dropped it unrun.
struct lineTicket {
    std::shared_ptr<ownedHandle> handled;
    ~lineTicket() { SetEvent(handled->get()); }
};

// Posts fn and waits until it ran or was dropped; false when the process was stopped first.
bool handOver(readerProcess& p, const readerPost& post, const std::shared_ptr<ownedHandle>& handled,
              std::function<void()> fn) {
    ResetEvent(handled->get());
    auto ticket = std::make_shared<lineTicket>(lineTicket{handled});
    post([ticket = std::move(ticket), fn = std::move(fn)]() mutable {
        fn();
        ticket.reset();
    });
    HANDLE waits[] = {handled->get(), p.done.get()};
    return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

void reap(readerProcess& p) {
    WaitForSingleObject(p.errorsFinished.get(), 2000);
    WaitForSingleObject(p.process.get(), INFINITE);
}

}  // namespace

void startReaderStdout(std::shared_ptr<readerProcess> p, readerPost post, std::function<void(std::string line)> onLine,
                       std::function<void()> ended) {
    std::thread([p = std::move(p), post = std::move(post), onLine = std::move(onLine), ended = std::move(ended)] {
        auto handled = std::make_shared<ownedHandle>(manualEvent());
        readerLineFramer framer = readerLineFramer::forEvents();
        auto deliver = [&](std::string_view line) {
            if (p->stopped()) return false;
            return handOver(*p, post, handled, [onLine, copy = std::string(line)]() mutable { onLine(std::move(copy)); });
        };
        std::vector<char> buffer(4096);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(p->output.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) {
                framer.finish(deliver);
                break;
            }
            if (!framer.feed(std::string_view(buffer.data(), n), deliver)) break;
        }
        p->output.reset();
        handOver(*p, post, handled, ended);
        reap(*p);
    }).detach();
}
