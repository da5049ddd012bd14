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

namespace {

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

// What the serving thread keeps for the life of the process.
struct bridgeServer {
    std::wstring name;
    std::shared_ptr<pipeSecurity> security;
    bridgeDelivery deliver;
    std::shared_ptr<appLog> log;

    // A new instance of the pipe. Only the first claims the name: it fails when any other
    // process already has a pipe of that name, so nobody can sit in front of the server.
    result<ownedHandle> createInstance(bool first) const {
        HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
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

    ownedHandle nextInstance() const {
        return retryCreate<ownedHandle>([this] { return createInstance(false); }, log.get());
    }

    void serveOne(HANDLE pipe) const noexcept {
        try {
            handleBridgeConn(pipe, deliver, log.get());
        } catch (...) {
            logPanic(log.get(), "handleBridgeConn", std::current_exception());
        }
    }

    // Serves connections one at a time. The next instance always exists before the
    // current one is closed, so the name never becomes free for another process.
    [[noreturn]] void serve(ownedHandle current) const {
        for (;;) {
            if (!ConnectNamedPipe(current.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
                current = nextInstance();
                continue;
            }
            ownedHandle next = nextInstance();
            serveOne(current.get());
            FlushFileBuffers(current.get());
            DisconnectNamedPipe(current.get());
            current = std::move(next);
        }
    }
};

// A message that did not fit the read is read to its end and dropped, so that a sender
// still writing it can finish and read the reply.
void discardRestOfMessage(HANDLE pipe) {
    std::vector<char> scratch(bridgeReadSize);
    DWORD n = 0;
    while (!ReadFile(pipe, scratch.data(), static_cast<DWORD>(scratch.size()), &n, nullptr) &&
           GetLastError() == ERROR_MORE_DATA) {
    }
}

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

status startBridgeServer(bridgeDelivery deliver, std::shared_ptr<appLog> log) {
    auto name = bridgePipeName();
    if (!name) return std::unexpected(name.error());
    return startBridgeServerOn(*name, std::move(deliver), std::move(log));
}

status startBridgeServerOn(const std::string& pipeName, bridgeDelivery deliver, std::shared_ptr<appLog> log) {
    auto sid = currentUserSID();
    if (!sid) return std::unexpected(sid.error());
    auto security = pipeSecurity::forUser(*sid);
    if (!security) return std::unexpected(security.error());
    auto server = std::make_shared<bridgeServer>(
        bridgeServer{wide(pipeName), std::move(*security), std::move(deliver), std::move(log)});
    auto first = server->claimName();
    if (!first) return fail(fmt("bridge pipe name already in use or unavailable: %w", first.error()));
    std::thread([server, instance = std::move(*first)]() mutable { server->serve(std::move(instance)); }).detach();
    Printf(server->log, "info", "bridge pipe listening");
    return {};
}

void handleBridgeConn(HANDLE pipe, const bridgeDelivery& deliver, appLog* log) {
    std::string message(bridgeReadSize, '\0');
    DWORD n = 0;
    bridgeReadStatus read = bridgeReadStatus::complete;
    if (!ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &n, nullptr)) {
        read = GetLastError() == ERROR_MORE_DATA ? bridgeReadStatus::moreData : bridgeReadStatus::failed;
    }
    message.resize(read == bridgeReadStatus::failed ? 0 : n);
    if (read == bridgeReadStatus::moreData) discardRestOfMessage(pipe);
    std::string reply = bridgeReplyJSON(answerBridgeMessage(read, message, deliver, log));
    DWORD written = 0;
    WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
}

status bridgeRoundTrip(const std::string& pipeName) {
    auto log = std::make_shared<appLog>(tempFile("pellora.log"), 1048576);
    auto delivered = std::make_shared<deliveredPayloads>();
    if (auto started = startBridgeServerOn(
            pipeName, [delivered](std::string payload) { delivered->push(std::move(payload)); }, log);
        !started) {
        return started;
    }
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
    if (auto started = startBridgeServer([&a](std::string payload) { deliverBridge(a, std::move(payload)); }, a.log);
        !started) {
        Printf(a.log, "warn", "bridge disabled: %v", started.error());
    }
}
