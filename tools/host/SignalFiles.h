#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Zenket::Host
{

// Test signals for driving a plug-in: "sine:FREQ", "noise" (plus or minus 0.5), "noise:PEAK",
// "drums", "impulse" or "silence".
// Returns an empty buffer when the description is not understood.
juce::AudioBuffer<float> generateSignal(const juce::String& description, int numChannels, int numSamples,
                                        double sampleRate);

// WAV input and output; reading returns false with a message in `error`.
bool readWavFile(const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);
bool writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                  juce::String& error);

struct SignalStats
{
    float peak = 0.0f;
    float rms = 0.0f;
    bool finite = true;
};

SignalStats measure(const juce::AudioBuffer<float>& buffer);

} // namespace Zenket::Host
