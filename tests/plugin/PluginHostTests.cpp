#include "tools/host/PluginHost.h"
#include "tools/host/SignalFiles.h"

#include <gtest/gtest.h>

namespace
{

using Zenket::Host::PluginHost;

std::unique_ptr<PluginHost> loadPlugin(double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load(juce::File(ZENKET_VST3_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

TEST(PluginHost, BundleReportsIdentityAndCapabilities)
{
    auto host = loadPlugin();
    ASSERT_NE(host, nullptr);
    auto& plugin = host->instance();

    EXPECT_EQ(plugin.getName(), "ZENKET Varne");
    EXPECT_EQ(host->description().manufacturerName, "ZENKET");
    EXPECT_EQ(host->description().version, "1.2.8");
    EXPECT_FALSE(host->description().isInstrument);

    host->prepare(48000.0, 512);
    EXPECT_EQ(plugin.getLatencySamples(), 0);
    EXPECT_EQ(plugin.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
}

TEST(PluginHost, OffersOneStereoInputAndOutputBus)
{
    auto host = loadPlugin();
    ASSERT_NE(host, nullptr);
    const auto buses = host->getBuses();
    ASSERT_EQ(buses.size(), 2u);
    EXPECT_TRUE(buses[0].isInput);
    EXPECT_EQ(buses[0].numChannels, 2);
    EXPECT_FALSE(buses[1].isInput);
    EXPECT_EQ(buses[1].numChannels, 2);
}

TEST(PluginHost, AcceptsMonoAndStereoOnly)
{
    auto host = loadPlugin();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->setMainBusChannels(1));
    EXPECT_TRUE(host->setMainBusChannels(2));
    EXPECT_FALSE(host->setMainBusChannels(6));
}

TEST(PluginHost, InputAndOutputBusesAreRequestedSeparately)
{
    auto host = loadPlugin();
    ASSERT_NE(host, nullptr);

    struct Case
    {
        int inputs, outputs;
        bool accepted;
    };
    const Case cases[] = { { 1, 2, false }, { 2, 1, false }, { 1, 1, true }, { 2, 2, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        ASSERT_TRUE(host->setMainBusChannels(2));

        EXPECT_EQ(host->setMainBusChannels(c.inputs, c.outputs), c.accepted);

        const auto buses = host->getBuses();
        ASSERT_EQ(buses.size(), 2u);
        EXPECT_EQ(buses[0].numChannels, c.accepted ? c.inputs : 2);
        EXPECT_EQ(buses[1].numChannels, c.accepted ? c.outputs : 2);
    }
}

TEST(PluginHost, PassesStereoAudioAtEveryBlockSize)
{
    auto host = loadPlugin();
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->setMainBusChannels(2));
    host->prepare(48000.0, 4096);

    auto input = Zenket::Host::generateSignal("noise", 2, 9000, 48000.0);
    // Distinct channels, so a swapped or duplicated channel shows.
    input.applyGain(1, 0, input.getNumSamples(), 0.25f);

    for (const int blockSize : { 1, 7, 64, 512, 4096 })
    {
        const auto output = host->process(input, blockSize);
        ASSERT_EQ(output.getNumChannels(), 2) << blockSize;
        ASSERT_EQ(output.getNumSamples(), input.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ(output.getSample(ch, i), input.getSample(ch, i))
                    << "block " << blockSize << " channel " << ch << " sample " << i;
    }
}

} // namespace
