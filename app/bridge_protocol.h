#pragma once
// The patient-context pipe's message format, its replies, its name and limits: what a
// local component sends and what it gets back, independent of the pipe itself.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "logging.h"
#include "result.h"

// The largest message accepted; one read of one byte more tells a larger one apart.
inline constexpr std::size_t bridgeMaxMessage = 65536;
inline constexpr std::size_t bridgeReadSize = bridgeMaxMessage + 1;

// Pipe instance settings.
inline constexpr unsigned bridgeMaxInstances = 2;
inline constexpr unsigned bridgeOutBufferSize = 4096;
inline constexpr unsigned bridgeInBufferSize = 65536;

inline constexpr std::string_view bridgeMessageType = "patient.context";

// "\\.\pipe\Tallwyn.Pellora.Bridge", the environment suffix, "." and the user's SID: each
// build environment of each user has a pipe of its own.
std::string bridgePipeNameFor(std::string_view userSID, std::string_view environmentSuffix);
std::string bridgePipeNameFor(std::string_view userSID);  // for this build

// A protected access list granting everything to the user and the local system, nobody else.
std::string bridgeSecurityDescriptorText(std::string_view userSID);

// Checks one message and returns its payload's JSON exactly as it was sent, or the
// rejection text that goes back to the sender.
result<std::string> parseBridgeMessage(std::string_view message);

struct bridgeReply {
    bool OK = false;
    std::string Error;  // omitted from the JSON when empty
};
std::string bridgeReplyJSON(const bridgeReply& reply);

// How the single read of a connection ended.
enum class bridgeReadStatus {
    complete,  // a whole message (of any length up to the read size)
    moreData,  // the message did not fit the read
    failed,    // the read failed for another reason
};

// Gets each accepted payload's JSON text; its outcome is not looked at.
using bridgeDelivery = std::function<void(std::string payloadJSON)>;

// Decides about one received message: hands an accepted payload to deliver, logs the
// outcome and returns the reply for the sender.
bridgeReply answerBridgeMessage(bridgeReadStatus read, std::string_view message, const bridgeDelivery& deliver,
                                appLog* log);

// The wait after a failed attempt to re-create a pipe instance: 200 ms at first, doubled
// after each failure, never more than 30 seconds.
inline constexpr std::chrono::milliseconds bridgeFirstRetryDelay{200};
inline constexpr std::chrono::milliseconds bridgeMaxRetryDelay{30000};
inline std::chrono::milliseconds nextBridgeRetryDelay(std::chrono::milliseconds delay) {
    return std::min(delay * 2, bridgeMaxRetryDelay);
}

// How long one client may take from connecting until it has read its reply. A local
// component writes its one small message at once; a client that stays silent, trickles or
// never reads its reply is dropped at this point, and the next one is served.
inline constexpr std::chrono::milliseconds bridgeConnectionLimit{2000};

// Waits before the next attempt; false when the server is stopping and should give up.
using bridgeSleeper = std::function<bool(std::chrono::milliseconds)>;
inline bool sleepFor(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
}

// Creates a pipe instance, retrying with the back-off above until it succeeds or the
// sleeper says to stop; each failure is logged.
template <class Instance>
std::optional<Instance> retryCreate(const std::function<result<Instance>()>& create, appLog* log,
                                    const bridgeSleeper& sleep = sleepFor) {
    std::chrono::milliseconds delay = bridgeFirstRetryDelay;
    for (;;) {
        auto created = create();
        if (created) return std::move(*created);
        Printf(log, "warn", "bridge pipe re-create failed, retrying: %v", created.error());
        if (!sleep(delay)) return std::nullopt;
        delay = nextBridgeRetryDelay(delay);
    }
}
