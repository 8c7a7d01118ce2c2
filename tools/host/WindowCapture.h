#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zenket::Host
{

/** The pixels of an X window as the X server holds them, child windows included (a
    plug-in's editor is a child window of the host's): 0xAARRGGBB, row by row, opaque. */
struct WindowPixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

/** Reads the window with XGetImage over a connection of its own to the display named by
    DISPLAY. False, with a reason, when there is no display or the window cannot be read. */
bool captureX11Window (unsigned long window, WindowPixels& pixels, std::string& error);

/** Unmaps the window, as a host hiding its editor's window does, over a connection of its
    own. False, with a reason, when there is no display. */
bool unmapX11Window (unsigned long window, std::string& error);

} // namespace Zenket::Host
