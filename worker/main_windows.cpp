// Pellora.Reader.exe: reads the chart in front and reports cues to its host over the line
// protocol. Started by Pellora.exe with its standard streams as pipes; ends when its
// standard input closes or the host process ends.
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <chrono>
#include <string>
#include <vector>

#include "arguments.h"
#include "front_windows.h"
#include "match_thread.h"
#include "ocr_engine.h"
#include "protocol.h"
#include "recognizer.h"
#include "session.h"
#include "sha256.h"
#include "utf.h"
#include "win32_windows.h"
#include "worker_io_windows.h"

namespace {

constexpr DWORD tickMs = 100;
constexpr std::int64_t rereadMs = 3000;  // an unchanged chart is read again this often

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string randomSalt() {
    std::uint8_t bytes[32]{};
    BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return hexLower(bytes);
}

// Positions are physical pixels, as the host measures the chart's client area.
void becomeDpiAware() {
    using setContext = BOOL(WINAPI*)(HANDLE);
    auto set = reinterpret_cast<setContext>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
    if (!set || !set(reinterpret_cast<HANDLE>(-4) /* per-monitor v2 */)) SetProcessDPIAware();
}

// The folder of this program, where the bundle keeps onnxruntime.dll beside it.
// The recognition engine: ONNX Runtime beside the program, the models in the folder the
// host names with --ocr-root.
ocrEngineOpener engineOpener(const workerArguments& args) {
    return [root = args.ocrRoot]() -> result<std::unique_ptr<ocrEngine>> {
        if (root.empty()) return fail("no recognition folder given");
        auto folder = programFolder();
        if (!folder) return fail("the program's folder is unknown");
        return openOnnxEngine(*folder + "\\onnxruntime.dll", root, workerRecognitionThreads);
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
    // A frame whose pixels equal the last one's is not read again.
    void submit(ocrFrame frame) { recognizer_.submit(std::move(frame)); }
    // A reading finished since the last call.
    std::optional<paintedReading> finished() {
        auto reading = recognizer_.latest();
        if (!reading || reading->serial == seen_) return std::nullopt;
        seen_ = reading->serial;
        return paintedReading{reading->windowId, classifyChart(blockControls(reading->blocks)).texts,
                              !reading->error.empty(), reading->durationMs};
    }

private:
    textRecognizer recognizer_;
    std::uint64_t seen_ = 0;
};

// One round of looking: what is in front now, a finished reading when it still describes
// that chart, and a new reading when one is due. False when the host's end is gone.
bool lookAtFront(frontReader& front, paintedText& painted, workerSession& session) {
    chartView view = front.look();
    auto done = front.takeReading();
    bool same = done && done->view.windowId == view.windowId && done->view.patientKey == view.patientKey;
    if (same && done->frame) painted.submit(std::move(*done->frame));
    if (!send(session.observe(view, same ? &done->result : nullptr, nowMs()))) return false;
    if (auto reading = painted.finished())
        if (!send(session.painted(*reading, nowMs()))) return false;
    if (!front.reading() && session.needsReading(view, nowMs(), rereadMs)) front.startReading(view, painted.usable());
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
        if (!send(session.engine(painted.engineStatus(), nowMs()))) return 0;
        if (session.wantsChart() && !lookAtFront(front, painted, session)) return 0;
        if (!send(session.tick(nowMs()))) return 0;
        for (const auto& line : session.traceLines(nowMs(), false)) writeTraceLine(line);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8(reinterpret_cast<const char16_t*>(argv[i])));
    auto parsed = parseWorkerArguments(args);
    if (!parsed) return 2;
    becomeDpiAware();
    return run(*parsed);
}
