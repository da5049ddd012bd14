#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "environment.h"

// How the reader worker is started: its program, arguments, working folder and the
// reduced environment it gets. Paths are Windows paths inside the bundle folder.
struct readerLaunchPlan {
    std::string program;                   // the bundle's Pellora.Reader.exe
    std::vector<std::string> args;         // the arguments after the program, in order
    std::string commandLine;               // program and arguments, quoted by the Windows rules
    std::string folder;                    // working folder: the bundle
    std::vector<std::string> environment;  // "NAME=value" entries, in order
};

// parentStart is the host process's creation time as a Windows file time.
readerLaunchPlan planReaderLaunch(std::string_view bundle, std::string_view buildEnvironment, std::uint32_t parentPid,
                                  std::uint64_t parentStart, const envLookup& env);

// The worker's environment: a few of the host's folders, a PATH of the system folder and
// the bundled interpreter, and the interpreter's settings; nothing else of the host's.
std::vector<std::string> readerEnvironment(std::string_view bundle, const envLookup& env);
