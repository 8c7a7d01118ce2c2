/*
 * Measures what an open plug-in editor costs the process: CPU time, GL frames and how long posted
 * messages wait. measureEditorCost optionally starts a thread that feeds the plug-in noise in real
 * time, opens the editor, lets it settle, takes baselines, runs the message loop for the requested
 * time and turns the differences into rates. Meanwhile MessageDelayProbe posts timestamped
 * messages from its own thread and keeps the longest wait. The threads are stopped and joined by
 * the destructors of their owners, so every early return cleans up too.
 */
#include "tools/host/EditorCost.h"

#include "tools/host/EditorCapture.h"
#include "tools/host/SignalFiles.h"
#include "tools/host/WindowCapture.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace Zenket::Host
{
namespace
{

// A local static, returned by reference so that setSwapCounter can replace what measureEditorCost
// reads.
std::function<unsigned long long()>& swapCounter()
{
    static std::function<unsigned long long()> counter;
    return counter;
}

double processCpuSeconds()
{
    // Covers user and kernel time of every thread in the process, the audio and probe threads
    // included.
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

/** Processes noise in real time, block by block, as a host's audio thread does. */
class RealTimeAudio
{
public:
    // Holds one second of noise. The block is processed in place, so it has as many channels as
    // the larger of the plug-in's input and output.
    RealTimeAudio (juce::AudioPluginInstance& pluginToUse, double rate, int blockSize)
        : plugin (pluginToUse),
          noise (generateSignal ("noise", std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                 (int) rate, rate)),
          block (noise.getNumChannels(), blockSize),
          thread ([this, rate, blockSize]
                  {
                      const auto period = std::chrono::duration<double> ((double) blockSize / rate);
                      auto next = std::chrono::steady_clock::now();
                      int position = 0;
                      juce::MidiBuffer midi;

                      while (! stopping.load())
                      {
                          // Starts over when a whole block no longer fits: at 48000 Hz and 512
                          // samples, 93 blocks reach 47616, and a 94th would end at 48128.
                          if (position + blockSize > noise.getNumSamples())
                              position = 0;

                          for (int c = 0; c < block.getNumChannels(); ++c)
                              block.copyFrom (c, 0, noise, c, position, blockSize);

                          position += blockSize;
                          midi.clear();
                          plugin.processBlock (block, midi);
                          // Each deadline follows from the previous one, not from the present
                          // time, so lateness does not add up; after an overrun the next blocks
                          // run without sleep until they have caught up.
                          next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                          std::this_thread::sleep_until (next);
                      }
                  })
    {
    }

    ~RealTimeAudio()
    {
        stopping = true;
        thread.join();
    }

private:
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> noise;
    juce::AudioBuffer<float> block;
    std::atomic<bool> stopping { false };
    // Last, so that the buffers and the flag exist before the thread starts using them.
    std::thread thread;
};

} // namespace

MessageDelayProbe::MessageDelayProbe()
    : thread ([this]
              {
                  while (! stopping.load())
                  {
                      // At most one message is outstanding, so a blocked message thread does not
                      // find a queue of probes when it resumes.
                      if (! pending->load())
                      {
                          pending->store (true);
                          const auto posted = juce::Time::getMillisecondCounterHiRes();
                          // The message captures copies of the shared pointers and not the probe,
                          // so it can run after the probe is destroyed.
                          auto state = pending;
                          auto longest = maxDelay;
                          auto current = epoch;
                          const auto postedIn = epoch->load();
                          juce::MessageManager::callAsync ([state, longest, current, postedIn, posted]
                                                           {
                                                               const auto delay = juce::Time::getMillisecondCounterHiRes() - posted;
                                                               auto seen = longest->load();
                                                               // Raises the maximum without a lock: a failed
                                                               // exchange reloads seen, and the loop ends once the
                                                               // stored value is as large. A message posted in
                                                               // epoch 0 that runs after a reset to epoch 1 leaves
                                                               // the maximum alone.
                                                               while (postedIn == current->load() && delay > seen
                                                                      && ! longest->compare_exchange_weak (seen, delay)) {}
                                                               state->store (false);
                                                           });
                      }
                      std::this_thread::sleep_for (std::chrono::milliseconds (10));
                  }
              })
{
}

MessageDelayProbe::~MessageDelayProbe()
{
    stopping = true;
    thread.join();
}

void MessageDelayProbe::reset()
{
    // The epoch moves first, so that a message posted earlier fails its epoch check and cannot
    // refill the cleared maximum.
    epoch->fetch_add (1);
    maxDelay->store (0.0);
}

void setSwapCounter (std::function<unsigned long long()> counter)
{
    swapCounter() = std::move (counter);
}

bool measureEditorCost (PluginHost& host, const EditorCostOptions& options, EditorCost& cost, juce::String& error)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        error = "no display: run under a virtual display (Xvfb) with DISPLAY set";
        return false;
    }

    auto& plugin = host.instance();
    std::unique_ptr<RealTimeAudio> audio;

    if (options.audio)
        audio = std::make_unique<RealTimeAudio> (plugin, plugin.getSampleRate() > 0.0 ? plugin.getSampleRate() : 48000.0,
                                                 std::max (1, plugin.getBlockSize() > 0 ? plugin.getBlockSize() : 512));

    // Declared after the audio and before the probe, so on return the probe stops first, then the
    // editor closes, and the audio thread ends last.
    EditorWindow shown (plugin);

    if (shown.getEditor() == nullptr)
    {
        error = "the plug-in opened no editor";
        return false;
    }

    MessageDelayProbe probe;
    // The editor opens, lays out and draws its first frames.
    pumpMessagesUntil (juce::Time::getMillisecondCounterHiRes() + options.settleMs);

    if (options.unmapped)
    {
        std::string reason;

        if (! unmapX11Window (shown.getNativeWindow(), reason))
        {
            error = reason;
            return false;
        }

        // Gives the loop time to handle the unmapping before the baselines are taken.
        pumpMessagesUntil (juce::Time::getMillisecondCounterHiRes() + 100.0);
    }

    const auto& counter = swapCounter();
    const auto swapsBefore = counter ? counter() : 0ull;
    const auto cpuBefore = processCpuSeconds();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    probe.reset();

    // The probe posts every 10 ms, so the loop can sleep between messages.
    pumpMessagesUntil (started + options.seconds * 1000.0, true);

    // The time that really passed, since the loop can overrun the request; the rates below divide
    // by it.
    const auto wall = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    cost.seconds = wall;
    // 2.5 s of CPU time over 10 s gives 25 percent; several busy threads together can exceed 100.
    cost.cpuPercent = wall > 0.0 ? (processCpuSeconds() - cpuBefore) / wall * 100.0 : 0.0;
    cost.framesCounted = (bool) counter;
    cost.framesPerSecond = counter && wall > 0.0 ? (double) (counter() - swapsBefore) / wall : 0.0;
    cost.maxMessageDelayMs = probe.getMaxDelayMs();
    return true;
}

} // namespace Zenket::Host
