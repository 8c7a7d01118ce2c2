#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/units/SlopeCosine.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

class BiquadFilter;
class BufferRamper;
class Oscillator;
class Phasor;
class RandomOscillator;

/** The record of an LFO call. The output receives the waveform in -1..1; the rates are in
    Hz (free) or whole notes (synced); phase is the stereo spread and timeOffset the phase
    offset, both in cycles; smooth is in milliseconds. */
class LfoData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
    BlockParameter<1> freeRate;
    BlockParameter<1> syncRate;
    BlockParameter<1> phase;
    BlockParameter<1> timeOffset;
    BlockParameter<1> amplitude;
    BlockParameter<1> offset;
    BlockParameter<1> curve;
    BlockParameter<1> smooth;
    BlockParameter<1> resetSignal;

    /** Set by a caller that gives the other channels the first one's samples itself where
        the unit runs them as one (Lfo::sharedFirstChannel): their samples are then left as
        they were (their states are handed over all the same). */
    bool callerSharesFirstChannel = false;

    /** Set, the output comes mapped to 0..1 (Lfo::toUnitRange after the limit). */
    bool unitRangeOutput = false;

    /** Set by a caller that keeps its record from call to call: it moves on whenever any
        parameter member may have changed (its samples or its layout). The unit then takes
        what it decides from those members alone once for the calls that keep it; 0 is
        never the same. */
    std::uint64_t membersStamp = 0;
};

//==============================================================================
/** A low-frequency oscillator: a phasor (free, or locked to the host tempo), a waveform
    (cosine, triangle, rising and falling saw, square, random steps), optional smoothing
    and a fixed 1 kHz low-pass against clicks, clamped to -1..1. Once the low-pass has run
    long enough on a steady cosine, its output comes in closed form (the cosine scaled and
    turned by the filter's response), within a few float roundings of the recursion.

    Waveform, sync mode and the triplet switch are set from the parameter thread as atomics
    and taken over by the audio thread at the start of its next block, so the oscillator and
    the phasor's offset always change together, between blocks.
*/
class Lfo final : public ProcessBlockTemplate<LfoData>
{
public:
    enum Waveform : int
    {
        cosine = 0,
        triangle,
        saw,
        inverseSaw,
        square,
        random,
        randomAlternative
    };

    enum SyncMode : int
    {
        free = 0,
        sync,
        beat
    };

    Lfo();
    ~Lfo() override;

    BufferRequirements getBufferRequirements() const override { return { 0, 2 }; }

    void process (LfoData& data, std::size_t numSamples, ChannelRange range) override;

    // Each of these can leave one channel's child state apart from the others'.
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;
    void resetChannel (std::size_t channel) override;
    void reset() override;

    /** Any thread: a number outside 0..6 is ignored. */
    void setWaveform (int newWaveform) noexcept;
    void setSyncMode (int newMode) noexcept;
    void setNoTriplets (bool noTriplets) noexcept { tripletsAllowed.store (! noTriplets); }

    int getWaveform() const noexcept { return waveform.load(); }
    int getSyncMode() const noexcept { return syncMode.load(); }
    bool areTripletsAllowed() const noexcept { return tripletsAllowed.load(); }

    /** -1..1 to 0..1 in place: x 0.5 + 0.5. */
    static void toUnitRange (float* x, std::size_t n) noexcept;

    /** Audio thread (voice start). */
    void resetPhases() noexcept;
    void copyPhasesFrom (const Lfo& other) noexcept;

    const Phasor& getPhasor() const noexcept { return *phasor; }

    /** Whether the last call ran its first channel alone and gave the others its output,
        every channel then holding the same samples. */
    bool sharedFirstChannel() const noexcept { return sharedLastCall; }

    /** Off, the anti-click filter runs its recursion over every sample (the general path,
        for comparison in tests); on (the default), a settled cosine takes the filter's
        steady output in closed form. Audio thread, or before processing. */
    void setClosedFormFilter (bool shouldUse) noexcept { closedFormFilter = shouldUse; }

    /** On, the filter's memory moves to the end of each closed-form piece at once (the
        general path, for comparison in tests); off (the default), only when it is next
        needed. Audio thread, or before processing. */
    void setFilterMemoryMovedAtOnce (bool atOnce) noexcept { memoryMovedAtOnce = atOnce; }

    /** Off, every call takes the general steps (for comparison in tests); on (the default),
        a call that goes on as the last one did, its record unchanged and its cosine settled,
        takes the shorter steps that reach the same. Audio thread, or before processing. */
    void setSteadyShortcut (bool shouldUse) noexcept { steadyShortcut = shouldUse; }

    /** Samples the anti-click filter must have run on one cosine (one rate, one set of
        offsets, its memory not cleared) before its output is taken in closed form: by then
        what is left of any earlier input has decayed below 1e-30 at every rate up to 192 kHz. */
    static constexpr std::uint64_t filterSettleSamples = 4096;

    /** The note length a synced rate of f whole notes plays: without triplets, a length
        that is not a whole number of 1/64 notes becomes the next shorter straight one. */
    float playedNoteLength (float f) const noexcept;

private:
    void applySettings() noexcept;

    /** process past its settled shortcut. */
    void processGenerally (LfoData& data, std::size_t numSamples, ChannelRange range);

    /** The call, taken whole where it goes on as the last one did on a settled cosine:
        false, with nothing changed, where it does not. */
    bool goesOnSettled (LfoData& data, std::size_t n, ChannelRange range);

    /** The phasor's call: its record made from the LFO's (the offsets of a spread that
        moves, or null), synced rates worked out where a sync mode is on. */
    void runPhasor (const LfoData& data, std::size_t n, std::size_t firstChannel, ChannelRange runRange,
                    ChannelRange phasorRange, bool alike, float** offsets);

    /** Whether every channel of range would compute what the first one does: the record
        reads alike for each, they get the same spread offset, and each child holds the
        same state for them as for the first. */
    bool channelsRunAlike (const LfoData& data, ChannelRange range) const noexcept;

    /** Gives the other channels of range the first one's output and child states. */
    void shareFirstChannel (const LfoData& data, ChannelRange range, std::size_t numSamples) noexcept;

    /** The cosine over range, in place of the oscillator's; filtered, it also runs the
        anti-click filter over range, taking its output in closed form where it settled. */
    void renderCosine (const LfoData& data, std::size_t numSamples, ChannelRange range, bool link, bool filtered);

    /** What a call decides from its record's members and layout and the unit's settings
        alone, and the call it was decided for. */
    struct Decisions
    {
        static constexpr std::size_t maxChannels = 8;

        std::uint64_t stamp = 0;
        int waveform = -1;
        bool closedForm = false;
        ChannelRange range;
        std::size_t numSamples = 0;
        float** channelBuffers = nullptr;
        std::array<const float*, maxChannels> channels {};

        bool alike = false;
        bool smoothing = false;
        bool filterInCosine = false;
    };

    /** Whether the last call's decisions hold for this one (its states shared before). */
    bool decisionsHold (const LfoData& data, ChannelRange range, std::size_t numSamples) const noexcept;
    void keepDecisions (const LfoData& data, ChannelRange range, std::size_t numSamples, bool alike, bool smoothing,
                        bool filterInCosine) noexcept;

    /** Whether any channel of range has a smoothing time this call. */
    static bool smoothsAny (const LfoData& data, ChannelRange range, std::size_t numSamples) noexcept;

    /** Whether this call's cosine can run the filter itself (renderCosine's filtered), given
        whether any channel of cosineRange smooths. */
    bool canFilterInCosine (const LfoData& data, ChannelRange cosineRange, ChannelRange filterRange, bool link,
                            bool smoothing) const noexcept;

    /** The anti-click filter over samples from..to of channel c, by its recursion. */
    void filterChannel (const LfoData& data, std::size_t c, std::size_t from, std::size_t to);

    /** Whether channels a and b have run their filters alike on their cosines. */
    bool sameFilterRun (std::size_t a, std::size_t b) const noexcept;

    /** The filter's response at increment, for the settled cosine. */
    SlopeCosine::Response filterResponse (std::size_t c, double increment) noexcept;
    float currentTempo() noexcept;

    std::atomic<int> waveform { cosine };
    std::atomic<int> syncMode { free };
    std::atomic<bool> tripletsAllowed { true };

    std::shared_ptr<Phasor> phasor;
    std::shared_ptr<Oscillator> oscillator;
    std::shared_ptr<RandomOscillator> randomOscillator;
    std::shared_ptr<BufferRamper> smoother;
    std::shared_ptr<BiquadFilter> lowPass;

    // The cosine straight from the phasor's slopes, for a cosine run as one channel.
    SlopeCosine slopeCosine;

    // Per channel, how long the filter has run on the cosine it runs on now: the offsets
    // the cosine had and the samples since they, the phase or the filter's memory last
    // moved from outside. (A new rate is the phasor's to wait out: its steady pieces come
    // only after the same wait.)
    struct FilterRun
    {
        bool steady = false;   // on a steady cosine (offsets that hold), whose offset follows
        double offset = 0.0;
        std::uint64_t samples = 0;

        // Samples taken in closed form since the filter's memory last moved, and the piece
        // and response of the last of them: the memory moves to their end only when the
        // recursion runs again or the run ends, as most calls go on in closed form.
        std::uint64_t memoryBehind = 0;
        Phasor::SteadyPiece lastPiece {};
        SlopeCosine::Response lastResponse {};
    };

    /** Moves channel c's filter memory to where its closed-form samples left it. */
    void catchUpFilterMemory (std::size_t c) noexcept;

    /** A whole call of n samples of piece, rendered in closed form through the filter into x,
        noted on its filter run as the general steps note it. */
    void renderSettledCall (FilterRun& run, const Phasor::SteadyPiece& piece, double offset,
                            const SlopeCosine::Response& through, std::size_t n, float* x, SlopeCosine::Finish finish) noexcept;

    std::vector<FilterRun> filterRuns;
    Decisions decisions;
    bool closedFormFilter = true;
    bool memoryMovedAtOnce = false;
    bool steadyShortcut = true;

    // The channels (below 64) whose every sample of this call came in closed form through
    // the output limit (and the map to 0..1 where asked) as well.
    std::uint64_t limitedInCosine = 0;

    // The last response worked out, and the increment and design it is for.
    double responseIncrement = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 5> responseDesign {};
    SlopeCosine::Response response;

    // The audio thread's own: what it last applied, and the last valid host tempo.
    int appliedWaveform = -1;
    int appliedSyncMode = -1;
    double tempo = 120.0;
    bool sharedLastCall = false;

    // The children hold the same state for every channel: the last call handed the first
    // channel's to the others, and nothing has touched a channel on its own since. Atomic:
    // a phase copy may come from the thread that sets parameters.
    std::atomic<bool> statesShared { false };

    // Whether this call has moved the filter's state of any channel (its recursion ran, or
    // its memory caught up with the closed form), and whether the share leaves it out (and
    // the smoother's, where it did not run).
    bool lowPassMoved = false;
    bool lowPassKeptShared = false;
    bool smootherKeptShared = false;

    // Set where the phases are moved from outside (a copy may come from the thread that
    // sets parameters): the audio thread then starts the filter runs again.
    std::atomic<bool> phasesMoved { false };

    static constexpr std::array<float, 24> noteLengths {
        256.0f, 128.0f, 64.0f, 32.0f, 16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.375f, 1.0f / 3.0f,
        1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f, 0.0625f, 1.0f / 24.0f,
        0.03125f, 0.015625f, 0.0078125f, 0.00390625f
    };

    static constexpr float beatsPerWhole = 4.0f;
};

} // namespace Zenket::DSP
