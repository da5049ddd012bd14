#include "bridge_windows.h"

#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "files.h"
#include "test_folder.h"
#include "win32_windows.h"

namespace {

// A pipe name no other test or program uses.
std::string freshPipeName(std::string_view label) {
    // The random number keeps two runs of the same test apart, which the label alone would not do.
    std::random_device rd;
    return R"(\\.\pipe\Tallwyn.Pellora.BridgeTest.)" + std::string(label) + "." + std::to_string(rd());
}

// The payloads a test server delivered, in order.
struct deliveries {
    // Guards payloads, since the handler can be called from a server thread while the test thread
    // reads.
    std::mutex mu;
    std::vector<std::string> payloads;

    // The returned function keeps a bare pointer to this object, so the object must stay alive and
    // in place for as long as a server can call it.
    bridgeDelivery handler() {
        return [this](std::string p) {
            std::lock_guard lock(mu);
            payloads.push_back(std::move(p));
        };
    }
    // Hands over the collected payloads and leaves the list empty, so each call returns just what
    // arrived since the last one. Loops over several messages rely on this to tie a delivery to
    // its message.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return std::exchange(payloads, {});
    }
};

// Sends one message from a separate client process (tests/tools/pipetool) and returns
// its reply.
std::string sendFromClientProcess(const std::string& pipe, std::string_view message, const testFolder& folder) {
    std::string messageFile = folder.file("message"), replyFile = folder.file("reply");
    EXPECT_TRUE(writeWholeFile(messageFile, message));
    std::wstring cmd = L"\"" + wide(*programFolder() + "\\pipetool.exe") + L"\" send \"" + wide(pipe) + L"\" \"" +
                       wide(messageFile) + L"\" \"" + wide(replyFile) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "pipetool: " << systemErrorText(GetLastError());
        return {};
    }
    DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "pipetool did not finish";
    EXPECT_EQ(code, 0u) << "pipetool failed";
    auto reply = readWholeFile(replyFile);
    return reply ? *reply : std::string();
}

// A valid message of exactly `size` bytes, and its payload.
std::pair<std::string, std::string> validMessageOfSize(std::size_t size) {
    // The filler makes up what the fixed parts leave over. They take 36 + 36 + 3 characters plus 1
    // for the closing brace, so size 65536 gets 65460 times 'x'. A size below 76 would make the
    // unsigned subtraction wrap to a huge count.
    std::string head = R"({"type":"patient.context","payload":)";
    std::string payloadHead = R"({"version":1,"patient":{"lastName":")", payloadTail = R"("}})";
    std::string payload = payloadHead + std::string(size - head.size() - payloadHead.size() - payloadTail.size() - 1, 'x') +
                          payloadTail;
    return {head + payload + "}", payload};
}

// One message with the exact reply it must get and the exact payload text it must deliver.
struct exchangeCase {
    const char* name;
    std::string message;
    std::string reply;
    std::string delivered;  // empty: nothing reaches the delivery function
};

}  // namespace

// A single server answers all the cases in turn, so every case also shows that the refusals before
// it did no lasting harm. The last case repeats the first for the same reason.
TEST(bridgeServer, answersEveryMessageOfAnotherProcessAndDeliversOnlyAccepted) {
    testFolder folder;
    auto log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
    deliveries got;
    std::string pipe = freshPipeName("exchange");
    auto server = startBridgeServerOn(pipe, got.handler(), log);
    ASSERT_TRUE(server);

    // The odd spaces inside the payload matter: the expected delivery has them too, so the server
    // must pass on the original text and not a re-serialised copy.
    const std::string valid = R"({"type":"patient.context","payload":{ "version": 1, "patient": {"lastName":"X"} }})";
    // 65,536 bytes is the largest size accepted; the case one byte longer must be refused.
    const auto [largest, largestPayload] = validMessageOfSize(65536);
    const exchangeCase cases[] = {
        {"valid", valid, R"({"ok":true})", R"({ "version": 1, "patient": {"lastName":"X"} })"},
        {"version 2", R"({"type":"patient.context","payload":{"version":2,"patient":{"lastName":"X"}}})",
         R"({"ok":false,"error":"unsupported payload version"})", ""},
        {"version as text", R"({"type":"patient.context","payload":{"version":"1","patient":{"lastName":"X"}}})",
         R"({"ok":false,"error":"unsupported payload version"})", ""},
        {"array payload", R"({"type":"patient.context","payload":[1]})",
         R"({"ok":false,"error":"payload must be a JSON object"})", ""},
        {"not JSON", "hello", R"({"ok":false,"error":"message is not valid JSON"})", ""},
        {"empty", "", R"({"ok":false,"error":"empty message"})", ""},
        {"65,536 bytes", largest, R"({"ok":true})", largestPayload},
        {"65,537 bytes", validMessageOfSize(65537).first, R"({"ok":false,"error":"message too large"})", ""},
        {"far too large", std::string(400000, ' '), R"({"ok":false,"error":"message too large"})", ""},
        {"still serving afterwards", valid, R"({"ok":true})", R"({ "version": 1, "patient": {"lastName":"X"} })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendFromClientProcess(pipe, c.message, folder), c.reply);
        auto delivered = got.taken();
        if (c.delivered.empty()) {
            EXPECT_THAT(delivered, testing::IsEmpty());
        } else {
            // Exactly one delivery is allowed, so a payload handed over twice fails as well.
            EXPECT_THAT(delivered, testing::ElementsAre(c.delivered));
        }
    }
    auto text = readWholeFile(folder.file("pellora.log"));
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, testing::HasSubstr(" INFO  bridge pipe listening\n"));
    EXPECT_THAT(*text, testing::HasSubstr(" WARN  bridge message rejected: message too large\n"));
}

// Covers both ways a name can be taken: by a bridge server and by a plain pipe created outside the
// bridge. No message is sent, so the servers get no delivery function.
TEST(bridgeServer, nameOwnedByAnotherPipeLeavesTheBridgeDisabled) {
    testFolder folder;
    auto log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
    std::string served = freshPipeName("served"), foreign = freshPipeName("foreign");
    auto server = startBridgeServerOn(served, nullptr, log);
    ASSERT_TRUE(server);
    // The limit of one instance makes the system refuse a further pipe of this name for as long as
    // the handle is open, hence the close only after the loop.
    HANDLE squatter = CreateNamedPipeW(wide(foreign).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 4096, 4096, 0,
                                       nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    for (const std::string& owned : {served, foreign}) {
        SCOPED_TRACE(owned);
        auto started = startBridgeServerOn(owned, nullptr, log);
        ASSERT_FALSE(started);
        EXPECT_THAT(started.error().text, testing::StartsWith("bridge pipe name already in use or unavailable: "));
        // The text must go on after the prefix, so the error also carries a reason.
        EXPECT_GT(started.error().text.size(), std::string("bridge pipe name already in use or unavailable: ").size());
    }
    CloseHandle(squatter);
}

// Both clients are connected before either sends. The first exchange ends before the second
// starts, which fixes the order of the deliveries, and a payload must have been delivered by the
// time its client has read the reply.
TEST(bridgeServer, secondClientConnectsWhileTheFirstIsServed) {
    deliveries got;
    std::string pipe = freshPipeName("two");
    auto server = startBridgeServerOn(pipe, got.handler(), nullptr);
    ASSERT_TRUE(server);
    auto open = [&] {
        // Retries for about 2 seconds (100 times 20 ms), as opening fails while no instance of the
        // pipe is free.
        for (int i = 0; i < 100; ++i) {
            HANDLE h = CreateFileW(wide(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) return h;
            Sleep(20);
        }
        return INVALID_HANDLE_VALUE;
    };
    // Sends one message, reads one reply and closes the handle, so a handle passed in must not be
    // used again.
    auto exchange = [](HANDLE h, const std::string& message) {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &n, nullptr));
        char reply[256];
        n = 0;
        EXPECT_TRUE(ReadFile(h, reply, sizeof reply, &n, nullptr));
        CloseHandle(h);
        // The reply has no terminating zero; its length comes from the byte count.
        return std::string(reply, n);
    };
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open();  // the first connection is still waiting for its message
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(exchange(first, R"({"type":"patient.context","payload":{"version":1,"n":1}})"), R"({"ok":true})");
    EXPECT_EQ(exchange(second, R"({"type":"patient.context","payload":{"version":1,"n":2}})"), R"({"ok":true})");
    EXPECT_THAT(got.taken(), testing::ElementsAre(R"({"version":1,"n":1})", R"({"version":1,"n":2})"));
}

TEST(bridgeServer, pipeAdmitsOnlyTheUserAndTheSystem) {
    std::string pipe = freshPipeName("acl");
    auto server = startBridgeServerOn(pipe, nullptr, nullptr);
    ASSERT_TRUE(server);
    auto sid = currentUserSID();
    ASSERT_TRUE(sid) << sid.error().text;
    // READ_CONTROL is needed on top of reading and writing, or the handle could not be used to
    // query the access list.
    HANDLE h = CreateFileW(wide(pipe).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << systemErrorText(GetLastError());
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
    std::string dacl = narrow(text);
    LocalFree(text);
    // GetSecurityInfo allocated the descriptor and the conversion allocated the text; both are
    // released with LocalFree.
    LocalFree(sd);
    CloseHandle(h);
    // The whole text is compared, so one more entry or a list open to inheritance (no P) fails. GA
    // is generic full access and FA the file access it maps to, so either spelling is accepted,
    // but not a mix.
    EXPECT_THAT(dacl, testing::AnyOf("D:P(A;;GA;;;" + *sid + ")(A;;GA;;;SY)", "D:P(A;;FA;;;" + *sid + ")(A;;FA;;;SY)"));
}

// Opens the pipe as a client, waiting for a free instance.
HANDLE openClient(const std::string& pipe) {
    // Gives up after about 5 seconds (250 times 20 ms). The caller owns the handle it gets.
    for (int i = 0; i < 250; ++i) {
        HANDLE h = CreateFileW(wide(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        Sleep(20);
    }
    return INVALID_HANDLE_VALUE;
}

TEST(bridgeServer, aClientThatHoldsUpItsConnectionIsDroppedAndTheNextIsServed) {
    const std::string message = R"({"type":"patient.context","payload":{"version":1,"n":2}})";
    struct holdCase {
        const char* name;
        std::string sent;  // what the first client writes before it goes silent; empty: nothing
    };
    const holdCase cases[] = {
        {"silent", ""},
        {"never reads its reply", R"({"type":"patient.context","payload":{"version":1,"n":1}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testFolder folder;
        auto log = std::make_shared<appLog>(folder.file("pellora.log"), 1048576);
        deliveries got;
        std::string pipe = freshPipeName("held");
        auto server = startBridgeServerOn(pipe, got.handler(), log);
        ASSERT_TRUE(server);
        ownedHandle holder(openClient(pipe));
        ASSERT_TRUE(holder);
        DWORD n = 0;
        if (!c.sent.empty()) {
            ASSERT_TRUE(WriteFile(holder.get(), c.sent.data(), static_cast<DWORD>(c.sent.size()), &n, nullptr));
        }
        Sleep(100);  // the server is busy with the first client now

        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sendFromClientProcess(pipe, message, folder), R"({"ok":true})");
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, bridgeConnectionLimit + std::chrono::seconds(5));
        auto delivered = got.taken();
        ASSERT_FALSE(delivered.empty());
        EXPECT_EQ(delivered.back(), R"({"version":1,"n":2})");
    }
}

TEST(bridgeServer, stoppingEndsTheServingAndFreesTheName) {
    deliveries got;
    std::string pipe = freshPipeName("stop");
    auto server = startBridgeServerOn(pipe, got.handler(), nullptr);
    ASSERT_TRUE(server);
    ownedHandle waiting(openClient(pipe));  // the server is busy with a client that says nothing
    ASSERT_TRUE(waiting);
    stopBridgeServer(**server);
    // Tried once without a retry: the name must be gone as soon as stopBridgeServer returns, even
    // though the waiting client still holds its end open.
    HANDLE late = CreateFileW(wide(pipe).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(late, INVALID_HANDLE_VALUE);
    if (late != INVALID_HANDLE_VALUE) CloseHandle(late);
    EXPECT_THAT(got.taken(), testing::IsEmpty());
    // A new server on the same name shows that no instance of the old pipe is left.
    auto again = startBridgeServerOn(pipe, got.handler(), nullptr);
    EXPECT_TRUE(again) << (again ? "" : again.error().text);
}

TEST(bridgeRoundTrip, passesOnAFreeNameAndFailsWhileTheNameIsServed) {
    std::string pipe = freshPipeName("selftest");
    auto first = bridgeRoundTrip(pipe);
    EXPECT_TRUE(first) << first.error().text;
    // The first result is still alive here, and the second call must be refused with the same
    // error prefix that startBridgeServerOn gives.
    auto second = bridgeRoundTrip(pipe);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().text, testing::StartsWith("bridge pipe name already in use or unavailable: "));
}
