/*
 * Measures what many simultaneous instances of one plug-in cost in creation time, resident memory
 * and processing time. Memory is sampled before creation, after creation and after processing, and
 * the growth is divided by the instance count. The hosts vector owns the instances until the
 * function returns, so both later samples see them all alive. Failures while building end the run
 * before anything is printed.
 */
#include "tools/host/InstanceBench.h"

#include "tools/host/ThreadCpuClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <ostream>
#include <vector>

#include <unistd.h>

namespace Zenket::Host
{

namespace
{

// The process's resident memory in bytes (the second field of /proc/self/statm, in pages).
double residentBytes()
{
    // The first field is read just to reach the second. If the file cannot be opened both stay 0
    // and the result is 0. With 4096-byte pages, 2500 resident pages give 10240000 bytes.
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values: 9, 1, 4, 2 sorts to 1, 2, 4, 9 and gives 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Needs at least one time, because the iterators from min_element and max_element are
// dereferenced.
void printTimes(std::ostream& out, const char* clock, const std::vector<double>& times)
{
    out << "  " << clock << ": median " << median(times) << " ms, best " << *std::min_element(times.begin(), times.end())
        << " ms, worst " << *std::max_element(times.begin(), times.end()) << " ms\n";
}

} // namespace

bool runInstanceBench(const PluginHost& first, const InstanceBenchSettings& settings,
                      const juce::AudioBuffer<float>& input, std::ostream& out, juce::String& error)
{
    // A count below 1 is a successful no-op. The code below relies on this for its divisions by
    // the count, for hosts.front() and for printTimes.
    if (settings.count < 1)
        return true;

    const auto residentBefore = residentBytes();
    std::vector<std::unique_ptr<PluginHost>> hosts;
    std::vector<double> cpuMs, wallMs;
    hosts.reserve(static_cast<std::size_t>(settings.count));

    for (int i = 0; i < settings.count; ++i)
    {
        // The wall clock starts first and stops last, so its interval encloses the CPU one.
        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = ThreadCpuClock::now();
        auto host = PluginHost::create(first.description(), settings.sampleRate, settings.blockSize, error);
        if (host == nullptr)
            return false;
        host->setMainBusChannels(settings.inputChannels, settings.outputChannels);
        host->prepare(settings.sampleRate, settings.blockSize);
        cpuMs.push_back(std::chrono::duration<double, std::milli>(ThreadCpuClock::now() - cpuStart).count());
        wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count());

        // Parameters are set after both clocks have stopped, so they add nothing to the creation
        // times, though any memory they take counts in the "once created" figure.
        for (const auto& id : settings.sets.getAllKeys())
        {
            if (!host->setParameter(id, settings.sets[id]))
            {
                error = "no parameter " + id + " taking " + settings.sets[id];
                return false;
            }
        }
        hosts.push_back(std::move(host));
    }
    const auto residentCreated = residentBytes();

    out << "Created and prepared " << settings.count << " instances kept alive, one after another:\n";
    printTimes(out, "thread CPU time", cpuMs);
    printTimes(out, "wall time      ", wallMs);

    // Every instance works in a block of its own, as each track of a host has its buffers.
    auto& plugin = hosts.front()->instance();
    // processBlock works in place, so a block needs room for the larger side: mono in and stereo
    // out take 2 channels.
    const int numChannels = juce::jmax(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    const int numInputs = juce::jmin(plugin.getTotalNumInputChannels(), input.getNumChannels());
    // These buffers are allocated after the "once created" sample, so the "after processing"
    // figure includes them.
    std::vector<juce::AudioBuffer<float>> blocks(hosts.size(), juce::AudioBuffer<float>(numChannels, settings.blockSize));
    juce::MidiBuffer midi;
    bool finite = true;
    const int numSamples = input.getNumSamples();

    // With callPlugins false the pass does the same copying, clearing and checking without the
    // plug-ins, which lets timeWithoutHarness take that cost out.
    const auto run = [&](bool callPlugins)
    {
        for (int start = 0; start < numSamples; start += settings.blockSize)
        {
            const int length = juce::jmin(settings.blockSize, numSamples - start);
            for (std::size_t i = 0; i < hosts.size(); ++i)
            {
                auto& block = blocks[i];
                // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
                // The final argument lets the buffer shrink without reallocating.
                block.setSize(numChannels, length, false, false, true);
                block.clear();
                for (int ch = 0; ch < numInputs; ++ch)
                    block.copyFrom(ch, 0, input, ch, start, length);

                midi.clear();
                if (callPlugins)
                    hosts[i]->instance().processBlock(block, midi);

                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    finite = finite && std::isfinite(block.getMagnitude(ch, 0, length));
            }
        }
    };
    const auto inside = timeWithoutHarness(run);
    const auto residentProcessed = residentBytes();

    const double megabyte = 1024.0 * 1024.0;
    out << "Resident memory per instance: " << (residentCreated - residentBefore) / settings.count / megabyte
        << " MB once created, " << (residentProcessed - residentBefore) / settings.count / megabyte
        << " MB after processing\n";

    // Audio time is multiplied by the count because each instance processes the whole input: 1 s
    // of audio through 10 instances in 0.5 s of CPU time gives 20. A difference of zero or less
    // prints 0 instead of dividing.
    const auto seconds = std::chrono::duration<double>(inside).count();
    const auto audioSeconds = numSamples / settings.sampleRate;
    out << "Processed " << numSamples << " samples x " << numChannels << " channels through " << settings.count
        << " instances at once in blocks of " << settings.blockSize << ": " << seconds
        << " s of thread CPU time inside the plug-ins, "
        << (seconds > 0.0 ? audioSeconds * settings.count / seconds : 0.0) << " times real time per instance"
        << (finite ? "" : ", NOT FINITE") << "\n";
    return true;
}

} // namespace Zenket::Host
