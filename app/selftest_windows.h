#pragma once
#include <string>

// The environment check ("--selftest"): one line per check, "ok   <label>" or
// "FAIL <label>: <error>".
std::string selfTest();

// Drives a real main window through placement, both modes, dragging, the tray and
// closing ("--selftest-window"); one line per check.
std::string windowSelfTest();
