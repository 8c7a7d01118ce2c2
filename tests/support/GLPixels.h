#pragma once

#include <juce_opengl/juce_opengl.h>

#include <cstdlib>

namespace Zenket::Testing
{

/** GL thread: the pixel of the current framebuffer at (x, y), GL rows running upwards, as
    0xAARRGGBB. */
inline juce::uint32 readGLPixel (int x, int y)
{
    using namespace juce::gl;
    juce::uint8 rgba[4] {};
    glReadPixels (x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (juce::uint32 (rgba[3]) << 24) | (juce::uint32 (rgba[0]) << 16) | (juce::uint32 (rgba[1]) << 8) | rgba[2];
}

/** Whether red, green and blue each lie within tolerance of the expected colour's. */
inline bool nearColour (juce::uint32 argb, juce::uint32 expected, int tolerance)
{
    const auto channel = [] (juce::uint32 v, int shift) { return static_cast<int> ((v >> shift) & 0xff); };

    for (const auto shift : { 0, 8, 16 })
        if (std::abs (channel (argb, shift) - channel (expected, shift)) > tolerance)
            return false;

    return true;
}

} // namespace Zenket::Testing
