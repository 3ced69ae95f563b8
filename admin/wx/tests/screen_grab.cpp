/*
 * Copies a rectangle of the root window into RGB bytes and reports the screen size, both over one
 * shared Xlib connection. The connection is opened on first use and its result is kept even when
 * null, so DISPLAY must be set before the first call.
 */
#include "admin/wx/tests/screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// One connection for the test's lifetime: opening one per grab costs more
// than the grab.
Display *Connection() {
    static Display *display = XOpenDisplay(nullptr);
    return display;
}
}  // namespace

ScreenPixels GrabScreen(int x, int y, int width, int height) {
    ScreenPixels out;
    Display *d = Connection();
    if (!d || width <= 0 || height <= 0)
        return out;
    XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return out;
    out.width = width;
    out.height = height;
    out.rgb.reserve(size_t(width) * size_t(height) * 3);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // The masks and shifts take a pixel laid out as 0xRRGGBB: 0x336699 gives the bytes
            // 0x33, 0x66, 0x99.
            unsigned long p = XGetPixel(image, col, row);
            out.rgb.push_back(uint8_t((p & image->red_mask) >> 16));
            out.rgb.push_back(uint8_t((p & image->green_mask) >> 8));
            out.rgb.push_back(uint8_t(p & image->blue_mask));
        }
    XDestroyImage(image);
    return out;
}

void ScreenSize(int &width, int &height) {
    Display *d = Connection();
    width = d ? DisplayWidth(d, DefaultScreen(d)) : 0;
    height = d ? DisplayHeight(d, DefaultScreen(d)) : 0;
}
