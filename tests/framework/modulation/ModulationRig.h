#pragma once

#include "framework/core/DSPCore.h"
#include "framework/modulation/ModulationManager.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/*  A small product for the modulation tests: a DSP core over a parameter list with four
    plain destinations (a 0..1 mix, a -24..24 dB gain, a switch and a 0..1 value that
    ramps), up to four test sources
    "A" to "D", each with a rate parameter of its own and two slots of seven parameters laid
    out as the product lays them out. The core's signal chain records the destinations'
    values as the nodes left them, per channel.
*/

namespace Zenket::DSP::Testing
{

namespace Index
{
    constexpr std::int64_t mix = 0, gain = 1, toggle = 2;
    constexpr std::int64_t firstRate = 3;          // A's rate; B, C and D follow
    constexpr std::int64_t firstSlot = 7;          // 7 parameters per slot, 2 slots per source
    constexpr std::int64_t firstDisplay = 63;      // the sources' displays
    constexpr std::int64_t glide = 67;             // a 0..1 destination with a 10 ms ramp
    constexpr std::int64_t count = 68;

    constexpr int slotsPerSource = 2;

    inline std::int64_t rate (int source) { return firstRate + source; }
    inline std::int64_t slotBase (int source, int slot) { return firstSlot + 7 * (slotsPerSource * source + slot); }
    inline std::int64_t amount (int source, int slot) { return slotBase (source, slot); }
    inline std::int64_t curve (int source, int slot) { return slotBase (source, slot) + 1; }
    inline std::int64_t polarity (int source, int slot) { return slotBase (source, slot) + 2; }
    inline std::int64_t stereo (int source, int slot) { return slotBase (source, slot) + 3; }
    inline std::int64_t multiplier (int source, int slot) { return slotBase (source, slot) + 4; }
    inline std::int64_t visualizer (int source, int slot) { return slotBase (source, slot) + 5; }
    inline std::int64_t destination (int source, int slot) { return slotBase (source, slot) + 6; }
    inline std::int64_t display (int source) { return firstDisplay + source; }
} // namespace Index

inline ParameterId id (std::int64_t index) { return ParameterId::of (index); }

std::shared_ptr<ParameterList> makeModulationTestList();

/** Writes one value (settable from any thread) to every output channel; counts its runs. */
class TestSource : public Modulator
{
public:
    TestSource (std::string sourceName, int sourceNumber);

    void process (ModulatorData& record, std::size_t numSamples, ChannelRange range) override;

    std::atomic<float> level { 1.0f };
    std::atomic<int> runs { 0 };

    /** Set, it says its channels are alike and writes channel 0 only, the others a value
        of their own (1 - level) that a reader of the alike channels must never see. */
    std::atomic<bool> alike { false };

    /** Run once, inside the next process call. */
    std::function<void()> onProcess;
};

/** The core's signal chain keeps the destinations' values of its last call. */
class RecordingCore : public DSPCore
{
public:
    explicit RecordingCore (std::shared_ptr<ParameterList> list);

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }
    void processCore (std::size_t numSamples, std::size_t bus) override;

    /** Channel c, sample i of the destination's values in the last call. */
    float seen (std::int64_t index, std::size_t channel, std::size_t sample = 0) const;

    /** Every sample of every channel of the destination in the last call. */
    std::vector<float> allSeen (std::int64_t index) const;

    std::vector<std::int64_t> recorded { Index::mix, Index::gain, Index::toggle, Index::rate (0), Index::rate (1),
                                         Index::rate (2), Index::rate (3), Index::glide };

private:
    std::map<std::int64_t, std::array<std::vector<float>, 2>> lastValues;
};

/** Sources registered in the order of names ("A" to "D", any order), each with its two slots. */
struct ModulationRig
{
    explicit ModulationRig (const std::vector<std::string>& names = { "A", "B" });

    /** One block of n samples through the core. */
    void run (std::size_t n = 64) { core.process ({}, n); }

    /** Routes slot k of source (by name) to the destination parameter, as its Destination
        parameter would; -1 disconnects. */
    void route (const std::string& source, int slot, std::int64_t destinationIndex);

    /** A parameter value, through the core's path, then one block so that ramps settle. */
    void set (std::int64_t index, float value);

    /** The destination number of a parameter (0 for none). */
    std::int64_t destinationNumber (std::int64_t index) const;

    TestSource& source (const std::string& name) { return *sources.at (name); }
    ModulationNode& node (const std::string& name, int slot) { return *nodes.at (name)[(std::size_t) slot]; }

    /** The names of the sources in the order the audio thread runs them. */
    std::vector<std::string> runningOrder() const;

    std::shared_ptr<ParameterList> list;
    RecordingCore core;
    ModulationManager* manager = nullptr;
    std::map<std::string, std::shared_ptr<TestSource>> sources;
    std::map<std::string, std::array<std::shared_ptr<ModulationNode>, Index::slotsPerSource>> nodes;
};

} // namespace Zenket::DSP::Testing
