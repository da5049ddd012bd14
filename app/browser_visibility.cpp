/*
 * Turns the window's state into either one Hide call or a resize, notify, show and focus sequence.
 */
#include "browser_visibility.h"

status browserVisibility::sync(browserController* controller, bool visible, bool minimized, std::int32_t width,
                               std::int32_t height, bool focus) const {
    if (!ready || !controller) return {};
    if (!visible || minimized || width < 1 || height < 1) return controller->Hide();
    (void)controller->Resize(width, height);
    // A failure here is held back so that Show still runs.
    auto notified = controller->NotifyParentWindowPositionChanged();
    auto shown = controller->Show();
    if (!shown) return shown;
    if (!notified) return notified;
    if (focus) (void)controller->Focus();
    return {};
}
