#pragma once

#include "framework/dsp/ProcessBlock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

class SigmoidCurve;
class TriggerFinder;

/** The record of a phasor call: the output (the phase in cycles, one buffer per channel),
    the frequency in Hz (negative runs backwards), two phase offsets in cycles and a curve,
    each used when the record filled it, and a reset signal that this system never sends. */
class PhasorData : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
    BlockParameter<1> frequency;
    BlockParameter<1> firstPhaseOffset;
    BlockParameter<1> secondPhaseOffset;
    BlockParameter<1> curve;
    BlockParameter<1> resetSignal;
};

//==============================================================================
/** A phase ramp in cycles per channel, optionally locked to the host's transport.

    The phase is kept in cycles, in double precision, whichever form the frequency takes:
    each run of samples at one frequency is a slope from the phase its first sample reached,
    so a single value, a constant buffer and a varying buffer (a new slope every sample) give
    the same numbers however the host splits its blocks.
    Each sample is wrapped into one cycle on the side its frequency runs ([0, 1) rising,
    (-1, 0] falling), the offsets are added, the curve bends the result, and the output is
    wrapped once more (x - trunc (x)). A frequency that is not finite holds the phase, and
    the output is always a finite number in (-1, 1).

    Locking sets the phase from the song position: in the first block after the transport
    starts and at loop jumps (lockOnStart), or in every playing block (lockEveryBlock). A
    block that holds the loop end is split there, and its second part starts from the
    phase at the loop start. A host tempo that is 0 or not finite keeps the last valid one.

    Phases and the transport memory are per channel: a caller that runs channels one at a
    time (the feedback cascade does) gets the same result as one that runs them together.

    In trigger mode (a trigger finder given and switched on) a per-sample frequency's
    phase restarts at 0 at every position the finder lists in the channel's reset signal.
    The finder keeps its own memory across calls (an upward crossing at a call's first
    sample is found from the call before), so the restarts fall on the same samples
    however the host splits its blocks; a call without a reset signal restarts nothing.
*/
class Phasor : public ProcessBlockTemplate<PhasorData>
{
public:
    enum SyncMode : int
    {
        freeRunning = 0,
        lockOnStart = 1,
        lockEveryBlock = 2
    };

    Phasor();
    ~Phasor() override;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Keeps the phases of existing channels; new channels start at 0. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (PhasorData& data, std::size_t numSamples, ChannelRange range) override;

    //==============================================================================
    void resetPhase (std::size_t channel) noexcept;
    void clearPhases() noexcept;

    /** Takes the phases of other, as many as this phasor has. */
    void copyPhasesFrom (const Phasor& other) noexcept;

    /** Whether channels a and b hold the same state bit for bit (phase, ramp and transport
        memory), so that given the same record they write the same phases. Never with a
        trigger finder, whose memory is its own. */
    bool channelStatesMatch (std::size_t a, std::size_t b) const noexcept;

    /** Gives channel to the state of channel from: for a caller that ran from alone because
        both would have computed the same. */
    void copyChannelState (std::size_t from, std::size_t to) noexcept
    {
        if (from >= phases.size() || to >= phases.size())
            return;

        phases[to] = phases[from];
        slopes[to] = slopes[from];
        wasPlaying[to] = wasPlaying[from];
        frequencyRuns[to] = frequencyRuns[from];
    }

    /** The running phase of channel in cycles (0 for a channel that was not prepared). */
    double getPhase (std::size_t channel) const noexcept;

    /** Added to every phase when it is not 0. Set from any thread; read once per call. */
    void setPhaseOffset (float offset) noexcept { phaseOffset.store (offset); }
    float getPhaseOffset() const noexcept { return phaseOffset.load(); }

    /** A SyncMode. Set from any thread; read once per call. */
    void setSyncMode (int mode) noexcept { syncMode.store (mode); }
    int getSyncMode() const noexcept { return syncMode.load(); }

    /** The finder of trigger mode's restarts; prepared with the phasor. Call while the
        graph is built (or before prepare), never while processing. */
    void setTriggerFinder (std::shared_ptr<TriggerFinder> finder) noexcept;
    const std::shared_ptr<TriggerFinder>& getTriggerFinder() const noexcept { return triggerFinder; }

    /** A stretch of a call on one steady frequency: its samples from `at` have the phases
        anchor + (first + i) increment for i < length, before the offsets, counted from the
        first sample at that frequency. */
    struct SteadyPiece
    {
        std::size_t at = 0;
        double anchor = 0.0;
        double increment = 0.0;
        std::uint64_t first = 0;
        std::uint32_t length = 0;
    };

    /** A channel's call while skipping (steady): the pieces listed, which the caller takes
        over (their samples may be left unwritten), the phases of every other sample written
        as usual, and the sum of the offsets that the phases have added, in cycles. */
    struct SteadyRun
    {
        static constexpr std::size_t capacity = 4;

        bool steady = false;
        double offset = 0.0;
        std::array<SteadyPiece, capacity> pieces {};
        std::size_t numPieces = 0;
    };

    /** For a caller that takes its own function of the phases straight from the slopes: while
        on, the samples whose frequency has held for steadyAfter samples up to them (a
        property of the stream, never of how it is split into calls) are listed as pieces
        of slope instead (getSteadyRun), for channels with offsets that hold one value each,
        no curve and no trigger restarts, in calls of at most steadyAfter samples. Audio
        thread. */
    void setSkippingSteadyOutput (bool skip) noexcept { skippingSteady = skip; }
    static constexpr std::uint64_t steadyAfter = 4096;

    /** process with the record of the last call once more, for a caller that knows it
        unchanged (the same members, samples and buffers) and runs one channel: where the
        last call's channel went on steady and this one does too, and accept (increment,
        offset) agrees to the steady piece's increment and offsets' sum, takes the call
        exactly as process would and returns true; else changes nothing and returns false,
        and the caller calls process. Spares a steady call the record's checks. Audio
        thread. */
    template <typename Accept>
    bool repeatSteadyCall (std::size_t numSamples, ChannelRange range, Accept&& accept) noexcept
    {
        RepeatStep step;

        if (! canRepeatSteadyCall (numSamples, range, step) || ! accept (step.increment, step.offset))
            return false;

        takeRepeatedCall (numSamples, step);
        return true;
    }

    /** The last call's run of channel (not steady for a channel that was not prepared). */
    const SteadyRun& getSteadyRun (std::size_t channel) const noexcept
    {
        return channel < steadyRuns.size() ? steadyRuns[channel] : noSteadyRun;
    }

    /** Switches trigger mode. Set from any thread; read once per call. */
    void setUseTriggers (bool on) noexcept { useTriggers.store (on); }
    bool isUsingTriggers() const noexcept { return useTriggers.load(); }

    /** For tests: a varying frequency's phases taken by the slope rule one sample after the
        other in its plain form, the reference the usual form (which runs the stretches of a
        frequency that moves every sample in a tighter loop) must equal bit for bit. */
    void setUsingPlainPhases (bool plain) noexcept { plainPhases = plain; }

private:
    struct Transport;

    Transport readTransport (std::size_t numSamples, int mode) noexcept;
    void lockToPosition (const PhasorData& data, std::size_t channel, double position, double beatsPerSecond) noexcept;
    /** The numSamples from firstSample of the call (the record already advanced there). */
    void generate (PhasorData& data, std::size_t channel, std::size_t numSamples, std::size_t firstSample = 0,
                   bool skipSteady = false);
    bool canSkipSteady (const PhasorData& data, std::size_t channel, std::size_t numSamples) const noexcept;
    /** The call of a channel whose steady run goes on unchanged, taken as generate would
        take it while skipping, with every state left as it leaves them; false (nothing
        changed) for any other call. */
    bool goesOnSteady (const PhasorData& data, std::size_t channel, std::size_t numSamples, float offset) noexcept;

    /** Whether the channel's steady run goes on for numSamples at increment (goesOnSteady's
        steps on its state), and the steps that take it on, with the offsets' sum. */
    bool steadyRunGoesOn (std::size_t channel, std::size_t numSamples, double increment) const noexcept;
    void advanceSteadyRun (std::size_t channel, std::size_t numSamples, double increment, double offset) noexcept;

    /** A repeated call as far as it is worked out before it changes anything. */
    struct RepeatStep
    {
        double increment = 0.0;
        double offset = 0.0;
        bool following = false;
        bool playing = false;
    };

    bool canRepeatSteadyCall (std::size_t numSamples, ChannelRange range, RepeatStep& step) noexcept;
    void takeRepeatedCall (std::size_t numSamples, const RepeatStep& step) noexcept;

    /** What goesOnSteady took from the record of the last call, where that call ran one
        channel and it went on steady (valid): what repeatSteadyCall needs of it. */
    struct RepeatableCall
    {
        bool valid = false;
        std::size_t channel = 0;
        std::size_t numSamples = 0;
        double increment = 0.0;
        double secondOffset = 0.0;
        double firstOffset = 0.0;
        bool resetSignalGiven = false;
    };

    RepeatableCall repeatable;
    void findRestarts (const PhasorData& data, std::size_t numSamples, ChannelRange range);
    void shape (PhasorData& data, std::size_t channel, float* phase, std::size_t numSamples);

    struct Walk;
    /** A varying frequency's phases before the wraps (sums) for the n increments of a piece
        of the call, the walk carried from piece to piece: the plain form and the usual one. */
    static void followSlopesPlain (Walk& walk, const double* increments, double* sums, std::size_t n) noexcept;
    static void followSlopes (Walk& walk, const double* increments, double* sums, std::size_t n) noexcept;

    std::shared_ptr<SigmoidCurve> curve;
    std::atomic<float> phaseOffset { 0.0f };
    std::atomic<int> syncMode { freeRunning };
    std::shared_ptr<TriggerFinder> triggerFinder;
    std::atomic<bool> useTriggers { false };
    bool restartsFound = false; // this call's restarts are in the finder's lists
    bool plainPhases = false;
    /** The constant-frequency ramp a channel is on: its phase at the anchor and the samples
        since. A NaN increment is no ramp: the next one anchors at the channel's phase. */
    struct Slope
    {
        static constexpr std::uint32_t length = 65536;

        double anchor = 0.0;
        double increment = std::numeric_limits<double>::quiet_NaN();
        std::uint32_t count = 0;

        /** One sample at increment x by the rule, reached the phase the last slope reached:
            its phase before the wrap. Sets started when a new slope anchors there. */
        inline double take (double x, double& reached, bool& started) noexcept;
    };

    /** The samples in a row, up to the last one run, on one increment (NaN: none yet) with no
        phase set from outside, and the double phase of the first. Its anchor is that phase
        as the float the phasor writes for it, the number the callers take the run from. */
    struct FrequencyRun
    {
        double increment = std::numeric_limits<double>::quiet_NaN();
        double firstPhase = 0.0;
        std::uint64_t count = 0;

        bool isSteady() const noexcept { return count >= steadyAfter; }

        /** Counts n more samples at increment x, from a sample at phase (before the offsets). */
        void extend (double x, double phase, std::uint64_t n) noexcept
        {
            if (x == increment)
            {
                count += n;
                return;
            }

            increment = x;
            firstPhase = phase;
            count = n;
        }

        double anchor() const noexcept;
    };

    /** A frequency run's anchor, kept with the first phase and increment it was worked out
        from (NaN: none yet). */
    struct KeptAnchor
    {
        double firstPhase = std::numeric_limits<double>::quiet_NaN();
        double increment = std::numeric_limits<double>::quiet_NaN();
        double anchor = 0.0;
    };

    std::vector<KeptAnchor> keptAnchors;
    double tempo = 120.0;
    bool skippingSteady = false;
    std::vector<FrequencyRun> frequencyRuns;
    std::vector<SteadyRun> steadyRuns;
    static const SteadyRun noSteadyRun;
    std::vector<double> phases;
    std::vector<Slope> slopes;
    std::vector<char> wasPlaying;
};

} // namespace Zenket::DSP
