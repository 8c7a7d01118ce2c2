/*
 * Accepts matching mono or stereo layouts and leaves the samples in the shared buffer as they
 * came, so the input becomes the output without a copy. It keeps nothing between blocks: preparing
 * and releasing do nothing, saving writes nothing and restoring ignores what it is given.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Zenket
{

// Stands in for the product's processor until it exists, so the bundle already loads
// in a host: one "Input" and one "Output" bus, mono or stereo, audio passed unchanged.
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return JucePlugin_Name; }

    // Refuses mono in with stereo out, and a disabled output, whose empty set is neither mono nor
    // stereo. Equal sets let processBlock pass audio on without mapping channels.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        const auto out = layouts.getMainOutputChannelSet();
        const bool monoOrStereo = out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
        return monoOrStereo && in == out;
    }

    void prepareToPlay(double, int) override {}
    void releaseResources() override {}

    using juce::AudioProcessor::processBlock;

    // With an accepted layout the channel counts match and the loop does nothing; an output
    // without an input would otherwise keep whatever the buffer held.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        // In-place buffers: the input already sits in the output channels.
        for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
            buffer.clear(ch, 0, buffer.getNumSamples());
        // The same buffer carries MIDI in and out, so events left here would travel on.
        midi.clear();
    }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "None"; }
    void changeProgramName(int, const juce::String&) override {}

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PassThroughProcessor)
};

} // namespace Zenket
