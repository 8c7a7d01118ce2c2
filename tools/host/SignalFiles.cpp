/*
 * Builds test signals from a short text description, moves float audio between WAV files and
 * buffers, and reduces a buffer to peak, RMS and a finiteness flag. The functions share no state
 * and can be called in any order. The random signals use generators seeded with constants on each
 * call, so equal arguments give equal samples. An unusable description yields an empty buffer
 * instead of an error text.
 */
#include "tools/host/SignalFiles.h"

#include <cmath>

namespace Zenket::Host
{

juce::AudioBuffer<float> generateSignal(const juce::String& description, int numChannels, int numSamples,
                                        double sampleRate)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    // A new AudioBuffer holds uninitialised samples; "silence" and everything after the first
    // sample of "impulse" rely on this clear.
    buffer.clear();

    // Without a colon the whole text is the kind, so "noise" and "Noise : 1" both give "noise".
    const auto kind = description.upToFirstOccurrenceOf(":", false, false).trim().toLowerCase();
    if (kind == "sine")
    {
        // A bare "sine" leaves an empty string here, which parses as 0 and is rejected below.
        const double frequency = description.fromFirstOccurrenceOf(":", false, false).getDoubleValue();
        if (frequency <= 0.0 || sampleRate <= 0.0)
            return {};
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample(ch, i, static_cast<float>(0.5 * std::sin(juce::MathConstants<double>::twoPi
                                                                         * frequency * i / sampleRate)));
    }
    else if (kind == "noise")
    {
        // "noise" alone is plus or minus 0.5; "noise:PEAK" spreads it over plus or minus PEAK
        // (noise:1 is full scale).
        const auto peak = description.containsChar(':')
                              ? description.fromFirstOccurrenceOf(":", false, false).getFloatValue() : 0.5f;
        // Written as a negation so that NaN, which fails every comparison, is rejected too.
        if (!(peak > 0.0f) || peak > 16.0f)
            return {};
        juce::Random random(1234);
        // One generator runs through the channels in turn, so they carry different noise. With
        // peak 1, a draw of 0.75 becomes 0.25 * 2 = 0.5.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample(ch, i, (random.nextFloat() - 0.5f) * (peak * 2.0f));
    }
    else if (kind == "drums")
    {
        // A hit every half second: a short noise burst over a falling low thump, each
        // decaying within about 100 ms, so echoes and the feedback cascade are easy to hear.
        juce::Random random(4321);
        // At 48000 Hz a hit starts every 24000 samples. The minimum of 1 keeps the modulo below
        // from dividing by zero.
        const int period = juce::jmax(1, static_cast<int>(0.5 * sampleRate));
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = static_cast<double>(i % period) / sampleRate;
            const double envelope = std::exp(-t * 40.0);
            // The factor on t falls from 180 towards 60 within each hit.
            const double thump = std::sin(juce::MathConstants<double>::twoPi * (60.0 + 120.0 * std::exp(-t * 30.0)) * t);
            const float noise = random.nextFloat() * 2.0f - 1.0f;
            const auto sample = static_cast<float>(envelope * (0.5 * thump + 0.3 * noise * std::exp(-t * 60.0)));
            // Every channel gets the same sample, unlike "noise", because the generator is drawn
            // from once per frame.
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample(ch, i, sample);
        }
    }
    else if (kind == "impulse")
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (numSamples > 0)
                buffer.setSample(ch, 0, 1.0f);
    }
    else if (kind != "silence")
    {
        return {};
    }
    return buffer;
}

bool readWavFile(const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        error = "Not a readable WAV file: " + file.getFullPathName();
        return false;
    }
    buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return true;
}

bool writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                  juce::String& error)
{
    // JUCE's output stream appends to an existing file, so the old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
    {
        error = "Cannot write " + file.getFullPathName();
        return false;
    }
    juce::WavAudioFormat wav;
    // 32 bits makes JUCE write floats, so samples beyond plus or minus 1 are kept. The stream
    // stays with its unique_ptr until a writer exists, so a failure here still frees it.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(buffer.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
    {
        error = "Cannot create a WAV writer";
        return false;
    }
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
}

SignalStats measure(const juce::AudioBuffer<float>& buffer)
{
    SignalStats stats;
    double sumSquares = 0.0;
    const auto total = static_cast<double>(buffer.getNumChannels()) * buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = buffer.getSample(ch, i);
            // A single NaN would spoil the whole sum, so such samples only clear the flag; they
            // still count in the total.
            if (!std::isfinite(x))
            {
                stats.finite = false;
                continue;
            }
            stats.peak = std::max(stats.peak, std::abs(x));
            sumSquares += static_cast<double>(x) * x;
        }
    }
    // An empty buffer gives 0 instead of 0/0. Samples 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5.
    stats.rms = total > 0 ? static_cast<float>(std::sqrt(sumSquares / total)) : 0.0f;
    return stats;
}

} // namespace Zenket::Host
