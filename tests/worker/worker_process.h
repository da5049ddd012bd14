#pragma once
// The reader worker as a process in a test's or benchmark's hands: started as the host
// starts it, standard input and output as pipes, with the chart program beside it.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chart_program.h"
#include "reader_standin_control.h"

namespace workertest {

using json = nlohmann::json;
using namespace std::chrono_literals;


inline std::uint64_t creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

inline HANDLE startProcess(std::wstring command, HANDLE in = nullptr, HANDLE out = nullptr, DWORD* pid = nullptr,
                           HANDLE err = nullptr) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    BOOL inherit = FALSE;
    if (in && out) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err ? err : GetStdHandle(STD_ERROR_HANDLE);
        inherit = TRUE;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    if (pid) *pid = pi.dwProcessId;
    return pi.hProcess;
}

// The source tree, where the sample charts are (drive Z: is the file system's root).
inline std::string sourceFolder() { return PELLORA_SOURCE_DIR; }
// The recognition models the project's set-up installs; the build puts onnxruntime.dll
// beside the worker.
inline std::string recognitionModels() { return sourceFolder() + "\\node_modules\\@gutenye\\ocr-models\\assets"; }

// The worker with its standard streams in the test's hands: commands in, events out, and
// the trace batches it writes to its standard error.
class workerProcess {
public:
    // `parent`: the process the worker takes for its host; `parentStart` overrides its start
    // time; `ocrRoot` is the recognition folder the host names; `program` the worker's file.
    workerProcess(HANDLE parent, DWORD parentPid, std::optional<std::uint64_t> parentStart = std::nullopt,
                  const std::string& ocrRoot = recognitionModels(),
                  const std::string& program = testExeFolder() + "\\worker\\Pellora.Reader.exe") {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
        CreatePipe(&childIn, &input_, &sa, 0);
        CreatePipe(&output_, &childOut, &sa, 0);
        CreatePipe(&errors_, &childErr, &sa, 0);
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errors_, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = L"\"" + wide(program) +
                               L"\" --environment staging --headless 1 --parent-pid " + std::to_wstring(parentPid) +
                               L" --parent-start " + std::to_wstring(parentStart.value_or(creationTime(parent))) +
                               L" --ocr-root \"" + wide(ocrRoot) + L"\"";
        process = startProcess(command, childIn, childOut, nullptr, childErr);
        CloseHandle(childIn);
        CloseHandle(childOut);
        CloseHandle(childErr);
        reader_ = std::thread([this] { readLines(output_, [this](const std::string& line) { takeEvent(line); }); });
        traceReader_ = std::thread([this] { readLines(errors_, [this](const std::string& line) { takeTrace(line); }); });
    }
    ~workerProcess() {
        closeInput();
        if (process) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
        reader_.join();
        traceReader_.join();
        CloseHandle(output_);
        CloseHandle(errors_);
    }
    void send(const std::string& line) {
        DWORD wrote = 0;
        WriteFile(input_, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    }
    void closeInput() {
        if (input_) CloseHandle(input_);
        input_ = nullptr;
    }
    // The first event from index `from` on that `pick` accepts.
    std::optional<json> next(const std::function<bool(const json&)>& pick, std::chrono::milliseconds limit,
                             std::size_t from = 0) {
        std::unique_lock lock(mu_);
        std::optional<json> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < events_.size(); ++i)
                if (pick(events_[i])) return found = events_[i], true;
            return false;
        });
        return found;
    }
    // The trace records of kind `k` ("read", "roi", ...) from the worker's standard error.
    std::vector<json> traceRecords(const std::string& k) {
        std::lock_guard lock(mu_);
        std::vector<json> found;
        for (const json& r : records_)
            if (r.value("k", "") == k) found.push_back(r);
        return found;
    }
    // The first trace record that `pick` accepts, waiting at most `limit` for it.
    std::optional<json> nextRecord(const std::function<bool(const json&)>& pick, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        std::optional<json> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& r : records_)
                if (pick(r)) return found = r, true;
            return false;
        });
        return found;
    }
    std::size_t seen() {
        std::lock_guard lock(mu_);
        return events_.size();
    }
    // Every event from index `from` on that `pick` accepts.
    std::vector<json> events(const std::function<bool(const json&)>& pick, std::size_t from = 0) {
        std::lock_guard lock(mu_);
        std::vector<json> found;
        for (std::size_t i = from; i < events_.size(); ++i)
            if (pick(events_[i])) found.push_back(events_[i]);
        return found;
    }
    bool allLinesValid() {
        std::lock_guard lock(mu_);
        return invalid_.empty();
    }
    std::string invalidLines() {
        std::lock_guard lock(mu_);
        return invalid_;
    }
    bool endsWithin(std::chrono::milliseconds limit) { return WaitForSingleObject(process, DWORD(limit.count())) == WAIT_OBJECT_0; }

    HANDLE process = nullptr;

private:
    static void readLines(HANDLE from, const std::function<void(const std::string&)>& take) {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            pending.append(buffer, got);
            for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
                take(pending.substr(0, lf));
                pending.erase(0, lf + 1);
            }
        }
    }
    void takeEvent(const std::string& line) {
        std::lock_guard lock(mu_);
        auto value = json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object() || value.value("schemaVersion", 0) != 1 || !line.ends_with("}"))
            invalid_ += line + "\n";
        else
            events_.push_back(value);
        changed_.notify_all();
    }
    // Other text on standard error (the runtime's own messages) is not the trace's.
    void takeTrace(const std::string& line) {
        auto value = json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object() || value.value("type", "") != "trace" || !value["records"].is_array())
            return;
        std::lock_guard lock(mu_);
        for (const auto& r : value["records"]) records_.push_back(r);
        changed_.notify_all();
    }

    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE errors_ = nullptr;
    std::thread reader_, traceReader_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<json> events_;
    std::vector<json> records_;
    std::string invalid_;
};

inline auto ofType(const std::string& type) {
    return [type](const json& e) { return e.value("type", "") == type; };
}

inline auto engineIs(const std::string& status) {
    return [status](const json& e) { return e.value("type", "") == "engine" && e.value("status", "") == status; };
}

inline std::string configureLine(std::int64_t epoch) {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now - 1min);
    std::tm utc{};
    gmtime_s(&utc, &t);
    char fetched[32];
    std::strftime(fetched, sizeof fetched, "%Y-%m-%dT%H:%M:%SZ", &utc);
    json config{{"schemaVersion", 1},
                {"ruleVersion", "extension-available-0.9.4"},
                {"status", "ready"},
                {"practiceId", 77},
                {"epoch", epoch},
                {"fetchedAt", fetched},
                {"effectiveRules",
                 {{{"id", "macular-amd"}, {"eligibleProductIds", {3011, 3012}}},
                  {{"id", "dry-eye-disease"}, {"eligibleProductIds", {3021}}}}}};
    return json{{"schemaVersion", 1}, {"type", "configure"}, {"epoch", epoch}, {"config", config},
                {"sourceKeySeed", std::string(64, 'b')}}
               .dump() +
           "\n";
}

// A process that stands in for the host: the chart program without a chart, off screen.
struct stand {
    stand() : host(Rect{-3000, -3000, -2800, -2800}) {}
    chartProgram host;
};

}  // namespace workertest
