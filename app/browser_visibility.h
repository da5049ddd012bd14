#pragma once
// Keeps the page runtime's view in step with the main window: hidden while the window is
// hidden, minimised or empty, otherwise over its client area.
#include <cstdint>

#include "result.h"
#include "webview.h"

struct browserVisibility {
    // True once the runtime is embedded; no visibility call is made before.
    bool ready = false;

    status sync(browserController* controller, bool visible, bool minimized, std::int32_t width, std::int32_t height,
                bool focus) const;
};
