#include "time_stamps.h"

// A new mode starts afresh: the next arrival begins a line and a frame.
void TimeStamper::setMode(StampMode mode, int gapMs) {
    mode_ = mode;
    gapMs_ = gapMs;
    atLineStart_ = true;
    lastMs_ = -1;
}
