#pragma once
#include <string>
#include <string_view>
#include <vector>

// Runs the command-line task named by the first argument. Returns true when one was
// recognised; exitCode is then the process's exit code.
bool runCommandLine(const std::vector<std::string>& args, int& exitCode);

// Shows a task's result: redirected standard output gets the text and a line break,
// otherwise a message box.
void report(std::string_view text);

// True when this process is the first instance for this user and environment.
bool acquireSingleInstance();

// Brings the first instance's window forward (waits up to about five seconds for it).
void focusExistingWindow();
