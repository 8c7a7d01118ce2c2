#pragma once

#include "tools/host/PluginHost.h"

#include <iosfwd>

namespace Zenket::Host
{

// Many instances of one plug-in alive at once, as in a session with a track each.
struct InstanceBenchSettings
{
    int count = 0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int inputChannels = 2;
    int outputChannels = 2;
    juce::StringPairArray sets; // applied to each instance, as PluginHost::setParameter takes them
};

// Creates, lays out and prepares settings.count instances one after another, keeping each
// alive, then runs `input` through all of them at once, block by block (every instance
// takes its block before the next block starts, as a host's audio thread does). Prints the
// creation times (median, best, worst, by the thread's CPU clock and by the wall), the growth
// of the process's resident memory per instance, and the thread's CPU time inside the
// instances' processBlock calls as a real-time factor per instance. False, with a message in
// `error`, when an instance cannot be made or set.
bool runInstanceBench(const PluginHost& first, const InstanceBenchSettings& settings,
                      const juce::AudioBuffer<float>& input, std::ostream& out, juce::String& error);

} // namespace Zenket::Host
