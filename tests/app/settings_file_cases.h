#pragma once
// Settings files as users have them on disk, and the file each one becomes after the
// program loads it and saves it again. Shared by the native tests and the Wine tests,
// which run the same files through the Windows file system.
#include <string>

struct settingsFileCase {
    const char* name;
    std::string before;  // the file on disk; empty means no file
    std::string after;   // the file after load and save
};

inline const settingsFileCase settingsFileCases[] = {
    {"missingFileGivesDefaults", "", "{\n  \"layout\": 2\n}"},
    {"currentLayoutKept",
     R"({"bounds":{"Left":10,"Top":20,"Right":510,"Bottom":740},"keepOnTop":false,"layout":2})",
     "{\n  \"bounds\": {\n    \"Left\": 10,\n    \"Top\": 20,\n    \"Right\": 510,\n    \"Bottom\": 740\n  },\n"
     "  \"keepOnTop\": false,\n  \"layout\": 2\n}"},
    {"oldLayoutBoundsDropped",
     R"({"bounds":{"Left":10,"Top":20,"Right":510,"Bottom":740},"layout":1,"compactBounds":{"Left":1,"Top":2,"Right":441,"Bottom":94}})",
     "{\n  \"compactBounds\": {\n    \"Left\": 1,\n    \"Top\": 2,\n    \"Right\": 441,\n    \"Bottom\": 94\n  },\n"
     "  \"layout\": 2\n}"},
    {"missingLayoutBoundsDropped", R"({"bounds":{"Left":10,"Top":20,"Right":510,"Bottom":740}})",
     "{\n  \"layout\": 2\n}"},
    {"unknownKeysNotWrittenBack", R"({"theme":"dark","zoom":{"level":3},"keepOnTop":true,"layout":2})",
     "{\n  \"keepOnTop\": true,\n  \"layout\": 2\n}"},
    {"passThroughBooleansSurvive",
     R"({"alwaysOnTop":true,"trayHintShown":true,"compactOnTop":false,"layout":2})",
     "{\n  \"alwaysOnTop\": true,\n  \"trayHintShown\": true,\n  \"compactOnTop\": false,\n  \"layout\": 2\n}"},
    {"falsePassThroughBooleansOmitted", R"({"alwaysOnTop":false,"trayHintShown":false,"compactOnTop":true,"layout":2})",
     "{\n  \"compactOnTop\": true,\n  \"layout\": 2\n}"},
    {"keysInAnyCase",
     R"({"BOUNDS":{"left":1,"TOP":2,"rIGHT":301,"bottom":402},"KeepOnTop":false,"LAYOUT":2})",
     "{\n  \"bounds\": {\n    \"Left\": 1,\n    \"Top\": 2,\n    \"Right\": 301,\n    \"Bottom\": 402\n  },\n"
     "  \"keepOnTop\": false,\n  \"layout\": 2\n}"},
    {"emptyBoundsDropped", R"({"bounds":{"Left":10,"Top":20,"Right":10,"Bottom":740},"layout":2})", "{\n  \"layout\": 2\n}"},
    {"malformedGivesDefaults", R"({"bounds":{"Left":10,)", "{\n  \"layout\": 2\n}"},
    {"wrongTypeGivesDefaults", R"({"keepOnTop":"yes","alwaysOnTop":true,"layout":2})", "{\n  \"layout\": 2\n}"},
    {"fractionalEdgeGivesDefaults", R"({"bounds":{"Left":1.5,"Top":2,"Right":301,"Bottom":402},"layout":2})",
     "{\n  \"layout\": 2\n}"},
    {"edgeBeyond32BitsGivesDefaults", R"({"bounds":{"Left":2147483648,"Top":2,"Right":301,"Bottom":402},"layout":2})",
     "{\n  \"layout\": 2\n}"},
    {"trailingTextGivesDefaults", R"({"alwaysOnTop":true,"layout":2} x)", "{\n  \"layout\": 2\n}"},
    {"notAnObjectGivesDefaults", R"([{"alwaysOnTop":true}])", "{\n  \"layout\": 2\n}"},
    {"nullsMeanAbsent", R"({"bounds":null,"keepOnTop":null,"alwaysOnTop":null,"layout":2})", "{\n  \"layout\": 2\n}"},
    {"newerLayoutKept", R"({"layout":3})", "{\n  \"layout\": 3\n}"},
};
