#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ProcessBlock.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace Zenket::DSP
{

/** A circular sample store of one channel.

    Indices 0 to 3 are guard samples that mirror the last four samples of the circular
    region (indices L to L + 3), so that the older taps of an interpolated read just past
    the wrap point find their samples without a wrap of their own.

    Samples are counted from the last preparation: sample a (the a-th written, from 0) lies
    at index 4 + a mod L. A clear costs nothing: it marks every sample written so far as
    silent, and DelayRead reads them as 0 until they are overwritten, so a clear on the
    audio thread never sweeps megabytes of store.
*/
class DelayWrite
{
public:
    static constexpr std::int32_t guardSamples = 4;

    /** Every sample is read at least this far behind the sample being written. */
    static constexpr std::int32_t readOffset = 64;

    /** Room the store keeps beyond its longest delay: the read offset, the three older taps
        of a four-point read (rounded up to four), and one whole call of samples that a caller
        may write before it reads. No read of the longest delay then reaches a sample that
        was written in the same call. */
    static constexpr std::int32_t readSlack = readOffset + 4 + (std::int32_t) bufferPoolBufferSize;

    DelayWrite() = default;
    ~DelayWrite();

    DelayWrite (const DelayWrite&) = delete;
    DelayWrite& operator= (const DelayWrite&) = delete;

    /** Builds a new zeroed store for delays of up to maxLengthMs at sampleRate (or clears
        the one it has, when the length is the same). Allocates. With populate false a new
        store comes into memory only as it is written, or by populate. */
    void prepare (float sampleRateToUse, float maxLengthMsToUse, bool populate = true);

    /** Brings the whole store into memory, keeping what it holds. Allocates: never on the
        audio thread, and only while nothing writes the store. */
    void populate() noexcept { samples.populate(); }

    /** Appends numSamples to the store, wrapping at its end. */
    void write (const float* source, std::size_t numSamples) noexcept;

    /** Appends numSamples as write does, each NaN, infinity or magnitude below 1e-30
        stored as 0: what a feedback loop writes, cleaned on the way in. */
    void writeCleaned (const float* source, std::size_t numSamples) noexcept;

    /** Appends numSamples of silence. */
    void writeSilence (std::size_t numSamples) noexcept;

    /** Makes every sample written so far silent (once prepared); the write position stays.
        The memory keeps its old values until overwritten: read it through a DelayRead. */
    void clear() noexcept;

    /** Takes the place of leader (of the same length) in the sample count, when this store is
        silent: the silence stays, only the count and position move. */
    void followCount (const DelayWrite& leader) noexcept;

    /** True when every sample of the store reads as 0: nothing but silence was written
        since the last clear, or for at least a whole store length. */
    bool isSilent() const noexcept;

    float getSampleRate() const noexcept { return sampleRate; }
    float getMaxLengthMs() const noexcept { return maxLengthMs; }

    /** L: the samples of the circular region. */
    std::int32_t getLength() const noexcept { return length; }

    /** The longest delay a read may ask for, in samples (beyond the read offset). */
    std::int32_t getMaximumDelay() const noexcept { return maximumDelay; }

    const float* getSamples() const noexcept { return samples.getData(); }
    std::int32_t getWritePosition() const noexcept { return writePosition; }
    std::int32_t getAllocatedLength() const noexcept { return allocatedLength; }
    bool isPrepared() const noexcept { return prepared; }

    /** Samples written since the last preparation. */
    std::uint64_t getWrittenCount() const noexcept { return written; }

    /** Samples counted below this read as silence (0 when nothing was cleared). */
    std::uint64_t getSilentBefore() const noexcept { return silentBefore; }

private:
    /** Runs fill (destination, count) over the next numSamples of the store, wrapping at its
        end, and moves the count on; fill tells whether its samples hold sound. */
    template <typename Fill>
    void append (std::size_t numSamples, bool sound, Fill&& fill) noexcept;

    void refreshGuards() noexcept;

    /** Tells the store which of its samples may hold other than 0 since it was last cleared. */
    void markWrittenSamples() noexcept;

    float sampleRate = 0.0f;
    float maxLengthMs = 0.0f;
    std::int32_t length = 0;
    Buffer<float> samples { 0 };
    std::int32_t writePosition = 0;
    std::int32_t allocatedLength = 0;
    bool prepared = false;
    std::int32_t maximumDelay = 0;
    std::uint64_t written = 0;
    std::uint64_t silentBefore = 0;
    std::uint64_t audibleEnd = 0; // the count at the end of the last write that held sound
    bool followed = false;        // a followCount moved the position since the store was cleared
};

//==============================================================================
/** The channel a DelayRead writes, its delay and glide times in ms, and the store it reads. */
class DelayReadData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus output;
    BlockParameter<0> time;
    BlockParameter<1> glide;
    DelayWrite* writer = nullptr;
};

/** A read head over one DelayWrite: a per-sample delay in ms, glided by a one-pole
    smoother, read by linear or four-point Lagrange interpolation, or by two integer taps
    that crossfade at period boundaries and so never glide the read position.

    The glide runs in double precision on the delay in samples: in single precision a
    one-pole over a delay of seconds stops short of its target by many samples and has to
    jump the rest of the way, which clicks. It starts from the first delay it is given after
    prepare, so a freshly prepared head does not sweep up from nothing, and it settles on
    the target exactly once its output rounds to it, so a steady delay costs no glide.

    Sample i of a call reads the store 64 + d samples behind the sample the paired writer
    writes at i (65 + d in Lagrange mode); d is clamped to [64, the store's longest delay].
    The paired writer writes each call's samples either before they are read, or after
    them in calls of at most 128 samples (the shortest distance of a read); either way no
    read reaches a sample written in the same call, and the output does not depend on how
    the calls are split.

    The crossfade starts, after prepare and whenever the head switches into it, with both
    taps on the current delay: it never plays what lies at a stale tap.

    A glide at a steady glide time runs in chunks of glideChunk samples, counted from
    prepare: each chunk's samples come from the delay at its start and the chunk's targets
    in one weighted sum, so the chain from one sample to the next is one step per chunk. A
    sample that settles, or whose glide time differs from its chunk's, hands the rest of its
    chunk to the per-sample step. The chunks lie on the count of samples read, so the output
    is the same however the calls are split; the two forms agree to a few units in the last
    place of the double-precision delay.
*/
class DelayRead final : public ProcessBlockTemplate<DelayReadData>
{
public:
    enum InterpolationMode : std::int32_t
    {
        linear = 0,
        linearToo = 1,
        lagrange = 2,
        crossfade = 3
    };

    DelayRead() = default;

    BufferRequirements getBufferRequirements() const override { return { 11, 0 }; }

    /** Also puts the tracker back to the start of a freshly prepared store, and lets the
        glide and the crossfade start from the next delay they are given. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Reads channel range.first (range.last when reversed) of the output bus. */
    void process (DelayReadData& data, std::size_t numSamples, ChannelRange range) override;

    /** What process does, without a record: numSamples of writer into out at the delay
        timeMs, glided over glideMs (nullptr: the default glide). */
    void read (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer* glideMs, float* out,
               std::size_t numSamples);

    /** Takes over leader's position, glide and crossfade, as if it had read alongside it. */
    void followTiming (const DelayRead& leader) noexcept { timing = leader.timing; }

    void resetChannel (std::size_t) override {}
    void reset() override {}

    /** Callable from any thread; a call in progress finishes with the mode it started with. */
    void setInterpolationMode (std::int32_t mode) noexcept { interpolationMode.store (mode); }
    std::int32_t getInterpolationMode() const noexcept { return interpolationMode.load(); }

    /** On, every glide runs by the per-sample step and every moving read point by point:
        the plain forms that the chunked glide and the lane reads are checked against. */
    void setReferencePaths (bool on) noexcept { referencePaths.store (on); }

    static constexpr std::size_t glideChunk = 8;

    std::uint64_t getWriteTracker() const noexcept { return timing.writeTracker; }
    std::uint64_t getTapA() const noexcept { return timing.tapA; }
    std::uint64_t getTapB() const noexcept { return timing.tapB; }
    std::uint64_t getCrossfadeLength() const noexcept { return timing.crossfadeLength; }
    std::uint64_t getCrossfadePosition() const noexcept { return timing.crossfadePosition; }
    bool isFadingTowardsB() const noexcept { return timing.fadeTowardsB; }
    float getMinimumDelay() const noexcept { return minimumDelay; }
    double getGlidedDelay() const noexcept { return timing.glidedDelay; }

private:
    /** Everything that moves as the head reads. */
    struct Timing
    {
        std::uint64_t writeTracker = 4;
        std::uint64_t readCount = 0; // samples read since prepare: the writer's count at sample 0
        std::uint64_t tapA = 0;
        std::uint64_t tapB = 0;
        std::uint64_t crossfadeLength = 64;
        std::uint64_t crossfadePosition = 0;
        bool fadeTowardsB = true;
        bool crossfadeStarted = false;
        double glidedDelay = 0.0;
        bool glideStarted = false;
        std::int32_t lastMode = -1;

        // The glide chunk that the next sample belongs to, when it started before it: the
        // delay at its start, its coefficient, its targets so far, and whether it is still
        // formed as one chunk.
        double chunkStart = 0.0;
        double chunkCoefficient = 0.0;
        bool chunkBlocked = false;
        std::array<float, glideChunk> chunkTargets {};
    };

public:
    /** Everything that moves as the head reads, as it stands between two reads: put back,
        the head reads on from there as it did then. */
    struct Position
    {
        Timing timing;
    };

    void savePosition (Position& position) const noexcept
    {
        // In pieces of 16 bytes: a plain copy of this length becomes a string move, a cost
        // the delay's every short call that reads ahead would pay.
        static_assert (std::is_trivially_copyable_v<Timing> && sizeof (Timing) % 16 == 0);
        auto* to = reinterpret_cast<unsigned char*> (&position.timing);
        const auto* from = reinterpret_cast<const unsigned char*> (&timing);

        #pragma GCC unroll 8
        for (std::size_t i = 0; i < sizeof (Timing); i += 16)
            std::memcpy (to + i, from + i, 16);
    }

    void restorePosition (const Position& position) noexcept { timing = position.timing; }

private:

    /** The weights of a chunk for one coefficient a, b = 1 - a: sample j of a chunk that
        starts at y0 with targets x is y0 decays[j] + (gains[j] x0 + the sum over m of
        weights[m][j] (xm - x0)), with decays[j] = b^(j + 1), gains[j] = 1 - b^(j + 1) as
        the sum of the impulse a b^k to k = j, and weights[m][j] = a b^(j - m) for m <= j,
        0 above. */
    struct GlideKernel
    {
        void design (double a) noexcept;

        double coefficient = -1.0;
        alignas (32) double weights[glideChunk][glideChunk] {};
        alignas (32) double gains[glideChunk] {};
        alignas (32) double decays[glideChunk] {};
    };

    void readChunk (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer& glideMs,
                    const ValueContainer& crossfadeMs, float* out, std::size_t n);
    /** readChunk over n samples in pieces of at most pieceLength, each on its own stretch of
        the three inputs. */
    void readInPieces (const DelayWrite& writer, const ValueContainer& timeMs, const ValueContainer& glideMs,
                       const ValueContainer& crossfadeMs, float* out, std::size_t n, std::size_t pieceLength);
    bool glide (float* delay, bool constantDelay, const ValueContainer& glideMs, std::int32_t mode, std::size_t n);
    void glideChunked (float* delay, const float* coefficients, double a, std::size_t n) noexcept;
    void readInterpolated (const float* delay, bool constantDelay, const DelayWrite& writer, float* out, std::int32_t mode,
                           std::size_t n) noexcept;
    void readCrossfaded (const ValueContainer& crossfadeMs, const float* delay, const DelayWrite& writer, float* out, std::size_t n);
    void readTap (std::uint64_t tap, const DelayWrite& writer, float* out, std::size_t n) const noexcept;
    void startCrossfade (const float* delay, const DelayWrite& writer, std::size_t n) noexcept;
    void advance (std::uint64_t n, std::uint64_t length) noexcept;

    float getLongestDelay (const DelayWrite& writer, std::size_t n) const noexcept;

    Timing timing;
    GlideKernel kernel;
    float minimumDelay = 64.0f;
    std::atomic<std::int32_t> interpolationMode { lagrange };
    std::atomic<bool> referencePaths { false };
};

//==============================================================================
/** The bus (read and written in place), delay and glide times in ms, and a feedback gain. */
class DelayLineData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    BlockParameter<0> time;
    BlockParameter<1> glide;
    BlockParameter<1> feedback;
};

/** One store and one read head per line (channel). Either a complete feedback delay that
    writes its own stores, or a bank of read heads that another block writes into. */
class DelayLine : public ProcessBlockTemplate<DelayLineData>
{
public:
    /** A delay that writes its own stores runs in passes of this many samples, so that
        every read of a pass finds samples written by earlier passes. */
    static constexpr std::size_t passLength = 64;

    DelayLine (std::size_t numLines, float maxLengthMsToUse, bool autoWriteToUse, bool passDelayedToUse);

    BufferRequirements getBufferRequirements() const override { return { 2, 0 }; }

    /** Builds the stores of the first numChannels lines. More channels than lines is a
        construction error and throws std::out_of_range. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void resetChannel (std::size_t channel) override;
    void reset() override;

    /** Channels without a line are left as they are. */
    void process (DelayLineData& data, std::size_t numSamples, ChannelRange range) override;

    /** Receives the delayed signal of a channel before it is scaled by the feedback. */
    virtual void processFeedback (float* buffer, std::size_t numSamples, std::size_t channel);

    /** Hands samples to the store of one line; a line past the end is ignored, so the
        audio thread never throws. */
    void write (const float* source, std::size_t numSamples, std::size_t line) noexcept;

    /** write, with the feedback clean-up of DelayWrite::writeCleaned. */
    void writeCleaned (const float* source, std::size_t numSamples, std::size_t line) noexcept;

    /** Stores the mode in every read head. */
    void setInterpolationMode (std::int32_t mode) noexcept;

    /** Reads head line into out (n samples) without writing anything. */
    void readLine (std::size_t line, const ValueContainer& timeMs, const ValueContainer* glideMs, float* out,
                   std::size_t n);

    /** Appends n samples of silence to the store of line. */
    void writeSilence (std::size_t n, std::size_t line) noexcept;

    /** True when the store of line reads as silence everywhere. */
    bool isSilent (std::size_t line) const noexcept;

    /** Puts line of this bank in step with the same line of leader (built alike), for a
        line that was left idle while silent. */
    void followLine (std::size_t line, const DelayLine& leader) noexcept;

    std::size_t getNumLines() const noexcept { return writers.size(); }

    /** Set before prepare: the stores prepare makes come into memory only by populateStores
        (or as they are written), for a line that may never play. */
    void setStoresOnDemand (bool onDemand) noexcept { storesOnDemand = onDemand; }

    /** Brings every store into memory (see DelayWrite::populate). */
    void populateStores() noexcept
    {
        for (auto& writer : writers)
            writer->populate();
    }
    /** line below the number of lines. Unchecked: the delay asks per head on every call. */
    const DelayWrite& getWriter (std::size_t line) const noexcept { return *writers[line]; }
    const DelayRead& getReader (std::size_t line) const noexcept { return *readers[line]; }

    /** Where head line stands, and back there (a line past the end is ignored): a read
        taken back, so the head reads on as if it had not been made. */
    void saveReadPosition (std::size_t line, DelayRead::Position& position) const noexcept
    {
        // Here, as the delay notes a head's position on every call.
        if (line < readers.size())
            readers[line]->savePosition (position);
    }

    void restoreReadPosition (std::size_t line, const DelayRead::Position& position) noexcept;

private:
    void processChannel (DelayLineData& data, std::size_t channel, std::size_t offset, std::size_t n,
                         float* writeBuffer, float* delayed);
    bool isFeedbackActive (const DelayLineData& data, std::size_t channel, std::size_t offset, std::size_t n) const noexcept;

    const bool autoWrite;
    const float maxLengthMs;
    const bool passDelayed;
    std::vector<std::shared_ptr<DelayWrite>> writers;
    bool storesOnDemand = false;
    std::vector<std::shared_ptr<DelayRead>> readers;
};

//==============================================================================
/** The bus (processed in place) and the delay in whole samples. */
class SimpleDelayData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &bus; }

    BlockBus bus;
    std::uint64_t delay = 0;
};

/** Delays every channel by a whole number of samples, without interpolation or feedback.
    Delays of capacity samples or more are taken as capacity - 1. */
class SimpleDelay final : public ProcessBlockTemplate<SimpleDelayData>
{
public:
    struct ChannelState
    {
        explicit ChannelState (std::uint64_t capacityToUse)
            : capacity (capacityToUse), buffer ((std::size_t) capacityToUse)
        {
        }

        std::uint64_t capacity = 0;
        Buffer<float> buffer;
        std::uint64_t lastCount = 0;
    };

    explicit SimpleDelay (std::uint64_t capacityToUse);

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Adds a zeroed state for every new channel (states are never removed), then resets. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void resetChannel (std::size_t channel) override;
    void reset() override;

    void process (SimpleDelayData& data, std::size_t numSamples, ChannelRange range) override;

    std::uint64_t getCapacity() const noexcept { return capacity; }
    std::size_t getNumChannelStates() const noexcept { return channels.size(); }

private:
    void processPiece (ChannelState& state, float* x, std::uint64_t delay, std::uint64_t n) noexcept;

    const std::uint64_t capacity;
    std::vector<std::unique_ptr<ChannelState>> channels;
};

} // namespace Zenket::DSP
