#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "format.h"
#include "sync.h"

// The application log: one cleaned line per event, appended to a file that rotates to
// "<path>.1" once it has grown past `max` bytes. Any thread may write.
class appLog {
public:
    appLog(std::string path, std::int64_t max) : path_(std::move(path)), max_(max) {}
    ~appLog();
    appLog(const appLog&) = delete;
    appLog& operator=(const appLog&) = delete;

    template <class... A>
    void Printf(std::string_view level, std::string_view format, const A&... args) {
        writeLine(level, formatText(format, {fmtArg(args)...}));
    }

    const std::string& path() const { return path_; }

private:
    void writeLine(std::string_view level, std::string message);

    void closeFile();
    const std::string& stampFor(std::time_t now);
    std::int64_t currentSize() const;

    fastMutex mu_;
    std::string path_;
    std::int64_t max_;
    // Kept open between lines: opening the file for every line costs more than the line.
    std::FILE* file_ = nullptr;
    // The last second's time stamp: finding the local time costs more than the rest of a line.
    std::time_t stampedAt_ = -1;
    std::string stamp_;
};

// Writing to an absent log does nothing.
template <class... A>
void Printf(appLog* log, std::string_view level, std::string_view format, const A&... args) {
    if (log) log->Printf(level, format, args...);
}
template <class... A>
void Printf(const std::shared_ptr<appLog>& log, std::string_view level, std::string_view format, const A&... args) {
    Printf(log.get(), level, format, args...);
}

// Removes e-mail addresses, telephone numbers and long digit runs, folds line breaks
// and cuts the text at 500 bytes.
std::string redact(std::string_view message);

// The time stamp of a log line: local time, RFC 3339 to the second with the zone offset.
std::string rfc3339Local(std::time_t when);

// The whole line as written, for a given time stamp (without redaction of the message).
std::string logLineText(std::string_view timestamp, std::string_view level, std::string_view cleanedMessage);

// Adapter for diagnostics that arrive as a byte stream (the page runtime glue):
// each write becomes one ERROR line "webview2: <text>".
class logWriter {
public:
    explicit logWriter(std::shared_ptr<appLog> log) : log_(std::move(log)) {}
    std::size_t write(std::string_view bytes);

private:
    std::shared_ptr<appLog> log_;
};
