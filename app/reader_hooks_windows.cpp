#include "reader_hooks_windows.h"

#include "app_windows.h"
#include "reader_windows.h"

bool readerExists(app& a) { return a.reader && !a.reader->closed; }
void closeReader(app&) {}
void readerTick(app&) {}
void toggleReaderDebug(app&) {}
bool readerPaused(app&) { return false; }
void pauseReader(app&, bool) {}
