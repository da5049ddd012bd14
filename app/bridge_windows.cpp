#include "bridge_windows.h"

#include <sddl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_windows.h"
#include "files.h"
#include "minibar_windows.h"
#include "page_hooks_windows.h"
#include "tray_windows.h"
#include "win32_windows.h"

// The pipe's security: a descriptor that admits the user and the local system only, in
// attributes that keep the handles from being inherited.
class pipeSecurity {
public:
    static result<std::shared_ptr<pipeSecurity>> forUser(const std::string& sid) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(bridgeSecurityDescriptorText(sid)).c_str(),
                                                                  SDDL_REVISION_1, &sd, nullptr)) {
            return lastSystemError();
        }
        return std::shared_ptr<pipeSecurity>(new pipeSecurity(sd));
    }

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    explicit pipeSecurity(PSECURITY_DESCRIPTOR sd) : descriptor_(sd) {
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = sd;
        attributes_.bInheritHandle = FALSE;
    }
    std::unique_ptr<void, localFree> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

using clock_type = std::chrono::steady_clock;

static ownedHandle newEvent() { return ownedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Cancels every pending I/O of a pipe once the deadline passes, and again every 50 ms
// after, so that a call which starts just after a cancel is cut off too. FlushFileBuffers,
// the one call without an overlapped form, has no time limit of its own.
class ioDeadline {
public:
    ioDeadline(HANDLE pipe, clock_type::time_point at) : pipe_(pipe) {
        timer_ = CreateThreadpoolTimer(&ioDeadline::expired, this, nullptr);
        if (!timer_) return;
        auto ms = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - clock_type::now()).count());
        ULARGE_INTEGER due;
        due.QuadPart = static_cast<ULONGLONG>(-10000LL * ms);  // negative: relative, in 100 ns
        FILETIME ft{due.LowPart, due.HighPart};
        SetThreadpoolTimer(timer_, &ft, 50, 0);
    }
    ~ioDeadline() {
        if (!timer_) return;
        SetThreadpoolTimer(timer_, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(timer_, TRUE);
        CloseThreadpoolTimer(timer_);
    }
    ioDeadline(const ioDeadline&) = delete;
    ioDeadline& operator=(const ioDeadline&) = delete;

private:
    static void CALLBACK expired(PTP_CALLBACK_INSTANCE, void* self, PTP_TIMER) {
        CancelIoEx(static_cast<ioDeadline*>(self)->pipe_, nullptr);
    }
    HANDLE pipe_;
    PTP_TIMER timer_ = nullptr;
};

// One client's connection: every operation ends by the connection's deadline, or at once
// when the server stops.
class pipeConnection {
public:
    pipeConnection(HANDLE pipe, HANDLE stop, clock_type::time_point deadline)
        : pipe_(pipe), stop_(stop), deadline_(deadline), done_(newEvent()) {}

    // Reads one message into buffer; how the read ended and the bytes it gave.
    std::pair<bridgeReadStatus, DWORD> read(char* buffer, DWORD size) {
        DWORD n = 0;
        if (finish(ReadFile(pipe_, buffer, size, nullptr, start()), n)) return {bridgeReadStatus::complete, n};
        return {GetLastError() == ERROR_MORE_DATA ? bridgeReadStatus::moreData : bridgeReadStatus::failed, n};
    }

    bool write(std::string_view bytes) {
        DWORD n = 0;
        return finish(WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, start()), n);
    }

    // Waits until the client has read the reply, no longer than the deadline.
    void flush() {
        ioDeadline limit(pipe_, deadline_);
        FlushFileBuffers(pipe_);
    }

private:
    OVERLAPPED* start() {
        ov_ = OVERLAPPED{};
        ov_.hEvent = done_.get();
        ResetEvent(done_.get());
        return &ov_;
    }

    // Completes an overlapped call; false with the last error set when it failed, or was
    // cancelled because it ran past the deadline or the server stopped.
    bool finish(BOOL started, DWORD& n) {
        if (!started) {
            DWORD code = GetLastError();
            if (code == ERROR_MORE_DATA) GetOverlappedResult(pipe_, &ov_, &n, FALSE);  // the part that was read
            if (code != ERROR_IO_PENDING) {
                SetLastError(code);
                return false;
            }
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_type::now()).count();
        HANDLE waits[] = {done_.get(), stop_};
        DWORD waited = WaitForMultipleObjects(stop_ ? 2 : 1, waits, FALSE, static_cast<DWORD>(std::max<long long>(left, 0)));
        if (waited != WAIT_OBJECT_0) CancelIoEx(pipe_, &ov_);
        return GetOverlappedResult(pipe_, &ov_, &n, TRUE);
    }

    HANDLE pipe_, stop_;
    clock_type::time_point deadline_;
    ownedHandle done_;
    OVERLAPPED ov_{};
};

namespace {

// A message that did not fit the read is read to its end and dropped, so that a sender
// still writing it can finish and read the reply.
void discardRestOfMessage(pipeConnection& connection) {
    std::vector<char> scratch(bridgeReadSize);
    while (connection.read(scratch.data(), static_cast<DWORD>(scratch.size())).first == bridgeReadStatus::moreData) {
    }
}

}  // namespace

// What the serving thread shares with the service that owns it.
struct bridgeServer {
    std::wstring name;
    std::shared_ptr<pipeSecurity> security;
    bridgeDelivery deliver;
    std::shared_ptr<appLog> log;
    ownedHandle stop = newEvent();

    // A new instance of the pipe. Only the first claims the name: it fails when any other
    // process already has a pipe of that name, so nobody can sit in front of the server.
    result<ownedHandle> createInstance(bool first) const {
        HANDLE h = CreateNamedPipeW(name.c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS,
                                    bridgeMaxInstances, bridgeOutBufferSize, bridgeInBufferSize, 0,
                                    security->attributes());
        if (h == INVALID_HANDLE_VALUE) return lastSystemError();
        return ownedHandle(h);
    }

    // Claims the name with the first instance. Some pipe file systems ignore the
    // first-instance flag, so a name that already answers is refused beforehand as well.
    result<ownedHandle> claimName() const {
        if (WaitNamedPipeW(name.c_str(), 1)) return fail(systemErrorText(ERROR_ACCESS_DENIED));
        if (DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) return fail(systemErrorText(code));
        return createInstance(true);
    }

    // Nothing once the server is stopping.
    std::optional<ownedHandle> nextInstance() const {
        return retryCreate<ownedHandle>([this] { return createInstance(false); }, log.get(),
                                        [this](std::chrono::milliseconds delay) {
                                            return WaitForSingleObject(stop.get(), static_cast<DWORD>(delay.count())) ==
                                                   WAIT_TIMEOUT;
                                        });
    }

    enum class waited { connected, failed, stopped };

    waited waitForClient(HANDLE pipe) const {
        ownedHandle done = newEvent();
        OVERLAPPED ov{};
        ov.hEvent = done.get();
        if (!ConnectNamedPipe(pipe, &ov)) {
            DWORD code = GetLastError();
            if (code == ERROR_PIPE_CONNECTED) return waited::connected;
            if (code != ERROR_IO_PENDING) return waited::failed;
        }
        HANDLE waits[] = {done.get(), stop.get()};
        DWORD n = 0;
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &n, TRUE);
            return waited::stopped;
        }
        return GetOverlappedResult(pipe, &ov, &n, FALSE) ? waited::connected : waited::failed;
    }

    void serveOne(HANDLE pipe) const noexcept {
        try {
            pipeConnection connection(pipe, stop.get(), clock_type::now() + bridgeConnectionLimit);
            handleBridgeConn(connection, deliver, log.get());
            connection.flush();
        } catch (...) {
            logPanic(log.get(), "handleBridgeConn", std::current_exception());
        }
    }

    // Serves connections one at a time until stopped. The next instance always exists
    // before the current one is closed, so the name never becomes free for another process
    // while the server runs.
    void serve(ownedHandle current) const {
        while (WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT) {
            waited w = waitForClient(current.get());
            if (w == waited::stopped) return;
            auto next = nextInstance();
            if (!next) return;
            if (w == waited::connected) {
                serveOne(current.get());
                DisconnectNamedPipe(current.get());
            }
            current = std::move(*next);
        }
    }
};

// The serving thread and what stops it.
class bridgeService {
public:
    bridgeService(std::shared_ptr<bridgeServer> server, ownedHandle first)
        : server_(std::move(server)), thread_([s = server_, instance = std::move(first)]() mutable {
              s->serve(std::move(instance));
          }) {}
    ~bridgeService() { stop(); }
    bridgeService(const bridgeService&) = delete;
    bridgeService& operator=(const bridgeService&) = delete;

    void stop() {
        SetEvent(server_->stop.get());
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<bridgeServer> server_;
    std::thread thread_;
};

namespace {

// The payloads the self test's server delivered; keeps at most two.
class deliveredPayloads {
public:
    void push(std::string payload) {
        {
            std::lock_guard lock(mu_);
            if (items_.size() < 2) items_.push_back(std::move(payload));
        }
        arrived_.notify_all();
    }

    std::optional<std::string> waitForOne(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        if (!arrived_.wait_for(lock, limit, [this] { return !items_.empty(); })) return std::nullopt;
        std::string first = std::move(items_.front());
        items_.pop_front();
        return first;
    }

    bool empty() {
        std::lock_guard lock(mu_);
        return items_.empty();
    }

private:
    std::mutex mu_;
    std::condition_variable arrived_;
    std::deque<std::string> items_;
};

// One message as a client: connect (the server may still be starting), write, and read
// the reply until the server closes the connection.
result<std::string> exchangeBridgeMessage(const std::string& pipeName, std::string_view message) {
    std::wstring name = wide(pipeName);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 1; attempt <= 40; ++attempt) {
        h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD code = GetLastError();
        if (attempt == 40) return fail(systemErrorText(code));
        Sleep(50);
    }
    ownedHandle pipe(h);
    DWORD written = 0;
    if (!WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) {
        return lastSystemError();
    }
    std::string reply;
    char buffer[bridgeOutBufferSize];
    while (reply.size() < bridgeOutBufferSize) {
        DWORD n = 0;
        BOOL ok = ReadFile(h, buffer, static_cast<DWORD>(bridgeOutBufferSize - reply.size()), &n, nullptr);
        reply.append(buffer, n);
        if ((!ok && GetLastError() != ERROR_MORE_DATA) || (ok && n == 0)) break;
    }
    return reply;
}

std::string tempFile(std::string_view name) {
    std::error_code ec;
    return joinPath(pathText(std::filesystem::temp_directory_path(ec)), name);
}

// Staff see the enrollment screen in the full panel, whatever mode the window was in.
void showFullPanel(app& a) {
    showWindow(a);
    enterFull(a);
    notifyMode(a);
}

// The page checks the details again itself and pre-fills the enrollment screen.
void sendPatientContext(app& a, const std::string& payloadJSON) {
    sendPageEvent(a, "bridge:patient-context", payloadJSON);
}

}  // namespace

result<std::string> currentUserSID() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return lastSystemError();
    ownedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return lastSystemError();
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return lastSystemError();
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return lastSystemError();
    }
    std::unique_ptr<void, localFree> release(text);
    return narrow(text);
}

result<std::string> bridgePipeName() {
    auto sid = currentUserSID();
    if (!sid) return std::unexpected(sid.error());
    return bridgePipeNameFor(*sid);
}

result<std::shared_ptr<bridgeService>> startBridgeServer(bridgeDelivery deliver, std::shared_ptr<appLog> log) {
    auto name = bridgePipeName();
    if (!name) return std::unexpected(name.error());
    return startBridgeServerOn(*name, std::move(deliver), std::move(log));
}

result<std::shared_ptr<bridgeService>> startBridgeServerOn(const std::string& pipeName, bridgeDelivery deliver,
                                                           std::shared_ptr<appLog> log) {
    auto sid = currentUserSID();
    if (!sid) return std::unexpected(sid.error());
    auto security = pipeSecurity::forUser(*sid);
    if (!security) return std::unexpected(security.error());
    auto server = std::make_shared<bridgeServer>(
        bridgeServer{wide(pipeName), std::move(*security), std::move(deliver), std::move(log)});
    auto first = server->claimName();
    if (!first) return fail(fmt("bridge pipe name already in use or unavailable: %w", first.error()));
    auto service = std::make_shared<bridgeService>(server, std::move(*first));
    Printf(server->log, "info", "bridge pipe listening");
    return service;
}

void stopBridgeServer(bridgeService& service) { service.stop(); }

void handleBridgeConn(pipeConnection& connection, const bridgeDelivery& deliver, appLog* log) {
    std::string message(bridgeReadSize, '\0');
    auto [read, n] = connection.read(message.data(), static_cast<DWORD>(message.size()));
    message.resize(read == bridgeReadStatus::failed ? 0 : n);
    if (read == bridgeReadStatus::moreData) discardRestOfMessage(connection);
    connection.write(bridgeReplyJSON(answerBridgeMessage(read, message, deliver, log)));
}

status bridgeRoundTrip(const std::string& pipeName) {
    auto log = std::make_shared<appLog>(tempFile("pellora.log"), 1048576);
    auto delivered = std::make_shared<deliveredPayloads>();
    auto started =
        startBridgeServerOn(pipeName, [delivered](std::string payload) { delivered->push(std::move(payload)); }, log);
    if (!started) return std::unexpected(started.error());
    // The self test's server keeps the name until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<bridgeService>>;
    kept->push_back(*started);
    auto reply = exchangeBridgeMessage(
        pipeName,
        R"({"type":"patient.context","payload":{"version":1,"patient":{"lastName":"Selftest","phone":"5555550100"}}})");
    if (!reply) return std::unexpected(reply.error());
    if (*reply != R"({"ok":true})") return fail(fmt("valid message reply %q", *reply));
    reply = exchangeBridgeMessage(pipeName, R"({"type":"patient.context","payload":{"version":7}})");
    if (!reply) return std::unexpected(reply.error());
    if (*reply == R"({"ok":true})") return fail("invalid message was accepted");
    auto payload = delivered->waitForOne(std::chrono::seconds(2));
    if (!payload) return fail("payload not delivered");
    if (!nlohmann::json::accept(*payload)) return fail("delivered payload invalid");
    if (!delivered->empty()) return fail("invalid payload was delivered");
    return {};
}

void deliverBridge(app& a, std::string payloadJSON) {
    a.onUI([&a, payload = std::move(payloadJSON)] {
        showFullPanel(a);
        sendPatientContext(a, payload);
    });
}

void startAppBridge(app& a) {
    if (!a.cfg.BridgeEnabled) return;
    auto started = startBridgeServer([&a](std::string payload) { deliverBridge(a, std::move(payload)); }, a.log);
    if (!started) {
        Printf(a.log, "warn", "bridge disabled: %v", started.error());
        return;
    }
    a.bridge = std::move(*started);
}

void stopAppBridge(app& a) {
    if (a.bridge) a.bridge->stop();
    a.bridge.reset();
}
