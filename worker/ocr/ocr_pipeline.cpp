#include "ocr_pipeline.h"

#include "ocr_vocabulary.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

result<std::vector<quad>> detectLines(ocrEngine& engine, const rgbImage& image, const ocrSettings& settings) {
    if (!image.valid()) return fail("image has no pixels or not as many as its size");
    detectionInput input = detectionTensor(image, settings.detection.maxSide, settings.detection.maxPixels);
    auto output = engine.detect(input.input);
    if (!output) return std::unexpected(output.error());
    probabilityMap map = mapOfOutput(*output);
    if (map.width != input.input.shape[3] || map.height != input.input.shape[2])
        return fail("detection answered a map of another size");
    return findTextLines(map, settings.detection, input.scaleX, input.scaleY, image.width, image.height);
}

namespace {

// One recognition input: a line, or a piece of a line too long for one run.
struct recognitionRun {
    std::size_t line = 0;  // index into the lines
    linePiece place;
    rgbImage image;
};

// Reads runs [start, end) in one recognition run; fills their readings and columns per step.
status readBatch(ocrEngine& engine, const std::vector<recognitionRun>& runs, std::size_t start, std::size_t end,
                 const ocrSettings& settings, std::vector<decodedLine>& readings, std::vector<float>& stepColumns) {
    std::vector<const rgbImage*> batch;
    for (std::size_t k = start; k < end; ++k) batch.push_back(&runs[k].image);
    tensor input = lineTensor(batch, 320, maxLineWidth);
    auto output = engine.recognize(input);
    if (!output) return std::unexpected(output.error());
    std::vector<decodedLine> decoded = decodeLines(*output, engine.symbols());
    if (decoded.size() != batch.size()) return fail("recognition answered another shape");
    // Input columns per output step (the model's fixed stride).
    float stride = float(input.shape[3]) / float(std::max<std::int64_t>(1, output->shape[1]));
    for (std::size_t k = start; k < end; ++k) {
        const rgbImage& image = runs[k].image;
        stepColumns[k] = stride * float(image.width) / float(lineInputWidth(image, maxLineWidth));
        decodedLine spaced = spaceByGaps(std::move(decoded[k - start]), image, stepColumns[k], settings.spaceGap);
        readings[k] = fixCodeLookalikes(std::move(spaced), image, stepColumns[k], settings.codeLetter);
    }
    return {};
}

// Runs recognition on the given lines in batches of similar width; fills `out` at their indices.
status recognizeBatches(ocrEngine& engine, const std::vector<rgbImage>& lines, const std::vector<std::size_t>& which,
                        const ocrSettings& settings, std::vector<decodedLine>& out, float padding) {
    std::vector<recognitionRun> runs;
    for (std::size_t i : which) {
        rgbImage padded = padLine(lines[i], padding);
        std::vector<linePiece> pieces = linePieces(padded, maxLineWidth, settings.spaceGap);
        if (pieces.size() == 1) {
            runs.push_back({i, pieces.front(), std::move(padded)});
            continue;
        }
        for (const linePiece& piece : pieces) runs.push_back({i, piece, cropImage(padded, piece.left, 0, piece.right, padded.height)});
    }
    auto ratio = [](const recognitionRun& r) { return float(r.image.width) / std::max(1, r.image.height); };
    std::stable_sort(runs.begin(), runs.end(), [&](const recognitionRun& a, const recognitionRun& b) { return ratio(a) < ratio(b); });

    std::vector<decodedLine> readings(runs.size());
    std::vector<float> stepColumns(runs.size());
    std::size_t batchSize = std::size_t(std::max(1, settings.batch));
    std::size_t batches = (runs.size() + batchSize - 1) / batchSize;
    // A line is too small an input for the threads of one run to share well: as many runs
    // as the engine takes go side by side instead, each on a thread of its own.
    std::atomic<std::size_t> next = 0;
    std::mutex failed;
    std::optional<error> failure;
    auto readBatches = [&] {
        for (std::size_t b = next++; b < batches; b = next++) {
            std::size_t start = b * batchSize, end = std::min(runs.size(), start + batchSize);
            if (auto done = readBatch(engine, runs, start, end, settings, readings, stepColumns); !done) {
                std::lock_guard lock(failed);
                if (!failure) failure = done.error();
                next = batches;
            }
        }
    };
    std::size_t atOnce = std::min<std::size_t>(batches, std::size_t(std::max(1, engine.recognitionRunsAtOnce())));
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < atOnce; ++t) threads.emplace_back(readBatches);
    readBatches();
    for (std::thread& t : threads) t.join();
    if (failure) return std::unexpected(*failure);

    // Each line's pieces, left to right, joined; then the corrections by the words of the line.
    for (std::size_t i : which) {
        std::vector<std::size_t> own;
        for (std::size_t k = 0; k < runs.size(); ++k)
            if (runs[k].line == i) own.push_back(k);
        std::sort(own.begin(), own.end(), [&](std::size_t a, std::size_t b) { return runs[a].place.left < runs[b].place.left; });
        std::vector<decodedLine> pieces;
        std::vector<linePiece> places;
        std::vector<float> columns;
        for (std::size_t k : own) {
            pieces.push_back(std::move(readings[k]));
            places.push_back(runs[k].place);
            columns.push_back(stepColumns[k]);
        }
        out[i] = fixEyeExamTokens(fixLookalikeCase(joinPieces(std::move(pieces), places, columns)));
    }
    return {};
}

}  // namespace

result<std::vector<decodedLine>> readLines(ocrEngine& engine, std::vector<rgbImage>& lines,
                                           const ocrSettings& settings) {
    std::vector<decodedLine> out(lines.size());
    for (const rgbImage& line : lines)
        if (!line.valid()) return fail("a line image has no pixels");
    std::vector<std::size_t> all(lines.size());
    std::iota(all.begin(), all.end(), 0);
    if (auto done = recognizeBatches(engine, lines, all, settings, out, settings.linePadding); !done)
        return std::unexpected(done.error());

    // A line read poorly is read again, cut to its box and on another margin (the model's
    // reading of thin or crowded text changes with them); the likelier reading stays.
    std::vector<std::size_t> unsure;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (out[i].confidence < settings.rereadBelow) unsure.push_back(i);
    if (!unsure.empty()) {
        // Cut back to the detection's box: where lines stand close, the margin of the first
        // cut brings in strokes of the neighbours that no blank row keeps apart.
        std::vector<rgbImage> tight(lines.size());
        for (std::size_t i : unsure) {
            const rgbImage& line = lines[i];
            int margin = int(std::lround(float(line.height) * lineCutMargin / (1 + 2 * lineCutMargin)));
            tight[i] = line.height > 2 * margin + 2 ? cropImage(line, 0, margin, line.width, line.height - margin) : line;
        }
        std::vector<decodedLine> again(lines.size());
        if (auto done = recognizeBatches(engine, tight, unsure, settings, again, settings.rereadPadding); !done)
            return std::unexpected(done.error());
        for (std::size_t i : unsure)
            if (again[i].confidence > out[i].confidence) out[i] = std::move(again[i]);
    }

    // The direction check, only for lines read poorly.
    std::vector<std::size_t> doubtful;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (out[i].confidence < settings.recheckBelow) doubtful.push_back(i);
    if (doubtful.empty()) return out;
    std::vector<const rgbImage*> batch;
    for (std::size_t i : doubtful) batch.push_back(&lines[i]);
    auto classes = engine.classify(lineTensor(batch, classifierWidth, classifierWidth));
    if (!classes) return std::unexpected(classes.error());
    std::vector<bool> turned = upsideDown(*classes, settings.upsideDownThreshold);
    if (turned.size() != doubtful.size()) return fail("the direction check answered another shape");
    std::vector<std::size_t> again;
    for (std::size_t k = 0; k < doubtful.size(); ++k)
        if (turned[k]) again.push_back(doubtful[k]);
    if (again.empty()) return out;
    std::vector<decodedLine> firstReading = out;
    for (std::size_t i : again) lines[i] = rotateHalf(lines[i]);
    if (auto done = recognizeBatches(engine, lines, again, settings, out, settings.linePadding); !done)
        return std::unexpected(done.error());
    for (std::size_t i : again)
        if (out[i].confidence < firstReading[i].confidence) {
            out[i] = std::move(firstReading[i]);
            lines[i] = rotateHalf(lines[i]);
        }
    return out;
}

Rect boundsOf(const quad& q, int offsetX, int offsetY) {
    float left = q[0].x, top = q[0].y, right = q[0].x, bottom = q[0].y;
    for (point p : q) left = std::min(left, p.x), top = std::min(top, p.y), right = std::max(right, p.x), bottom = std::max(bottom, p.y);
    return {int(std::floor(left)) + offsetX, int(std::floor(top)) + offsetY, int(std::ceil(right)) + 1 + offsetX,
            int(std::ceil(bottom)) + 1 + offsetY};
}

result<std::vector<ocrLine>> recognizeImage(ocrEngine& engine, const rgbImage& image, const ocrSettings& settings,
                                            int offsetX, int offsetY) {
    auto quads = detectLines(engine, image, settings);
    if (!quads) return std::unexpected(quads.error());
    std::vector<rgbImage> cut;
    for (const quad& q : *quads) cut.push_back(cutLine(image, q));
    auto read = readLines(engine, cut, settings);
    if (!read) return std::unexpected(read.error());
    std::vector<ocrLine> lines;
    for (std::size_t i = 0; i < quads->size(); ++i)
        if ((*read)[i].confidence >= settings.minConfidence && !(*read)[i].text.empty())
            lines.push_back({boundsOf((*quads)[i], offsetX, offsetY), std::move((*read)[i].text), (*read)[i].confidence});
    return lines;
}
