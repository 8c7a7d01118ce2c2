#pragma once

#include "tools/host/PluginHost.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace Zenket::Host
{

/** What an open editor costs the host's process. */
struct EditorCost
{
    double seconds = 0.0;          // measured, after the first second
    double framesPerSecond = 0.0;  // swaps of GL frames in the process (glXSwapBuffers)
    double cpuPercent = 0.0;       // the process's CPU time over wall time, percent of a core
    double maxMessageDelayMs = 0.0;   // the longest a posted message waited for the message thread
    bool framesCounted = false;    // whether the process counts its GL swaps (varne-host does)
};

struct EditorCostOptions
{
    double seconds = 10.0;
    bool audio = true;        // a real-time audio thread processes noise meanwhile
    bool unmapped = false;    // the window is unmapped after the first second
    double settleMs = 1000.0; // how long the editor runs before the measurement
};

/** Posts a message every 10 ms and keeps the longest wait until the message thread ran it,
    among those posted since the last reset: one posted before (while the editor opened)
    waited before the measurement began. */
class MessageDelayProbe
{
public:
    MessageDelayProbe();
    ~MessageDelayProbe();

    void reset();
    double getMaxDelayMs() const { return maxDelay->load(); }

private:
    // Shared with the posted messages, which may run after the probe is gone.
    std::shared_ptr<std::atomic<bool>> pending = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<double>> maxDelay = std::make_shared<std::atomic<double>> (0.0);
    std::shared_ptr<std::atomic<int>> epoch = std::make_shared<std::atomic<int>> (0);
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** Opens the plug-in's editor in a window, lets it settle (a second by default), then
    measures for options.seconds. Message thread; needs a display. Fills error and returns false when it
    cannot. */
bool measureEditorCost (PluginHost& host, const EditorCostOptions& options, EditorCost& cost, juce::String& error);

/** The GL swap counter measureEditorCost reads, set by the executable that interposes the
    swaps (null: frames are not counted). */
void setSwapCounter (std::function<unsigned long long()> counter);

} // namespace Zenket::Host
