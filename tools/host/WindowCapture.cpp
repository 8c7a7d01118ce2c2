// X11's headers define macros (None, Bool, Status) that clash with JUCE's names, so this
// file includes no JUCE header.
#include "tools/host/WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace Zenket::Host
{

namespace
{

/** The 8-bit value of a channel under its mask. */
std::uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // The loop below would never find a set bit in an empty mask.
    if (mask == 0)
        return 0;

    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;

    const auto bits = mask >> shift;
    const auto value = (pixel & mask) >> shift;
    // Wide channels drop their low bits: a 10-bit value shifts right by 2. Narrow ones are
    // stretched so that their maximum reaches 255: under mask 0xf800 the shift is 11 and bits is
    // 31, so 31 becomes 255 and 16 becomes 131.
    return bits >= 255 ? (std::uint32_t) (value >> (__builtin_popcountl (bits) - 8)) : (std::uint32_t) (value * 255 / bits);
}

} // namespace

bool captureX11Window (unsigned long window, WindowPixels& pixels, std::string& error)
{
    // The deleter closes the connection on every return path. Declared before the image, it is
    // also destroyed after it.
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
    {
        error = "no X display to capture from (DISPLAY unset or unreachable)";
        return false;
    }

    XWindowAttributes attributes {};

    if (window == 0 || XGetWindowAttributes (display.get(), (Window) window, &attributes) == 0)
    {
        error = "the editor's window cannot be read";
        return false;
    }

    // Waits until the server has processed the requests sent so far on this connection.
    XSync (display.get(), False);
    // XDestroyImage is a macro, so the deleter wraps it.
    const auto destroy = [] (XImage* i) { XDestroyImage (i); };
    const std::unique_ptr<XImage, decltype (destroy)> image (
        XGetImage (display.get(), (Window) window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                   AllPlanes, ZPixmap),
        destroy);

    if (image == nullptr)
    {
        error = "XGetImage returned nothing for the editor's window";
        return false;
    }

    // The output is touched only from here on, so a failed capture leaves the caller's pixels as
    // they were.
    pixels.width = attributes.width;
    pixels.height = attributes.height;
    pixels.argb.assign ((std::size_t) pixels.width * (std::size_t) pixels.height, 0);

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            // XGetPixel hides the image's byte order and depth; the masks then tell where each
            // colour sits. Alpha is forced to 0xff.
            const auto pixel = XGetPixel (image.get(), x, y);
            pixels.argb[(std::size_t) y * (std::size_t) pixels.width + (std::size_t) x] =
                0xff000000u | (channel (pixel, image->red_mask) << 16) | (channel (pixel, image->green_mask) << 8)
                | channel (pixel, image->blue_mask);
        }
    }

    return true;
}

} // namespace Zenket::Host

namespace Zenket::Host
{

bool unmapX11Window (unsigned long window, std::string& error)
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    // Both cases stop before any request is sent to the server. When both apply, the message names
    // the display.
    if (display == nullptr || window == 0)
    {
        error = display == nullptr ? "cannot open the display named by DISPLAY" : "no window";
        return false;
    }

    // A round trip, so the window is unmapped when this returns.
    XUnmapWindow (display.get(), (Window) window);
    XSync (display.get(), False);
    return true;
}

} // namespace Zenket::Host
