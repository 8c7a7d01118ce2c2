#pragma once

#include <cstdint>

namespace Zenket::DSP
{

/** The processor's cached transport, handed to every block of the graph. The processor
    copies into it what the host reports; a value the host does not report keeps its
    previous one. Tempo-following blocks read bpm during processing. */
struct PlayHeadInfo
{
    double bpm = 120.0;
    double timeSigNumerator = 4.0;
    int timeSigDenominator = 4;
    double ppqPosition = 0.0;
    bool isPlaying = false;
    bool isLooping = false;
    std::int64_t timeInSamples = 0;
    double ppqLoopStart = 0.0;
    double ppqLoopEnd = 0.0;
};

} // namespace Zenket::DSP
