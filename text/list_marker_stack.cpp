/*
 * Keeps the open lists in the entries of levels_ below depth_; pop only lowers depth_, so closed
 * entries stay allocated until a later push at that depth overwrites them.
 */
#include "text/list_marker_stack.h"

void ListMarkerStack::init(char bullet) {
    bullet_ = bullet;
    depth_ = 0;
    levels_.destroy();
    levels_.setGrowStep(16);
}

void ListMarkerStack::push(int32_t kind) {
    if (levels_.count() <= depth_) levels_.resize(depth_ + 1);
    levels_[depth_] = Level{0, kind};
    ++depth_;
}

int32_t ListMarkerStack::pop() {
    if (depth_ == 0) return 0;
    levels_[depth_ - 1].counter = -1;
    return --depth_;
}

void ListMarkerStack::writeMarker(StringBuffer& buffer) {
    if (depth_ == 0) return;
    Level& level = levels_[depth_ - 1];
    // The counter holds how many markers this list has already written: at 2, a numbered list
    // gives "3." and an alphabetic one "c.".
    if (level.kind == 1) {
        buffer.appendInt(level.counter + 1, 10).append(".");
    } else if (level.kind == 2) {
        const char letter = static_cast<char>('a' + level.counter);
        buffer.appendN(&letter, 1).append(".");
    } else {
        buffer.appendN(&bullet_, 1);
    }
    buffer.append(" ");
    ++level.counter;
}
