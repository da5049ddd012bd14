#include "trace_records.h"

#include <algorithm>

namespace {

using json = nlohmann::json;

constexpr std::int64_t mostT = 604800000;
constexpr std::int64_t mostMs = 600000;

std::int64_t clampMs(std::int64_t ms) { return std::clamp<std::int64_t>(ms, -1, mostMs); }
std::int64_t clampFrame(std::int64_t f) { return std::clamp<std::int64_t>(f, 0, 2147483647); }

std::string_view elementBucket(std::int64_t controls) {
    if (controls <= 0) return "0";
    if (controls < 16) return "1_15";
    if (controls < 64) return "16_63";
    if (controls < 256) return "64_255";
    return "256P";
}

json reasons(std::string_view code) { return code.empty() ? json::array() : json::array({code}); }

}  // namespace

std::int64_t traceBatcher::since(std::int64_t nowMs) const { return std::clamp<std::int64_t>(nowMs - startMs_, 0, mostT); }

void traceBatcher::add(json record) {
    if (pending_.size() >= traceRecordsKept) pending_.pop_front();
    pending_.push_back(std::move(record));
}

void traceBatcher::started(const engineTrace& engine, std::int64_t nowMs) {
    auto t = since(nowMs);
    add({{"k", "run"}, {"v", 1}, {"t", t}, {"up", t}, {"qd", 0}});
    helloMs_ = clampMs(t);
    this->engine(engine, nowMs);
}

// Recognition runs on the processor; a model that cannot be loaded leaves the worker
// reading exposed text alone, which is still a ready worker.
void traceBatcher::engine(const engineTrace& engine, std::int64_t nowMs) {
    using status = engineTrace::status;
    using failure = engineTrace::failure;
    std::string_view err = "none", fb = "none";
    if (engine.state == status::unavailable) {
        err = engine.why == failure::other ? "ocr_initialization_failed" : "ocr_unavailable";
        fb = engine.why == failure::dependencyMissing ? "provider_missing"
             : engine.why == failure::bundleChanged   ? "provider_mismatch"
                                                      : "init_failed";
    }
    add({{"k", "worker"}, {"t", since(nowMs)}, {"lane", "full"}, {"w", 1}, {"hello_ms", helloMs_}, {"st", "ready"},
         {"err", err},
         {"prov", engine.state == status::ready ? "cpu" : engine.state == status::warming ? "unknown" : "none"},
         {"fb", fb}, {"adapter", "none"}, {"vendor", "none"}, {"init_ms", helloMs_},
         {"ocr_init_ms", engine.state == status::ready ? clampMs(engine.loadMs) : -1}});
}

void traceBatcher::read(const readTrace& trace, std::int64_t nowMs) {
    auto ms = clampMs(trace.durationMs);
    auto frame = clampFrame(trace.frame);
    json rs = reasons(trace.result);
    if (trace.partHung && trace.result != "FULL_HUNG") rs.push_back("FULL_HUNG");
    if (trace.partFailed && trace.result != "FULL_FAULT") rs.push_back("FULL_FAULT");
    auto rsx = static_cast<std::int64_t>(rs.size());
    add({{"k", "read"}, {"t", since(nowMs)}, {"f", frame}, {"f0", std::min(clampFrame(trace.firstFrame), frame)},
         {"m", trace.matched}, {"c", -1}, {"wk", ms}, {"init", -1}, {"memo", -1}, {"uia", ms}, {"up", -1},
         {"uo", trace.outcome}, {"un", elementBucket(trace.controls)}, {"x", -1}, {"cal", -1}, {"aft", -1},
         {"done", ms}, {"age", 0}, {"route", "uia_only"}, {"rs", std::move(rs)},
         {"rsx", rsx}, {"out", trace.result}});
}

void traceBatcher::recognized(const recognitionTrace& trace, std::int64_t nowMs) {
    auto ms = clampMs(trace.durationMs);
    auto frame = clampFrame(trace.frame);
    std::string_view result = trace.failed ? "ROI_FAULT" : "ROI_ACCEPT";
    add({{"k", "roi"}, {"t", since(nowMs)}, {"f", frame}, {"fa", frame}, {"c", -1}, {"rst", -1}, {"x", ms},
         {"aft", -1}, {"done", ms}, {"age", 0}, {"rs", reasons(result)}, {"rsx", 1}, {"out", result}});
}

void traceBatcher::published(const publishTrace& trace, std::int64_t nowMs) {
    add({{"k", "pub"}, {"t", since(nowMs)}, {"f", clampFrame(trace.frame)}, {"q", 0}, {"age", clampMs(trace.ageMs)},
         {"gap", clampMs(trace.gapMs)}, {"rs", json::array()}, {"rsx", 0}, {"out", trace.result}});
}

void traceBatcher::event(std::string_view reason, std::int64_t nowMs) {
    add({{"k", "ev"}, {"t", since(nowMs)}, {"r", reason}});
}

std::optional<std::string> traceBatcher::batch(std::int64_t epoch, std::int64_t nowMs, bool flushAll) {
    if (epoch < 1 || pending_.empty()) return std::nullopt;
    bool due = flushAll || pending_.size() >= traceRecordsPerBatch || nowMs - lastFlush_ >= traceBatchIntervalMs;
    if (!due) return std::nullopt;
    json records = json::array();
    while (!pending_.empty() && records.size() < traceRecordsPerBatch) {
        records.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
    lastFlush_ = nowMs;
    json line{{"schemaVersion", 1}, {"type", "trace"}, {"epoch", epoch}, {"seq", seq_++}, {"records", std::move(records)}};
    return line.dump() + "\n";
}
