/*
 * Drives the built plug-in bundle through its host and checks what comes back: identity, buses,
 * parameters, state bytes and audio. A typical audio test loads a fresh instance, prepares it,
 * sets parameters, lets silence run through and then compares the output with its noise input or
 * with another run. State tests unwrap the plug-in's bytes from the host's XML document, or wrap
 * bytes of their own in one, and compare what is saved after a restore. The trailer helpers build
 * or measure what the wrapper puts after the plug-in's text, so both parts can be tested apart.
 * The last test restores states on one thread while another processes audio.
 */
#include "tools/host/PluginHost.h"
#include "tests/plugin/BuiltBundle.h"
#include "tools/host/SignalFiles.h"

#include "framework/parameters/Parameter.h"
#include "framework/platform/StateText.h"
#include "product/VarneProcessor.h"
#include "product/dsp/VarneParameterList.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>
#include <thread>

/*  The built bundle as a DAW sees it: loaded through JUCE's VST3 hosting, its buses,
    parameters, state and audio driven from outside.
*/

namespace
{

using Zenket::Host::PluginHost;

// The check here is non-fatal: a failed load is reported with the host's error text and the null
// pointer still goes back, so a caller must check it before use.
std::unique_ptr<PluginHost> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto host = PluginHost::load (Zenket::Tests::builtBundle(), sampleRate, blockSize, error);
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
    // The mask clears the sign bit, so the id prints as a non-negative decimal: a hash of -1
    // (0xffffffff) becomes 2147483647.
    return juce::String ((int) (juce::String (name).hashCode() & 0x7fffffff));
}

// Finds a parameter by its hashed id, since the hosted side knows the id and not the plug-in's own
// name for it. Returns null when none matches, and the pointer stays owned by the plug-in
// instance.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const std::string& name)
{
    const auto id = vst3IdOf (name);

    // Parameters that are not of the hosted type carry no id to compare, so the cast skips them.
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
    // A fatal assertion in a helper leaves only the helper: the test is marked failed but goes on
    // after the call.
    ASSERT_NE (parameter, nullptr) << name;
    parameter->setValueNotifyingHost (normalised);
    // Each call therefore also advances the plug-in by 16 samples of silence.
    host.process (silence (16), 16);
}

/** The plug-in's own state bytes, from inside the host's wrapper document. */
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    // A blob that is no such XML document, or one without the component element, gives an empty
    // block. Tests that need real content check the size or the decoded text.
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
    // MemoryBlock's text form is JUCE's own variant of Base64, so it has to be written and read
    // with the matching pair of calls, here and in componentState.
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (bytes, size).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

constexpr std::string_view privateDataMark = "JUCEPrivateData";

/** The wrapper's own trailer after the plug-in's bytes: 8 zero bytes, its private data,
    that data's size as 8 little-endian bytes, then privateDataMark. */
std::size_t trailerSize (const std::uint8_t* bytes, std::size_t size)
{
    // The mark is 15 characters and the zero bytes and the size take 8 each, so the smallest
    // possible trailer is 31 bytes.
    const auto fixedPart = privateDataMark.size() + 16;

    // The length test must come first: it keeps the subtraction from wrapping and the view from
    // starting before the buffer. Without the mark at the very end there is no trailer, and the
    // size is 0.
    if (size < fixedPart || std::string_view ((const char*) bytes + size - privateDataMark.size(), privateDataMark.size()) != privateDataMark)
        return 0;

    std::uint64_t declared = 0;

    // The lowest byte comes first: 0x28 followed by seven zeros gives 40.
    for (std::size_t k = 0; k < 8; ++k)
        declared |= (std::uint64_t) bytes[size - privateDataMark.size() - 8 + k] << (8 * k);

    // The declared size is compared with what is left after the fixed part, before anything is
    // added to it, so a huge value cannot overflow the sum. In a 40-byte blob at most 9 can be
    // declared; 40 gives 0, and the whole blob then counts as the plug-in's bytes.
    return declared <= size - fixedPart ? (std::size_t) declared + fixedPart : 0;
}

/** The plug-in's state text, decoded whole (any character) up to the wrapper's trailer. */
std::string stateText (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const std::uint8_t*> (component.getData());
    const auto size = component.getSize() - trailerSize (bytes, component.getSize());
    return Zenket::Platform::decodeStateText (bytes, size);
}

/** Bytes ending in a wrapper trailer that declares the given private data size. */
std::vector<std::uint8_t> withForgedTrailer (std::vector<std::uint8_t> bytes, std::uint64_t declaredSize)
{
    // Only the size and the mark are appended, 23 bytes in all. A caller that wants a complete
    // trailer first adds the 8 zero bytes and the private data itself.
    for (std::size_t k = 0; k < 8; ++k)
        bytes.push_back ((std::uint8_t) (declaredSize >> (8 * k)));

    bytes.insert (bytes.end(), privateDataMark.begin(), privateDataMark.end());
    return bytes;
}

// Uniform noise within half of full scale. The seed fixes the sequence, so two calls with the same
// arguments give the same samples and runs can be compared. The channels are filled one after the
// other from one generator, so left and right differ.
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

// True when each sample is finite and its magnitude is at most the bound. The finite test is
// needed beside the comparison, because a NaN compares false with any bound and would pass.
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
    EXPECT_EQ (plugin.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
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
        // A new instance for each layout keeps an earlier accepted layout from influencing the
        // next answer.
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
        // Back to stereo before each case, so a refused request has a known layout to leave
        // untouched.
        ASSERT_TRUE(host->setMainBusChannels(2));

        // Input and output counts go in separately here, so a mismatch such as 1 in and 2 out can
        // be asked for at all.
        EXPECT_EQ(host->setMainBusChannels(c.inputs, c.outputs), c.accepted);

        const auto buses = host->getBuses();
        ASSERT_EQ(buses.size(), 2u);
        // A refused request must change neither bus: 1 in, 2 out is turned down and both still
        // report 2 channels. An accepted 1 in, 1 out shows 1 on both.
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
    // The literal count makes any parameter added to or dropped from the exposed list fail here,
    // even when the list and the bundle still agree with each other.
    ASSERT_EQ (exposed.size(), 297u);

    std::vector<juce::HostedAudioProcessorParameter*> hosted;

    // The host's list also holds the wrapper's bypass, which the plug-in's own list does not have.
    // It is left out so that both lists line up by index.
    for (auto* parameter : host->instance().getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter); withId != nullptr && parameter != host->instance().getBypassParameter())
            hosted.push_back (withId);

    // This has to be fatal, since the loop below uses one index for both lists.
    ASSERT_EQ (hosted.size(), exposed.size());

    for (std::size_t k = 0; k < exposed.size(); ++k)
    {
        const auto& p = *exposed[k];
        auto& h = *hosted[k];
        EXPECT_EQ (h.getParameterID(), vst3IdOf (p.name)) << p.name;
        // The argument is the longest name the host accepts back; 1024 keeps long names from being
        // cut before the comparison.
        EXPECT_EQ (h.getName (1024), juce::String (p.displayName)) << p.name;

        // Linear position of the default within its range: a default of 5 in 0 to 10 gives 0.5. An
        // empty range gives 0 instead of dividing by zero.
        const auto expectedDefault = p.maxValue > p.minValue ? (p.defaultValue - p.minValue) / (p.maxValue - p.minValue) : 0.0f;

        const auto* floating = dynamic_cast<const Zenket::DSP::FloatParameter*> (&p);

        // A float parameter with its own normalising function need not be linear, so the linear
        // default above is no measure for it and only its id and name are checked.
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
    // A tenth of a second of silence separates the change from the measurement, so the comparison
    // starts with the new value in effect.
    host->process (silence (4800), 512);
    const auto dry = host->process (input, 512);

    // Exact equality works only because the plug-in reports zero latency: output sample i belongs
    // to input sample i, and fully dry must leave it unaltered.
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (dry.getSample (0, i), input.getSample (0, i)) << i;

    setNamed (*host, "DryWet", 1.0f);
    host->process (silence (4800), 512);
    const auto wet = host->process (input, 512);

    double difference = 0.0;

    for (int i = 0; i < input.getNumSamples(); ++i)
        difference += std::abs (wet.getSample (0, i) - input.getSample (0, i));

    // Over 24000 samples a sum of 100 is a mean difference of about 0.004 per sample, far more
    // than rounding could produce.
    EXPECT_GT (difference, 100.0);
}

TEST (PluginHost, TheHostsBypassPassesTheInputThroughAndItsReleaseRestoresTheSound)
{
    // The processor has no bypass parameter of its own: the wrapper's serves, so a bypassed
    // block comes back as it went in, and a released one is processed again.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);
    auto* bypass = host->instance().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    setNamed (*host, "DryWet", 1.0f);

    const auto input = noise (2, 24000, 3);
    // Sets the bypass, lets silence carry the change in, then sums the absolute difference between
    // output and input over both channels. A result of exactly 0 means that not one sample was
    // altered.
    const auto differenceFromInput = [&] (float bypassValue)
    {
        bypass->setValueNotifyingHost (bypassValue);
        host->process (silence (4800), 512);
        const auto output = host->process (input, 512);
        double difference = 0.0;

        for (int c = 0; c < input.getNumChannels(); ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                difference += std::abs (output.getSample (c, i) - input.getSample (c, i));

        return difference;
    };

    // The order matters: the first call shows that the sound is changed without bypass, so the
    // zero that follows is the bypass at work, and the third shows that it lets go again.
    EXPECT_GT (differenceFromInput (0.0f), 100.0);
    EXPECT_EQ (differenceFromInput (1.0f), 0.0);
    EXPECT_GT (differenceFromInput (0.0f), 100.0);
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
    // FF FE is the byte-order mark of little-endian UTF-16, which the saved state must start with.
    EXPECT_EQ ((std::uint8_t) component[0], 0xff);
    EXPECT_EQ ((std::uint8_t) component[1], 0xfe);

    // The state names the default preset while holding other values: restored, it counts
    // as modified (so no Save passes these values off as the preset's), and from then on
    // it round-trips byte for byte.
    host->restoreState (saved);
    // The first save cannot be compared byte for byte, because restoring it sets the modified
    // flag. Only the state saved after that restore is expected to come back identical.
    const auto settled = host->saveState();
    EXPECT_NE (stateText (componentState (settled)).find ("\"Modified\":true"), std::string::npos);
    host->restoreState (settled);
    EXPECT_EQ (host->saveState(), settled);

    // A second instance, set differently, takes the state and sounds like the first.
    const auto input = noise (2, 24000, 2);
    // A second of silence moves the instance on from the earlier restores before the reference
    // sound is taken.
    host->process (silence (48000), 512);
    const auto before = host->process (input, 512);

    auto other = loadPlugin();
    ASSERT_NE (other, nullptr);
    other->prepare (48000.0, 512);
    // Both values are far from the saved ones, so the match below can come only from the restored
    // state.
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
    // A value set by hand lets the comparison also catch a bad state that resets the plug-in to
    // its defaults.
    setNamed (*host, "Feedback", 0.3f);

    const auto current = componentState (host->saveState());
    const auto text = stateText (current);
    ASSERT_FALSE (text.empty());

    std::vector<std::uint8_t> random (4000);
    std::mt19937 generator (7);

    // The generator has a fixed seed and the cast keeps the low byte of each number, so a failure
    // can be repeated with the same 4000 bytes.
    for (auto& b : random)
        b = (std::uint8_t) generator();

    // Valid JSON with the known keys but the wrong kind of value under each, so it gets past the
    // parser and tests the code behind it.
    const std::string wrongTypes = R"({"Preset": 5, "Favorites": "x", "Categories": 3})";
    // Half of the real state: it begins correctly but its outer object is never closed.
    const std::string truncated = text.substr (0, text.size() / 2);
    std::vector<std::uint8_t> truncatedUtf16 { 0xff, 0xfe };

    // Each character becomes its byte followed by a zero high byte, which is little-endian UTF-16
    // as long as the text is ASCII.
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

    // All cases run on the same instance and are compared with the same saved bytes, so a change
    // made by one case would also show in those after it.
    for (const auto& c : cases)
    {
        host->restoreState (hostStateAround (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (componentState (host->saveState()), current) << c.name;
    }
}

TEST (PluginHost, AStateTrailerLargerThanTheBlobIsIgnoredNotRead)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);
    setNamed (*host, "Feedback", 0.3f);
    const auto current = componentState (host->saveState());

    // Its Feedback differs from the 0.3 in effect, so the saved state would change if this part
    // were taken up without the trailer's size being honoured.
    const std::string otherState = R"({"Feedback": 0.9})";
    const std::vector<std::uint8_t> shortPrefix { '{', '}', ' ', ' ', ' ', ' ' };
    const std::vector<std::uint8_t> statePrefix (otherState.begin(), otherState.end());

    // The sizes reach just past a 29-byte blob and far outside any.
    for (const std::uint64_t declared : { std::uint64_t { 40 }, std::uint64_t { 1 } << 28 })
    {
        // Each size is tried behind a blob shorter than the smallest trailer (29 bytes) and one
        // that is long enough for it (17 + 23 = 40 bytes).
        for (const auto* prefix : { &shortPrefix, &statePrefix })
        {
            const auto blob = withForgedTrailer (*prefix, declared);
            host->restoreState (hostStateAround (blob.data(), blob.size()));
            EXPECT_EQ (componentState (host->saveState()), current) << "size " << declared << ", " << blob.size() << " bytes";
        }
    }

    EXPECT_EQ (withForgedTrailer (shortPrefix, 40).size(), 29u);
}

TEST (PluginHost, ATrailerWithCountsBeyondItsBytesIsReadAtOnce)
{
    // JUCE reads the trailer's private data as a tree: a count of properties, children or
    // array elements far beyond the bytes that follow made a 32-byte state spin for a minute
    // (or ask for gigabytes of empty elements). Restored in well under a second, the
    // plug-in's own part still read.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);

    const std::string otherState = R"({"Feedback": 0.9})";
    const std::vector<std::uint8_t> hugeCount { 0x04, 0xff, 0xff, 0xff, 0x7f };

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> tree;
    };

    // Puts the huge count at the very end, so no element follows it and a reader that believes the
    // count finds nothing to read.
    const auto treeWith = [&] (std::vector<std::uint8_t> head)
    {
        head.insert (head.end(), hugeCount.begin(), hugeCount.end());
        return head;
    };

    const Case cases[] {
        { "properties", treeWith ({ 'V', 0 }) },
        { "children", treeWith ({ 'V', 0, 0 }) },
        // One property "B", an array of 6 bytes whose element count is huge.
        { "array elements", treeWith ({ 'V', 0, 0x01, 0x01, 'B', 0, 0x01, 0x06, 0x07 }) },
    };

    setNamed (*host, "Feedback", 0.3f);
    host->restoreState (hostStateAround (otherState.data(), otherState.size()));
    // The reference comes from the same plug-in bytes without any trailer. Each case must end in
    // exactly this state, whatever its tree says.
    const auto expected = componentState (host->saveState());

    for (const auto& c : cases)
    {
        // Moves the state away from the expected one, and the next line confirms it. Otherwise a
        // restore that did nothing would pass as a success.
        setNamed (*host, "Feedback", 0.3f);
        ASSERT_NE (componentState (host->saveState()), expected);
        std::vector<std::uint8_t> blob (otherState.begin(), otherState.end());
        // This trailer is complete and its declared size is true, so only the count inside the
        // tree is out of order.
        blob.insert (blob.end(), 8, 0);
        blob.insert (blob.end(), c.tree.begin(), c.tree.end());
        blob = withForgedTrailer (blob, c.tree.size());

        const auto start = std::chrono::steady_clock::now();
        host->restoreState (hostStateAround (blob.data(), blob.size()));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

        // Five seconds leaves room for a slow machine but is still well below the time a reader
        // needs when it follows the count.
        EXPECT_LT (took.count(), 5.0) << c.name;
        EXPECT_EQ (componentState (host->saveState()), expected) << c.name;
    }
}

TEST (PluginHost, ATrailerNestedBeyondWhatTheWrapperWritesIsPassedOver)
{
    // The wrapper writes a tree of one property, {"Bypass": bool}, and no children. JUCE's
    // readers recurse at every level: arrays 60,000 deep overflowed the stack, trees 20,000
    // deep took seconds. Each trailer below sets Bypass at its root; passed over, the
    // instance stays unbypassed and the plug-in's own part is read.
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);

    const std::string otherState = R"({"Feedback": 0.9})";
    // Ends before the number of children, so each user must append that itself. Two offsets are
    // patched later: byte 17, the number of properties, and byte 27, the value of Bypass.
    const std::vector<std::uint8_t> rootWithBypass { 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a', 0,
                                                     0x01, 0x01, 'B', 'y', 'p', 'a', 's', 's', 0, 0x01, 0x01, 0x02 };

    // The root gets one child, each further level is a tree holding one more, and the innermost
    // has none. The loop starts at 1 because the last tree is added after it: a depth of 20 gives
    // 19 + 1 trees in 129 bytes.
    const auto nestedTrees = [&] (int depth)
    {
        auto tree = rootWithBypass;
        tree.insert (tree.end(), { 0x01, 0x01 });

        for (int k = 1; k < depth; ++k)
            tree.insert (tree.end(), { 'T', 0, 0x00, 0x01, 0x01 });

        tree.insert (tree.end(), { 'T', 0, 0x00, 0x00 });
        return tree;
    };

    const auto nestedArrays = [&] (int depth)
    {
        std::vector<std::uint8_t> tree (rootWithBypass.begin(), rootWithBypass.end());
        tree[17] = 0x02; // two properties: Bypass, then A
        tree.insert (tree.end(), { 'A', 0 });

        // Every pass opens one more array inside the last, at 5 bytes a level: 20 levels make a
        // tree of 132 bytes, 60,000 one of 300,032.
        for (int k = 0; k < depth; ++k)
            tree.insert (tree.end(), { 0x01, 0x01, 0x07, 0x01, 0x01 });

        tree.insert (tree.end(), { 0x00, 0x00 });
        return tree;
    };

    // Restores the same plug-in bytes with the given tree in a well-formed trailer and returns
    // what is saved afterwards. The result keeps the wrapper's part, so a changed bypass shows in
    // it.
    const auto restoreWith = [&] (const std::vector<std::uint8_t>& tree)
    {
        std::vector<std::uint8_t> blob (otherState.begin(), otherState.end());
        blob.insert (blob.end(), 8, 0);
        blob.insert (blob.end(), tree.begin(), tree.end());
        blob = withForgedTrailer (blob, tree.size());
        host->restoreState (hostStateAround (blob.data(), blob.size()));
        return componentState (host->saveState());
    };

    host->restoreState (hostStateAround (otherState.data(), otherState.size()));
    const auto unbypassed = componentState (host->saveState());

    // The tree as the wrapper writes it is read: the instance is bypassed.
    auto asWritten = rootWithBypass;
    asWritten.push_back (0x00);
    // Proves that the comparison can see a bypass at all; without this, the cases below could pass
    // for the wrong reason.
    ASSERT_NE (restoreWith (asWritten), unbypassed);

    // The deep cases test the limits of stack and time. The shallow ones are small enough to get
    // past a check on size alone, so only a look at the nesting can pass them over.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] {
        { "arrays 60,000 deep", nestedArrays (60000) },
        { "trees 20,000 deep", nestedTrees (20000) },
        { "arrays 20 deep, within the size", nestedArrays (20) },
        { "trees 20 deep, within the size", nestedTrees (20) },
    };

    auto unbypassing = asWritten;
    unbypassing[27] = 0x03; // Bypass false
    // Fatal, because the loop relies on this tree to bring the instance back to the unbypassed
    // state before each case.
    ASSERT_EQ (restoreWith (unbypassing), unbypassed);

    for (const auto& [name, tree] : cases)
    {
        // Each one's Bypass would be seen, were it read.
        restoreWith (unbypassing);
        // The instance was unbypassed just before, so a tree whose Bypass was read would give a
        // different state here.
        EXPECT_EQ (restoreWith (tree), unbypassed) << name;
    }
}

TEST (PluginHost, AStateKeepsEveryCharacterAndReadsLegacyBytesAsWindows1252)
{
    auto host = loadPlugin();
    ASSERT_NE (host, nullptr);
    host->prepare (48000.0, 512);

    // A preset name the manager keeps (its file is missing), with a character above U+FFFF.
    const std::string keys = "\xf0\x9f\x8e\xb9 Keys";
    const auto utf16 = Zenket::Platform::encodeUtf16LittleEndian (
        R"({"Preset": {"Name": ")" + keys + R"(", "Path": "Missing.znktvrx", "Type": 2}})");
    host->restoreState (hostStateAround (utf16.data(), utf16.size()));

    const auto saved = componentState (host->saveState());
    EXPECT_NE (stateText (saved).find ("\"Name\":\"" + keys + "\""), std::string::npos);

    // The surrogate pair D83C DF79, little-endian.
    const std::string pair { '\x3c', '\xd8', '\xb9', '\xdf' };
    // Searched in the raw bytes, because decoded text would not show how the character was stored.
    // U+1F3B9 less 0x10000 is 0xF3B9; its upper ten bits, 0x3C, and lower ten, 0x3B9, are added to
    // D800 and DC00 and stored low byte first.
    EXPECT_NE (std::string (static_cast<const char*> (saved.getData()), saved.getSize()).find (pair), std::string::npos);

    // Bytes that are no UTF-8: 0x80 and 0x92 are the euro sign and a quote in Windows-1252
    // (controls in Latin-1).
    const std::string legacy = "{\"Preset\": {\"Name\": \"Caf\xe9 \x80\x92\", \"Path\": \"Missing.znktvrx\", \"Type\": 2}}";
    // These bytes carry no byte-order mark, so the reader has to tell from the content that they
    // are not UTF-8.
    host->restoreState (hostStateAround (legacy.data(), legacy.size()));
    const auto legacyText = stateText (componentState (host->saveState()));
    // In UTF-8 the E9 becomes C3 A9, the 80 becomes E2 82 AC and the 92 becomes E2 80 99.
    EXPECT_NE (legacyText.find ("\"Name\":\"Caf\xc3\xa9 \xe2\x82\xac\xe2\x80\x99\""), std::string::npos)
        << legacyText.substr (legacyText.find ("\"Preset\""), 80);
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

    // High byte first, so the zero goes before the character. This holds for ASCII text, one byte
    // to a character.
    for (auto ch : text)
    {
        bigEndian.push_back (0);
        bigEndian.push_back ((std::uint8_t) ch);
    }

    for (const auto* bytes : { &utf8, &withMark, &bigEndian })
    {
        // Set away from the saved 0.3 each time, so an encoding that is refused leaves 0.9 and
        // fails the check.
        setNamed (*host, "Feedback", 0.9f);
        host->restoreState (hostStateAround (bytes->data(), bytes->size()));
        // A normalised value is never negative, so the fallback of -1 makes a missing parameter
        // fail too.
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
        // Feedback at the top of its range is where a loop that gains level would grow beyond the
        // bound.
        setNamed (*host, "Feedback", 1.0f);

        for (const int blockSize : { 1, 4096 })
        {
            // Blocks of one sample get a shorter input, as they need a call for each sample. The
            // 20000 samples are no multiple of 4096: four full blocks leave 3616 over.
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
    // Input length and block size are both 10000, so the whole input arrives in a single block.
    const auto output = host->process (input, 10000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST (PluginHost, ALongWetBlockSoundsLikeTheSameInputInBlocksOf4096)
{
    // Fully wet with feedback, so a piece left out, repeated or misplaced changes the sound.
    const auto run = [] (int hostBlock)
    {
        auto host = loadPlugin (48000.0, hostBlock);
        EXPECT_NE (host, nullptr);
        host->prepare (48000.0, hostBlock);
        setNamed (*host, "DryWet", 1.0f);
        setNamed (*host, "Feedback", 0.6f);
        host->process (silence (hostBlock), hostBlock);
        // The 30000 samples make three blocks of 10000, or seven of 4096 with 1328 left over, so
        // the cuts fall at different places in the two runs.
        return host->process (noise (2, 30000, 5), hostBlock);
    };

    const auto whole = run (10000);
    const auto split = run (4096);
    auto energy = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < whole.getNumSamples(); ++i)
        {
            ASSERT_NEAR (whole.getSample (c, i), split.getSample (c, i), 1e-6f) << "channel " << c << " sample " << i;
            energy += (double) whole.getSample (c, i) * whole.getSample (c, i);
        }

    // Two silent outputs would also match, so the sound itself must carry some energy.
    EXPECT_GT (energy, 1.0);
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
    // Replaces the whole entry from its key up to and including the closing bracket, hence the +
    // 1: a key at 100 and a bracket at 140 make 41 characters.
    text.replace (order, listEnd + 1 - order, "\"FeedbackEffects\":[\"Pitch Shifter\",\"Delay\"]");
    const auto second = hostStateAround (text.data(), text.size());

    // The first flag lets the restoring begin once warm-up is over, the second ends it. The plain
    // counter needs no atomic, as it is read only after the join.
    std::atomic<bool> warm { false }, done { false };
    std::size_t allocations = 0;

    std::thread audio ([&]
    {
        // Created before the counter, so the buffer's own memory is not counted.
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        const auto runBlocks = [&] (int count)
        {
            for (int block = 0; block < count; ++block)
            {
                // The block is processed in place, so the first channel needs its sine again each
                // time.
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

        // Counting starts only after the 50 warm-up blocks, on the thread that runs them.
        Zenket::Testing::AllocationCounter counter;
        runBlocks (400);
        allocations = counter.getCount();
        done.store (true);
    });

    while (! warm.load())
        std::this_thread::yield();

    // Alternates the two states until the audio thread is done, so the cascade order changes
    // repeatedly during the counted blocks.
    for (int k = 0; ! done.load(); ++k)
        host->restoreState (k % 2 == 0 ? second : first);

    audio.join();
    EXPECT_EQ (allocations, 0u);
}

} // namespace

