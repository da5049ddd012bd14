#include "reader_hooks_windows.h"

#include "app_windows.h"

bool readerExists(app&) { return false; }
void closeReader(app&) {}
void readerTick(app&) {}
void toggleReaderDebug(app&) {}
bool readerPaused(app&) { return false; }
void pauseReader(app&, bool) {}
