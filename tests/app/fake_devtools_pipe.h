#pragma once
// A DevTools pipe with a scripted browser at its other end: the test reads what the shell
// sent and feeds the browser's bytes, in whatever pieces it likes.
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devtools.h"

class fakeBrowserPipe {
public:
    // What the shell wrote, one message per entry (NUL separators removed).
    std::vector<nlohmann::json> sent() {
        std::lock_guard lock(mu_);
        return sent_;
    }

    // Waits until the shell has written at least n messages.
    bool waitSent(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return sent_.size() >= n; });
    }

    // Bytes the browser writes, exactly as given.
    void feed(std::string bytes) {
        std::lock_guard lock(mu_);
        incoming_.push_back(std::move(bytes));
        cv_.notify_all();
    }
    // One message and its NUL.
    void reply(const nlohmann::json& message) { feed(message.dump() + std::string(1, '\0')); }

    // The browser goes away: its output ends.
    void end() {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    bool inputClosed() {
        std::lock_guard lock(mu_);
        return inputClosed_;
    }

    // Whether the shell has taken every byte the browser wrote and waits for more: whatever
    // they said has been handled on its reading thread.
    bool drained() {
        std::lock_guard lock(mu_);
        return incoming_.empty() && readersWaiting_ > 0;
    }

private:
    friend class fakeTransport;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<nlohmann::json> sent_;
    std::string partial_;
    std::deque<std::string> incoming_;
    bool ended_ = false;
    bool inputClosed_ = false;
    int readersWaiting_ = 0;
};

class fakeTransport final : public devtoolsTransport {
public:
    // Like the real browser, the fake one ends when its input closes.
    explicit fakeTransport(std::shared_ptr<fakeBrowserPipe> pipe, bool endOnClose = true)
        : pipe_(std::move(pipe)), endOnClose_(endOnClose) {}

    status write(std::string_view bytes) override {
        std::lock_guard lock(pipe_->mu_);
        if (pipe_->inputClosed_ || pipe_->ended_) return fail("broken pipe");
        pipe_->partial_.append(bytes);
        std::size_t nul;
        while ((nul = pipe_->partial_.find('\0')) != std::string::npos) {
            pipe_->sent_.push_back(nlohmann::json::parse(pipe_->partial_.substr(0, nul)));
            pipe_->partial_.erase(0, nul + 1);
        }
        pipe_->cv_.notify_all();
        return {};
    }

    result<std::size_t> read(char* buffer, std::size_t size) override {
        std::unique_lock lock(pipe_->mu_);
        ++pipe_->readersWaiting_;
        pipe_->cv_.wait(lock, [&] { return !pipe_->incoming_.empty() || pipe_->ended_; });
        --pipe_->readersWaiting_;
        if (pipe_->incoming_.empty()) return std::size_t{0};
        std::string& front = pipe_->incoming_.front();
        std::size_t n = std::min(size, front.size());
        std::memcpy(buffer, front.data(), n);
        front.erase(0, n);
        if (front.empty()) pipe_->incoming_.pop_front();
        return n;
    }

    void close() override {
        std::lock_guard lock(pipe_->mu_);
        pipe_->inputClosed_ = true;
        if (endOnClose_) pipe_->ended_ = true;
        pipe_->cv_.notify_all();
    }

private:
    std::shared_ptr<fakeBrowserPipe> pipe_;
    bool endOnClose_;
};
