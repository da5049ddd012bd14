#pragma once
// Text recognition of the chart in front, beside the worker's loop: the models load and
// run on a thread of their own, the loop hands frames over and picks up the latest
// reading without waiting.
//
// Decisions:
// - State: "warming" while the runtime and models load and a first run is made on a blank
//   image; "ready" once that run succeeded; "unavailable" when anything of it failed (the
//   reason is kept; the worker goes on with the exposed text).
// - A frame is hashed when it is handed over; a frame equal to the last one (pixels outside
//   the covered areas, size, place on screen, covered areas) is not read again and its
//   reading stays: a caret blinking in an edit the control walk read changes nothing.
// - The models' sessions are made for the first run, released once that run succeeded, made
//   again for the first frame handed over and released when no frame came for a while
//   (keepEngine): only a chart with something to recognise holds their memory.
// - Of a changed frame every line is found again, but a line whose pixels are those of a
//   line read in the previous reading takes that text without a recognition run.
// - Lines whose centre lies in an area the control walk already read are left out.
// - A bad frame (no pixels, a size out of range) or a failed run gives a reading with an
//   error and nothing else; the thread and the worker go on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chart.h"
#include "ocr_engine.h"
#include "ocr_image.h"
#include "ocr_layout.h"
#include "ocr_pipeline.h"
#include "rect.h"

enum class ocrEngineState { warming, ready, unavailable };
// "warming", "ready", "unavailable", as the "engine" event names them.
std::string_view ocrEngineStateName(ocrEngineState state);

struct ocrFrame {
    std::string windowId;        // whose frame it is; carried into its reading
    rgbImage image;
    int screenX = 0;             // where the image's top-left pixel sits on screen
    int screenY = 0;
    std::vector<Rect> covered;   // screen areas whose text the control walk read
};

inline constexpr int maxFrameSide = 8192;
// The most pixels of a frame the worker captures: a 5K monitor's. One such frame in RGB is
// 44 MB, and the recognizer may hold two (one read, one waiting); a larger one, as at the
// frame bound, would take the worker past its memory goal.
inline constexpr std::int64_t maxFramePixels = std::int64_t(5120) * 2880;

struct ocrReading {
    std::uint64_t serial = 0;     // grows with every finished reading
    std::uint64_t frameHash = 0;
    std::string windowId;         // that of the frame read
    std::vector<ocrBlock> blocks;
    std::string error;            // set when the frame could not be read
    std::int64_t linesRead = 0;   // lines that needed a recognition run
    std::int64_t linesReused = 0; // lines whose text came from the previous reading
    std::int64_t durationMs = 0;  // from taking the frame to its text
};

// A cheap 64-bit hash of a frame: its window, pixels, size, place and covered areas.
std::uint64_t frameHash(const ocrFrame& frame);

// Painted text as the chart model takes it: one control of kind block per block.
std::vector<chartControl> blockControls(const std::vector<ocrBlock>& blocks);

// What the worker reads with. The runtime's arena keeps what its largest run needed, so the
// runs are kept small: one line a recognition run (six long lines need about 130 MB more
// and take no less time in all under Wine), and detection on at most 800 pixels a side
// (about 30 MB less than 960 for a 1,000 x 800 frame; lines are still read from the
// frame's own pixels).
ocrSettings workerRecognitionSettings();
// Threads of a detection run, and recognition runs side by side: the machines beside the
// health-record program often have two cores, and the program must stay quick while a
// chart is read.
inline constexpr int workerRecognitionThreads = 2;

using ocrEngineOpener = std::function<std::expected<std::unique_ptr<ocrEngine>, ocrOpenFailure>()>;

class textRecognizer {
public:
    explicit textRecognizer(ocrEngineOpener open, ocrSettings settings = {},
                            std::chrono::milliseconds keepEngine = std::chrono::minutes(2));
    // Waits for the stage in progress (one model run at most) and ends the thread.
    ~textRecognizer();
    textRecognizer(const textRecognizer&) = delete;
    textRecognizer& operator=(const textRecognizer&) = delete;

    ocrEngineState state() const;
    std::string unavailableReason() const;
    // What kind of failure made it unavailable (none while it is not).
    ocrEngineProblem unavailableProblem() const;
    // Whether the models' sessions are held now.
    bool sessionsOpen() const;

    // Hands a frame over and returns at once; a frame still waiting is replaced. False
    // when the frame equals the last one handed over (nothing to do).
    bool submit(ocrFrame frame);
    // The latest finished reading, if any.
    std::optional<ocrReading> latest() const;
    // Waits until a reading with a serial above `serial` exists or the engine is
    // unavailable, at most `timeoutMs` (tests and benchmarks).
    std::optional<ocrReading> waitForReading(std::uint64_t serial, int timeoutMs) const;

private:
    void run(ocrEngineOpener open);
    ocrReading read(ocrEngine& engine, const ocrFrame& frame, std::uint64_t hash);

    ocrSettings settings_;
    std::chrono::milliseconds keepEngine_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ocrEngineState state_ = ocrEngineState::warming;
    std::string reason_;
    ocrEngineProblem problem_ = ocrEngineProblem::none;
    bool stopping_ = false;
    std::optional<ocrFrame> pending_;
    std::uint64_t pendingHash_ = 0;
    std::optional<std::uint64_t> lastHash_;
    std::optional<ocrReading> latest_;
    std::uint64_t serial_ = 0;
    bool sessionsOpen_ = false;
    // The previous reading's lines by the hash of their cut-out pixels (thread only).
    std::unordered_map<std::uint64_t, decodedLine> known_;
    std::thread thread_;
};
