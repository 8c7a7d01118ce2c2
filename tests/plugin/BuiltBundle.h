#pragma once

#include <juce_core/juce_core.h>

namespace Zenket::Tests
{

/*  The bundle this tree built. Its place is compiled in relative to the test executable, so
    the test files compile to the same command line in every tree and clone and ccache
    serves them from any of them.
*/
inline juce::File builtBundle()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile (ZENKET_VST3_BUNDLE_FROM_TESTS);
}

} // namespace Zenket::Tests
