#include "tools/host/PluginHost.h"
#include "tests/plugin/BuiltBundle.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

/*  What a host does besides playing: the very first block, a reset between files, and the
    tail it reads to decide how long to keep calling the plug-in.
*/

namespace
{

using Zenket::Host::PluginHost;

std::unique_ptr<PluginHost> loadPlugin (int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load (Zenket::Tests::builtBundle(), 48000.0, blockSize, error);
    EXPECT_NE (host, nullptr) << error;

    if (host != nullptr)
        host->prepare (48000.0, blockSize);

    return host;
}

juce::AudioBuffer<float> impulseAt (int position, int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    buffer.setSample (0, position, 1.0f);
    buffer.setSample (1, position, 1.0f);
    return buffer;
}

juce::AudioBuffer<float> loudNoise (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    std::mt19937 generator (7u);
    std::uniform_real_distribution<float> uniform (-0.9f, 0.9f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, uniform (generator));

    return buffer;
}

/** A fully wet patch with strong feedback and a short time, so echoes come often. */
void setEchoPatch (PluginHost& host)
{
    for (const auto& [name, value] : { std::pair { "DryWet", 1.0f }, { "Feedback", 0.7f }, { "SyncMode", 0.0f },
                                       { "FreeTime", 0.01f } })
        ASSERT_TRUE (host.setParameterNormalised (name, value)) << name;
}

float largestDifference (const juce::AudioBuffer<float>& a, int offsetA, const juce::AudioBuffer<float>& b, int offsetB, int length)
{
    float largest = 0.0f;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, offsetA + i) - b.getSample (c, offsetB + i)));

    return largest;
}

float peakOf (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            peak = std::max (peak, std::abs (buffer.getSample (c, i)));

    return peak;
}

//==============================================================================
TEST (PluginHostLifecycle, ReportsAnInfiniteTail)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);

    // JUCE's host side reads the plug-in's kInfiniteTail as an infinite length.
    EXPECT_EQ (host->instance().getTailLengthSeconds(), std::numeric_limits<double>::infinity());
}

TEST (PluginHostLifecycle, AnImpulseInTheVeryFirstBlockEchoesLikeOneThatComesLater)
{
    // The same patch on two fresh instances, the impulse at sample 0 of the first block in
    // one and a block later in the other: the outputs are the same sound, shifted.
    constexpr int length = 48000, later = 512;

    for (const int firstBlock : { 256, 64 })
    {
        auto first = loadPlugin();
        auto second = loadPlugin();
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        setEchoPatch (*first);
        setEchoPatch (*second);

        const auto atOnce = first->process (impulseAt (0, length), firstBlock);
        const auto delayed = second->process (impulseAt (later, length + later), firstBlock);

        EXPECT_GT (peakOf (atOnce, 1, length), 0.05f) << "no echo, first block of " << firstBlock;
        EXPECT_LT (largestDifference (atOnce, 0, delayed, later, length), 1.0e-6f) << "first block of " << firstBlock;
    }
}

TEST (PluginHostLifecycle, AResetBetweenFilesLeavesNothingOfTheFirst)
{
    // A batch host: loud noise, the host's reset, then an impulse, which must sound as it
    // does on a fresh instance with the same settings.
    constexpr int length = 48000;

    auto used = loadPlugin();
    auto fresh = loadPlugin();
    ASSERT_NE (used, nullptr);
    ASSERT_NE (fresh, nullptr);
    setEchoPatch (*used);
    setEchoPatch (*fresh);

    used->process (loudNoise (length), 512);
    used->instance().reset();

    const auto afterReset = used->process (impulseAt (0, length), 512);
    const auto firstRun = fresh->process (impulseAt (0, length), 512);

    EXPECT_GT (peakOf (firstRun, 1, length), 0.05f);
    EXPECT_LT (largestDifference (afterReset, 0, firstRun, 0, length), 1.0e-6f);
}

TEST (PluginHostLifecycle, AutomatingAModulationDestinationOnTheAudioThreadAllocatesNothing)
{
    // A host thread of its own plays and automates LFO 1's first destination with every
    // block, as a host's automation lane does.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->instance();
    juce::AudioProcessorParameter* destination = nullptr;

    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (64) == "Lfo 1 Destination 1")
            destination = parameter;

    ASSERT_NE (destination, nullptr);
    ASSERT_TRUE (host->setParameterNormalised ("Lfo 1 Amount 1", 1.0f));
    std::size_t allocations = 1000;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        const auto runBlocks = [&] (int count)
        {
            for (int block = 0; block < count; ++block)
            {
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (0, i, std::sin ((float) i * 0.05f));

                destination->setValue ((float) (block % 7) / 20.0f);
                plugin.processBlock (buffer, midi);
            }
        };

        runBlocks (20);

        Zenket::Testing::AllocationCounter counter;
        runBlocks (200);
        allocations = counter.getCount();
    });

    audio.join();
    EXPECT_EQ (allocations, 0u);
}

TEST (PluginHostLifecycle, SwitchingACascadeBlockByAutomationDoesNotClick)
{
    // A slow sine circulating in the loop; the distortion block (first in the default
    // order) switched on and off again between two blocks. A hard switch is a corner in
    // the waveform: its second difference stands out far above the smooth signal's on
    // either side of the switch.
    auto host = loadPlugin (256);
    ASSERT_NE (host, nullptr);
    setEchoPatch (*host);
    ASSERT_TRUE (host->setParameterNormalised ("Feedback", 0.4f));
    ASSERT_TRUE (host->setParameterNormalised ("DistortionAmount", 1.0f));

    constexpr int length = 48000, window = 2048;
    juce::AudioBuffer<float> sine (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            sine.setSample (c, i, 0.8f * std::sin (2.0f * 3.14159265f * (float) (i % 480) / 480.0f));

    const auto largestCorner = [] (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        float largest = 0.0f;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = std::max (from, 2); i < to; ++i)
                largest = std::max (largest, std::abs (buffer.getSample (c, i) - 2.0f * buffer.getSample (c, i - 1)
                                                       + buffer.getSample (c, i - 2)));

        return largest;
    };

    const auto off = host->process (sine, 256);
    ASSERT_TRUE (host->setParameterNormalised ("DistortionState", 1.0f));
    const auto on = host->process (sine, 256);
    ASSERT_TRUE (host->setParameterNormalised ("DistortionState", 0.0f));
    const auto offAgain = host->process (sine, 256);

    const auto smooth = std::max (largestCorner (off, length - window, length), largestCorner (on, length - window, length));

    // A fade over one pass bends the waveform twice by a 64th of the step a hard switch
    // makes (measured: about 10 times the smooth signal's corners, against 500).
    EXPECT_LT (largestCorner (on, 0, window), 20.0f * smooth);
    EXPECT_LT (largestCorner (offAgain, 0, window), 20.0f * smooth);
}

} // namespace
