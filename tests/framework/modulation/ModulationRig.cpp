/*
 * Builds a small DSP core whose modulation can be driven and read back sample by sample. Each
 * constant-valued test source feeds its modulation nodes, the nodes alter the destination
 * parameters, and the core's processing step copies the resulting per-channel values for tests to
 * query. The parameter list, the sources and the nodes agree only through the numbers in Index, so
 * a change to that layout touches all three. Construction registers the sources and nodes, then
 * sizes and prepares the core, then runs a first block; routing or setting a parameter comes after
 * that.
 */
#include "ModulationRig.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Zenket::DSP::Testing
{

namespace
{
    // Turns a source's letter into the number the Index functions take: "A" gives 0 and "D" gives
    // 3. Lower case, an empty name or a longer one throws.
    int sourceNumberOf (const std::string& name)
    {
        if (name.size() != 1 || name[0] < 'A' || name[0] > 'D')
            throw std::invalid_argument ("sources are named A to D");

        return name[0] - 'A';
    }

    // The id and the name both come from index, so two parameters made with the same index would
    // clash. rampTime is in seconds: glide's 0.01 is its 10 ms ramp.
    std::unique_ptr<FloatParameter> makeContinuous (std::int64_t index, float defaultValue, float min, float max,
                                                    float rampTime = 0.0f)
    {
        return std::make_unique<FloatParameter> (
            id (index), "Test" + std::to_string (index), defaultValue,
            FloatParameterAttributes (min, max, UnitType::none).withValueKind (ValueKind::continuous).withRampTime (rampTime));
    }

    PluginProperties makeProperties()
    {
        PluginProperties properties;
        properties.shortCode = "tst";
        return properties;
    }
} // namespace

// Parameters are added in ascending index order, from mix at 0 to glide at 67, with all four
// sources' parameters present even when a rig registers fewer sources.
std::shared_ptr<ParameterList> makeModulationTestList()
{
    auto list = std::make_shared<ParameterList> ((std::size_t) Index::count);
    list->addParameter (makeContinuous (Index::mix, 0.25f, 0.0f, 1.0f));
    list->addParameter (makeContinuous (Index::gain, 0.0f, -24.0f, 24.0f));
    list->addParameter (std::make_unique<BoolParameter> (id (Index::toggle), "Toggle", false,
                                                         BoolParameterAttributes().withValueKind (ValueKind::continuous)));

    for (int s = 0; s < 4; ++s)
        list->addParameter (makeContinuous (Index::rate (s), 0.5f, 0.0f, 1.0f));

    for (int s = 0; s < 4; ++s)
    {
        for (int k = 0; k < Index::slotsPerSource; ++k)
        {
            const auto tag = std::to_string (s) + "_" + std::to_string (k);
            // The seven additions follow the offsets in Index: amount is the slot's base and
            // destination is base + 6. For source 1, slot 0 the base is 7 + 7 * 2 = 21, so its
            // destination is 27.
            list->addParameter (makeContinuous (Index::amount (s, k), 1.0f, -1.0f, 1.0f));
            list->addParameter (std::make_unique<FloatParameter> (
                id (Index::curve (s, k)), "Curve" + tag, 0.0f,
                FloatParameterAttributes (-1.0f, 1.0f, UnitType::none).withModulatable (false)));
            list->addParameter (std::make_unique<ChoiceParameter> (id (Index::polarity (s, k)), "Polarity" + tag, 0,
                                                                   ChoiceParameterAttributes ({ "Bipolar", "Unipolar" })));
            list->addParameter (std::make_unique<ChoiceParameter> (id (Index::stereo (s, k)), "Stereo" + tag, 0,
                                                                   ChoiceParameterAttributes ({ "Mono", "Stereo" })));
            list->addParameter (std::make_unique<BoolParameter> (id (Index::multiplier (s, k)), "Multiplier" + tag,
                                                                 false, BoolParameterAttributes()));
            list->addParameter (std::make_unique<UIParameter> (id (Index::visualizer (s, k)), "Visualizer" + tag));
            list->addParameter (std::make_unique<DestinationParameter> (id (Index::destination (s, k)), "Destination" + tag));
        }
    }

    for (int s = 0; s < 4; ++s)
        list->addParameter (std::make_unique<UIParameter> (id (Index::display (s)), "Display" + std::to_string (s)));

    list->addParameter (makeContinuous (Index::glide, 0.0f, 0.0f, 1.0f, 0.01f));

    return list;
}

//==============================================================================
TestSource::TestSource (std::string sourceName, int sourceNumber)
    : Modulator (std::move (sourceName))
{
    addParameterId (id (Index::rate (sourceNumber)));
    setParameterId (id (Index::display (sourceNumber)));
    setRange (0.0f, 1.0f, 0.5f);
}

void TestSource::process (ModulatorData& record, std::size_t numSamples, ChannelRange range)
{
    runs.fetch_add (1);

    // The exchange empties onProcess before the call, so the hook runs once, and a hook that
    // installs another leaves it for the next call.
    if (auto hook = std::exchange (onProcess, nullptr))
        hook();

    // Both atomics are read once, so a store from another thread during the call cannot give the
    // channels different levels.
    const auto value = level.load();
    const auto others = alike.load();
    record.channelsAlike = others;

    range.forEach ([&] (std::size_t channel)
    {
        auto* out = record.output.getChannelPointer (channel);
        // With alike set and a level of 1, channel 0 is filled with 1 and the others with 0, so a
        // reader that wrongly uses another channel shows up. A level of 0.5 would hide it, as 1 -
        // 0.5 is the same.
        std::fill (out, out + numSamples, others && channel > 0 ? 1.0f - value : value);
    });
}

//==============================================================================
RecordingCore::RecordingCore (std::shared_ptr<ParameterList> list)
    : DSPCore (std::move (list), makeProperties())
{
}

void RecordingCore::processCore (std::size_t numSamples, std::size_t)
{
    for (const auto index : recorded)
    {
        const auto values = getParameterValue (id (index));
        auto& channels = lastValues[index];

        for (std::size_t c = 0; c < channels.size(); ++c)
        {
            // Resizing to this block's length drops samples of a longer block before it, so the
            // stored values describe the last call alone.
            channels[c].resize (numSamples);

            for (std::size_t i = 0; i < numSamples; ++i)
                channels[c][i] = values.getSample (c, i);
        }
    }
}

float RecordingCore::seen (std::int64_t index, std::size_t channel, std::size_t sample) const
{
    // An index that is not in recorded, or a sample past the last block, throws; the channel is
    // not checked and must be 0 or 1.
    return lastValues.at (index)[channel].at (sample);
}

std::vector<float> RecordingCore::allSeen (std::int64_t index) const
{
    const auto& channels = lastValues.at (index);
    // Channel 0's samples come first, then channel 1's: after a block of 64, sample i of channel 1
    // is at 64 + i.
    auto all = channels[0];
    all.insert (all.end(), channels[1].begin(), channels[1].end());
    return all;
}

//==============================================================================
ModulationRig::ModulationRig (const std::vector<std::string>& names)
    : list (makeModulationTestList()),
      core (list)
{
    manager = core.getModulationManager();

    for (const auto& name : names)
    {
        const auto s = sourceNumberOf (name);
        auto added = std::make_shared<TestSource> (name, s);
        sources[name] = added;
        manager->addModulator (added);

        for (int k = 0; k < Index::slotsPerSource; ++k)
        {
            // The same Index functions that numbered the list pick the node's seven parameters.
            // For "B", slot 1, the base is 28, which makes amount 28 and destination 34.
            ModulationNode::Ids ids;
            ids[ModulationNode::visualizerSlot] = id (Index::visualizer (s, k));
            ids[ModulationNode::destinationSlot] = id (Index::destination (s, k));
            ids[ModulationNode::amountSlot] = id (Index::amount (s, k));
            ids[ModulationNode::curveSlot] = id (Index::curve (s, k));
            ids[ModulationNode::polaritySlot] = id (Index::polarity (s, k));
            ids[ModulationNode::stereoSlot] = id (Index::stereo (s, k));
            ids[ModulationNode::multiplierSlot] = id (Index::multiplier (s, k));

            auto node = std::make_shared<ModulationNode> (ids);
            nodes[name][(std::size_t) k] = node;
            manager->addModulationNode (node, added);
        }
    }

    // Sized for the sources and nodes now registered, as the product's processor does
    // after building its core.
    core.setBusCounts (1, 1, 2);
    core.prepare (2, 48000.0f);
    // Fills the recorded values, so that they can be queried before a test runs a block of its
    // own.
    run (16);
}

// Runs no block itself, unlike set, so a test must call run before it reads the effect of a new
// routing.
void ModulationRig::route (const std::string& source, int slot, std::int64_t destinationIndex)
{
    const auto s = sourceNumberOf (source);
    // Any negative index becomes 0, the number for no destination; a parameter that is not a
    // destination throws before anything is set.
    const auto number = destinationIndex < 0 ? 0 : destinationNumber (destinationIndex);
    core.setParameterValue (*list->getParameter (id (Index::destination (s, slot))), (float) number);
}

void ModulationRig::set (std::int64_t index, float value)
{
    core.setParameterValue (*list->getParameter (id (index)), value);
    run (16);
}

std::int64_t ModulationRig::destinationNumber (std::int64_t index) const
{
    const auto& destinations = manager->getDestinations();

    // Starts at 1 because number 0 means no destination; entry 0 is never dereferenced.
    for (std::size_t k = 1; k < destinations.size(); ++k)
        if (destinations[k]->id == id (index))
            return (std::int64_t) k;

    throw std::invalid_argument ("not a modulation destination");
}

std::vector<std::string> ModulationRig::runningOrder() const
{
    std::vector<std::string> names;

    for (const auto* source : manager->getRunningOrder())
        names.push_back (source->getName());

    return names;
}

} // namespace Zenket::DSP::Testing
