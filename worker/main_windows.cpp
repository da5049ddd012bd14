// Pellora.Reader.exe: reads the chart in front and reports cues to its host over the line
// protocol. Started by Pellora.exe with its standard streams as pipes; ends when its
// standard input closes or the host process ends.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <vector>

#include "arguments.h"
#include "crash_reports_windows.h"
#include "change_events_windows.h"
#include "front_windows.h"
#include "match_thread.h"
#include "ocr_engine.h"
#include "protocol.h"
#include "recognizer.h"
#include "runtime_folder_windows.h"
#include "session.h"
#include "sha256.h"
#include "system_calls_windows.h"
#include "utf.h"
#include "win32_windows.h"
#include "worker_io_windows.h"

namespace {

constexpr DWORD tickMs = 100;
// An unchanged chart is read again this often; when the system has shown that it tells of
// other programs' changes (not under Wine) and nothing on the chart is painted, the slow
// pace will do. A change it tells of is read at once, a burst of them at most this often.
constexpr std::int64_t rereadMs = 3000;
constexpr std::int64_t quietRereadMs = 10000;
constexpr std::int64_t changeRereadMs = 150;
// What is in front is looked at again this often when nothing tells of a change: a look
// asks the window manager a dozen questions, and the loop wakes ten times a second.
constexpr std::int64_t lookMs = 500;

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string randomSalt() {
    std::uint8_t bytes[32]{};
    systemRandom(bytes, sizeof bytes);
    return hexLower(bytes);
}

// Positions are physical pixels, as the host measures the chart's client area.
void becomeDpiAware() {
    using setContext = BOOL(WINAPI*)(HANDLE);
    auto set = reinterpret_cast<setContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (!set || !set(reinterpret_cast<HANDLE>(-4) /* per-monitor v2 */)) SetProcessDPIAware();
}

// The recognition engine: ONNX Runtime beside the program, once its folder and imports
// passed their check, the models in the folder the host names with --ocr-root.
ocrEngineOpener engineOpener(const workerArguments& args) {
    return [root = args.ocrRoot]() -> std::expected<std::unique_ptr<ocrEngine>, ocrOpenFailure> {
        if (root.empty()) return fail("no recognition folder given");
        auto folder = programFolder();
        if (!folder) return fail("the program's folder is unknown");
        return openBundledEngine(*folder, "onnxruntime.dll", root, workerRecognitionThreads);
    };
}

bool send(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (!writeEventLine(line)) return false;
    return true;
}

void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The recognition of painted text beside the reading of exposed text: frames go to the
// recognizer as readings bring them, its readings to the session as they finish.
class paintedText {
public:
    explicit paintedText(const workerArguments& args)
        : recognizer_(engineOpener(args), workerRecognitionSettings()) {}

    bool usable() const { return recognizer_.state() != ocrEngineState::unavailable; }
    std::string_view engineStatus() const { return ocrEngineStateName(recognizer_.state()); }
    engineTrace::failure engineFailure() const {
        switch (recognizer_.unavailableProblem()) {
        case ocrEngineProblem::dependencyMissing: return engineTrace::failure::dependencyMissing;
        case ocrEngineProblem::bundleChanged: return engineTrace::failure::bundleChanged;
        default: return engineTrace::failure::other;
        }
    }
    // A frame whose pixels equal the last one's is not read again.
    void submit(ocrFrame frame) { recognizer_.submit(std::move(frame)); }
    // A reading finished since the last call.
    std::optional<paintedReading> finished() {
        auto reading = recognizer_.latest();
        if (!reading || reading->serial == seen_) return std::nullopt;
        seen_ = reading->serial;
        showsText_ = !reading->blocks.empty();
        return paintedReading{reading->windowId, classifyChart(blockControls(reading->blocks)).texts,
                              !reading->error.empty(), reading->durationMs};
    }

    // The latest recognition found painted text: a change of it raises no event.
    bool showsText() const { return showsText_; }

private:
    textRecognizer recognizer_;
    std::uint64_t seen_ = 0;
    bool showsText_ = false;
};

// One round of looking: what is in front now, a finished reading when it still describes
// that chart, and a new reading when one is due. False when the host's end is gone.
bool lookAtFront(frontReader& front, paintedText& painted, workerSession& session, chartChangeEvents& changes,
                 std::int64_t& lastLook) {
    bool lookDue = front.foregroundChanged() || front.readingDone() || changes.pending() || nowMs() - lastLook >= lookMs;
    if (!lookDue) return true;
    lastLook = nowMs();
    chartView view = front.look();
    changes.follow(front.chartProcess());
    auto done = front.takeReading();
    bool same = done && done->view.windowId == view.windowId && done->view.patientKey == view.patientKey;
    if (same && done->frame) painted.submit(std::move(*done->frame));
    if (!send(session.observe(view, same ? &done->result : nullptr, nowMs()))) return false;
    if (auto reading = painted.finished())
        if (!send(session.painted(*reading, nowMs()))) return false;
    bool quiet = changes.heard() && !painted.showsText();
    std::int64_t due = changes.pending() ? changeRereadMs : quiet ? quietRereadMs : rereadMs;
    if (!front.reading() && session.needsReading(view, nowMs(), due) && front.startReading(view, painted.usable()))
        changes.clear();
    return true;
}

int run(const workerArguments& args) {
    HANDLE host = nullptr;
    if (args.parentPid) {
        auto opened = openHostProcess(*args.parentPid, *args.parentStart);
        if (!opened) return 0;  // the host is gone already
        host = *opened;
    }
    if (!writeEventLine(engineEvent("warming"))) return 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    frontReader front(GetCurrentProcessId(), args.parentPid.value_or(0));
    commandInput input;
    chartChangeEvents changes;  // its calls arrive with the messages the loop takes
    std::int64_t lastLook = 0;
    // Charts are matched on their own thread, so that the host's commands are answered
    // while a long chart is matched. Never destroyed, like the recognizer: the worker ends
    // at once when its host is gone, without waiting for a match.
    HANDLE matchDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    matchThread& matcher = *new matchThread([matchDone] { SetEvent(matchDone); });
    workerSessionSettings settings{args.environment, randomSalt(), nowMs()};
    settings.startMatch = [&matcher](matchJob job) -> std::optional<matchOutcome> {
        matcher.submit(std::move(job));
        return std::nullopt;
    };
    workerSession session(std::move(settings));
    // The models load on the recognizer's thread; exposed text is read meanwhile. Never
    // destroyed: that would wait for a model run, and the worker ends at once when its host
    // is gone.
    paintedText& painted = *new paintedText(args);
    if (!writeEventLine(readyEvent())) return 0;

    HANDLE waits[3] = {input.signal(), matchDone, host};
    DWORD count = host ? 3 : 2;
    for (;;) {
        DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, tickMs, QS_ALLINPUT);
        if (host && woke == WAIT_OBJECT_0 + 2) return 0;
        pumpMessages();
        while (auto line = input.next()) {
            if (auto command = parseWorkerCommand(*line))
                if (!send(session.handle(*command, nowMs()))) return 0;
        }
        if (input.ended()) return 0;
        if (auto outcome = matcher.take())
            if (!send(session.matched(*outcome, nowMs()))) return 0;
        if (!send(session.engine(painted.engineStatus(), nowMs(), painted.engineFailure()))) return 0;
        if (session.wantsChart() && !lookAtFront(front, painted, session, changes, lastLook)) return 0;
        if (!send(session.tick(nowMs()))) return 0;
        for (const auto& line : session.traceLines(nowMs(), false)) writeTraceLine(line);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    keepChartTextOutOfCrashReports();
    // What any DLL loads later comes from the system folder, never from the program's.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(reinterpret_cast<const char16_t*>(argv[i])));
    auto parsed = parseWorkerArguments(args);
    if (!parsed) return 2;
    becomeDpiAware();
    return run(*parsed);
}
