// Reads what the X server shows, over a connection of its own: the toolkit's
// screen DC keeps its first snapshot, so it cannot tell whether a window has
// painted since.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
    bool operator==(const ScreenPixels &) const = default;
};

// The rectangle of the root window of $DISPLAY; empty when it cannot be read.
ScreenPixels GrabScreen(int x, int y, int width, int height);
// The size of the default screen (0x0 when there is no display).
void ScreenSize(int &width, int &height);
