#pragma once
// A client of the browser's DevTools protocol over its pipe: JSON messages, each ended by
// a NUL byte. One id counter, one map of pending calls (with the method of each, for error
// texts), one reader that routes replies by id and events by session, one writer.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

// The shell's two ends of the pipe, seen as one byte stream.
class devtoolsTransport {
public:
    virtual ~devtoolsTransport() = default;
    // Writes every byte, or fails once the browser's end is gone.
    virtual status write(std::string_view bytes) = 0;
    // Waits for at least one byte; 0 (or an error) means the pipe has closed.
    virtual result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // Closes the shell's end of the browser's input; never called while a write runs.
    // The browser ends when it sees its input close, and a waiting read then returns 0.
    virtual void close() = 0;
};

// Runs on the reader thread with the call's result, or with an error naming the method.
using devtoolsReply = std::function<void(result<nlohmann::json>)>;
// Runs on the reader thread for one event of a session ("" is the browser's own session).
using devtoolsEvent = std::function<void(const std::string& session, const std::string& method, const nlohmann::json& params)>;

class devtoolsClient {
public:
    explicit devtoolsClient(std::unique_ptr<devtoolsTransport> transport);
    // Drops every handler and pending callback, closes the pipe and waits a short while for
    // the reader; a reader that is still blocked then is left to end by itself.
    ~devtoolsClient();
    devtoolsClient(const devtoolsClient&) = delete;
    devtoolsClient& operator=(const devtoolsClient&) = delete;

    // Starts the reader and the writer. Handlers set before start see every message.
    void start();

    // Sends one command. `done` may be empty; when the pipe is already closed it runs at
    // once on the calling thread with the error.
    void call(std::string_view method, nlohmann::json params = nlohmann::json::object(), std::string_view session = {},
              devtoolsReply done = {});

    // Events of one session go to its handler; events of sessions without one go to the
    // fallback handler.
    void onSessionEvents(const std::string& session, devtoolsEvent handler);
    void forgetSession(const std::string& session);
    void onOtherEvents(devtoolsEvent handler);
    // Runs once, on the reader thread, after every pending call has been failed.
    void onClosed(std::function<void(const error&)> handler);
    // Messages that are not JSON or not protocol messages; for diagnostics.
    void onMalformed(std::function<void(std::string_view message)> handler);

    void close();
    bool closed() const;

    struct state;

private:
    std::shared_ptr<state> s_;
};

// The error text of a failed call: the method, then the browser's or the pipe's reason.
std::string devtoolsCallError(std::string_view method, std::string_view reason);
