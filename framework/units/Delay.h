#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/DelayLine.h"
#include "framework/units/DryWet.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** Buses and parameters of one Delay call. The output bus decides the channel range. */
class DelayData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    /** Read; scaled in place by the input gain while freeze is present. */
    BlockBus input;
    BlockBus output;

    /** ms, used without sync. */
    BlockParameter<1> freeTime;

    /** A note value as a fraction of a whole note, used with sync. */
    BlockParameter<1> syncedTime;

    /** Relative change of the time: time x (1 + offset). */
    BlockParameter<1> timeOffset;

    BlockParameter<0> feedback;

    /** 0 to 1: the share of a line's output that goes to its own channel in ping-pong. */
    BlockParameter<1> pingPongStereo;

    /** Glide time of delay-time changes in ms (the crossfade time in crossfade mode). */
    BlockParameter<1> inertia;

    /** 0 or 1. */
    BlockParameter<1> freeze;

    /** 0 or 1. */
    BlockParameter<1> kill;

    /** Dry/wet mix of the internal mixer; without it the output is the wet signal alone. */
    BlockParameter<1> mix;

    /** Run on the feedback signal of every pass, in place; not owned, may be null. */
    ProcessBlockContainerBase* feedbackContainer = nullptr;

    /** Set when the feedback block treats every channel on its own, each in the order of its
        own calls, so that a call may carry two neighbouring channels of one pass: the
        output is the same and the block's per-call work is shared. */
    bool feedbackChannelsIndependent = false;

    /** Set by a caller whose output channels never share a sample with each other or with
        any input channel: the delay may then write its output while it still reads its
        input, which spares it a copy of the output. */
    bool outputApartFromInput = false;

    /** A caller that keeps this record between calls may number what its parameter members
        hold: while the number stands (and is not 0) they hold what they held in the last
        call with it, which spares the delay comparing them one by one. 0 promises nothing. */
    std::uint64_t settingsStamp = 0;
};

/** A multi-channel feedback delay: free or tempo-synced time with a relative offset, glided
    or crossfaded time changes, feedback, freeze, kill, ping-pong between lines in two modes,
    and an optional dry/wet stage. Its feedback path can run another block.

    The loop runs in passes of 64 samples and each read lies at least 128 samples behind
    the sample being written, so every read of a pass finds samples of earlier passes and
    the output does not depend on how the host splits its blocks.

    The setters may be called from any thread; their values are taken at the start of the
    next process call and hold for the whole call.
*/
class Delay final : public ProcessBlockTemplate<DelayData>
{
public:
    enum PingPongMode : std::int32_t
    {
        /** The feedback applies at every hop between lines. */
        classic = 0,

        /** The feedback applies once per round through all lines. */
        symmetric = 1
    };

    /** The tempo used until the host reports a valid one. */
    static constexpr float defaultTempo = 120.0f;

    /** withPingPong false builds a single line (a head per channel) instead of a line per
        channel: a user that never turns ping-pong on saves the stores of the other lines,
        and the ping-pong setting is then ignored. */
    static std::shared_ptr<Delay> create (int maxLengthMs, bool withPingPong = true);

    explicit Delay (float maxLengthMsToUse, bool withPingPong = true);
    ~Delay() override;

    // A group of two channels holds two sets of curves at once; the output is the delay's own.
    BufferRequirements getBufferRequirements() const override { return { 12, 0 }; }

    /** Builds one line of numChannels read heads per channel (one line in all without
        ping-pong) when the count changes. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (DelayData& data, std::size_t numSamples, ChannelRange range) override;

    /** Set before prepare: the lines' stores come into memory only by populateStores (or
        as they are written), for a delay that may never play. */
    void setStoresOnDemand (bool onDemand) noexcept
    {
        storesOnDemand = onDemand;

        for (auto& line : lines)
            line->setStoresOnDemand (onDemand);
    }

    /** Brings every line's store into memory. Allocates: never on the audio thread, and
        only while the delay does not run. */
    void populateStores() noexcept
    {
        for (auto& line : lines)
            line->populateStores();
    }

    /** Also lets the kept pair go: the next call takes the full path. */
    void reset() override;

    /** A write held back for channel (see holdsDeferredWrite) becomes silence, as the
        store it was bound for has just been cleared. */
    void resetChannel (std::size_t channel) override;

    /** Makes block, which the record's feedback container runs, a child of this delay (and
        lets the previous one go): the pool then counts what it borrows while the delay holds
        its own loans around it, it is prepared and reset with the delay. Null lets go
        only. Call while the graph is built, never while processing. */
    void adoptFeedbackBlock (std::shared_ptr<ProcessBlock> block);

    const std::shared_ptr<ProcessBlock>& getFeedbackBlock() const noexcept { return feedbackBlock; }

    /** 0 or 1 linear, 2 four-point Lagrange, 3 two-tap crossfade. */
    void setInterpolationMode (std::int32_t mode) noexcept { interpolationMode.store (mode); }
    void setPingPongMode (std::int32_t mode) noexcept { pingPongMode.store (mode); }
    void setPingPong (bool on) noexcept { pingPong.store (on); }
    void setSync (bool on) noexcept { sync.store (on); }

    std::int32_t getInterpolationMode() const noexcept { return interpolationMode.load(); }
    std::int32_t getPingPongMode() const noexcept { return pingPongMode.load(); }
    bool isPingPong() const noexcept { return pingPong.load(); }
    bool isSync() const noexcept { return sync.load(); }

    float getMaxLengthMs() const noexcept { return maxLengthMs; }
    bool hasPingPongLines() const noexcept { return withPingPongLines; }
    std::size_t getSubBlockLength() const noexcept { return subBlockLength; }
    const std::vector<std::shared_ptr<DelayLine>>& getLines() const noexcept { return lines; }
    const std::shared_ptr<DryWet>& getMixer() const noexcept { return mixer; }

    /** The tempo the synced time follows: the host's last valid one. */
    float getTempo() const noexcept { return tempo; }

    /** Audio thread (or a test between calls): whether the last call left the stereo pair's
        plan standing, so that a next call with the same settings skips its planning. */
    bool isPairKept() const noexcept { return keptChannels == 2; }

    /** The same for channel 0 alone, when the delay has one channel (a mono host). */
    bool isSingleKept() const noexcept { return keptChannels == 1; }

    /** Audio thread (or a test between calls): whether the last call read its first line for
        the next call's pass as well, which that call takes if it reads with the same inputs. */
    bool holdsReadAhead() const noexcept { return aheadHeads != 0; }

    /** Audio thread (or a test between calls): whether the last call left its pass's feed
        to go through the feedback block and into line 0 with the next call's pass. */
    bool holdsDeferredWrite() const noexcept { return deferredHeads != 0; }

    /** Off, every pass goes through the feedback block's process, in a call of its own (the
        general path, for comparison in tests); on (the default), while the block is
        self-contained a one-pass call may hold its feed for the next call's pass, and the
        passes of the kept calls take the block's self-contained call. Audio thread, or
        between calls. */
    void setSelfContainedCalls (bool shouldUse) noexcept { selfContainedCalls = shouldUse; }

private:
    struct Settings
    {
        bool pingPong = false;
        std::int32_t pingPongMode = classic;
        bool sync = false;
    };

    Settings takeSettings() noexcept;
    void updateTempo() noexcept;

    struct ChannelRun;
    struct SteadyInputs;

    /** Fills inputs with what a channel's curves are formed from; true when every one is a
        single value. */
    bool findSteadyInputs (const DelayData& data, const Settings& settings, SteadyInputs& inputs) const noexcept;

    void processChunk (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings,
                       std::size_t sampleOffsetInCall);

    /** A call longer than the work buffers, one piece of their length after another. */
    void processInPieces (DelayData& data, std::size_t numSamples, ChannelRange range, const Settings& settings);

    /** The usual call at rest in one go: the stereo pair in order sharing the feedback
        block (or the one channel of a mono delay), without ping-pong, with the curve inputs
        the runs' curves were formed from. False, having done nothing, for any other call,
        which then takes the full path. */
    bool processKept (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings);

    /** The usual kept call at rest, which the stamp has found so once (see settledSteady):
        the pair's one pass with inputs and outputs apart, its feed held for the next call
        or joined to the held one. False, having done nothing, where anything else holds:
        the kept pair's full checks decide then. */
    bool runSteadyPair (DelayData& data);

    template <bool pair>
    void runKept (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings);
    void runKeptSingle (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings);

    template <bool pair>
    void runKeptPass (DelayData& data, const Settings& settings, const ValueContainer& bus, ChannelRange busRange);

    /** What a kept call that reads ahead keeps of head's read: where it stood, what with. */
    void noteReadAhead (const DelayData& data, std::size_t head) noexcept;

    /** The kept one-pass call's end where it holds its feed for the next call (defer). */
    template <std::size_t heads>
    void holdFeeds (ProcessBlockContainerBase* container) noexcept;

    /** The kept one-pass call's end where its feed follows the held one (join): the two
        through the block and into the store as a call of two passes runs them. */
    template <std::size_t heads>
    void joinHeldFeeds (DelayData& data, const Settings& settings, const ValueContainer& bus, ChannelRange busRange);

    /** The plain kept pass that reads ahead and holds its feed (runKeptPass's defer). */
    template <std::size_t heads>
    void deferPlainPass (const DelayData& data, ProcessBlockContainerBase* container);

    /** The plain kept pass on the held reads, whose feed joins the held one: joinHeldFeeds
        where the passes are plain (see settledPlain). */
    template <std::size_t heads>
    void joinPlainPass (ProcessBlockContainerBase* container, const ValueContainer& bus, ChannelRange busRange);

    /** The block's one call on the held pass and this one, which join's callers share. */
    void runHeldThroughBlock (ProcessBlockContainerBase* container, const ValueContainer& bus, ChannelRange busRange);

    /** runKeptPass's pass where it is plain (see passesArePlain): feedPass<true>'s read
        of line 0 for two passes into reads, then feedPlainPass with the first. */
    void readPlainAhead (ChannelRun& run, const DelayData& data, float* reads);

    /** feedPass<true>'s pass from a read made already: into the output, and at the
        feedback plus the input into write, in one loop. */
    void feedPlainPass (ChannelRun& run, const float* read, float* write) noexcept;

    /** The kept runs' pass: two of the full path's in one where nothing could tell them
        apart, else one. */
    std::size_t keptPassLengthNow() const noexcept;

    /** Whether the call's curve inputs are, bit for bit, the single values inputs holds, all
        six present there (the kept pair's precondition). */
    bool matchesSteadyInputs (const DelayData& data, const Settings& settings, const SteadyInputs& inputs) const noexcept;

    /** The call's channels from out into the output bus, through the mixer when it has a mix. */
    void writeOutput (DelayData& data, std::size_t count, ChannelRange range);

    /** Whether the kept call's one pass of passLength samples may read its first line for the
        next pass as well (see aheadRead), for the kept channels. */
    bool mayReadAhead() const noexcept;

    /** Whether the reads held for this pass were made with the inputs it reads with. */
    bool readAheadMatches (const DelayData& data, std::size_t heads) const noexcept;

    /** Lets the held reads go and puts the heads where reading only the pass they were
        made in would have left them: a call that does not take them as they stand. */
    void takeBackReadAhead() noexcept;

    [[gnu::noinline]] void takeBackHeldReads() noexcept;

    /** Whether the kept call of one pass, which reads ahead, may leave its feed for the next
        call (see deferredHeads). */
    bool mayDeferWrite() const noexcept;

    /** mayDeferWrite's look at the stores: none of the kept channels' just cleared. */
    bool storesMayTakeHeldFeeds() const noexcept;

    /** Settles what the kept one-pass calls decide from the plan and the record's parameter
        members alone, in the first such call after keptStamp is taken: it holds while the
        stamp does. */
    void settleKeptCalls (const DelayData& data) noexcept;

    /** Whether the plan's gains leave a pass as it is (see passesArePlain). */
    bool planGainsArePlain() const noexcept;

    /** Runs the held feed through the feedback block, as it would have run then, and into
        line 0: a call that does not take the held pass into its own. */
    void flushDeferredWrites() noexcept;

    /** The kept pair's channels from out into these outputs (either may be null). */
    void copyOutput (float* outLeft, float* outRight, std::size_t count) noexcept;

    /** writeOutput's mix of the dry input and out. */
    void mixOutput (DelayData& data, std::size_t count, ChannelRange range);

    /** Runs one channel, or two neighbours that share each pass's feedback-block call,
        through count samples pass by pass into outs. */
    void processChannels (DelayData& data, const std::array<std::size_t, 2>& channels, std::size_t numChannelsInGroup,
                          std::size_t count, const Settings& settings, std::size_t sampleOffsetInCall, float* const* outs);

    /** Forms the curves of the run's channel for its count, remembering steady (the call's
        single values, or null) as what they were formed from. */
    void formCurves (ChannelRun& run, DelayData& data, const Settings& settings, const SteadyInputs* steady);

    /** A pass up to the feedback block: the first line read, and what it feeds back. */
    template <bool plain = false>
    void feedPass (ChannelRun& run, DelayData& data, const Settings& settings, std::size_t start, std::size_t n);

    /** Whether the kept runs' passes may take feedPass<true>, which leaves out every step
        that would change nothing: no kill or input gain other than a steady 1, a steady
        feedback, an input buffer, no line draining (and not the general path). settled:
        the gains as settleKeptCalls found them. */
    template <bool settled>
    bool passesArePlain (std::size_t heads) const noexcept;

    /** Line k's read, its share of the output and what it feeds on; line 0 alone where
        settings hold no ping-pong (pingPong false). */
    template <bool pingPong, bool plain = false>
    void readPassLine (ChannelRun& run, DelayData& data, const Settings& settings, std::size_t k);

    /** Line k's feed into its store (the previous line in visiting order). */
    void storePassLine (ChannelRun& run, DelayData& data, std::size_t k);

    /** The rest of a pass after the feedback block: the stores, the other lines, the kill. */
    void finishPass (ChannelRun& run, DelayData& data, const Settings& settings);

    /** Whether head of a line off the ping-pong path still holds sound to be heard; a head
        found silent goes idle. */
    bool drainLine (std::size_t line, std::size_t head) noexcept;

    /** Brings an idle head back in step before ping-pong reads it again. */
    void wakeLine (std::size_t line, std::size_t head) noexcept;

    std::vector<std::uint8_t> killLatched;
    std::vector<std::uint8_t> idleHeads; // line x channel count + head: silent and left alone
    std::size_t drainingHeads = 0;        // the heads of lines past line 0 that are not idle
    std::size_t numHeads = 0;             // the channel count the lines were built for

    // The last call ran channels 0 and 1 together (2), or the one channel of a mono delay
    // (1), without ping-pong, the runs' curves formed from one set of single values: a call
    // with the same values may skip the planning. 0: no plan stands.
    std::size_t keptChannels = 0;

    // The record's stamp under which the kept pair's inputs were last found as they stand
    // (0: none), so that a call with it finds them so again without comparing.
    std::uint64_t keptStamp = 0;

    // The kept calls' decisions that hold with keptStamp (see settleKeptCalls), found once
    // keptCallsSettled is set: the plan's gains leave a pass as it is (a moving feedback is a
    // call's own) and its feed may be held, its times and glides are single values to read
    // ahead with, and no freeze or kill keeps a feed from being held.
    bool keptCallsSettled = false;
    bool settledPlain = false;
    bool settledReadAhead = false;
    bool settledDefer = false;

    // All of them for the pair, in a mode that reads ahead, without a mix: runSteadyPair may
    // take the call. The mode is the delay's own: a new one unsettles the kept calls.
    bool settledSteady = false;
    std::vector<std::shared_ptr<DelayLine>> lines;
    bool storesOnDemand = false;
    std::shared_ptr<DryWet> mixer;
    std::shared_ptr<ProcessBlock> feedbackBlock;
    std::unique_ptr<ChannelRun[]> channelRuns; // the state of a group's two channels
    const float maxLengthMs;
    const bool withPingPongLines;
    std::atomic<bool> pingPong { false };
    std::atomic<std::int32_t> pingPongMode { classic };
    std::atomic<std::int32_t> interpolationMode { DelayRead::lagrange };
    std::atomic<bool> sync { false };
    static constexpr std::size_t passLength = 64;
    const std::size_t subBlockLength = passLength;

    // Every read lies at least 128 samples behind the sample written with it (the read
    // offset and the shortest delay, 64 each): a pass of that many samples still reads
    // nothing that it writes, so two passes in one read and write the same samples.
    static constexpr std::size_t keptPassLength = 2 * passLength;

    // What one pass writes into a line, for each channel of a group: the delay's own, as a
    // pool loan per call costs more than a short steady call does otherwise.
    alignas (64) std::array<float, 2 * keptPassLength> passWrite {};

    // A kept call of one pass of passLength samples may read its first line for two passes
    // at once: every read lies at least 128 samples behind the write, so the second pass's
    // reads find nothing that the first writes, and one read of both is what two make. The
    // next call, when it is kept and reads with the same inputs, takes the second half as it
    // stands and reads nothing; any other call takes the read back first. For each head of
    // line 0: its reads, where it stood before them, and what it read with.
    alignas (64) std::array<float, 2 * keptPassLength> aheadRead {};
    std::array<DelayRead::Position, 2> aheadFrom {};
    std::array<float, 2> aheadTime {};
    std::array<float, 2> aheadGlide {};
    std::array<bool, 2> aheadHasGlide {};
    std::size_t aheadHeads = 0; // the heads whose second halves are held: 0 when none are
    std::uint64_t aheadStamp = 0; // the record's stamp when they were read

    // The kept call that reads ahead may also hold back its pass's feed, in the first half
    // of passWrite, when the feedback block's call would be self-contained: the next call's
    // pass then follows it there, and the two go through the block and into the store in
    // one call each, as a call of two passes does. Every read lies at least 128 samples
    // behind the write, so nothing reads the held samples before they are stored. For
    // each head (a bit each): held; the block, and the input gain to store them with.
    std::uint32_t deferredHeads = 0;
    ProcessBlockContainerBase* deferredContainer = nullptr;
    std::array<float, 2> deferredGain {};
    std::array<std::uint64_t, 2> deferredMark {}; // the store's silence mark then: moved by a clear since

    /** The held feed of every head whose store was cleared since it was held turns to
        silence, as the clear would have made it. */
    void silenceClearedDeferredWrites() noexcept;
    bool selfContainedCalls = true;

    // A drained line's read of one pass, added into the channel's output at once.
    alignas (64) std::array<float, passLength> drainRead {};

    // What a call's channels put out before the mixer, one pool buffer's length each.
    std::vector<float> outStorage;
    std::vector<float*> outChannels;

    // The feedback block's bus for a group of two: their pass buffers, null elsewhere.
    std::vector<float*> groupWrites;

    // The same bus for the kept pair, which is always channels 0 and 1.
    std::array<float*, 2> pairWrites { passWrite.data(), passWrite.data() + keptPassLength };

    // The audio thread's own copies.
    std::int32_t appliedInterpolationMode = DelayRead::lagrange;
    float tempo = defaultTempo;
    std::uint64_t lastBpmBits = 0; // the bits of the last tempo the host reported, valid or not
};

} // namespace Zenket::DSP
