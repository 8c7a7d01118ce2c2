#include "tools/host/PluginHost.h"
#include "tests/plugin/BuiltBundle.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

/*  The bundle's VST3 audio processor driven with the host's own block descriptions, as DAWs
    hand them: in place or not, with buses narrower or wider than prepared, missing channels,
    no buses at all, empty blocks. JUCE's hosting always hands the prepared layout in place,
    so these reach the wrapper's other paths, and its return to the plain one after them.
    And its component's state, through streams as hosts hand them.
*/

namespace
{

using Zenket::Host::PluginHost;
namespace Vst = Steinberg::Vst;

constexpr float untouched = 7.0f;

std::unique_ptr<PluginHost> loadDry (int channels)
{
    juce::String error;
    auto host = PluginHost::load (Zenket::Tests::builtBundle(), 48000.0, 512, error);
    EXPECT_NE (host, nullptr) << error;

    if (host == nullptr)
        return nullptr;

    EXPECT_TRUE (host->setMainBusChannels (channels));
    host->prepare (48000.0, 512);
    return host;
}

juce::AudioProcessorParameter* hostParameter (PluginHost& host, const char* name)
{
    for (auto* parameter : host.instance().getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == juce::String ((int) (juce::String (name).hashCode() & 0x7fffffff)))
                return parameter;

    ADD_FAILURE() << "no parameter " << name;
    return nullptr;
}

void setThroughHost (PluginHost& host, const char* name, float value)
{
    if (auto* parameter = hostParameter (host, name))
        parameter->setValueNotifyingHost (value);

    // The change travels with the next block; a second of silence lets it settle.
    juce::AudioBuffer<float> silence (host.instance().getTotalNumOutputChannels(), 48000);
    silence.clear();
    host.process (silence, 512);
}

Vst::IComponent* componentOf (PluginHost& host)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Vst::IComponent*> (client.getIComponentPtr()); }
        Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    host.instance().getExtensions (visitor);
    return visitor.component;
}

Vst::IAudioProcessor* audioProcessorOf (PluginHost& host)
{
    auto* component = componentOf (host);
    Vst::IAudioProcessor* processor = nullptr;

    if (component == nullptr || component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk)
        return nullptr;

    processor->release(); // the host's own reference keeps it
    return processor;
}

/** Two stereo instances echoing alike at the given mix: one to drive in place, one through
    separate buffers as the reference. A processor is null where its instance failed. */
struct EchoingPair
{
    std::unique_ptr<PluginHost> inPlaceHost, apartHost;
    Vst::IAudioProcessor* inPlace = nullptr;
    Vst::IAudioProcessor* apart = nullptr;
};

EchoingPair loadEchoingPair (float dryWet)
{
    EchoingPair pair { loadDry (2), loadDry (2) };

    for (auto* host : { pair.inPlaceHost.get(), pair.apartHost.get() })
    {
        if (host == nullptr)
            continue;

        setThroughHost (*host, "DryWet", dryWet);
        setThroughHost (*host, "Feedback", 0.6f);
    }

    pair.inPlace = pair.inPlaceHost != nullptr ? audioProcessorOf (*pair.inPlaceHost) : nullptr;
    pair.apart = pair.apartHost != nullptr ? audioProcessorOf (*pair.apartHost) : nullptr;
    return pair;
}

/*  One bus as the host hands it: `width` channels declared, but always two pointers behind
    them and a spare channel after, so a wrapper that read or wrote more than declared shows
    it in the spare instead of crashing. */
struct HostBus
{
    std::vector<std::vector<float>> samples = std::vector<std::vector<float>> (3, std::vector<float> (4096, untouched));
    std::array<float*, 3> pointers {};
    Vst::AudioBusBuffers buffers {};

    void point (int width, int nullChannel, const HostBus* sharing = nullptr)
    {
        for (size_t c = 0; c < 3; ++c)
            pointers[c] = sharing != nullptr ? sharing->pointers[c] : samples[c].data();

        if (nullChannel >= 0)
            pointers[(size_t) nullChannel] = nullptr;

        buffers.numChannels = width;
        buffers.silenceFlags = 0;
        buffers.channelBuffers32 = pointers.data();
    }
};

struct Block
{
    const char* name;
    int inputWidth, outputWidth;  // -1: no bus of that side at all
    bool inPlace;
    int nullInput = -1, nullOutput = -1;
    int numSamples = 64;
    // anything: no expectation; the host notes whether the block came back as it went in.
    enum Outcome { dry, silent, outputsUntouched, anything } outcome = dry;
    // The host switches its input bus off for the block, yet hands its channels.
    bool inputBusOff = false;
    // Out of place, but the first output channel is the first input channel.
    bool firstChannelShared = false;
    // What the block says of the host's transport; none: it hands no process context.
    enum Transport { stopped, playing, none } transport = stopped;
    // NaN and infinities among the host's input samples, which reach it as silence.
    bool nonFinite = false;
    // The host switches its output bus off for the block, yet hands its channels.
    bool outputBusOff = false;
};

// Where a block with non-finite input carries them, on both channels: its ends and between.
constexpr float nonFiniteSamples[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity() };

class RawHost
{
public:
    RawHost (Vst::IComponent& c, Vst::IAudioProcessor& p) : component (c), processor (p) {}

    // Runs one block of noise and checks what the host finds in its outputs.
    void run (const Block& block)
    {
        SCOPED_TRACE (block.name);
        input.point (std::max (0, block.inputWidth), block.nullInput);
        output.point (std::max (0, block.outputWidth), block.nullOutput, block.inPlace ? &input : nullptr);

        if (block.firstChannelShared)
            output.pointers[0] = input.pointers[0];

        if (! block.inPlace)
            for (auto& channel : output.samples)
                std::fill (channel.begin(), channel.end(), untouched);

        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<std::vector<float>> sent (2, std::vector<float> ((size_t) block.numSamples));

        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < (size_t) block.numSamples; ++i)
                input.samples[c][i] = sent[c][i] = uniform (generator);

        if (block.nonFinite && block.numSamples > 0)
        {
            const size_t at[] { 0, (size_t) block.numSamples / 3, (size_t) block.numSamples - 1 };

            for (size_t c = 0; c < 2; ++c)
                for (size_t k = 0; k < 3; ++k)
                {
                    input.samples[c][at[k]] = nonFiniteSamples[(k + c) % 3];
                    sent[c][at[k]] = 0.0f;
                }
        }

        Vst::ProcessContext context {};
        context.sampleRate = 48000.0;
        context.projectTimeSamples = position;
        context.state = block.transport == Block::playing ? Vst::ProcessContext::kPlaying : 0;

        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = block.numSamples;
        data.numInputs = block.inputWidth >= 0 ? 1 : 0;
        data.numOutputs = block.outputWidth >= 0 ? 1 : 0;
        data.inputs = block.inputWidth >= 0 ? &input.buffers : nullptr;
        data.outputs = block.outputWidth >= 0 ? &output.buffers : nullptr;
        data.processContext = block.transport == Block::none ? nullptr : &context;

        if (block.inputBusOff)
            component.activateBus (Vst::kAudio, Vst::kInput, 0, false);

        if (block.outputBusOff)
            component.activateBus (Vst::kAudio, Vst::kOutput, 0, false);

        ASSERT_EQ (processor.process (data), Steinberg::kResultTrue);
        position += block.numSamples;

        if (block.inputBusOff)
            component.activateBus (Vst::kAudio, Vst::kInput, 0, true);

        if (block.outputBusOff)
            component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);

        // In place, the host's outputs are its inputs.
        const auto& outputs = block.inPlace ? input.samples : output.samples;
        const auto outputChannel = [&] (size_t c) -> const std::vector<float>&
        {
            return c == 0 && block.firstChannelShared ? input.samples[0] : outputs[c];
        };

        // The spare channel is not the host's unless declared: nothing writes to it.
        if (block.outputWidth < 3)
        {
            EXPECT_EQ (outputs[2][0], untouched);
        }

        if (block.outcome == Block::anything)
        {
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < (size_t) block.numSamples; ++i)
                {
                    changedSamples += outputChannel (c)[i] != sent[c][i] ? 1 : 0;

                    // Whatever the block may sound like, it is finite where it is the host's.
                    if ((int) c < block.outputWidth && (int) c != block.nullOutput)
                    {
                        ASSERT_TRUE (std::isfinite (outputChannel (c)[i])) << "channel " << c << " sample " << i;
                    }
                }

            return;
        }

        for (size_t c = 0; c < (size_t) std::max (0, block.outputWidth); ++c)
        {
            if ((int) c == block.nullOutput)
                continue;

            for (size_t i = 0; i < (size_t) block.numSamples; ++i)
            {
                const auto expected = block.outcome == Block::dry ? sent[c][i]
                                    : block.outcome == Block::silent ? 0.0f
                                                                     : (block.inPlace ? sent[c][i] : untouched);
                ASSERT_EQ (outputChannel (c)[i], expected) << "channel " << c << " sample " << i;
            }
        }

        // Beyond the block, and beyond the declared channels of a narrower bus, nothing moves.
        if (! block.inPlace)
        {
            EXPECT_EQ (outputChannel (0)[(size_t) block.numSamples], untouched);

            if (block.outputWidth == 1)
            {
                EXPECT_EQ (output.samples[1][0], untouched);
            }
        }
    }

    // The samples of the blocks run with Block::anything that did not come back as they went in.
    int changedSamples = 0;

private:
    Vst::IComponent& component;
    Vst::IAudioProcessor& processor;
    HostBus input, output;
    std::mt19937 generator { 11 };
    Steinberg::int64 position = 0;
};

//==============================================================================
TEST (PluginHost, EveryHostBlockLayoutIsMappedAsPreparedAndThePlainOneReturns)
{
    struct Case
    {
        int prepared;  // the main buses' width the host arranged
        Block odd;     // between two plain blocks of that width
    };

    using O = Block;
    const Case cases[] {
        { 2, { "stereo in place", 2, 2, true } },
        { 2, { "stereo out of place", 2, 2, false } },
        { 2, { "a block size the plain ones did not have", 2, 2, true, -1, -1, 1 } },
        { 2, { "the largest block", 2, 2, false, -1, -1, 512 } },
        { 2, { "an output bus narrower than prepared", 2, 1, false, -1, -1, 64, O::silent } },
        { 2, { "an input bus narrower than prepared", 1, 2, false, -1, -1, 64, O::silent } },
        { 2, { "both buses wider than prepared", 3, 3, false, -1, -1, 64, O::silent } },
        { 2, { "a missing input channel", 2, 2, false, 1, -1, 64, O::silent } },
        { 2, { "a missing output channel", 2, 2, false, -1, 1, 64, O::silent } },
        { 2, { "no input bus", -1, 2, false, -1, -1, 64, O::silent } },
        { 2, { "no output bus", 2, -1, false } },
        { 2, { "an empty block", 2, 2, false, -1, -1, 0, O::outputsUntouched } },
        { 2, { "a parameter flush without buses", -1, -1, false, -1, -1, 0, O::outputsUntouched } },
        { 2, { "the input bus switched off in place", 2, 2, true, -1, -1, 64, O::silent, true } },
        { 2, { "the input bus switched off", 2, 2, false, -1, -1, 64, O::silent, true } },
        { 2, { "only the first channel in place", 2, 2, false, -1, -1, 64, O::dry, false, true } },
        { 1, { "mono in place", 1, 1, true } },
        { 1, { "mono out of place", 1, 1, false } },
        { 1, { "a stereo block on the mono layout", 2, 2, false, -1, -1, 64, O::silent } },
        // Non-finite input comes back as silence where it was, on every path that reads it.
        { 2, { "non-finite input in place", 2, 2, true, -1, -1, 64, O::dry, false, false, O::stopped, true } },
        { 2, { "non-finite input out of place", 2, 2, false, -1, -1, 64, O::dry, false, false, O::stopped, true } },
        { 2, { "non-finite input, one sample", 2, 2, true, -1, -1, 1, O::dry, false, false, O::stopped, true } },
        { 2, { "non-finite input, longer than prepared", 2, 2, false, -1, -1, 1000, O::dry, false, false, O::stopped, true } },
        { 2, { "non-finite input, longer than prepared, in place", 2, 2, true, -1, -1, 1500, O::dry, false, false, O::stopped, true } },
        { 2, { "non-finite input, first channel in place", 2, 2, false, -1, -1, 64, O::dry, false, true, O::stopped, true } },
        { 2, { "non-finite input, no process context", 2, 2, true, -1, -1, 64, O::dry, false, false, O::none, true } },
        { 2, { "non-finite input on a narrower bus", 1, 2, false, -1, -1, 64, O::silent, false, false, O::stopped, true } },
        { 2, { "non-finite input, a missing channel", 2, 2, false, 1, -1, 64, O::silent, false, false, O::stopped, true } },
        { 2, { "non-finite input, switched off", 2, 2, true, -1, -1, 64, O::silent, true, false, O::stopped, true } },
        { 2, { "the output bus switched off in place", 2, 2, true, -1, -1, 64, O::silent, false, false, O::stopped, false, true } },
        { 2, { "the output bus switched off", 2, 2, false, -1, -1, 64, O::silent, false, false, O::stopped, false, true } },
        { 2, { "non-finite input, the output bus switched off in place", 2, 2, true, -1, -1, 64, O::silent, false, false, O::stopped, true, true } },
        { 2, { "non-finite input, both buses switched off in place", 2, 2, true, -1, -1, 64, O::silent, true, false, O::stopped, true, true } },
        { 1, { "non-finite mono input in place", 1, 1, true, -1, -1, 64, O::dry, false, false, O::stopped, true } },
        { 1, { "non-finite mono input out of place", 1, 1, false, -1, -1, 64, O::dry, false, false, O::stopped, true } },
        { 1, { "non-finite mono input, longer than prepared", 1, 1, true, -1, -1, 1000, O::dry, false, false, O::stopped, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.odd.name << ", prepared for " << c.prepared);
        auto host = loadDry (c.prepared);
        ASSERT_NE (host, nullptr);
        // Fully dry: every sample the host hands in comes back as it was.
        setThroughHost (*host, "DryWet", 0.0f);
        auto* processor = audioProcessorOf (*host);
        ASSERT_NE (processor, nullptr);

        RawHost raw (*componentOf (*host), *processor);
        const Block plainInPlace { "plain, in place", c.prepared, c.prepared, true };
        const Block plainApart { "plain, out of place", c.prepared, c.prepared, false, -1, -1, 37 };

        for (const auto& block : { plainInPlace, plainInPlace, c.odd, c.odd, plainApart, plainInPlace, c.odd, plainInPlace })
            raw.run (block);
    }
}

TEST (PluginHost, NonFiniteHostInputNeverReachesTheHostAtAnyMix)
{
    // Echoing, the wet side and the feedback hold what the input brought: neither the block
    // with NaN and infinities nor the echoes after it may hand them back.
    struct Case
    {
        int prepared;
        float dryWet;
        Block odd;
    };

    using O = Block;
    const Case cases[] {
        { 2, 0.5f, { "stereo in place", 2, 2, true } },
        { 2, 1.0f, { "stereo in place, fully wet", 2, 2, true } },
        { 2, 0.5f, { "stereo out of place", 2, 2, false } },
        { 2, 0.5f, { "longer than prepared", 2, 2, true, -1, -1, 1500 } },
        { 2, 0.5f, { "first channel in place", 2, 2, false, -1, -1, 64, O::dry, false, true } },
        { 2, 0.5f, { "the output bus switched off in place", 2, 2, true, -1, -1, 64, O::dry, false, false, O::stopped, false, true } },
        { 1, 0.5f, { "mono in place", 1, 1, true } },
        { 1, 1.0f, { "mono out of place, fully wet", 1, 1, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.odd.name << ", mix " << c.dryWet);
        auto host = loadDry (c.prepared);
        ASSERT_NE (host, nullptr);
        setThroughHost (*host, "DryWet", c.dryWet);
        setThroughHost (*host, "Feedback", 0.6f);
        auto* processor = audioProcessorOf (*host);
        ASSERT_NE (processor, nullptr);
        RawHost raw (*componentOf (*host), *processor);

        auto block = c.odd;
        block.outcome = Block::anything;
        raw.run (block);
        block.nonFinite = true;
        raw.run (block);
        block.nonFinite = false;

        // A second of echoes after it.
        for (int k = 0; k < 48000 / block.numSamples; ++k)
            raw.run (block);

        EXPECT_GT (raw.changedSamples, 0) << "no echo was heard";
    }
}

TEST (PluginHost, AnEditOnTheControllerReachesTheProcessorAtOnceOnlyWhileTheHostIsStopped)
{
    // The controller hands an edit to the processor itself only while the host's blocks say
    // it is stopped; while it plays, the host sends the edit with a block. The wrapper takes
    // that from every block's transport, so it must follow the host both ways: each case
    // comes after a playing block.
    struct Case
    {
        Block::Transport transport;
        bool appliedAtOnce;
    };

    const Case cases[] { { Block::playing, false }, { Block::stopped, true }, { Block::none, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "transport " << (int) c.transport);
        auto host = loadDry (2);
        ASSERT_NE (host, nullptr);
        setThroughHost (*host, "DryWet", 0.0f);
        auto* processor = audioProcessorOf (*host);
        ASSERT_NE (processor, nullptr);
        RawHost raw (*componentOf (*host), *processor);

        Block block { "before the edit", 2, 2, true };
        block.transport = Block::playing;
        raw.run (block);
        block.transport = c.transport;
        raw.run (block);

        // On the message thread the host hands the edit to the controller at once; the raw
        // blocks carry no parameter changes, so only the controller can pass it on.
        auto* dryWet = hostParameter (*host, "DryWet");
        ASSERT_NE (dryWet, nullptr);
        dryWet->setValue (1.0f);

        // A change from outside the host's blocks may be heard a few blocks later.
        block.name = "after the edit";
        block.outcome = Block::anything;

        for (int k = 0; k < 32; ++k)
            raw.run (block);

        if (c.appliedAtOnce)
            EXPECT_GT (raw.changedSamples, 0) << "the edit never reached the processor";
        else
            EXPECT_EQ (raw.changedSamples, 0) << "the edit reached the processor while the host played";
    }
}

enum class HostBuffers
{
    inPlace,     // the outputs are the inputs
    apart,       // outputs of their own
    oneForBoth   // in place, and one buffer serves both channels
};

/** One block of one stereo bus each side, as a host hands it, with the context given. */
Steinberg::tresult processStereo (Vst::IAudioProcessor& processor, float** inputs, float** outputs, int numSamples,
                                  Vst::ProcessContext* context = nullptr)
{
    Vst::AudioBusBuffers in {}, out {};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = inputs;
    out.channelBuffers32 = outputs;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.processContext = context;
    return processor.process (data);
}

/*  Where the first echo of a click peaks, in samples after it, for a stopped host whose
    blocks all bring the same context but for its tempo, `from` bpm until a few seconds
    before the click and `to` after: the default delay follows the host's tempo. */
int echoAfterTempoChange (double from, double to)
{
    auto host = loadDry (2);

    if (host == nullptr)
        return -1;

    setThroughHost (*host, "DryWet", 1.0f);
    auto* processor = audioProcessorOf (*host);

    if (processor == nullptr)
        return -1;

    constexpr int blockLength = 512, changeBlock = 10, clickBlock = 300, lastBlock = 400;
    std::vector<float> left (blockLength), right (blockLength);
    float* channels[] { left.data(), right.data() };

    Vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    context.projectTimeSamples = 4800;
    context.state = Vst::ProcessContext::kTempoValid;
    context.tempo = from;

    auto peak = 0.0f;
    auto peakAt = -1;

    for (int block = 0; block < lastBlock; ++block)
    {
        if (block == changeBlock)
            context.tempo = to;

        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);

        if (block == clickBlock)
            left[0] = right[0] = 1.0f;

        if (processStereo (*processor, channels, channels, blockLength, &context) != Steinberg::kResultTrue)
            return -1;

        for (int i = 0; block >= clickBlock && i < blockLength; ++i)
        {
            // The click itself and what follows it at once are not the echo.
            const auto at = (block - clickBlock) * blockLength + i;

            if (at > 2400 && std::abs (left[(size_t) i]) > peak)
            {
                peak = std::abs (left[(size_t) i]);
                peakAt = at;
            }
        }
    }

    return peakAt;
}

TEST (PluginHost, ATempoChangeInAStoppedHostsContextReachesTheProcessor)
{
    // 3/16 of a whole note: 0.75 s at 60 bpm, 0.375 s at 120.
    const auto at60 = echoAfterTempoChange (60.0, 60.0);
    EXPECT_NEAR (at60, 36000, 100);
    EXPECT_NEAR (echoAfterTempoChange (120.0, 120.0), 18000, 100);
    EXPECT_EQ (echoAfterTempoChange (120.0, 60.0), at60);
}

/** Two seconds of noise, wet with feedback (so the processor's whole state shows in the
    sound), through the processor's own entry, as interleaved frames. */
std::vector<float> renderWet (HostBuffers buffers, int blockSize, bool sameNoiseInBoth, bool pingPong = false)
{
    auto host = loadDry (2);

    if (host == nullptr)
        return {};

    setThroughHost (*host, "DryWet", 1.0f);
    setThroughHost (*host, "Feedback", 0.6f);

    if (pingPong)
        setThroughHost (*host, "PingPongState", 1.0f);

    auto* processor = audioProcessorOf (*host);
    EXPECT_NE (processor, nullptr);

    if (processor == nullptr)
        return {};

    std::vector<float> left, right, inLeft, inRight;
    std::vector<float*> inputs, outputs;
    std::mt19937 generator (5);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> rendered;

    for (int start = 0; start < 96000; start += blockSize)
    {
        inLeft.resize ((size_t) blockSize);
        inRight.resize ((size_t) blockSize);

        for (size_t i = 0; i < (size_t) blockSize; ++i)
        {
            inLeft[i] = uniform (generator);
            inRight[i] = sameNoiseInBoth ? inLeft[i] : uniform (generator);
        }

        left.assign ((size_t) blockSize, untouched);
        right.assign ((size_t) blockSize, untouched);
        inputs = { inLeft.data(), buffers == HostBuffers::oneForBoth ? inLeft.data() : inRight.data() };
        outputs = buffers == HostBuffers::apart ? std::vector<float*> { left.data(), right.data() } : inputs;

        EXPECT_EQ (processStereo (*processor, inputs.data(), outputs.data(), blockSize), Steinberg::kResultTrue);

        for (size_t i = 0; i < (size_t) blockSize; ++i)
        {
            rendered.push_back (outputs[0][i]);
            rendered.push_back (outputs[1][i]);
        }
    }

    return rendered;
}

TEST (PluginHost, InPlaceAndSeparateHostBuffersSoundTheSame)
{
    const auto inPlace = renderWet (HostBuffers::inPlace, 64, false);
    auto energy = 0.0;

    for (const auto sample : inPlace)
        energy += (double) sample * sample;

    EXPECT_GT (energy, 1.0);

    for (const int blockSize : { 64, 100, 1 })
    {
        const auto apart = renderWet (HostBuffers::apart, blockSize, false);
        ASSERT_EQ (apart.size(), inPlace.size());

        for (size_t i = 0; i < inPlace.size(); ++i)
            ASSERT_EQ (apart[i], inPlace[i]) << "blocks of " << blockSize << ", sample " << i / 2;
    }
}

TEST (PluginHost, OneHostBufferForBothChannelsEndsWithTheSecondChannelsSound)
{
    // The processor works on channels of its own, and each is copied back in turn, so the
    // shared buffer holds the right channel's sound, as if the channels had been apart.
    const auto apart = renderWet (HostBuffers::apart, 64, true, true);
    const auto shared = renderWet (HostBuffers::oneForBoth, 64, true, true);
    ASSERT_EQ (shared.size(), apart.size());
    auto sidesDiffer = false;

    for (size_t frame = 0; frame < apart.size() / 2; ++frame)
    {
        sidesDiffer = sidesDiffer || apart[2 * frame] != apart[2 * frame + 1];
        ASSERT_EQ (shared[2 * frame], apart[2 * frame + 1]) << "sample " << frame;
        ASSERT_EQ (shared[2 * frame + 1], apart[2 * frame + 1]) << "sample " << frame;
    }

    // Ping-pong makes the sides differ, so a buffer processed as both channels at once shows.
    EXPECT_TRUE (sidesDiffer);
}

TEST (PluginHost, InPlaceChannelsThatComeToOverlapAreCopiedAsApartOnes)
{
    // In place, the two channels lie `gap` samples apart in one memory: a block no longer
    // than that keeps them apart, a longer one overlaps them. Then the host's memory holds
    // the left output over the block, then the right one from `gap` on (the copy-back's
    // order), whatever the blocks before found. Now and then the host moves to another
    // memory. The reference is the same input through separate buffers. A shorter block
    // on the very channels of a longer one must not be handed the longer one's buffer.
    constexpr size_t gap = 100;
    const struct { int numSamples; int memory; } blocks[] {
        { 64, 0 }, { 64, 0 }, { 200, 0 }, { 64, 0 }, { 100, 0 }, { 64, 0 }, { 101, 0 }, { 1, 0 },
        { 64, 1 }, { 150, 1 }, { 64, 1 }, { 64, 0 }, { 100, 0 }, { 512, 0 }, { 64, 0 },
    };

    const auto pair = loadEchoingPair (1.0f);
    auto* inPlace = pair.inPlace;
    auto* apart = pair.apart;
    ASSERT_NE (inPlace, nullptr);
    ASSERT_NE (apart, nullptr);

    std::vector<std::vector<float>> memories (2, std::vector<float> (gap + 512, untouched));
    std::mt19937 generator (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

    for (int round = 0; round < 20; ++round)
    {
        for (const auto& block : blocks)
        {
            const auto n = (size_t) block.numSamples;
            auto& memory = memories[(size_t) block.memory];

            for (size_t i = 0; i < gap + n; ++i)
                memory[i] = uniform (generator);

            // Between a short block's end and the right channel nothing may be written.
            const auto filled = memory;
            std::vector<float> left (memory.begin(), memory.begin() + (std::ptrdiff_t) n);
            std::vector<float> right (memory.begin() + gap, memory.begin() + (std::ptrdiff_t) (gap + n));
            std::vector<float> outLeft (n), outRight (n);
            float* ins[] { left.data(), right.data() };
            float* outs[] { outLeft.data(), outRight.data() };
            ASSERT_EQ (processStereo (*apart, ins, outs, (int) n), Steinberg::kResultTrue);

            float* channels[] { memory.data(), memory.data() + gap };
            ASSERT_EQ (processStereo (*inPlace, channels, channels, (int) n), Steinberg::kResultTrue);

            for (size_t i = 0; i < gap + n; ++i)
            {
                const auto expected = i >= gap ? outRight[i - gap] : (i < n ? outLeft[i] : filled[i]);
                ASSERT_EQ (memory[i], expected) << "round " << round << ", a block of " << n << ", sample " << i;
            }
        }
    }
}

TEST (PluginHost, InPlaceChannelsThatMoveOneAtATimeAreReadAndWrittenWhereTheyAre)
{
    // A stereo host in place that moves one channel alone (either side, to another memory
    // and back), or hands one output apart from its input, between blocks of the same
    // length: each block must be processed in the channels it hands, not in those of the
    // block before. The reference is the same input through separate buffers.
    constexpr size_t n = 64;
    // Which memory holds the left and the right channel, and the right output, block by block.
    const struct { int left; int right; int rightOut; } blocks[] {
        { 0, 0, 0 }, { 0, 0, 0 }, { 0, 1, 1 }, { 0, 1, 1 }, { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, { 0, 0, 0 },
        { 0, 0, 1 }, { 0, 0, 0 }, { 1, 1, 1 }, { 0, 1, 1 }, { 0, 1, 0 }, { 0, 0, 0 },
    };

    // Half dry: every block's output carries its own input from the first sample on, so a
    // channel left unwritten shows at once, long before the first echo.
    const auto pair = loadEchoingPair (0.5f);
    auto* inPlace = pair.inPlace;
    auto* apart = pair.apart;
    ASSERT_NE (inPlace, nullptr);
    ASSERT_NE (apart, nullptr);

    // memories[m][c]: channel c's place in memory m.
    std::vector<std::vector<float>> memories[2] { { std::vector<float> (n), std::vector<float> (n) },
                                                  { std::vector<float> (n), std::vector<float> (n) } };
    std::mt19937 generator (5);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

    for (int round = 0; round < 10; ++round)
    {
        for (const auto& block : blocks)
        {
            float* channels[] { memories[block.left][0].data(), memories[block.right][1].data() };
            float* outputs[] { channels[0], memories[block.rightOut][1].data() };
            std::vector<float> left (n), right (n), outLeft (n), outRight (n);

            for (size_t i = 0; i < n; ++i)
            {
                channels[0][i] = left[i] = uniform (generator);
                channels[1][i] = right[i] = uniform (generator);
            }

            float* ins[] { left.data(), right.data() };
            float* outs[] { outLeft.data(), outRight.data() };
            ASSERT_EQ (processStereo (*apart, ins, outs, (int) n), Steinberg::kResultTrue);
            ASSERT_EQ (processStereo (*inPlace, channels, outputs, (int) n), Steinberg::kResultTrue);

            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ (outputs[0][i], outLeft[i]) << "round " << round << ", left, sample " << i;
                ASSERT_EQ (outputs[1][i], outRight[i]) << "round " << round << ", right, sample " << i;
            }
        }
    }
}

TEST (PluginHost, AHostBlockLongerThanPreparedSoundsLikeTheSameInputInPreparedBlocks)
{
    // The host prepared blocks of 512 and hands longer ones, breaking its word: the
    // wrapper's buffers of 512 were written past their end. In place or not, the long blocks
    // must sound like the same input in blocks of 512.
    const struct
    {
        const char* name;
        bool inPlace;
        int numSamples;
    } cases[] {
        { "in place, 2048", true, 2048 },
        { "apart, 2048", false, 2048 },
        { "apart, 1000", false, 1000 },
        { "in place, 4097", true, 4097 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pair = loadEchoingPair (1.0f);
        ASSERT_NE (pair.inPlace, nullptr);
        ASSERT_NE (pair.apart, nullptr);

        const auto n = (size_t) c.numSamples;
        std::mt19937 generator (9);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

        // Three seconds: the echoes with feedback, not only the silence before the first.
        auto energy = 0.0;

        for (int block = 0; block < (int) (144000 / n) + 1; ++block)
        {
            std::vector<float> left (n), right (n);

            for (size_t i = 0; i < n; ++i)
            {
                left[i] = uniform (generator);
                right[i] = uniform (generator);
            }

            // The reference: the same samples in place, in blocks no longer than prepared.
            auto expectedLeft = left, expectedRight = right;

            for (size_t start = 0; start < n; start += 512)
            {
                float* channels[] { expectedLeft.data() + start, expectedRight.data() + start };
                ASSERT_EQ (processStereo (*pair.apart, channels, channels, (int) std::min<size_t> (512, n - start)), Steinberg::kResultTrue);
            }

            std::vector<float> outLeft (n, untouched), outRight (n, untouched);
            float* inputs[] { left.data(), right.data() };
            float* outputs[] { outLeft.data(), outRight.data() };
            ASSERT_EQ (processStereo (*pair.inPlace, inputs, c.inPlace ? inputs : outputs, c.numSamples), Steinberg::kResultTrue);
            const auto& heardLeft = c.inPlace ? left : outLeft;
            const auto& heardRight = c.inPlace ? right : outRight;

            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ (heardLeft[i], expectedLeft[i]) << "block " << block << ", left, sample " << i;
                ASSERT_EQ (heardRight[i], expectedRight[i]) << "block " << block << ", right, sample " << i;
                energy += (double) heardLeft[i] * heardLeft[i];
            }
        }

        EXPECT_GT (energy, 1.0);
    }
}

TEST (PluginHost, AHostPreparedForShortBlocksWhoseTempoComesAndGoesSoundsLikeOnePreparedForLongerOnes)
{
    // Prepared for blocks of 64, the core's calls are a single pass of the delay long, and
    // its read ahead of two passes wrote past its work buffer; the tempo's coming and going
    // takes the delay there. The reference is prepared for 512, with the same blocks.
    const auto pair = loadEchoingPair (1.0f);
    ASSERT_NE (pair.inPlace, nullptr);
    ASSERT_NE (pair.apart, nullptr);
    pair.inPlaceHost->prepare (48000.0, 64);

    Vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    context.state = Vst::ProcessContext::kTempoValid;
    context.tempo = 300.0;

    std::mt19937 generator (4);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    auto energy = 0.0;

    for (int block = 0; block < 1500; ++block)
    {
        // A short block without a context, then a full one with the tempo.
        const auto withTempo = block % 2 == 1;
        const auto n = (size_t) (withTempo ? 64 : 2);
        std::vector<float> left (n), right (n);

        for (size_t i = 0; i < n; ++i)
        {
            left[i] = uniform (generator);
            right[i] = uniform (generator);
        }

        auto expectedLeft = left, expectedRight = right;
        float* expected[] { expectedLeft.data(), expectedRight.data() };
        float* heard[] { left.data(), right.data() };
        ASSERT_EQ (processStereo (*pair.apart, expected, expected, (int) n, withTempo ? &context : nullptr), Steinberg::kResultTrue);
        ASSERT_EQ (processStereo (*pair.inPlace, heard, heard, (int) n, withTempo ? &context : nullptr), Steinberg::kResultTrue);

        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_EQ (left[i], expectedLeft[i]) << "block " << block << ", left, sample " << i;
            ASSERT_EQ (right[i], expectedRight[i]) << "block " << block << ", right, sample " << i;
            energy += (double) left[i] * left[i];
        }
    }

    EXPECT_GT (energy, 1.0);
}

/** A host's state stream over its own bytes, which it may hand in parts: at most `part`
    bytes a read (0: all that is asked), every read failing once `failAt` bytes are read
    (-1: none fails). It is on the test's stack, so its count of references is no matter. */
class HostStateStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    HostStateStream (std::vector<char> bytesIn = {}, int partIn = 0, int failAtIn = -1)
        : bytes (std::move (bytesIn)), part (partIn), failAt (failAtIn) {}
    virtual ~HostStateStream() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;

        if (iidEqual (iid, Steinberg::IBStream::iid) || iidEqual (iid, Steinberg::FUnknown::iid))
            *object = static_cast<Steinberg::IBStream*> (this);
        else if (iidEqual (iid, Steinberg::ISizeableStream::iid))
            *object = static_cast<Steinberg::ISizeableStream*> (this);
        else
            *object = nullptr;

        return *object != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        *numBytesRead = 0;

        if (failAt >= 0 && position >= (size_t) failAt)
            return Steinberg::kResultFalse;

        auto n = std::min ((size_t) std::max (0, numBytes), bytes.size() - position);
        n = part > 0 ? std::min (n, (size_t) part) : n;
        n = failAt >= 0 ? std::min (n, (size_t) failAt - position) : n;
        std::copy_n (bytes.begin() + (std::ptrdiff_t) position, n, static_cast<char*> (buffer));
        position += n;
        *numBytesRead = (Steinberg::int32) n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        bytes.insert (bytes.end(), static_cast<const char*> (buffer), static_cast<const char*> (buffer) + numBytes);

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        if (mode != kIBSeekSet || offset < 0 || (size_t) offset > bytes.size())
            return Steinberg::kResultFalse;

        position = (size_t) offset;

        if (result != nullptr)
            *result = offset;

        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override
    {
        *result = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

    std::vector<char> bytes;

private:
    int part, failAt;
    size_t position = 0;
};

std::vector<char> componentStateOf (Vst::IComponent& component)
{
    HostStateStream stream;
    EXPECT_EQ (component.getState (&stream), Steinberg::kResultOk);
    return stream.bytes;
}

TEST (PluginHost, AStateStreamHandedInPartsRestoresAsAWholeOne)
{
    // A stream may hand fewer bytes than a read asks for; the wrapper read every part over
    // the start of the state, so the state came out mangled and was refused. One that fails
    // part-way hands no state at all: the instance keeps its own.
    auto host = loadDry (2);
    ASSERT_NE (host, nullptr);
    auto* component = componentOf (*host);
    ASSERT_NE (component, nullptr);

    setThroughHost (*host, "Feedback", 0.3f);
    const auto saved = componentStateOf (*component);
    setThroughHost (*host, "Feedback", 0.9f);
    const auto other = componentStateOf (*component);
    ASSERT_NE (saved, other);
    const auto half = (int) saved.size() / 2;

    const struct
    {
        const char* name;
        int part, failAt;
        bool restored;
    } cases[] {
        { "whole", 0, -1, true },
        { "a byte a read", 1, -1, true },
        { "7 bytes a read", 7, -1, true },
        { "4096 bytes a read", 4096, -1, true },
        { "failing at the first read", 0, 0, false },
        { "failing half-way", 0, half, false },
        { "failing half-way, in parts", 100, half, false },
    };

    for (const auto& c : cases)
    {
        HostStateStream reset (other);
        ASSERT_EQ (component->setState (&reset), Steinberg::kResultTrue);
        HostStateStream stream (saved, c.part, c.failAt);
        component->setState (&stream);
        EXPECT_EQ (componentStateOf (*component), c.restored ? saved : other) << c.name;
    }
}

} // namespace
