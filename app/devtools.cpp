/*
 * Exchanges JSON messages over a byte pipe with two threads that share one state guarded by a
 * mutex. call() numbers a command, records it as pending and queues its text; the write loop sends
 * it, while the read loop cuts the incoming bytes into messages and finds the callback for each.
 * Callbacks are taken out under the lock and run after it is released, so they may use the client
 * again. An ordered close sets a flag, the writer then closes the pipe, and the reader fails what
 * is still pending once it sees the end.
 */
#include "devtools.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "format.h"

using nlohmann::json;

namespace {

constexpr std::string_view pipeClosed = "the browser closed the DevTools pipe";
constexpr std::size_t readChunk = 1 << 16;

}  // namespace

std::string devtoolsCallError(std::string_view method, std::string_view reason) { return fmt("%s: %s", method, reason); }

// Held by shared_ptr from the client and from both threads, so it outlives the client when the
// reader has to be detached.
struct devtoolsClient::state {
    std::unique_ptr<devtoolsTransport> transport;

    std::mutex mu;  // everything below
    std::int64_t lastID = 0;
    struct pendingCall {
        std::string method;
        devtoolsReply done;
    };
    // Keyed by command id. An entry leaves the map before its callback runs, so a callback runs at
    // most once.
    std::map<std::int64_t, pendingCall> pending;
    std::map<std::string, devtoolsEvent> sessions;
    devtoolsEvent other;
    std::function<void(const error&)> closedHandler;
    std::function<void(std::string_view)> malformedHandler;
    // Set once by shutDown(), when the pending calls are taken for failing. The closing flag can
    // be set earlier: it refuses new calls and tells the writer to stop.
    bool isClosed = false;
    bool closing = false;

    std::condition_variable writeReady;
    std::deque<std::string> outbox;
    bool readerDone = false;
    std::condition_variable readerFinished;

    std::thread reader;
    std::thread writer;

    void readLoop();
    void writeLoop();
    void route(const std::string& text);
    void routeReply(std::int64_t id, json& message);
    void routeEvent(json& message);
    void shutDown(const std::string& reason);
};

// One read may hold part of a message or several, so bytes gather in a buffer until a NUL ends a
// message. With "ab", NUL, "cd" in the buffer, "ab" is routed and "cd" stays; a later "e", NUL
// completes "cde".
void devtoolsClient::state::readLoop() {
    std::string buffer;
    std::size_t scanned = 0;
    std::vector<char> chunk(readChunk);
    for (;;) {
        auto n = transport->read(chunk.data(), chunk.size());
        if (!n || *n == 0) break;
        buffer.append(chunk.data(), *n);
        std::size_t start = 0;
        for (;;) {
            // The search resumes at the first byte not yet examined, so a long message arriving in
            // many chunks isn't scanned again from its start.
            auto end = buffer.find('\0', scanned);
            if (end == std::string::npos) break;
            route(buffer.substr(start, end - start));
            start = end + 1;
            scanned = start;
        }
        // Routed messages are removed together after the inner loop; the remainder holds no NUL,
        // so its whole length counts as scanned.
        buffer.erase(0, start);
        scanned = buffer.size();
    }
    // Pending calls are failed before readerDone is set, so a destructor that sees the flag can
    // join without waiting for callbacks.
    shutDown(std::string(pipeClosed));
    std::lock_guard lock(mu);
    readerDone = true;
    readerFinished.notify_all();
}

void devtoolsClient::state::writeLoop() {
    for (;;) {
        std::string message;
        {
            std::unique_lock lock(mu);
            // Closing wins over queued messages: whatever is still in the outbox then is dropped
            // unsent.
            writeReady.wait(lock, [&] { return closing || !outbox.empty(); });
            if (closing) {
                outbox.clear();
                break;
            }
            message = std::move(outbox.front());
            outbox.pop_front();
        }
        // The write happens outside the lock, so call() can queue more and the reader can route
        // replies while the pipe is slow.
        message.push_back('\0');
        if (!transport->write(message)) {
            // The browser is gone; the reader sees the pipe close and fails what is pending.
            std::lock_guard lock(mu);
            outbox.clear();
            closing = true;
            break;
        }
    }
    // Only this thread writes, so closing here never races a write.
    transport->close();
}

// An integer id marks a reply even if a method is present; without one, a string method marks an
// event. Everything else goes to the malformed handler with its original text.
void devtoolsClient::state::route(const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        std::function<void(std::string_view)> report;
        {
            std::lock_guard lock(mu);
            report = malformedHandler;
        }
        if (report) report(text);
        return;
    }
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
        std::int64_t callID = id->get<std::int64_t>();  // read before the message is moved on
        routeReply(callID, message);
    } else if (message.contains("method") && message["method"].is_string()) {
        routeEvent(message);
    } else {
        std::function<void(std::string_view)> report;
        {
            std::lock_guard lock(mu);
            report = malformedHandler;
        }
        if (report) report(text);
    }
}

// Replies with an unknown id are ignored. An "error" member takes precedence over "result", and a
// reply with neither succeeds with an empty object.
void devtoolsClient::state::routeReply(std::int64_t id, json& message) {
    pendingCall call;
    {
        std::lock_guard lock(mu);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        call = std::move(it->second);
        pending.erase(it);
    }
    if (!call.done) return;
    if (auto failure = message.find("error"); failure != message.end()) {
        std::string reason = "unknown error";
        if (failure->is_object() && failure->contains("message") && (*failure)["message"].is_string())
            reason = (*failure)["message"].get<std::string>();
        call.done(std::unexpected(error{devtoolsCallError(call.method, reason)}));
        return;
    }
    auto answer = message.find("result");
    call.done(answer == message.end() ? json::object() : std::move(*answer));
}

void devtoolsClient::state::routeEvent(json& message) {
    std::string session;
    if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) session = s->get<std::string>();
    std::string method = message["method"].get<std::string>();
    devtoolsEvent handler;
    {
        std::lock_guard lock(mu);
        auto it = sessions.find(session);
        // The handler is copied, so forgetSession() may erase the map entry while the handler is
        // running.
        handler = it != sessions.end() ? it->second : other;
    }
    if (!handler) return;
    static const json noParams = json::object();
    auto params = message.find("params");
    handler(session, method, params == message.end() ? noParams : *params);
}

// Only the first caller gets past the isClosed check. Because call() tests the flags under the
// same lock, nothing can join the pending map after the swap; the calls then fail in id order, and
// the closed handler runs last.
void devtoolsClient::state::shutDown(const std::string& reason) {
    std::map<std::int64_t, pendingCall> failed;
    std::function<void(const error&)> closedNow;
    {
        std::lock_guard lock(mu);
        if (isClosed) return;
        isClosed = true;
        closing = true;
        failed.swap(pending);
        closedNow = std::move(closedHandler);
        closedHandler = nullptr;
    }
    writeReady.notify_all();
    for (auto& [id, call] : failed)
        if (call.done) call.done(std::unexpected(error{devtoolsCallError(call.method, reason)}));
    if (closedNow) closedNow(error{reason});
}

devtoolsClient::devtoolsClient(std::unique_ptr<devtoolsTransport> transport) : s_(std::make_shared<state>()) {
    s_->transport = std::move(transport);
}

devtoolsClient::~devtoolsClient() {
    // Whoever owned the handlers is going away: nothing is called back from here on.
    {
        std::lock_guard lock(s_->mu);
        s_->sessions.clear();
        s_->other = nullptr;
        s_->closedHandler = nullptr;
        s_->malformedHandler = nullptr;
        for (auto& [id, call] : s_->pending) call.done = nullptr;
    }
    close();
    // The writer is joined first because it closes the pipe on its way out, which is what lets a
    // waiting read return.
    if (s_->writer.joinable()) s_->writer.join();
    if (!s_->reader.joinable()) return;
    bool finished;
    {
        std::unique_lock lock(s_->mu);
        finished = s_->readerFinished.wait_for(lock, std::chrono::seconds(3), [&] { return s_->readerDone; });
    }
    // A reader still waiting on a browser that does not let go keeps the shared state alive.
    if (finished) s_->reader.join();
    else s_->reader.detach();
}

void devtoolsClient::start() {
    auto s = s_;
    s->writer = std::thread([s] { s->writeLoop(); });
    s->reader = std::thread([s] { s->readLoop(); });
}

void devtoolsClient::call(std::string_view method, json params, std::string_view session, devtoolsReply done) {
    json message = json::object();
    {
        std::unique_lock lock(s_->mu);
        if (s_->isClosed || s_->closing) {
            // Unlocked before the callback, which would otherwise deadlock if it used the client.
            lock.unlock();
            if (done) done(std::unexpected(error{devtoolsCallError(method, pipeClosed)}));
            return;
        }
        std::int64_t id = ++s_->lastID;
        message["id"] = id;
        message["method"] = method;
        message["params"] = std::move(params);
        if (!session.empty()) message["sessionId"] = session;
        // Registered under the same lock that queues the text, so the reply can't arrive before
        // its entry exists.
        s_->pending.emplace(id, state::pendingCall{std::string(method), std::move(done)});
        // Invalid UTF-8 is replaced instead of throwing. JSON escapes a NUL inside a string, so
        // the only raw NUL is the terminator the writer adds.
        s_->outbox.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    s_->writeReady.notify_one();
}

void devtoolsClient::onSessionEvents(const std::string& session, devtoolsEvent handler) {
    std::lock_guard lock(s_->mu);
    s_->sessions[session] = std::move(handler);
}

void devtoolsClient::forgetSession(const std::string& session) {
    std::lock_guard lock(s_->mu);
    s_->sessions.erase(session);
}

void devtoolsClient::onOtherEvents(devtoolsEvent handler) {
    std::lock_guard lock(s_->mu);
    s_->other = std::move(handler);
}

void devtoolsClient::onClosed(std::function<void(const error&)> handler) {
    std::lock_guard lock(s_->mu);
    s_->closedHandler = std::move(handler);
}

void devtoolsClient::onMalformed(std::function<void(std::string_view)> handler) {
    std::lock_guard lock(s_->mu);
    s_->malformedHandler = std::move(handler);
}

// With a running writer this only asks for the close and returns; the pipe is closed on the
// writer's thread.
void devtoolsClient::close() {
    {
        std::lock_guard lock(s_->mu);
        s_->closing = true;
    }
    s_->writeReady.notify_all();
    if (!s_->writer.joinable()) {
        // Never started: nobody else closes the pipe or fails the pending calls.
        s_->transport->close();
        s_->shutDown("the DevTools pipe was closed");
    }
}

// Can still be false just after close(), until the reader has seen the pipe end.
bool devtoolsClient::closed() const {
    std::lock_guard lock(s_->mu);
    return s_->isClosed;
}
