#pragma once

#include "tools/host/PluginHost.h"

#include <functional>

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

/** Opens the plug-in's editor in a window, lets it settle (a second by default), then
    measures for options.seconds. Message thread; needs a display. Fills error and returns false when it
    cannot. */
bool measureEditorCost (PluginHost& host, const EditorCostOptions& options, EditorCost& cost, juce::String& error);

/** The GL swap counter measureEditorCost reads, set by the executable that interposes the
    swaps (null: frames are not counted). */
void setSwapCounter (std::function<unsigned long long()> counter);

} // namespace Zenket::Host
