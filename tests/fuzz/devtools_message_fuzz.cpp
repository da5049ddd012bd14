// Bytes from the browser's DevTools pipe: NUL-separated messages routed to replies and
// events, then the pipe ends.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

#include "devtools.h"
#include "fake_devtools_pipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pipe = std::make_shared<fakeBrowserPipe>();
    std::promise<void> closed;
    {
        devtoolsClient client(std::make_unique<fakeTransport>(pipe));
        client.onClosed([&](const error&) { closed.set_value(); });
        client.onOtherEvents([](const std::string&, const std::string&, const nlohmann::json&) {});
        client.onMalformed([](std::string_view) {});
        client.start();
        client.call("Target.getTargets");
        client.call("Browser.getVersion", nlohmann::json::object(), "session-1");
        // The browser's bytes in two pieces, so messages may straddle reads.
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        pipe->feed(bytes.substr(0, size / 2));
        pipe->feed(bytes.substr(size / 2));
        pipe->end();
        closed.get_future().wait();
    }
    return 0;
}
