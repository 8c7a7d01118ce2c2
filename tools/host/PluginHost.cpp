/*
 * Wraps one VST3 instance from creation to release. A new host is unprepared but remembers its
 * rate and block size, and process() prepares it on demand. Changing the bus layout drops the
 * prepared state, so the next process() call prepares again with the remembered values. Parameter
 * lookups by id all go through findParameter, which keeps the accepted spellings the same for
 * reading and writing.
 */
#include "tools/host/PluginHost.h"

#include "tools/host/ThreadCpuClock.h"

#include <algorithm>
#include <chrono>

namespace Zenket::Host
{

std::unique_ptr<PluginHost> PluginHost::load(const juce::File& bundle, double sampleRate, int maxBlockSize,
                                             juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    // A bundle may hold several plug-in types; the first one found is used.
    if (types.isEmpty())
    {
        error = "No VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    return create(*types.getFirst(), sampleRate, maxBlockSize, error);
}

std::unique_ptr<PluginHost> PluginHost::create(const juce::PluginDescription& description, double sampleRate,
                                               int maxBlockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<PluginHost> host(new PluginHost());
    host->pluginDescription = description;
    host->plugin = format.createInstanceFromDescription(host->pluginDescription, sampleRate, maxBlockSize, error);
    if (host->plugin == nullptr)
    {
        // A message already in error is kept, and the general text fills in when there is none.
        if (error.isEmpty())
            error = "The plug-in could not be instantiated";
        return nullptr;
    }
    // These record what to prepare with later. The prepared flag stays false, since prepareToPlay
    // has not been called yet.
    host->preparedRate = sampleRate;
    host->preparedBlockSize = maxBlockSize;
    return host;
}

// The plug-in is null when create() gives up on a half-built host. Otherwise resources are
// released here, before the member itself is destroyed.
PluginHost::~PluginHost()
{
    if (plugin != nullptr && prepared)
        plugin->releaseResources();
}

std::vector<PluginHost::BusInfo> PluginHost::getBuses() const
{
    std::vector<BusInfo> result;
    // Inputs come first, then outputs, each in the plug-in's own bus order, so the main bus leads
    // its group.
    for (const bool isInput : { true, false })
    {
        for (int i = 0; i < plugin->getBusCount(isInput); ++i)
        {
            const auto* bus = plugin->getBus(isInput, i);
            result.push_back({ isInput, bus->getName(), bus->getCurrentLayout().getDescription(),
                               bus->getNumberOfChannels() });
        }
    }
    return result;
}

std::vector<PluginHost::ParameterInfo> PluginHost::getParameters() const
{
    std::vector<ParameterInfo> result;
    for (auto* parameter : plugin->getParameters())
    {
        ParameterInfo info;
        // A parameter that is not of the hosted type has no id to report, and its id stays empty.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
            info.id = withId->getParameterID();
        info.name = parameter->getName(256);
        info.defaultValue = parameter->getDefaultValue();
        info.value = parameter->getValue();
        info.text = parameter->getCurrentValueAsText();
        result.push_back(info);
    }
    return result;
}

bool PluginHost::setMainBusChannels(int numChannels)
{
    return setMainBusChannels(numChannels, numChannels);
}

bool PluginHost::setMainBusChannels(int inputChannels, int outputChannels)
{
    // Starting from the current layout leaves auxiliary buses as they are. A side without buses is
    // skipped, so an instrument with no input ignores inputChannels.
    auto layout = plugin->getBusesLayout();
    if (!layout.inputBuses.isEmpty())
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::canonicalChannelSet(inputChannels);
    if (!layout.outputBuses.isEmpty())
        layout.outputBuses.getReference(0) = juce::AudioChannelSet::canonicalChannelSet(outputChannels);

    // The layout is changed on a released plug-in. The host stays unprepared afterwards even if
    // the request is refused, so a caller that runs the instance directly must call prepare()
    // after this.
    if (prepared)
    {
        plugin->releaseResources();
        prepared = false;
    }
    return plugin->setBusesLayout(layout);
}

void PluginHost::prepare(double sampleRate, int maxBlockSize)
{
    // Releasing first keeps each prepareToPlay paired with one releaseResources when the host is
    // prepared twice.
    if (prepared)
        plugin->releaseResources();
    plugin->setRateAndBufferSizeDetails(sampleRate, maxBlockSize);
    plugin->prepareToPlay(sampleRate, maxBlockSize);
    preparedRate = sampleRate;
    preparedBlockSize = maxBlockSize;
    prepared = true;
}

juce::AudioBuffer<float> PluginHost::process(const juce::AudioBuffer<float>& input, int blockSize,
                                             double* processingSeconds)
{
    // At least 1, because the loop below advances by this amount and would never end at 0.
    blockSize = juce::jmax(1, blockSize);
    // The prepared size grows but does not shrink here: after 512, a request for 1024 prepares
    // again, while one for 64 runs as it is.
    if (!prepared || blockSize > preparedBlockSize)
        prepare(preparedRate > 0.0 ? preparedRate : 48000.0, juce::jmax(blockSize, preparedBlockSize));

    // Channel counts are read after any preparation and size both buffers, so they match the
    // layout in force.
    const int numInputs = plugin->getTotalNumInputChannels();
    const int numOutputs = plugin->getTotalNumOutputChannels();
    const int numChannels = juce::jmax(numInputs, numOutputs);
    const int numSamples = input.getNumSamples();

    juce::AudioBuffer<float> output(numOutputs, numSamples);
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;

    const auto run = [&](bool callPlugin)
    {
        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int length = juce::jmin(blockSize, numSamples - start);
            block.setSize(numChannels, length, false, false, true);
            block.clear();
            // Surplus input channels are ignored, and plug-in channels the input lacks stay silent
            // from the clear above: mono input leaves the second channel of a stereo plug-in at
            // zero.
            for (int ch = 0; ch < juce::jmin(numInputs, input.getNumChannels()); ++ch)
                block.copyFrom(ch, 0, input, ch, start, length);

            midi.clear();
            if (callPlugin)
                plugin->processBlock(block, midi);

            for (int ch = 0; ch < numOutputs; ++ch)
                output.copyFrom(ch, start, block, ch, 0, length);
        }
    };

    if (processingSeconds == nullptr)
    {
        run(true);
        return output;
    }
    *processingSeconds = std::chrono::duration<double>(timeWithoutHarness(run)).count();
    return output;
}

juce::AudioProcessorParameter* PluginHost::findParameter(const juce::String& id) const
{
    // The host's own id, the plug-in's id string (which a VST3 plug-in built with JUCE
    // publishes as its hash), or the name the host shows.
    const auto hashed = juce::String(static_cast<int>(id.hashCode() & 0x7fffffff));
    // The given id is tried against all parameters before its hash. The mask clears the sign bit,
    // so the hash is never written as a negative number.
    for (const auto& wanted : { id, hashed })
        for (auto* parameter : plugin->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter))
                if (withId->getParameterID() == wanted)
                    return parameter;
    // Names come last, so an id match wins over a name match. If several parameters share a name,
    // the first in plug-in order is taken.
    for (auto* parameter : plugin->getParameters())
        if (parameter->getName(1024).equalsIgnoreCase(id))
            return parameter;
    return nullptr;
}

bool PluginHost::setParameterNormalised(const juce::String& id, float value)
{
    auto* parameter = findParameter(id);
    if (parameter == nullptr)
        return false;
    parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, value));
    return true;
}

bool PluginHost::setParameter(const juce::String& id, const juce::String& value)
{
    // The characters alone decide the route: "440" is taken as a normalised number and clamped to
    // 1, while "440 Hz" is looked up as text.
    const auto trimmed = value.trim();
    if (trimmed.isNotEmpty() && trimmed.containsOnly("0123456789.+-eE"))
        return setParameterNormalised(id, trimmed.getFloatValue());

    auto* parameter = findParameter(id);
    if (parameter == nullptr)
        return false;

    // A stepped parameter takes the step whose text is the one asked for (a destination by
    // its name, say), so a command line need not know where the step lies.
    const int steps = parameter->getNumSteps();
    // At least two steps are needed for the division by steps - 1. The upper bound keeps the scan
    // short for parameters that report a huge step count.
    if (parameter->isDiscrete() && steps > 1 && steps <= 4096)
    {
        for (int step = 0; step < steps; ++step)
        {
            // Steps are spread evenly over 0 to 1: step 2 of 5 is 2 / 4 = 0.5.
            const auto normalised = static_cast<float>(step) / static_cast<float>(steps - 1);
            if (parameter->getText(normalised, 1024).trim().equalsIgnoreCase(trimmed))
            {
                parameter->setValueNotifyingHost(normalised);
                return true;
            }
        }
        return false;
    }

    // For other parameters the plug-in converts the text itself. The result is clamped and counts
    // as set whatever the text was.
    parameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, parameter->getValueForText(trimmed)));
    return true;
}

std::optional<float> PluginHost::getParameterNormalised(const juce::String& id) const
{
    // An empty result means an unknown id, which keeps it distinct from a parameter standing at 0.
    if (auto* parameter = findParameter(id))
        return parameter->getValue();
    return std::nullopt;
}

juce::MemoryBlock PluginHost::saveState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    return state;
}

void PluginHost::restoreState(const juce::MemoryBlock& state)
{
    // The size is narrowed to int because setStateInformation takes its length as one.
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

} // namespace Zenket::Host
