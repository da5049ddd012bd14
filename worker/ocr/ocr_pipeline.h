#pragma once
// Text recognition of one image, stage by stage: find the lines, cut each out straight,
// read them (checking the direction of those read poorly), and place them back.
#include <vector>

#include "ocr_detect.h"
#include "ocr_engine.h"
#include "ocr_layout.h"

struct ocrSettings {
    detectionSettings detection;
    float recheckBelow = 0.8f;        // a line read with less confidence gets the direction check
    float upsideDownThreshold = 0.9f;
    // Lines read with less are dropped: by then only what is no text (specks, rules, a
    // picture's edges); a poor reading of text is kept with its confidence.
    float minConfidence = 0.3f;
    float linePadding = 0.3f;         // margin around each line read, in ink heights (padLine)
    float rereadBelow = 0.85f;        // a line read with less is read again on rereadPadding
    float rereadPadding = 0.6f;
    float spaceGap = 0.35f;           // a gap this many ink heights wide is a space (spaceByGaps)
    codeEvidence codeLetter;          // for a letter in a code's first place (fixCodeLookalikes)
    int batch = 6;                    // lines per recognition run
};

// The lines of the image, in reading order.
result<std::vector<quad>> detectLines(ocrEngine& engine, const rgbImage& image, const ocrSettings& settings);

// Reads lines already cut out (cutLine); a line read upside down is turned in place.
result<std::vector<decodedLine>> readLines(ocrEngine& engine, std::vector<rgbImage>& lines,
                                           const ocrSettings& settings);

// The smallest upright rectangle around the corners, moved by (offsetX, offsetY).
Rect boundsOf(const quad& corners, int offsetX, int offsetY);

// The whole way for one image whose top-left pixel sits at (offsetX, offsetY) on screen.
result<std::vector<ocrLine>> recognizeImage(ocrEngine& engine, const rgbImage& image, const ocrSettings& settings,
                                            int offsetX, int offsetY);
