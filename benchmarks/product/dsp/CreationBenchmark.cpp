#include "product/VarneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

/*  Creating, preparing and destroying an instance as a host adding it to a session does,
    beside a plain processor that does the least a delay must: one host parameter and a
    zeroed 5 s stereo store, prepared at the same rate and block size.
*/

namespace
{

constexpr double creationRate = 48000.0;
constexpr int creationBlockSize = 256;

/** The plain baseline: one parameter, one store per channel. */
class PlainDelayProcessor final : public juce::AudioProcessor
{
public:
    PlainDelayProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (time = new juce::AudioParameterFloat (juce::ParameterID { "time", 1 }, "Time", 1.0f, 5000.0f, 250.0f));
    }

    void prepareToPlay (double rate, int) override
    {
        stores.assign (2, std::vector<float> ((std::size_t) (rate * 5.0), 0.0f));
    }

    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    const juce::String getName() const override { return "Plain delay"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 5.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::AudioParameterFloat* time = nullptr;
    std::vector<std::vector<float>> stores;
};

template <typename Processor>
void createAndPrepare (benchmark::State& state)
{
    // No version check thread: a host scanning plug-ins offline sees the same.
    setenv ("ZENKET_NO_VERSION_CHECK", "1", 1);

    for (auto _ : state)
    {
        auto processor = std::make_unique<Processor>();
        processor->setPlayConfigDetails (2, 2, creationRate, creationBlockSize);
        processor->prepareToPlay (creationRate, creationBlockSize);
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
}

void plainDelayCreation (benchmark::State& state) { createAndPrepare<PlainDelayProcessor> (state); }
void varneCreation (benchmark::State& state) { createAndPrepare<VarneProcessor> (state); }

BENCHMARK (plainDelayCreation)->Unit (benchmark::kMillisecond);
BENCHMARK (varneCreation)->Unit (benchmark::kMillisecond);

} // namespace
