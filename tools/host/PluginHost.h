#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace Zenket::Host
{

// Loads a VST3 bundle through JUCE's VST3 hosting and drives it the way a DAW does:
// bus negotiation, parameters, state blobs and block-by-block processing.
class PluginHost
{
public:
    struct BusInfo
    {
        bool isInput = false;
        juce::String name;
        juce::String layout;
        int numChannels = 0;
    };

    struct ParameterInfo
    {
        juce::String id;
        juce::String name;
        float defaultValue = 0.0f;
        float value = 0.0f;
        juce::String text;
    };

    // Returns null and fills `error` when the bundle cannot be loaded.
    static std::unique_ptr<PluginHost> load(const juce::File& bundle, double sampleRate, int maxBlockSize,
                                            juce::String& error);

    // Another instance of a plug-in already loaded (its module stays loaded while the first
    // host lives), without scanning the bundle again: what a host does when a session adds
    // one more.
    static std::unique_ptr<PluginHost> create(const juce::PluginDescription& description, double sampleRate,
                                              int maxBlockSize, juce::String& error);

    ~PluginHost();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    std::vector<BusInfo> getBuses() const;
    std::vector<ParameterInfo> getParameters() const;

    // Asks for `numChannels` on the main input and output; returns whether the plug-in took it.
    bool setMainBusChannels(int numChannels);

    // Asks for the main input and output separately (a host may offer mono in, stereo out);
    // returns whether the plug-in took the pair. A refused request leaves the layout as it was.
    bool setMainBusChannels(int inputChannels, int outputChannels);

    // Prepares for the given rate and largest block; processing re-prepares when these change.
    void prepare(double sampleRate, int maxBlockSize);

    // Runs `input` through the plug-in in blocks of `blockSize` samples and returns the
    // output, with as many channels as the main output bus. When `processingSeconds` is
    // given it receives the thread's CPU time spent in the plug-in's processBlock calls: the
    // loop timed whole, less the same loop without the calls, so a speed figure measures the
    // plug-in and not the harness's buffer copies (nor the time other threads ran).
    juce::AudioBuffer<float> process(const juce::AudioBuffer<float>& input, int blockSize,
                                     double* processingSeconds = nullptr);

    // Sets a parameter by host id to a normalised value; false when the id is unknown.
    bool setParameterNormalised(const juce::String& id, float value);
    // Sets a parameter from the command line's text: a number is a normalised value, anything
    // else the text the parameter shows (a stepped one takes the step showing it); false when
    // the id is unknown or no step shows the text.
    bool setParameter(const juce::String& id, const juce::String& value);

    std::optional<float> getParameterNormalised(const juce::String& id) const;

    juce::MemoryBlock saveState();
    void restoreState(const juce::MemoryBlock& state);

private:
    PluginHost() = default;
    juce::AudioProcessorParameter* findParameter(const juce::String& id) const;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription pluginDescription;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    bool prepared = false;
};

} // namespace Zenket::Host
