#include "tools/host/PluginHost.h"
#include "tools/host/SignalFiles.h"

#include "framework/parameters/Parameter.h"
#include "plugin/VarneProcessor.h"
#include "product/dsp/VarneParameterList.h"
#include "tests/framework/dsp/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

/*  The built bundle as a DAW sees it: loaded through JUCE's VST3 hosting, its buses,
    parameters, state and audio driven from outside.
*/

namespace
{

using Zenket::Host::PluginHost;

std::unique_ptr<PluginHost> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load (juce::File (ZENKET_VST3_BUNDLE), sampleRate, blockSize, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

/** JUCE leaves a new buffer's samples undefined. */
juce::AudioBuffer<float> silence (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    return buffer;
}

/** The id the VST3 wrapper gives a parameter id string. */
juce::String vst3IdOf (const std::string& name)
{
    return juce::String ((int) (juce::String (name).hashCode() & 0x7fffffff));
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const std::string& name)
{
    const auto id = vst3IdOf (name);

    for (auto* parameter : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == id)
                return parameter;

    return nullptr;
}

/** Sets a parameter as a host's automation does: the change travels with the next audio
    block, which this runs at once, so nothing stays queued behind later state calls. */
void setNamed (PluginHost& host, const std::string& name, float normalised)
{
    auto* parameter = parameterNamed (host.instance(), name);
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (normalised);
    host.process (silence (16), 16);
}

/** The plug-in's own state bytes, from inside the host's wrapper document. */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};

    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return bytes;
}

/** A host state document around the given plug-in state bytes. */
juce::MemoryBlock hostStateAround (const void* bytes, std::size_t size)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (bytes, size).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

/** The plug-in's state text (UTF-16LE after FF FE, up to the wrapper's own appendix). */
std::string stateText (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const std::uint8_t*> (component.getData());
    std::string text;

    for (std::size_t i = 2; i + 1 < component.getSize(); i += 2)
    {
        const auto unit = (char32_t) (bytes[i] | (bytes[i + 1] << 8));

        if (unit == '\0' || (text.size() > 2 && text.back() == '}' && unit != ' ' && unit != '\n' && unit != '}' && unit < 0x20))
            break;

        if (unit >= 0x80)
            break;

        text += (char) unit;
    }

    const auto end = text.rfind ('}');
    return end == std::string::npos ? text : text.substr (0, end + 1);
}

juce::AudioBuffer<float> noise (int channels, int length, int seed)
{
    juce::AudioBuffer<float> buffer (channels, length);
    std::mt19937 generator ((unsigned) seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, uniform (generator));

    return buffer;
}

bool finiteAndBounded (const juce::AudioBuffer<float>& buffer, float bound)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > bound)
                return false;

    return true;
}

//==============================================================================
TEST (PluginHost, BundleReportsIdentityAndCapabilities)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    auto& plugin = host->instance();

    EXPECT_EQ (plugin.getName(), "ZENKET Varne");
    EXPECT_EQ (host->description().manufacturerName, "ZENKET");
    EXPECT_EQ (host->description().version, "1.2.8");
    EXPECT_FALSE (host->description().isInstrument);

    host->prepare (48000.0, 512);
    EXPECT_EQ (plugin.getLatencySamples(), 0);
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_TRUE (plugin.hasEditor());

    // VST3 shows no program list for a single program; the processor itself answers.
    VarneProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "None");
    EXPECT_EQ (processor.getProgramName (3), "None");
    EXPECT_FALSE (processor.supportsMPE());
}

TEST (PluginHost, AcceptsMatchingMonoOrStereoBusesOnly)
{
    using S = juce::AudioChannelSet;

    struct Case
    {
        S input, output;
        bool accepted;
    };

    const Case cases[] { { S::mono(), S::mono(), true },
                         { S::stereo(), S::stereo(), true },
                         { S::mono(), S::stereo(), false },
                         { S::stereo(), S::mono(), false },
                         { S::create5point1(), S::create5point1(), false } };

    for (const auto& c : cases)
    {
        auto host = loadPlugin();
        ASSERT_NE (host, nullptr);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (host->instance().setBusesLayout (layout), c.accepted)
            << c.input.getDescription() << " to " << c.output.getDescription();
    }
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

TEST (PluginHost, PublishesTheExposedParametersInRegistrationOrder)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);

    const VarneParameterList list;
    const auto& exposed = list.getExposedParameters();
    ASSERT_EQ (exposed.size(), 297u);

    std::vector<juce::HostedAudioProcessorParameter*> hosted;

    for (auto* parameter : host->instance().getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); withId != nullptr && parameter != host->instance().getBypassParameter())
            hosted.push_back (withId);

    ASSERT_EQ (hosted.size(), exposed.size());

    for (std::size_t k = 0; k < exposed.size(); ++k)
    {
        const auto& p = *exposed[k];
        auto& h = *hosted[k];
        EXPECT_EQ (h.getParameterID(), vst3IdOf (p.name)) << p.name;
        EXPECT_EQ (h.getName (1024), juce::String (p.displayName)) << p.name;

        const auto expectedDefault = p.maxValue > p.minValue ? (p.defaultValue - p.minValue) / (p.maxValue - p.minValue) : 0.0f;

        const auto* floating = dynamic_cast<const Zenket::DSP::FloatParameter*> (&p);

        if (floating == nullptr || ! floating->toNormalised)
        {
            EXPECT_NEAR (h.getDefaultValue(), expectedDefault, 1e-5f) << p.name;
        }
    }
}

TEST (PluginHost, AutomationReachesTheSound)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);

    const auto input = noise (2, 24000, 1);
    setNamed (*host, "DryWet", 0.0f);
    host->process (silence (4800), 512);
    const auto dry = host->process (input, 512);

    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (dry.getSample (0, i), input.getSample (0, i)) << i;

    setNamed (*host, "DryWet", 1.0f);
    host->process (silence (4800), 512);
    const auto wet = host->process (input, 512);

    double difference = 0.0;

    for (int i = 0; i < input.getNumSamples(); ++i)
        difference += std::abs (wet.getSample (0, i) - input.getSample (0, i));

    EXPECT_GT (difference, 100.0);
}

TEST (PluginHost, StateRoundTripsAsUtf16AndRestoresTheSound)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);

    setNamed (*host, "DryWet", 1.0f);
    setNamed (*host, "Feedback", 0.3f);
    const auto saved = host->saveState();
    const auto component = componentState (saved);
    ASSERT_GE (component.getSize(), 2u);
    EXPECT_EQ ((std::uint8_t) component[0], 0xff);
    EXPECT_EQ ((std::uint8_t) component[1], 0xfe);

    host->restoreState (saved);
    EXPECT_EQ (host->saveState(), saved);

    // A second instance, set differently, takes the state and sounds like the first.
    const auto input = noise (2, 24000, 2);
    host->process (silence (48000), 512);
    const auto before = host->process (input, 512);

    auto other = loadPlugin();
    ASSERT_NE (other, nullptr);
    other->prepare (48000.0, 512);
    setNamed (*other, "DryWet", 0.0f);
    setNamed (*other, "Feedback", 0.9f);
    other->restoreState (saved);
    other->process (silence (48000 - 32), 512);
    const auto after = other->process (input, 512);

    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_NEAR (after.getSample (0, i), before.getSample (0, i), 1e-6f) << i;
}

TEST (PluginHost, MalformedStatesChangeNothing)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);
    setNamed (*host, "Feedback", 0.3f);

    const auto current = componentState (host->saveState());
    const auto text = stateText (current);
    ASSERT_FALSE (text.empty());

    std::vector<std::uint8_t> random (4000);
    std::mt19937 generator (7);

    for (auto& b : random)
        b = (std::uint8_t) generator();

    const std::string wrongTypes = R"({"Preset": 5, "Favorites": "x", "Categories": 3})";
    const std::string truncated = text.substr (0, text.size() / 2);
    std::vector<std::uint8_t> truncatedUtf16 { 0xff, 0xfe };

    for (auto ch : truncated)
    {
        truncatedUtf16.push_back ((std::uint8_t) ch);
        truncatedUtf16.push_back (0);
    }

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };

    const std::vector<Case> cases {
        { "random bytes", random },
        { "truncated UTF-16", truncatedUtf16 },
        { "truncated UTF-8", std::vector<std::uint8_t> (truncated.begin(), truncated.end()) },
        { "wrong JSON types", std::vector<std::uint8_t> (wrongTypes.begin(), wrongTypes.end()) },
        { "a lone byte-order mark", { 0xff, 0xfe } },
        { "an odd byte after the mark", { 0xff, 0xfe, '{' } },
    };

    for (const auto& c : cases)
    {
        host->restoreState (hostStateAround (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (componentState (host->saveState()), current) << c.name;
    }
}

TEST (PluginHost, AcceptsTheStateAsUtf8AndAsUtf16BigEndian)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);
    setNamed (*host, "Feedback", 0.3f);

    const auto current = host->saveState();
    const auto text = stateText (componentState (current));

    std::vector<std::uint8_t> utf8 (text.begin(), text.end());
    std::vector<std::uint8_t> withMark { 0xef, 0xbb, 0xbf };
    withMark.insert (withMark.end(), text.begin(), text.end());
    std::vector<std::uint8_t> bigEndian { 0xfe, 0xff };

    for (auto ch : text)
    {
        bigEndian.push_back (0);
        bigEndian.push_back ((std::uint8_t) ch);
    }

    for (const auto* bytes : { &utf8, &withMark, &bigEndian })
    {
        setNamed (*host, "Feedback", 0.9f);
        host->restoreState (hostStateAround (bytes->data(), bytes->size()));
        EXPECT_NEAR (host->getParameterNormalised (vst3IdOf ("Feedback")).value_or (-1.0f), 0.3f, 1e-4f);
    }
}

TEST (PluginHost, ProcessesEveryBlockSizeAndRateFiniteAndBounded)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        auto host = loadPlugin (rate, 4096);
        ASSERT_NE (host, nullptr);
        host->prepare (rate, 4096);
        setNamed (*host, "DryWet", 1.0f);
        setNamed (*host, "Feedback", 1.0f);

        for (const int blockSize : { 1, 4096 })
        {
            const auto output = host->process (noise (2, blockSize == 1 ? 3000 : 20000, 3), blockSize);
            EXPECT_TRUE (finiteAndBounded (output, 1.0f)) << rate << " Hz, blocks of " << blockSize;
        }
    }
}

TEST (PluginHost, ALongHostBlockIsProcessedWhole)
{
    auto host = loadPlugin (48000.0, 10000);
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 10000);
    setNamed (*host, "DryWet", 0.0f);

    const auto input = noise (2, 10000, 4);
    host->process (silence (10000), 10000);
    const auto output = host->process (input, 10000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST (PluginHost, AudioBlocksAllocateNothingAfterWarmUp)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);
    auto& plugin = host->instance();

    auto* feedback = parameterNamed (plugin, "Feedback");
    auto* pitchShifter = parameterNamed (plugin, "PitchShifterState");
    ASSERT_NE (feedback, nullptr);
    ASSERT_NE (pitchShifter, nullptr);

    // Two states with different cascade orders, restored on this (message) thread while
    // the audio thread runs.
    setNamed (*host, "PitchShifterState", 1.0f);
    const auto first = host->saveState();
    auto text = stateText (componentState (first));
    const auto order = text.find ("\"FeedbackEffects\"");
    ASSERT_NE (order, std::string::npos);
    const auto listEnd = text.find (']', order);
    text.replace (order, listEnd + 1 - order, "\"FeedbackEffects\":[\"Pitch Shifter\",\"Delay\"]");
    const auto second = hostStateAround (text.data(), text.size());

    std::atomic<bool> warm { false }, done { false };
    std::size_t allocations = 0;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        const auto runBlocks = [&] (int count)
        {
            for (int block = 0; block < count; ++block)
            {
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (0, i, std::sin ((float) i * 0.05f));

                // Automation travels with the block, as a host delivers it.
                feedback->setValue ((float) (block % 10) / 10.0f);
                pitchShifter->setValue ((float) (block % 2));
                plugin.processBlock (buffer, midi);
            }
        };

        runBlocks (50);
        warm.store (true);

        Zenket::Testing::AllocationCounter counter;
        runBlocks (400);
        allocations = counter.getCount();
        done.store (true);
    });

    while (! warm.load())
        std::this_thread::yield();

    for (int k = 0; ! done.load(); ++k)
        host->restoreState (k % 2 == 0 ? second : first);

    audio.join();
    EXPECT_EQ (allocations, 0u);
}

} // namespace
