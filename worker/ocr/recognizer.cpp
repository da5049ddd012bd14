#include "recognizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

std::string_view ocrEngineStateName(ocrEngineState state) {
    switch (state) {
    case ocrEngineState::warming: return "warming";
    case ocrEngineState::ready: return "ready";
    case ocrEngineState::unavailable: return "unavailable";
    }
    return "unavailable";
}

namespace {

// 64-bit multiply-xor over 8-byte words: about a millisecond for a 1,000 x 800 frame.
class hasher {
public:
    void add(const std::uint8_t* data, std::size_t size) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        if (size > i) std::memcpy(&tail, data + i, size - i);
        mix(tail ^ (std::uint64_t(size - i) << 56));
    }
    void add(std::int64_t value) { mix(std::uint64_t(value)); }
    std::uint64_t value() const { return h_ ^ (h_ >> 29); }

private:
    void mix(std::uint64_t word) {
        h_ ^= word;
        h_ *= 0x9E3779B97F4A7C15ull;
        h_ ^= h_ >> 32;
    }
    std::uint64_t h_ = 0x243F6A8885A308D3ull;
};

std::uint64_t imageHash(const rgbImage& image) {
    hasher h;
    h.add(image.width);
    h.add(image.height);
    h.add(image.pixels.data(), image.pixels.size());
    return h.value();
}

bool inAny(const std::vector<Rect>& areas, const Rect& box) {
    std::int64_t cx = (std::int64_t(box.Left) + box.Right) / 2, cy = (std::int64_t(box.Top) + box.Bottom) / 2;
    for (const Rect& a : areas)
        if (cx >= a.Left && cx < a.Right && cy >= a.Top && cy < a.Bottom) return true;
    return false;
}

// Calls `span(bytes, size)` for the pixels of each row that lie outside the covered areas:
// what recognition would read.
template <class spanVisitor>
void eachUncoveredSpan(const ocrFrame& frame, spanVisitor&& span) {
    const rgbImage& image = frame.image;
    std::vector<std::pair<int, int>> covered;  // columns [from, to) of the row
    for (int y = 0; y < image.height; ++y) {
        covered.clear();
        std::int64_t screenRow = std::int64_t(frame.screenY) + y;
        for (const Rect& r : frame.covered) {
            if (screenRow < r.Top || screenRow >= r.Bottom) continue;
            std::int64_t from = std::clamp<std::int64_t>(std::int64_t(r.Left) - frame.screenX, 0, image.width);
            std::int64_t to = std::clamp<std::int64_t>(std::int64_t(r.Right) - frame.screenX, 0, image.width);
            if (from < to) covered.emplace_back(int(from), int(to));
        }
        std::sort(covered.begin(), covered.end());
        const std::uint8_t* row = image.pixels.data() + std::size_t(y) * std::size_t(image.width) * 3;
        int x = 0;
        for (auto [from, to] : covered) {
            if (from > x) span(row + std::size_t(x) * 3, std::size_t(from - x) * 3);
            x = std::max(x, to);
        }
        if (x < image.width) span(row + std::size_t(x) * 3, std::size_t(image.width - x) * 3);
    }
}

void addUncoveredPixels(hasher& h, const ocrFrame& frame) {
    if (!frame.image.valid()) return h.add(frame.image.pixels.data(), frame.image.pixels.size());
    eachUncoveredSpan(frame, [&](const std::uint8_t* bytes, std::size_t size) { h.add(bytes, size); });
}

// Whether all that recognition would read is of one colour: no text can be there.
bool nothingToRead(const ocrFrame& frame) {
    if (!frame.image.valid() || frame.image.width > maxFrameSide || frame.image.height > maxFrameSide) return false;
    const std::uint8_t* first = nullptr;
    bool plain = true;
    eachUncoveredSpan(frame, [&](const std::uint8_t* bytes, std::size_t size) {
        if (!first) first = bytes;
        for (std::size_t i = 0; plain && i < size; i += 3) plain = std::memcmp(bytes + i, first, 3) == 0;
    });
    return plain;
}

}  // namespace

std::uint64_t frameHash(const ocrFrame& frame) {
    hasher h;
    h.add(reinterpret_cast<const std::uint8_t*>(frame.windowId.data()), frame.windowId.size());
    h.add(frame.image.width);
    h.add(frame.image.height);
    h.add(frame.screenX);
    h.add(frame.screenY);
    for (const Rect& r : frame.covered) {
        h.add(r.Left), h.add(r.Top), h.add(r.Right), h.add(r.Bottom);
    }
    addUncoveredPixels(h, frame);
    return h.value();
}

std::vector<chartControl> blockControls(const std::vector<ocrBlock>& blocks) {
    std::vector<chartControl> controls;
    for (const ocrBlock& block : blocks) {
        chartControl control;
        control.kind = controlKind::block;
        control.text = block.text();
        controls.push_back(std::move(control));
    }
    return controls;
}

ocrSettings workerRecognitionSettings() {
    ocrSettings settings;
    settings.batch = 1;
    // The pixels of 800 x 640 (a 1,000 x 800 frame scaled to 800 a side); a wider frame
    // keeps more of its width, up to 4,096, so that small text stays legible.
    settings.detection.maxSide = 4096;
    settings.detection.maxPixels = 800 * 640;
    return settings;
}

textRecognizer::textRecognizer(ocrEngineOpener open, ocrSettings settings, std::chrono::milliseconds keepEngine)
    : settings_(settings), keepEngine_(keepEngine) {
    thread_ = std::thread([this, open = std::move(open)]() mutable { run(std::move(open)); });
}

textRecognizer::~textRecognizer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

ocrEngineState textRecognizer::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::string textRecognizer::unavailableReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

ocrEngineProblem textRecognizer::unavailableProblem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

bool textRecognizer::submit(ocrFrame frame) {
    std::uint64_t hash = frameHash(frame);
    {
        std::lock_guard lock(mutex_);
        if (lastHash_ == hash) return false;
        lastHash_ = hash;
        pending_ = std::move(frame);
        pendingHash_ = hash;
    }
    changed_.notify_all();
    return true;
}

bool textRecognizer::sessionsOpen() const {
    std::lock_guard lock(mutex_);
    return sessionsOpen_;
}

std::optional<ocrReading> textRecognizer::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::optional<ocrReading> textRecognizer::waitForReading(std::uint64_t serial, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return (latest_ && latest_->serial > serial) || state_ == ocrEngineState::unavailable;
    });
    if (latest_ && latest_->serial > serial) return latest_;
    return std::nullopt;
}

void textRecognizer::run(ocrEngineOpener open) {
    auto becomeUnavailable = [&](std::string why, ocrEngineProblem problem = ocrEngineProblem::failed) {
        std::lock_guard lock(mutex_);
        state_ = ocrEngineState::unavailable;
        reason_ = std::move(why);
        problem_ = problem;
        changed_.notify_all();
    };
    std::unique_ptr<ocrEngine> engine;
    try {
        auto opened = open();
        if (!opened) return becomeUnavailable(opened.error().text, opened.error().problem);
        engine = std::move(*opened);
        // The first run, on a blank image and a blank line: the models answer at all.
        if (auto found = detectLines(*engine, blankImage(64, 64, 255), settings_); !found)
            return becomeUnavailable(found.error().text);
        std::vector<rgbImage> blank{blankImage(96, 48, 255)};
        if (auto read = readLines(*engine, blank, settings_); !read) return becomeUnavailable(read.error().text);
    } catch (const std::exception& e) {
        return becomeUnavailable(std::string("recognition could not start: ") + e.what());
    }
    // Ready: the models answer. Their sessions are made again for the first frame to read
    // and kept while frames come, so that a chart without painted text costs no memory for them.
    engine.reset();
    {
        std::lock_guard lock(mutex_);
        state_ = ocrEngineState::ready;
    }
    changed_.notify_all();

    auto lastUse = std::chrono::steady_clock::now();  // of the sessions, by a frame with something to read
    for (;;) {
        ocrFrame frame;
        std::uint64_t hash = 0;
        {
            std::unique_lock lock(mutex_);
            auto due = [&] { return stopping_ || pending_.has_value(); };
            if (engine) {
                if (!changed_.wait_until(lock, lastUse + keepEngine_, due)) {
                    lock.unlock();
                    engine.reset();  // no frame for a while
                    lock.lock();
                    sessionsOpen_ = false;
                    continue;
                }
            } else {
                changed_.wait(lock, due);
            }
            if (stopping_) return;
            frame = std::move(*pending_);
            pending_.reset();
            hash = pendingHash_;
        }
        auto began = std::chrono::steady_clock::now();
        std::string openFailure;
        bool plain = nothingToRead(frame);
        if (!plain) lastUse = began;
        if (!engine && !plain) {
            try {
                auto opened = open();
                if (opened) {
                    engine = std::move(*opened);
                    std::lock_guard lock(mutex_);
                    sessionsOpen_ = true;
                } else {
                    openFailure = opened.error().text;
                }
            } catch (const std::exception& e) {
                openFailure = e.what();
            }
            if (!engine) {
                std::lock_guard lock(mutex_);
                lastHash_.reset();  // the same frame is tried again
            }
        }
        ocrReading reading;
        try {
            if (plain)
                known_.clear();  // what detection would find: no line
            else if (engine)
                reading = read(*engine, frame, hash);
            else
                reading.error = "recognition could not start again: " + openFailure;
        } catch (const std::exception& e) {
            reading = ocrReading{};
            reading.error = std::string("recognition failed: ") + e.what();
            known_.clear();
        }
        reading.frameHash = hash;
        reading.windowId = frame.windowId;
        reading.durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        {
            std::lock_guard lock(mutex_);
            reading.serial = ++serial_;
            latest_ = std::move(reading);
        }
        changed_.notify_all();
    }
}

ocrReading textRecognizer::read(ocrEngine& engine, const ocrFrame& frame, std::uint64_t) {
    ocrReading reading;
    const rgbImage& image = frame.image;
    if (!image.valid()) {
        reading.error = "frame has no pixels or not as many as its size";
        return reading;
    }
    if (image.width > maxFrameSide || image.height > maxFrameSide) {
        reading.error = "frame larger than " + std::to_string(maxFrameSide) + " pixels a side";
        return reading;
    }
    auto quads = detectLines(engine, image, settings_);
    if (!quads) {
        reading.error = quads.error().text;
        return reading;
    }

    struct found {
        Rect bounds;
        std::uint64_t hash;
        std::size_t cut;  // index into `toRead`, or npos when known
        decodedLine text;
    };
    std::vector<found> lines;
    std::vector<rgbImage> toRead;
    for (const quad& q : *quads) {
        Rect bounds = boundsOf(q, frame.screenX, frame.screenY);
        if (inAny(frame.covered, bounds)) continue;
        rgbImage cut = cutLine(image, q);
        std::uint64_t hash = imageHash(cut);
        if (auto known = known_.find(hash); known != known_.end()) {
            lines.push_back({bounds, hash, std::string::npos, known->second});
            ++reading.linesReused;
        } else {
            lines.push_back({bounds, hash, toRead.size(), {}});
            toRead.push_back(std::move(cut));
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return reading;
    }
    auto read = readLines(engine, toRead, settings_);
    if (!read) {
        reading.error = read.error().text;
        return reading;
    }
    reading.linesRead = std::int64_t(toRead.size());

    std::unordered_map<std::uint64_t, decodedLine> known;
    std::vector<ocrLine> kept;
    for (found& line : lines) {
        if (line.cut != std::string::npos) line.text = (*read)[line.cut];
        known.emplace(line.hash, line.text);
        if (line.text.confidence >= settings_.minConfidence && !line.text.text.empty())
            kept.push_back({line.bounds, line.text.text, line.text.confidence});
    }
    known_ = std::move(known);
    reading.blocks = groupLines(std::move(kept));
    return reading;
}
