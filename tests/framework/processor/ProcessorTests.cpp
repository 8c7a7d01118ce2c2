#include "framework/platform/StateText.h"
#include "product/VarneProcessor.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/dsp/VarneParamEnum.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace Zenket::DSP
{
namespace
{

using namespace std::chrono_literals;
namespace P = VarneParamEnum;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

std::unique_ptr<VarneProcessor> makePreparedProcessor()
{
    auto processor = std::make_unique<VarneProcessor>();
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

std::vector<std::uint8_t> stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

void setState (juce::AudioProcessor& processor, const std::vector<std::uint8_t>& state)
{
    processor.setStateInformation (state.data(), (int) state.size());
}

juce::RangedAudioParameter& hostParameter (juce::AudioProcessor& processor, int index)
{
    return *dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

/** Plays blocks of noise through the processor on a thread of its own, as a host's audio
    thread does, and records whether the output stayed finite and bounded. */
class AudioThread
{
public:
    explicit AudioThread (juce::AudioProcessor& processorToUse, bool sendNotes = false)
        : processor (processorToUse), notes (sendNotes)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;

        if (thread.joinable())
            thread.join();
    }

    /** Waits until at least `count` more blocks have been played. */
    void waitForBlocks (int count) const
    {
        const auto target = blocks.load() + count;

        while (blocks.load() < target && running)
            std::this_thread::sleep_for (1ms);
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };
    std::atomic<float> peak { 0.0f };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (64);
        juce::Random random (1234);

        while (running)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

            midi.clear();

            if (notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

            processor.processBlock (buffer, midi);

            auto blockPeak = peak.load();

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const auto x = buffer.getSample (c, i);

                    if (! std::isfinite (x))
                        allFinite = false;
                    else
                        blockPeak = std::max (blockPeak, std::abs (x));
                }

            peak = blockPeak;
            ++blocks;
        }
    }

    juce::AudioProcessor& processor;
    const bool notes;
    std::atomic<bool> running { true };
    std::thread thread;
};

constexpr float outputBound = 8.0f;   // well above anything the limiter lets through

/** Counts every call; a call that arrives while `detached` is set is a late one. Its
    note-on notice can be made to block until the test lets it go. */
class CountingListener final : public PluginProcessor::Listener
{
public:
    void newVersionAvailable (juce::String, juce::String latest) override
    {
        count();
        lastLatest = latest.toStdString();

        if (holdNextVersion.exchange (false))
            hold();
    }
    void noteOnReceived (int) override
    {
        count();

        if (holdNextNote.exchange (false))
            hold();
    }
    void noteOffReceived (int) override { count(); }
    void pitchBendReceived (float) override
    {
        count();
        ++pitchBends;
    }
    void modWheelReceived (float) override { count(); }
    void parameterValueChanged (ParameterId, float, bool) override { count(); }
    void stringParameterChanged (ParameterId, std::string) override { count(); }
    void stringArrayParameterChanged (ParameterId, std::vector<DSPCore::StringArrayItem>) override { count(); }
    void visualizerDataReady (ParameterId, const float*, std::size_t, float, float, float) override { count(); }
    void visualizerStopped (ParameterId) override { count(); }
    void stateRefused (juce::String reason) override { lastRefusal = reason.toStdString(); }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, 5s, [this] { return held; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    std::atomic<bool> detached { true };
    std::atomic<bool> holdNextNote { false };
    std::atomic<bool> holdNextVersion { false };
    std::string lastLatest;
    std::string lastRefusal;
    std::atomic<int> calls { 0 };
    std::atomic<int> pitchBends { 0 };
    std::atomic<int> lateCalls { 0 };

private:
    void hold()
    {
        std::unique_lock<std::mutex> lock (mutex);
        held = true;
        changed.notify_all();
        changed.wait_for (lock, 5s, [this] { return released; });
        held = false;
    }

    void count()
    {
        ++calls;

        if (detached)
            ++lateCalls;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
};

//==============================================================================
TEST (ProcessorState, StartsWithTheByteOrderMarkAndIsTwoBytesPerCharacter)
{
    auto processor = makePreparedProcessor();
    const auto state = stateOf (*processor);

    ASSERT_GE (state.size(), 4u);
    EXPECT_EQ (state[0], 0xff);
    EXPECT_EQ (state[1], 0xfe);

    // The default state is ASCII JSON: every character one UTF-16 unit with a zero high byte.
    std::string text;

    for (std::size_t i = 2; i + 1 < state.size(); i += 2)
    {
        EXPECT_EQ (state[i + 1], 0) << "at byte " << i;
        text += (char) state[i];
    }

    EXPECT_EQ (state.size(), 2 + 2 * text.size());
    EXPECT_EQ (text.front(), '{');
    EXPECT_EQ (text.back(), '}');
}

TEST (ProcessorState, MalformedBlobsChangeNothing)
{
    auto processor = makePreparedProcessor();
    hostParameter (*processor, 0).setValueNotifyingHost (0.3f);
    const auto before = stateOf (*processor);

    std::string text;
    for (std::size_t i = 2; i + 1 < before.size(); i += 2)
        text += (char) before[i];

    const auto utf16be = [] (const std::string& s)
    {
        std::vector<std::uint8_t> bytes { 0xfe, 0xff };
        for (auto c : s)
            bytes.insert (bytes.end(), { 0, (std::uint8_t) c });
        return bytes;
    };
    const auto bytesOf = [] (const std::string& s) { return std::vector<std::uint8_t> (s.begin(), s.end()); };

    std::vector<std::uint8_t> random (3000);
    juce::Random generator (99);
    for (auto& b : random)
        b = (std::uint8_t) generator.nextInt (256);

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> blobs {
        { "random bytes", random },
        { "truncated", std::vector<std::uint8_t> (before.begin(), before.begin() + (std::ptrdiff_t) before.size() / 2) },
        { "odd length", std::vector<std::uint8_t> (before.begin(), before.end() - 1) },
        { "byte-order mark only", { 0xff, 0xfe } },
        { "one byte", { 0x7b } },
        { "UTF-8 truncated", bytesOf (text.substr (0, text.size() / 3)) },
        { "UTF-8 with BOM, truncated", [&] { auto b = bytesOf ("\xef\xbb\xbf" + text.substr (0, text.size() / 3)); return b; }() },
        { "UTF-16BE truncated", utf16be (text.substr (0, text.size() / 2)) },
        { "JSON array", bytesOf ("[1, 2, 3]") },
        { "JSON number", bytesOf ("42") },
        { "JSON string", bytesOf ("\"state\"") },
        { "JSON null", bytesOf ("null") },
        { "wrong value types", bytesOf (R"({"Preset": 5, "Favorites": "x", "Categories": 3})") },
        { "zeros", std::vector<std::uint8_t> (512, 0) },
        { "nested a million deep", bytesOf (std::string (1000000, '[') + std::string (1000000, ']')) },
        { "larger than any preset file", [&]
          {
              // A state whose values differ, then twice the largest preset file of blanks.
              auto changed = nlohmann::json::parse (text);
              changed["Feedback"] = changed["Feedback"].get<double>() < 0.5 ? 0.75 : 0.25;
              auto padded = changed.dump();
              padded.resize (2 * 1024 * 1024, ' ');
              return bytesOf (padded);
          }() },
    };

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        EXPECT_NO_THROW (processor->setStateInformation (blob.data(), (int) blob.size()));
        EXPECT_EQ (stateOf (*processor), before);
    }

    EXPECT_NO_THROW (processor->setStateInformation (nullptr, 100));
    EXPECT_NO_THROW (processor->setStateInformation (random.data(), -5));
    EXPECT_EQ (stateOf (*processor), before);
}

TEST (ProcessorState, ARefusalCutInsideACharacterReachesTheEditorAsWholeCharacters)
{
    // The parser's message quotes the text up to the byte it stopped at, here the lead byte
    // of a character of four bytes (an emoji) or of three (an Indic letter).
    auto processor = makePreparedProcessor();
    CountingListener listener;
    listener.detached = false;
    processor->setEditorListener (&listener);
    const auto before = stateOf (*processor);

    for (const std::string text : { "{\"Feedback\":1\xf0\x9f\x98\x80}", "{\"Feedback\":1\xe0\xa4\x95}" })
    {
        SCOPED_TRACE (testing::PrintToString (text));
        listener.lastRefusal.clear();
        setState (*processor, std::vector<std::uint8_t> (text.begin(), text.end()));

        EXPECT_EQ (stateOf (*processor), before);
        ASSERT_FALSE (listener.lastRefusal.empty());
        EXPECT_TRUE (Platform::isValidUtf8 (listener.lastRefusal));
        EXPECT_TRUE (Platform::isValidUtf8 (processor->getDSPCore().getPresetManager()->getStateRefusal()));
    }

    EXPECT_EQ (std::string ("{\"Feedback\":1\xf0\x9f\x98\x80}").size(), 18u);
    processor->removeEditorListener();
}

TEST (ProcessorState, AfterAHostEditSaveRestoreSaveGivesTheSameBytes)
{
    // The host changes a value with no editor open, so nothing asks for the undo state.
    auto processor = makePreparedProcessor();
    hostParameter (*processor, 0).setValueNotifyingHost (0.3f);

    const auto first = stateOf (*processor);
    setState (*processor, first);
    const auto second = stateOf (*processor);
    EXPECT_EQ (second, first);

    std::string text;
    for (std::size_t i = 2; i + 1 < first.size(); i += 2)
        text += (char) first[i];

    EXPECT_TRUE (nlohmann::json::parse (text)["Preset"]["Modified"].get<bool>());

    // Unedited, it stays unmodified through the same round.
    auto fresh = makePreparedProcessor();
    const auto clean = stateOf (*fresh);
    setState (*fresh, clean);
    EXPECT_EQ (stateOf (*fresh), clean);
}

TEST (ProcessorState, AStateWrittenBeforeAChangeRestoresTheOldValues)
{
    auto processor = makePreparedProcessor();
    auto& host = hostParameter (*processor, 0);
    const auto saved = stateOf (*processor);
    const auto savedValue = host.getValue();

    host.setValueNotifyingHost (savedValue < 0.5f ? 0.9f : 0.1f);
    ASSERT_NE (stateOf (*processor), saved);

    setState (*processor, saved);
    EXPECT_EQ (stateOf (*processor), saved);
    EXPECT_NEAR (host.getValue(), savedValue, 1.0e-6f);
}

TEST (ProcessorState, RestoringTheCurrentStateTellsTheHostOfNoChange)
{
    auto processor = makePreparedProcessor();

    for (int k = 0; k < 6; ++k)
        hostParameter (*processor, k).setValueNotifyingHost (0.15f + 0.11f * (float) k);

    const auto current = stateOf (*processor);

    // Values that went through the host's range and back differ from the stored ones in
    // their last bits: only a real change may reach the host.
    struct HostListener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> changed;
    } listener;

    processor->addListener (&listener);
    setState (*processor, current);
    EXPECT_EQ (listener.changed, std::vector<int>());

    // The same state with one value a float's last bit away.
    auto document = nlohmann::json::parse (Platform::decodeStateText (current.data(), current.size()));
    ASSERT_TRUE (document.contains ("Feedback"));
    document["Feedback"] = (double) std::nextafter (document["Feedback"].get<float>(), 2.0f);
    const auto nudged = Platform::encodeUtf16LittleEndian (document.dump());
    setState (*processor, nudged);
    processor->removeListener (&listener);

    EXPECT_EQ (listener.changed, std::vector<int>());
}

TEST (ProcessorState, AStateWithoutTheCascadeOrderGetsAFreshInstancesOrder)
{
    auto processor = makePreparedProcessor();
    const auto fresh = nlohmann::json::parse (Platform::decodeStateText (stateOf (*processor).data(), stateOf (*processor).size()));
    ASSERT_FALSE (fresh.at ("FeedbackEffects").empty());

    auto document = fresh;
    document.erase ("FeedbackEffects");
    setState (*processor, Platform::encodeUtf16LittleEndian (document.dump()));

    const auto restored = nlohmann::json::parse (Platform::decodeStateText (stateOf (*processor).data(), stateOf (*processor).size()));
    EXPECT_EQ (restored.at ("FeedbackEffects"), fresh.at ("FeedbackEffects"));
}

TEST (ProcessorDesign, InstancesShareOneDesignAndKeepTheirOwnPageSelections)
{
    // One design serves every instance of the process; the page selectors it gives rise to
    // are each instance's own parameters, so turning a page in one leaves the other alone.
    VarneProcessor a, b;
    EXPECT_EQ (&a.getDesign(), &b.getDesign());

    const auto pagesOf = [] (VarneProcessor& processor)
    {
        std::vector<Parameter*> pages;

        for (auto* parameter : processor.getDSPCore().getParameters()->getSystemParameters())
            if (parameter->name.rfind ("PageSelector", 0) == 0)
                pages.push_back (parameter);

        return pages;
    };

    const auto pagesA = pagesOf (a);
    const auto pagesB = pagesOf (b);
    ASSERT_FALSE (pagesA.empty());
    ASSERT_EQ (pagesA.size(), pagesB.size());

    for (std::size_t i = 0; i < pagesA.size(); ++i)
    {
        EXPECT_EQ (pagesA[i]->name, pagesB[i]->name);
        EXPECT_NE (pagesA[i], pagesB[i]);
    }

    pagesA[0]->setValueWithoutRecording (1.0f);
    EXPECT_EQ (pagesA[0]->getValue(), 1.0f);
    EXPECT_EQ (pagesB[0]->getValue(), 0.0f);
}

TEST (ProcessorLifecycle, AnotherPrepareKeepsTheUndoHistory)
{
    auto processor = makePreparedProcessor();
    processor->randomise();
    ASSERT_TRUE (processor->canUndo());

    // Hosts prepare again on every rate or block-size change, and on transport starts.
    processor->prepareToPlay (sampleRate * 2, blockSize * 2);
    EXPECT_TRUE (processor->canUndo());
}

TEST (ProcessorLayout, BlocksAfterALayoutChangeReadAndWriteTheNewChannels)
{
    // The bus channels are mapped from a table kept between blocks: after a change from mono
    // to stereo (and the prepare a host makes with it) the blocks must read and write both
    // channels, as a fresh stereo instance does.
    const auto setLayout = [] (juce::AudioProcessor& processor, const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return processor.setBusesLayout (layout);
    };

    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (c, i, random.nextFloat() - 0.5f);

    auto changed = std::make_unique<VarneProcessor>();
    ASSERT_TRUE (setLayout (*changed, juce::AudioChannelSet::mono()));
    changed->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> silence (1, blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        silence.clear();
        changed->processBlock (silence, midi);
    }

    ASSERT_TRUE (setLayout (*changed, juce::AudioChannelSet::stereo()));
    changed->prepareToPlay (sampleRate, blockSize);
    auto fresh = makePreparedProcessor();

    // Past the first echo (the default is a synced 3/16, 375 ms at the default 120 bpm), so
    // the wet side is heard too.
    for (int block = 0; block < 100; ++block)
    {
        auto a = noise, b = noise;
        changed->processBlock (a, midi);
        fresh->processBlock (b, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "block " << block << ", channel " << c << ", sample " << i;
    }
}

TEST (ProcessorLayout, BlocksInBuffersThatMoveSoundAsBlocksInOneBuffer)
{
    // The core's channel tables keep the host's pointers while they stand: a host that
    // hands over other buffers (a new one each block, the channels swapped between two, one
    // channel moved) must be read and written where its channels are now.
    juce::Random random (11);
    std::vector<juce::AudioBuffer<float>> blocks;

    for (int block = 0; block < 120; ++block)
    {
        juce::AudioBuffer<float> noise (2, blockSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                noise.setSample (c, i, random.nextFloat() - 0.5f);

        blocks.push_back (noise);
    }

    const auto render = [&] (int moves)
    {
        auto processor = makePreparedProcessor();
        juce::AudioBuffer<float> steady (2, blockSize), other (2, blockSize);
        std::vector<float> spare (blockSize);
        juce::MidiBuffer midi;
        std::vector<float> out;

        for (std::size_t block = 0; block < blocks.size(); ++block)
        {
            auto& buffer = moves == 1 && block % 2 == 1 ? other : steady;
            buffer.makeCopyOf (blocks[block], true);

            if (moves == 2 && block % 3 == 2)
            {
                // The right channel alone lives elsewhere for this block.
                std::copy_n (blocks[block].getReadPointer (1), blockSize, spare.data());
                float* channels[] { buffer.getWritePointer (0), spare.data() };
                juce::AudioBuffer<float> view (channels, 2, blockSize);
                processor->processBlock (view, midi);
                std::copy_n (spare.data(), blockSize, buffer.getWritePointer (1));
            }
            else
                processor->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }

        return out;
    };

    const auto steady = render (0);
    EXPECT_TRUE (render (1) == steady) << "two buffers in turn";
    EXPECT_TRUE (render (2) == steady) << "the right channel moved every third block";
}

/** How one render differs from another: the largest difference, and where it is. */
::testing::AssertionResult sameRender (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "lengths " << a.size() << " and " << b.size();

    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "first differs at block-interleaved sample " << i << ": "
                                                 << a[i] << " against " << b[i];

    return ::testing::AssertionSuccess();
}

/** Where a host hands block k over: its channels (some of two stereo buffers and a spare
    channel, at an offset or not) and its length. */
struct HostBuffers
{
    static constexpr int capacity = 5000;

    juce::AudioBuffer<float> one { 2, capacity }, two { 2, capacity };
    std::vector<float> spare = std::vector<float> (capacity);
};

struct BlockPlace
{
    std::array<float*, 2> channels;
    int numChannels = 2;
    int length = blockSize;
};

struct BufferHandOver
{
    const char* name;
    BlockPlace (*place) (int block, HostBuffers& host);
};

void PrintTo (const BufferHandOver& handOver, std::ostream* os) { *os << handOver.name; }

const BufferHandOver bufferHandOvers[] {
    { "OneBufferThroughout", [] (int, HostBuffers& host)
      { return BlockPlace { { host.one.getWritePointer (0), host.one.getWritePointer (1) } }; } },
    { "TwoBuffersInTurn", [] (int block, HostBuffers& host)
      {
          auto& buffer = block % 2 == 0 ? host.one : host.two;
          return BlockPlace { { buffer.getWritePointer (0), buffer.getWritePointer (1) } };
      } },
    { "ChannelsSwappedEveryOtherBlock", [] (int block, HostBuffers& host)
      {
          auto* left = host.one.getWritePointer (0);
          auto* right = host.one.getWritePointer (1);
          return block % 2 == 0 ? BlockPlace { { left, right } } : BlockPlace { { right, left } };
      } },
    { "RightChannelElsewhereEveryThirdBlock", [] (int block, HostBuffers& host)
      {
          return BlockPlace { { host.one.getWritePointer (0), block % 3 == 2 ? host.spare.data() : host.one.getWritePointer (1) } };
      } },
    { "BothChannelsOffsetInTheirBuffer", [] (int block, HostBuffers& host)
      {
          const auto offset = 16 * (block % 4);
          return BlockPlace { { host.one.getWritePointer (0) + offset, host.one.getWritePointer (1) + offset } };
      } },
    { "ALongBlockInPiecesEveryFifthBlock", [] (int block, HostBuffers& host)
      {
          // Pieces of at most 4096: the second starts further into the same channels.
          return BlockPlace { { host.one.getWritePointer (0), host.one.getWritePointer (1) }, 2,
                              block % 5 == 4 ? HostBuffers::capacity : blockSize };
      } },
    { "TheLeftChannelAloneEveryFourthBlock", [] (int block, HostBuffers& host)
      {
          // A host that hands over fewer channels than the layout has: the missing one reads
          // and writes nothing.
          return BlockPlace { { host.one.getWritePointer (0), host.one.getWritePointer (1) }, block % 4 == 3 ? 1 : 2 };
      } },
    { "LengthsThatVaryInOneBuffer", [] (int block, HostBuffers& host)
      {
          return BlockPlace { { host.one.getWritePointer (0), host.one.getWritePointer (1) }, 2, 1 + (block * 37) % 300 };
      } },
};

class ProcessorBufferHandOver : public ::testing::TestWithParam<BufferHandOver>
{
};

TEST_P (ProcessorBufferHandOver, SoundsAsWhenEveryBlockMapsItsChannelsAfresh)
{
    // A block whose buffers are the last block's keeps the channel tables as they are; any
    // other must be read and written where its channels are now. The reference fills the
    // tables afresh in every block (as after a layout change), and in every piece of one.
    const auto render = [] (bool mapEveryBlock)
    {
        auto processor = makePreparedProcessor();
        HostBuffers host;
        juce::Random random (23);
        juce::MidiBuffer midi;
        std::vector<float> out;

        for (int block = 0; block < 160; ++block)
        {
            const auto place = GetParam().place (block, host);

            for (int c = 0; c < place.numChannels; ++c)
                for (int i = 0; i < place.length; ++i)
                    place.channels[(std::size_t) c][i] = random.nextFloat() - 0.5f;

            // The reference hands a long block over in the pieces the processor cuts it into.
            const auto pieceLength = mapEveryBlock ? (int) DSPCore::maxBlockSize : place.length;

            for (int start = 0; start < place.length; start += pieceLength)
            {
                if (mapEveryBlock)
                    processor->processorLayoutsChanged();

                std::array<float*, 2> channels { place.channels[0] + start, place.channels[1] + start };
                juce::AudioBuffer<float> view (channels.data(), place.numChannels, std::min (pieceLength, place.length - start));
                processor->processBlock (view, midi);
            }

            for (int c = 0; c < place.numChannels; ++c)
                out.insert (out.end(), place.channels[(std::size_t) c], place.channels[(std::size_t) c] + place.length);
        }

        return out;
    };

    EXPECT_TRUE (sameRender (render (false), render (true)));
}

INSTANTIATE_TEST_SUITE_P (HandOvers, ProcessorBufferHandOver, ::testing::ValuesIn (bufferHandOvers),
                          [] (const ::testing::TestParamInfo<BufferHandOver>& handOver) { return std::string (handOver.param.name); });

TEST (ProcessorMidi, OnlyChannelOnePitchBendReachesTheEditor)
{
    auto processor = makePreparedProcessor();
    CountingListener listener;
    processor->setEditorListener (&listener);

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();

    for (const auto channel : { 1, 2, 16 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::pitchWheel (channel, 12000), 0);
        const auto before = listener.pitchBends.load();
        processor->processBlock (buffer, midi);
        EXPECT_EQ (listener.pitchBends.load() - before, channel == 1 ? 1 : 0) << "channel " << channel;
    }

    processor->removeEditorListener();
}

/** A host transport at a fixed place, playing. */
class FixedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setPpqPosition (8.0);
        info.setTimeInSamples (96000);
        info.setIsPlaying (true);
        return info;
    }
};

TEST (ProcessorTransport, EachPieceOfALongBlockStartsItsOwnSamplesOn)
{
    auto processor = makePreparedProcessor();
    FixedPlayHead playHead;
    processor->setPlayHead (&playHead);

    // Pieces of one call length (the prepared block's): the last starts where the last
    // whole call ends, that many samples (and samples / 24000 beats) on.
    const auto piece = (std::int64_t) processor->getDSPCore().getCallLength();
    ASSERT_LT (piece, 10000);
    juce::AudioBuffer<float> buffer (2, 10000);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    const auto lastStart = (10000 - 1) / piece * piece;
    const auto* seen = processor->getDSPCore().getPlayHeadInfo();
    ASSERT_NE (seen, nullptr);
    EXPECT_EQ (seen->timeInSamples, 96000 + lastStart);
    EXPECT_NEAR (seen->ppqPosition, 8.0 + (double) lastStart * 120.0 / (60.0 * sampleRate), 1e-9);

    // A block that fits in one piece sees the host's place as it is.
    processor->processBlock (buffer.getNumSamples() > 0 ? (buffer.setSize (2, (int) piece), buffer) : buffer, midi);
    EXPECT_EQ (seen->timeInSamples, 96000);
    EXPECT_EQ (seen->ppqPosition, 8.0);
    processor->setPlayHead (nullptr);
}

/** A host transport the test moves, with a position version it keeps or not (0). */
class VersionedPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        ++asked;
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / 24000.0);
        info.setIsPlaying (true);
        return info;
    }

    void setVersion (std::uint64_t version) noexcept { positionVersion = version; }

    double bpm = 120.0;
    std::int64_t samples = 0;
    mutable int asked = 0;
};

TEST (ProcessorTransport, AVersionedPositionIsReadAgainWheneverItMayDiffer)
{
    // Every block's transport is the host's place as a fresh read finds it; the play head is
    // asked again only while the version it keeps has not moved since the last read of it,
    // and of no other play head.
    auto processor = makePreparedProcessor();
    const auto piece = (int) processor->getDSPCore().getCallLength();
    VersionedPlayHead a, b, unversioned;
    a.setVersion (1);
    b.setVersion (2);
    b.bpm = 90.0;
    b.samples = 5000;

    struct Step
    {
        const char* what;
        VersionedPlayHead* head;
        std::function<void()> hostDoes;
        int numSamples;
        bool asked;
    };

    const Step steps[] {
        { "the first block", &a, [] {}, piece, true },
        { "the same version", &a, [] {}, piece, false },
        { "a move with a new version", &a, [&] { a.bpm = 100.0; a.samples = 1000; a.setVersion (2); }, piece, true },
        { "a long block, in pieces that move the transport on", &a, [] {}, 3 * piece, false },
        { "the same version after the pieces", &a, [] {}, piece, true },
        { "another play head at the same version", &b, [] {}, piece, true },
        { "the first one again, its version unchanged", &a, [] {}, piece, true },
        { "a play head without versions", &unversioned, [] {}, piece, true },
        { "it moves, still without", &unversioned, [&] { unversioned.bpm = 70.0; unversioned.samples = 700; }, piece, true },
    };

    const auto* seen = processor->getDSPCore().getPlayHeadInfo();
    ASSERT_NE (seen, nullptr);
    juce::MidiBuffer midi;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.hostDoes();
        processor->setPlayHead (step.head);
        const auto askedBefore = step.head->asked;
        juce::AudioBuffer<float> buffer (2, step.numSamples);
        buffer.clear();
        processor->processBlock (buffer, midi);
        EXPECT_EQ (step.head->asked > askedBefore, step.asked);

        // The last piece's place: the host's, that piece's start on.
        const auto lastStart = (std::int64_t) ((step.numSamples - 1) / piece * piece);
        EXPECT_EQ (seen->bpm, step.head->bpm);
        EXPECT_EQ (seen->timeInSamples, step.head->samples + lastStart);
        EXPECT_NEAR (seen->ppqPosition, (double) step.head->samples / 24000.0 + (double) lastStart * step.head->bpm / (60.0 * sampleRate),
                     1e-9);
    }

    processor->setPlayHead (nullptr);
}

TEST (ProcessorPieces, AHostBlockLongerThanTheAnnouncedOneSoundsAsWithBuffersForTheLongest)
{
    // The core's buffers are as long as the block the host announced; a host that hands
    // over more gets the same sound, in pieces, as an instance prepared for the longest.
    const auto render = [] (int announced, int blockLength)
    {
        auto processor = std::make_unique<VarneProcessor>();
        processor->prepareToPlay (sampleRate, announced);
        EXPECT_EQ (processor->getDSPCore().getCallLength(), DSPCore::callLengthFor (announced));

        juce::Random random (7);
        std::vector<float> result;
        juce::MidiBuffer midi;

        for (int block = 0; block < 6; ++block)
        {
            juce::AudioBuffer<float> buffer (2, blockLength);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockLength; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            processor->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                result.insert (result.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockLength);
        }

        return result;
    };

    EXPECT_EQ (DSPCore::callLengthFor (0), 64u);
    EXPECT_EQ (DSPCore::callLengthFor (65), 128u);
    EXPECT_EQ (DSPCore::callLengthFor (100000), DSPCore::maxBlockSize);

    for (const auto blockLength : { 4096, 1500 })
        EXPECT_EQ (render (64, blockLength), render (4096, blockLength)) << "blocks of " << blockLength;
}

#if JUCE_USE_SSE_INTRINSICS
/** A block flushes denormals whatever the host's register says, and leaves the register
    as the host had it: with the flags clear (a host that sets none) and with them set. */
TEST (ProcessorDenormals, ABlockFlushesDenormalsAndLeavesTheHostsRegisterAsItWas)
{
    constexpr unsigned int flushFlags = 0x8040;
    const auto hostRegister = _mm_getcsr();

    for (const auto hostFlags : { 0u, flushFlags })
    {
        auto processor = makePreparedProcessor();
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        // Before the first echo the output is the dry input (plus the silent wet side): a
        // denormal input sample comes out as 0 only while denormals are flushed.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, 1.0e-40f);

        const auto before = (hostRegister & ~flushFlags) | hostFlags;
        _mm_setcsr (before);
        processor->processBlock (buffer, midi);
        const auto after = _mm_getcsr();
        _mm_setcsr (hostRegister);

        EXPECT_EQ (after, before) << "host flags " << hostFlags;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (buffer.getSample (c, i), 0.0f) << "host flags " << hostFlags << ", channel " << c << ", sample " << i;
    }
}
#endif

//==============================================================================
juce::RangedAudioParameter& hostParameterNamed (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return *ranged;

    throw std::runtime_error ("no parameter " + id.toStdString());
}

/** A host's reset, then an impulse and 1.5 s of silence, both channels. At 0.3, not 1, so
    that a block at full scale does not give back its input and hide how far it has faded. */
std::vector<float> renderImpulseAfterReset (juce::AudioProcessor& processor)
{
    processor.reset();

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;

    for (int block = 0; block < (int) sampleRate * 3 / 2 / blockSize; ++block)
    {
        buffer.clear();

        if (block == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 0.3f);

        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }

    return out;
}

/** A change a host or the editor makes while the plug-in runs, on a processor that has
    played a while. */
struct SettingsChange
{
    const char* name;
    void (*apply) (VarneProcessor&);
};

void PrintTo (const SettingsChange& change, std::ostream* os)
{
    *os << change.name;
}

class ProcessorResetAfterAChange : public ::testing::TestWithParam<SettingsChange>
{
};

TEST_P (ProcessorResetAfterAChange, RendersAsAFreshInstanceWithTheSameSettingsFromTheFirstReset)
{
    // A fade or a glide the change starts must not outlive the reset a host asks for: the
    // first render after it already sounds as every later one, and as a fresh instance.
    auto processor = makePreparedProcessor();
    const auto before = renderImpulseAfterReset (*processor);
    GetParam().apply (*processor);

    const auto first = renderImpulseAfterReset (*processor);
    const auto second = renderImpulseAfterReset (*processor);
    EXPECT_TRUE (sameRender (first, second));
    EXPECT_FALSE (sameRender (before, second)) << "the change must be heard";

    auto fresh = std::make_unique<VarneProcessor>();
    setState (*fresh, stateOf (*processor));
    fresh->prepareToPlay (sampleRate, blockSize);
    EXPECT_TRUE (sameRender (renderImpulseAfterReset (*fresh), second));
}

const SettingsChange settingsChanges[] {
    { "BitcrushPlacedFirst", [] (VarneProcessor& processor)
      {
          hostParameterNamed (processor, "BitcrushState").setValueNotifyingHost (1.0f);
          hostParameterNamed (processor, "BitcrushBitDepth").setValueNotifyingHost (0.2f);
          processor.setStringArrayValue (ParameterId::of (P::FeedbackEffects), { 3 });
      } },
    { "DistortionPlacedAlone", [] (VarneProcessor& processor)
      {
          hostParameterNamed (processor, "DistortionState").setValueNotifyingHost (1.0f);
          hostParameterNamed (processor, "DistortionAmount").setValueNotifyingHost (0.8f);
          processor.setStringArrayValue (ParameterId::of (P::FeedbackEffects), { 0 });
      } },
    { "BitcrushSwitchedOn", [] (VarneProcessor& processor)
      {
          hostParameterNamed (processor, "BitcrushState").setValueNotifyingHost (1.0f);
          hostParameterNamed (processor, "BitcrushBitDepth").setValueNotifyingHost (0.2f);
      } },
    { "BitDepthMovedOnAPlayingBlock", [] (VarneProcessor& processor)
      {
          // The block has faded in already: only the parameter's glide is left to survive.
          hostParameterNamed (processor, "BitcrushState").setValueNotifyingHost (1.0f);
          renderImpulseAfterReset (processor);
          hostParameterNamed (processor, "BitcrushBitDepth").setValueNotifyingHost (0.2f);
      } },
    { "FeedbackMoved", [] (VarneProcessor& processor)
      {
          auto& feedback = hostParameterNamed (processor, "Feedback");
          feedback.setValueNotifyingHost (feedback.getValue() < 0.5f ? 0.8f : 0.2f);
      } },
};

INSTANTIATE_TEST_SUITE_P (Changes, ProcessorResetAfterAChange, ::testing::ValuesIn (settingsChanges),
                          [] (const ::testing::TestParamInfo<SettingsChange>& change) { return std::string (change.param.name); });

//==============================================================================
/** With the listener holding a notice, detaching must not return until it is released;
    returns once the detach is done. */
void detachWhileHeld (VarneProcessor& processor, CountingListener& listener, const char* notice)
{
    std::atomic<bool> detachReturned { false };
    std::thread detacher ([&]
    {
        processor.removeEditorListener();
        listener.detached = true;
        detachReturned = true;
    });

    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (detachReturned.load()) << "the editor was detached while " << notice << " was running in it";

    listener.release();
    detacher.join();
}

TEST (ProcessorThreads, TheThreadThatPlaysABlockIsTheAudioThreadFromThatBlockOn)
{
    // Automation a host delivers on its audio thread (between blocks, on the thread of the
    // last) goes to the core's targets without the parameter lock only once that thread is
    // known: every block notes it, one of no samples too.
    auto processor = makePreparedProcessor();

    for (const auto length : { blockSize, 0 })
    {
        std::atomic<bool> known { false };
        std::thread host ([&]
        {
            juce::AudioBuffer<float> buffer (2, length);
            buffer.clear();
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);
            known = processor->getDSPCore().isAudioThread();
        });
        host.join();

        EXPECT_TRUE (known.load()) << "a block of " << length;
        EXPECT_FALSE (processor->getDSPCore().isAudioThread()) << "a block of " << length;
    }
}

TEST (ProcessorThreads, DetachWaitsForARunningNoticeAndNothingArrivesAfter)
{
    auto processor = makePreparedProcessor();
    CountingListener listener;
    AudioThread audio (*processor, true);

    // Once attached (attaching itself takes the processing lock), the audio thread is
    // made to stop inside the listener; detaching must wait for it.
    listener.detached = false;
    processor->setEditorListener (&listener);
    listener.holdNextNote = true;
    ASSERT_TRUE (listener.waitUntilHeld());

    detachWhileHeld (*processor, listener, "a notice");
    audio.waitForBlocks (8);

    EXPECT_GT (listener.calls.load(), 0);
    EXPECT_EQ (listener.lateCalls.load(), 0);
    EXPECT_EQ (processor->getEditorListener(), nullptr);
}

TEST (ProcessorThreads, DetachWaitsForANewVersionNoticeFromTheWebThread)
{
    auto processor = makePreparedProcessor();
    CountingListener listener;
    AudioThread audio (*processor);

    listener.detached = false;
    processor->setEditorListener (&listener);
    listener.holdNextVersion = true;

    // As the web services' worker does.
    auto& webListener = static_cast<Zenket::PluginWebServices::Listener&> (*processor);
    std::thread web ([&] { webListener.newVersionAvailable ("1.2.8", "1.3.0"); });
    ASSERT_TRUE (listener.waitUntilHeld());

    detachWhileHeld (*processor, listener, "a new-version notice");
    web.join();
    EXPECT_EQ (listener.lateCalls.load(), 0);

    // An editor opened later still hears of the new version.
    CountingListener later;
    later.detached = false;
    processor->setEditorListener (&later);
    processor->removeEditorListener();
    EXPECT_EQ (later.lastLatest, "1.3.0");
}

TEST (ProcessorThreads, ListenerAttachedAndDetachedRepeatedlyWhileAudioRuns)
{
    auto processor = makePreparedProcessor();
    AudioThread audio (*processor, true);

    for (int round = 0; round < 20; ++round)
    {
        auto listener = std::make_unique<CountingListener>();
        listener->detached = false;
        processor->setEditorListener (listener.get());
        audio.waitForBlocks (2);
        processor->removeEditorListener();
        listener->detached = true;

        // A call that started after the detach would be late; then the listener is gone.
        audio.waitForBlocks (2);
        EXPECT_EQ (listener->lateCalls.load(), 0) << "round " << round;
    }

    audio.stop();
    EXPECT_TRUE (audio.allFinite.load());
    EXPECT_LT (audio.peak.load(), outputBound);
}

TEST (ProcessorThreads, AutomationFromAnotherThreadReachesTheCore)
{
    auto processor = makePreparedProcessor();
    CountingListener listener;
    listener.detached = false;
    processor->setEditorListener (&listener);

    const auto count = std::min (8, processor->getParameters().size());
    AudioThread audio (*processor);

    std::thread automation ([&]
    {
        juce::Random random (7);

        for (int step = 0; step < 400; ++step)
            hostParameter (*processor, step % count).setValueNotifyingHost (random.nextFloat());

        for (int k = 0; k < count; ++k)
            hostParameter (*processor, k).setValueNotifyingHost ((float) (k + 1) / (float) (count + 2));
    });

    automation.join();
    audio.waitForBlocks (4);
    audio.stop();
    processor->removeEditorListener();

    EXPECT_TRUE (audio.allFinite.load());
    EXPECT_LT (audio.peak.load(), outputBound);

    // Each automated value is the core's.
    for (int k = 0; k < count; ++k)
    {
        auto& host = hostParameter (*processor, k);
        auto* parameter = processor->getDSPCore().getParameter (host.getParameterID().toStdString());
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), getHostValue (host), 1.0e-4f * std::max (1.0f, std::abs (parameter->maxValue - parameter->minValue)))
            << host.getParameterID();
    }
}

TEST (ProcessorThreads, StateRestoredWhileAudioRunsEndsAtTheLastOne)
{
    auto processor = makePreparedProcessor();
    const auto first = stateOf (*processor);

    for (int k = 0; k < 4; ++k)
        hostParameter (*processor, k).setValueNotifyingHost (0.2f + 0.15f * (float) k);

    const auto second = stateOf (*processor);
    ASSERT_NE (first, second);

    // Restored, the second state counts as modified (it names the default preset while
    // holding other values): that is the state the last restore must end at.
    setState (*processor, second);
    const auto secondRestored = stateOf (*processor);

    AudioThread audio (*processor);

    std::thread restorer ([&]
    {
        for (int round = 0; round < 20; ++round)
        {
            setState (*processor, round % 2 == 0 ? second : first);
            std::this_thread::sleep_for (1ms);
        }

        setState (*processor, second);
    });

    restorer.join();
    audio.waitForBlocks (4);
    audio.stop();

    EXPECT_TRUE (audio.allFinite.load());
    EXPECT_LT (audio.peak.load(), outputBound);
    EXPECT_EQ (stateOf (*processor), secondRestored);
}

TEST (ProcessorThreads, AStateRestoredOnAWorkerRoutesItsModulationAtOnce)
{
    // A host may restore a state on a thread of its own, then render straight away with no
    // message loop running: the state's routing must not wait for the message thread.
    auto processor = makePreparedProcessor();
    auto& core = dynamic_cast<VarneDSPCore&> (processor->getDSPCore());
    auto& manager = *core.getModulationManager();
    auto& node = *core.getModulationSlots()[2].nodes[0];
    auto& destination = *core.getParameters()->getParameter (ParameterId::of (VarneParamEnum::Lfo1Destination1));

    std::int64_t mix = 0;

    for (std::size_t k = 1; k < manager.getDestinations().size(); ++k)
        if (manager.getDestinations()[k] != nullptr && manager.getDestinations()[k]->id == ParameterId::of (VarneParamEnum::DryWet))
            mix = (std::int64_t) k;

    ASSERT_GT (mix, 0);

    core.setParameterValue (destination, (float) mix);
    ASSERT_EQ (node.getDestination(), manager.getDestination (mix));
    const auto routed = stateOf (*processor);

    core.setParameterValue (destination, 0.0f);
    ASSERT_EQ (node.getDestination(), nullptr);

    std::thread restorer ([&] { setState (*processor, routed); });
    restorer.join();

    EXPECT_EQ (node.getDestination(), manager.getDestination (mix));
}

struct ForeignChange
{
    const char* name;
    VarneParamEnum::Index index;
    float normalised;
};

void PrintTo (const ForeignChange& change, std::ostream* os) { *os << change.name; }

/** A host's first block before its audio thread is recorded, or a new worker: a thread the
    processor has never seen changes a parameter while another thread holds the parameter
    lock. It must not wait for the lock, must not allocate, and the value must land. */
class ProcessorThreadsForeignChange : public ::testing::TestWithParam<ForeignChange>
{
};

TEST_P (ProcessorThreadsForeignChange, NeitherWaitsNorAllocatesAndLands)
{
    auto processor = makePreparedProcessor();
    auto* host = processor->getBinding ((std::size_t) GetParam().index).hostParameter;
    auto* parameter = processor->getDSPCore().getParameter (host->getParameterID().toStdString());
    ASSERT_NE (host, nullptr);
    ASSERT_NE (parameter, nullptr);

    const auto& range = host->getNormalisableRange();
    const auto expected = range.snapToLegalValue (range.convertFrom0to1 (GetParam().normalised));
    ASSERT_NE (parameter->getValue(), expected);

    std::size_t allocations = 1;
    std::promise<void> returned;
    auto done = returned.get_future();
    std::thread worker;

    {
        // The race point: the lock is held, here by the message thread, as the change comes.
        const juce::ScopedLock held (processor->getParameterLock());

        worker = std::thread ([&]
        {
            Testing::AllocationCounter counter;
            host->setValueNotifyingHost (GetParam().normalised);
            allocations = counter.getCount();
            returned.set_value();
        });

        const auto returnedWhileHeld = done.wait_for (5s) == std::future_status::ready;
        EXPECT_TRUE (returnedWhileHeld) << "the change waited for the lock";

        if (returnedWhileHeld)
        {
            EXPECT_EQ (allocations, 0u);
            EXPECT_EQ (parameter->getValue(), expected);
        }
    }

    worker.join();
    EXPECT_EQ (parameter->getValue(), expected);
}

const ForeignChange foreignChanges[] {
    { "mix", VarneParamEnum::DryWet, 0.25f },
    { "modulation_destination", VarneParamEnum::Lfo1Destination1, 0.5f },
};

INSTANTIATE_TEST_SUITE_P (Threads, ProcessorThreadsForeignChange, ::testing::ValuesIn (foreignChanges),
                          [] (const ::testing::TestParamInfo<ForeignChange>& change) { return std::string (change.param.name); });

/** An offline render as a host runs it with no message loop: blocks of a sine on a thread
    of its own, the LFO's first slot automated to the mix before block `automatedBlock`
    (none for -1). The output of every block, and the heap allocations the render thread
    made from the automated block on. */
struct OfflineRender
{
    std::vector<std::vector<float>> blocks;
    std::size_t allocations = 0;
};

OfflineRender renderWithAutomatedDestination (int automatedBlock)
{
    constexpr int blockCount = 10;
    auto processor = makePreparedProcessor();
    auto& core = dynamic_cast<VarneDSPCore&> (processor->getDSPCore());
    auto& manager = *core.getModulationManager();

    std::int64_t mix = 0;

    for (std::size_t k = 1; k < manager.getDestinations().size(); ++k)
        if (manager.getDestinations()[k] != nullptr && manager.getDestinations()[k]->id == ParameterId::of (P::DryWet))
            mix = (std::int64_t) k;

    auto* amount = processor->getBinding ((std::size_t) P::Lfo1Amount1).hostParameter;
    auto* destination = processor->getBinding ((std::size_t) P::Lfo1Destination1).hostParameter;

    if (mix == 0 || amount == nullptr || destination == nullptr)
        throw std::runtime_error ("no LFO slot or mix destination");

    amount->setValueNotifyingHost (1.0f);
    const auto routeToMix = destination->getNormalisableRange().convertTo0to1 ((float) mix);

    OfflineRender render;

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto phase = 0.0;
        render.blocks.reserve (blockCount);

        for (int b = 0; b < blockCount; ++b)
        {
            for (int i = 0; i < blockSize; ++i, phase += 440.0 / sampleRate)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * phase));

            {
                Testing::AllocationCounter counter;

                if (b == automatedBlock)
                    destination->setValueNotifyingHost (routeToMix);

                processor->processBlock (buffer, midi);

                if (automatedBlock >= 0 && b >= automatedBlock)
                    render.allocations += counter.getCount();
            }

            auto& samples = render.blocks.emplace_back (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            samples.insert (samples.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }
    });

    audio.join();
    return render;
}

TEST (ProcessorModulation, AnAutomatedDestinationIsHeardFromTheNextBlockOfAnOfflineRender)
{
    // No message loop runs: the routing lands at the start of the block after the change.
    constexpr int automatedBlock = 4;
    const auto plain = renderWithAutomatedDestination (-1);
    const auto first = renderWithAutomatedDestination (automatedBlock);
    const auto second = renderWithAutomatedDestination (automatedBlock);

    ASSERT_EQ (first.blocks.size(), plain.blocks.size());

    for (std::size_t b = 0; b < (std::size_t) automatedBlock; ++b)
        EXPECT_EQ (first.blocks[b], plain.blocks[b]) << "block " << b;

    for (auto b = (std::size_t) automatedBlock; b < plain.blocks.size(); ++b)
        EXPECT_NE (first.blocks[b], plain.blocks[b]) << "block " << b << " does not hear the modulation";

    EXPECT_EQ (first.blocks, second.blocks);
    EXPECT_EQ (first.allocations, 0u);
}


/** Noise through a processor whose cascade holds the delay block alone, block by block on a
    thread of its own as a host's; before block switchedOn (none: -1) the host switches the
    delay block on from that thread, as automation does. No message loop runs. */
struct DelayBlockRender
{
    std::vector<std::vector<float>> blocks;
    std::size_t fadeAfterSwitch = 0; // the block's fade-in after the block it was switched on in
};

DelayBlockRender renderWithTheDelayBlockAutomatedOn (bool offline, int switchedOn)
{
    constexpr int blockCount = 8;
    auto processor = makePreparedProcessor();
    processor->setNonRealtime (offline);
    EXPECT_EQ (processor->getDSPCore().isNonRealtime(), offline);
    processor->getDSPCore().getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects))->setItems ({ { 7, "" } });

    const auto setOnHost = [&] (std::int64_t index, float value)
    {
        auto* host = processor->getBinding ((std::size_t) index).hostParameter;

        if (host == nullptr)
            throw std::runtime_error ("no host parameter");

        host->setValueNotifyingHost (host->convertTo0to1 (value));
    };

    setOnHost (P::SyncMode, 0.0f);
    setOnHost (P::FreeTime, 5.0f);
    setOnHost (P::Feedback, 0.8f);
    setOnHost (P::FeedbackDelayFreeTime, 2.0f);
    setOnHost (P::FeedbackDelayDryWet, 1.0f);

    DelayBlockRender render;
    auto& blocks = render.blocks;
    const auto& delayBlock = *dynamic_cast<VarneDSPCore&> (processor->getDSPCore()).cascade->getDelayBlock();

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (99);

        for (int b = 0; b < blockCount; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

            if (b == switchedOn)
                setOnHost (P::FeedbackDelayState, 1.0f);

            processor->processBlock (buffer, midi);

            if (b == switchedOn)
                render.fadeAfterSwitch = delayBlock.getFadePosition (0);

            auto& samples = blocks.emplace_back (buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            samples.insert (samples.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }
    });

    audio.join();
    return render;
}

TEST (ProcessorModulation, TheDelayBlockAutomatedOnInAnOfflineRenderSoundsFromTheNextBlock)
{
    // The host's offline mode reaches the core: offline, the block switched on by automation
    // brings its line in on the audio thread and fades in over the next block, heard after
    // the first echo through it (7 ms: from the block after); in real time it waits for the
    // routing timer (which no message loop runs here), passing its input.
    constexpr int automatedBlock = 3;

    for (const auto offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        const auto plain = renderWithTheDelayBlockAutomatedOn (offline, -1);
        const auto automated = renderWithTheDelayBlockAutomatedOn (offline, automatedBlock);
        ASSERT_EQ (automated.blocks.size(), plain.blocks.size());
        EXPECT_EQ (automated.fadeAfterSwitch, offline ? EffectBlock::fadeLength : 0);

        for (std::size_t b = 0; b < plain.blocks.size(); ++b)
            EXPECT_EQ (automated.blocks[b] != plain.blocks[b], offline && b > (std::size_t) automatedBlock) << "block " << b;
    }
}

// Near the low end of a strongly skewed range (1 Hz to 10 kHz, skew 5) the value's smallest
// step spans about 0.0065 of the host's travel: after an undo or a roll the host shows the
// step the core holds, not a value that is merely nearly equal in hertz.
TEST (Processor, TheHostShowsTheSmallestStepOfASkewedValueAfterEveryStateChange)
{
    auto processor = makePreparedProcessor();
    auto* parameter = processor->getDSPCore().getParameter ("RingModulatorFrequency");
    ASSERT_NE (parameter, nullptr);
    auto* host = processor->getBinding ((std::size_t) parameter->id.index).hostParameter;
    ASSERT_NE (host, nullptr);

    const auto lowest = parameter->minValue;
    const auto step = std::nextafter (lowest, parameter->maxValue);
    ASSERT_GT (host->convertTo0to1 (step), 0.005f);

    const auto expectShown = [&] (float value, const char* when)
    {
        EXPECT_EQ (parameter->getValue(), value) << when;
        EXPECT_NEAR (host->getValue(), host->convertTo0to1 (value), 1.0e-6f) << when;
    };

    // Each edit its own transaction; undo walks back through them and redo forward again.
    const std::vector<float> edits { step, 500.0f, step, lowest, step };

    for (const auto value : edits)
    {
        processor->getDSPCore().getHistoryManager()->beginNewTransaction();
        parameter->setValue (value);
    }

    for (auto k = edits.size() - 1; k > 0; --k)
    {
        processor->undo();
        expectShown (edits[k - 1], "after an undo");
    }

    for (std::size_t k = 1; k < edits.size(); ++k)
    {
        processor->redo();
        expectShown (edits[k], "after a redo");
    }
}

// One roll of the dice and one undo give back every value exactly: as the host sees it and
// as the core holds it. Each roll starts from the one before, so a value that came back a
// little off would be caught at the next roll too.
TEST (Processor, AnUndoAfterEachOfManyRollsRestoresEveryValueExactly)
{
    auto processor = makePreparedProcessor();
    auto& parameters = processor->getDSPCore().getParameters()->getParameters();
    const auto& hosts = processor->getParameters();

    const auto snapshot = [&]
    {
        std::vector<float> values;

        for (auto* host : hosts)
            values.push_back (host->getValue());

        for (auto* parameter : parameters)
            values.push_back (parameter->getValue());

        return values;
    };

    const auto nameOf = [&] (std::size_t k)
    {
        return k < (std::size_t) hosts.size() ? "host " + hosts[(int) k]->getName (100).toStdString()
                                              : "core " + parameters[k - (std::size_t) hosts.size()]->name;
    };

    for (int roll = 0; roll < 60; ++roll)
    {
        const auto before = snapshot();
        processor->randomise();
        ASSERT_NE (snapshot(), before) << "roll " << roll << " changed nothing";
        processor->undo();
        const auto after = snapshot();

        for (std::size_t k = 0; k < before.size(); ++k)
            EXPECT_EQ (after[k], before[k]) << nameOf (k) << ", roll " << roll;

        // The next roll starts from a rolled state.
        processor->randomise();
    }
}

} // namespace
} // namespace Zenket::DSP
