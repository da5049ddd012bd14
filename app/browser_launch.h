#pragma once
// How the page runtime's browser is started: its flags, the launcher that wires the DevTools
// pipe under Wine, the command line, and the profile preferences written before the start.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct browserLaunch {
    std::string executable;   // the browser's program file
    std::string userDataDir;  // the runtime data folder, in the browser's own path form
    std::int32_t width = 1;   // the window's first size; it starts off-screen and hidden
    std::int32_t height = 1;
    bool debugPort = false;   // also listen on a loopback DevTools port (tests only)
};

// The browser's arguments after its program name.
std::vector<std::string> browserArguments(const browserLaunch& launch);

// The /bin/sh script that creates the two FIFOs in the private folder given as $1, wires them
// to descriptors 3 (commands in) and 4 (answers out), removes the folder once both ends are
// open, and replaces itself with the browser ("$@" after the folder).
std::string fifoLauncherScript();

// One argument written for a Windows command line, so that the program's start-up code
// splits it back to exactly that text.
std::string commandLineArgument(std::string_view arg);
std::string commandLine(const std::vector<std::string>& args);

// The profile's "Preferences" text with password saving and autofill turned off, keeping
// every other preference of `existing` (which may be empty or not JSON).
std::string preferencesWithoutAutofill(std::string_view existing);

// The browser's answer to --version ("Chromium 120.0.6099.224 ...") reduced to the version.
std::string versionFromBanner(std::string_view banner);
