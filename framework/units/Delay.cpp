#include "framework/units/Delay.h"

#include "framework/dsp/PlayHeadInfo.h"
#include "framework/dsp/VectorOps.h"
#include "framework/dsp/WideClones.h"
#include "framework/units/UnitHelpers.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    // ms per beat x beats per whole note: a note value in whole notes times this, divided by
    // the tempo, is its length in ms.
    constexpr float msPerWholeNoteAtOneBpm = 240000.0f;

    /** Writes 1 - parameter for count samples of channel, or 1 when it is absent. */
    void writeComplement (const BlockParameterBase& parameter, float* destination, std::size_t channel, std::size_t count) noexcept
    {
        const auto n = toCount (count);

        if (! parameter.hasValue)
        {
            setConstant (1.0f, destination, n);
            return;
        }

        // The single value of a steady curve, by the same arithmetic as the loop below.
        if (count == 1 && parameter.getChannelPointer (channel) == nullptr)
        {
            *destination = parameter.value * -1.0f + 1.0f;
            return;
        }

        parameter.writeTo (destination, channel, count);
        multiplyThenAddConstant (destination, -1.0f, 1.0f, destination, n);
    }

    float largestOf (const BlockParameterBase& parameter, std::size_t channel, std::size_t offset, std::size_t n) noexcept
    {
        const auto* samples = parameter.getChannelPointer (channel);

        if (samples == nullptr)
            return parameter.value;

        auto largest = samples[offset];
        maximum (samples + offset, largest, toCount (n));
        return largest;
    }

    DelayData advancedRecord (const DelayData& data, std::size_t offset) noexcept
    {
        auto piece = data;
        piece.input = advancedBy (data.input, offset);
        piece.output = advancedBy (data.output, offset);
        piece.freeTime = advancedBy (data.freeTime, offset);
        piece.syncedTime = advancedBy (data.syncedTime, offset);
        piece.timeOffset = advancedBy (data.timeOffset, offset);
        piece.feedback = advancedBy (data.feedback, offset);
        piece.pingPongStereo = advancedBy (data.pingPongStereo, offset);
        piece.inertia = advancedBy (data.inertia, offset);
        piece.freeze = advancedBy (data.freeze, offset);
        piece.kill = advancedBy (data.kill, offset);
        piece.mix = advancedBy (data.mix, offset);
        piece.settingsStamp = 0; // a piece's members are not the record's
        return piece;
    }

    bool isSteady (const BlockParameterBase& parameter) noexcept
    {
        return ! parameter.hasValue || parameter.isConstant();
    }

    /** Whether the feedback moves while the freeze holds one value (or is absent). */
    bool movesOverSteadyFreeze (const DelayData& data) noexcept
    {
        return ! isSteady (data.feedback) && isSteady (data.freeze);
    }

    /** A gain over a call: one value when its inputs are steady, else a buffer. */
    struct Curve
    {
        float value = 1.0f;
        const float* samples = nullptr;

        // Samples below it are read as it (the feedback's freeze); -inf raises nothing, not
        // even a NaN. The steady value has it applied already.
        float floor = -std::numeric_limits<float>::infinity();

        bool isSteady() const noexcept { return samples == nullptr; }

        /** The samples from offset on, or null for the steady value. */
        const float* from (std::size_t offset) const noexcept { return samples != nullptr ? samples + offset : nullptr; }

        void writeTo (float* destination, std::size_t n) const noexcept
        {
            if (samples != nullptr)
                std::memcpy (destination, samples, n * sizeof (float));
            else
                setConstant (value, destination, toCount (n));
        }
    };

    /** Forms a curve with fill (destination, count): from one sample when steady, else in
        the buffer that buffer() lends. */
    template <typename Buffer, typename Fill>
    Curve makeCurve (bool steady, Buffer&& buffer, std::size_t count, Fill&& fill)
    {
        if (steady)
        {
            float value = 1.0f;
            fill (&value, 1);
            return { value, nullptr };
        }

        auto* samples = buffer();
        fill (samples, count);
        return { 1.0f, samples };
    }

    /** The feedback curve of channel for a moving feedback over a steady freeze: the
        parameter's own samples raised to the freeze, as the maximum of the two would form
        them in a buffer; a channel that reads the single value gets that maximum. */
    [[gnu::always_inline]] inline Curve movingFeedback (const DelayData& data, std::size_t channel) noexcept
    {
        if (const auto* samples = data.feedback.getChannelPointer (channel))
        {
            Curve curve { 1.0f, samples };

            if (data.freeze.hasValue)
                curve.floor = data.freeze.value;

            return curve;
        }

        Curve curve;
        data.feedback.maxInto (data.freeze, &curve.value, channel, 1);
        return curve;
    }

    /** destination = source x (gains, or the steady value when gains is null). A steady 1
        changes no sample, not even a NaN, so it is only a copy. */
    inline void multiply (const float* source, const float* gains, float* destination, int n, float steady) noexcept
    {
        if (gains != nullptr)
            DSP::multiply (source, gains, destination, n);
        else if (steady != 1.0f)
            multiplyConstant (source, steady, destination, n);
        else if (source != destination && n > 0)
            std::memcpy (destination, source, (std::size_t) n * sizeof (float));
    }

    /** The larger of x and floor as the feedback's maximum with the freeze takes it: x
        unless x < floor, so a NaN and a -0 pass as they are. */
    ZENKET_CLONE_INLINE float raised (float x, float floor) noexcept
    {
        return x < floor ? floor : x;
    }

    /** destination = a x (b raised to floor) + c: the maximum and the product-sum of the
        buffers they would pass through, in one loop. */
    ZENKET_WIDE_CLONES
    void multiplyRaisedAdd (const float* a, const float* b, float floor, const float* c, float* destination, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            destination[i] = a[i] * raised (b[i], floor) + c[i];
    }

    /** out = source, and destination = source x gain + addend for count samples: a read's
        way into the output and, at a steady feedback, into the feed, in one loop (the
        product and sum of multiplyScalarAdd). None overlaps another. The length is fixed,
        so the loop has no remainder and no check for overlaps. */
    template <std::size_t count>
    ZENKET_WIDE_CLONES
    [[gnu::noinline]] void copyAndMultiplyScalarAdd (const float* __restrict source, float gain, const float* __restrict addend,
                                                     float* __restrict out, float* __restrict destination) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const auto x = source[i];
            out[i] = x;
            destination[i] = x * gain + addend[i];
        }
    }

    /** destination = source x (gains raised to floor), or x steady where gains is null. */
    inline void multiplyRaised (const float* source, const float* gains, float floor, float* destination, int n, float steady) noexcept
    {
        if (gains == nullptr)
        {
            multiply (source, nullptr, destination, n, steady);
            return;
        }

        for (int i = 0; i < n; ++i)
            destination[i] = source[i] * raised (gains[i], floor);
    }

    /** fn for each of heads heads (1 or 2) in order, written out: no loop to leave. */
    template <std::size_t heads, typename Fn>
    [[gnu::always_inline]] inline void forEachHead (Fn&& fn)
    {
        static_assert (heads == 1 || heads == 2);
        fn (std::size_t { 0 });

        if constexpr (heads == 2)
            fn (std::size_t { 1 });
    }

    /** The work buffers of one call, each borrowed when first asked for: steady settings
        need no curves and no ping-pong needs no line buffer, and a loan costs more than
        the arithmetic of a short pass. */
    class Scratch
    {
    public:
        enum Slot : std::size_t { lineOut, time, feedback, killGain, inGain, crossGain, numSlots };

        explicit Scratch (BufferPoolUser<float>& userToUse) noexcept : user (userToUse) {}

        // The loans live in raw storage with a mask of those taken: a call that borrows
        // nothing, the usual steady one, neither sets up nor looks at six empty slots.
        ~Scratch()
        {
            for (std::size_t slot = 0; taken != 0; ++slot, taken >>= 1)
                if ((taken & 1u) != 0)
                    loan (slot).~WorkBuf();
        }

        Scratch (const Scratch&) = delete;
        Scratch& operator= (const Scratch&) = delete;

        float* operator() (Slot slot)
        {
            const auto bit = 1u << slot;

            if ((taken & bit) == 0)
            {
                new (storage[slot]) WorkBuf<float> (user.takeBuffer());
                taken |= bit;
            }

            return loan (slot).get();
        }

    private:
        WorkBuf<float>& loan (std::size_t slot) noexcept
        {
            return *std::launder (reinterpret_cast<WorkBuf<float>*> (storage[slot]));
        }

        BufferPoolUser<float>& user;
        std::uint32_t taken = 0;
        alignas (WorkBuf<float>) std::byte storage[numSlots][sizeof (WorkBuf<float>)];
    };
} // namespace

/** Every input of a channel's curves when each is one value for the whole call, bit for
    bit: equal inputs form equal curves, so a run formed from them can keep its curves. */
struct Delay::SteadyInputs
{
    std::array<float, 7> values {};
    std::uint32_t flags = 0;

    static constexpr std::uint32_t allCurveInputs = 0x3f; // the flags of the six present

    // The feedback moves (a buffer) over a steady freeze: its curve is the parameter's own
    // samples, pointed at anew in every call, and its value here is 0.
    static constexpr std::uint32_t feedbackMoves = 1u << 7;

    bool operator== (const SteadyInputs& other) const noexcept
    {
        return std::memcmp (this, &other, sizeof (SteadyInputs)) == 0;
    }
};

/** One channel's share of a chunk: its curves, formed once, and where the pass stands. */
struct Delay::ChannelRun
{
    Scratch* scratch = nullptr; // the work buffers of the chunk's call
    std::size_t channel = 0;
    std::size_t count = 0;
    float* out = nullptr;
    float* write = nullptr; // what the pass writes into a line, the feedback block's bus
    float* input = nullptr;
    float* lineOutBuffer = nullptr;

    bool steadyTime = true;
    float steadyTimeValue = 0.0f;
    float* times = nullptr;
    Curve killGain, feedback, inGain, crossGain;
    bool plainGains = false; // see formCurves

    // What the steady curves above were last formed from; formed is false after a call
    // with a buffer among them.
    bool formed = false;
    SteadyInputs formedFrom;

    // The pass under way.
    std::size_t start = 0;
    std::size_t n = 0;
    bool killNow = false;
    ValueContainer time;
    ValueContainer glide;
    const ValueContainer* glideTime = nullptr;
    float* lineOut = nullptr;
    DelayLine* previous = nullptr;

    // Set by the kept call only: line 0's read of this pass, made by the call before (held),
    // or to be made here for two passes into this buffer (ahead).
    const float* heldRead = nullptr;
    float* readAhead = nullptr;
};

//==============================================================================
std::shared_ptr<Delay> Delay::create (int maxLengthMs, bool withPingPong)
{
    return std::make_shared<Delay> ((float) maxLengthMs, withPingPong);
}

Delay::Delay (float maxLengthMsToUse, bool withPingPong)
    : mixer (DryWet::create()), channelRuns (std::make_unique<ChannelRun[]> (2)), maxLengthMs (maxLengthMsToUse),
      withPingPongLines (withPingPong)
{
    addChild (mixer);
}

Delay::~Delay() = default;

void Delay::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // A held feed goes through the feedback block first, as its pass would have: what the
    // block keeps across a prepare (its filters' memories) must not depend on the split of
    // the calls before it. The stores it is written into are cleared below anyway.
    flushDeferredWrites();

    const auto rebuild = numChannelsToUse != numHeads;

    // Lines with the wrong number of heads leave the tree before it is prepared.
    if (rebuild)
    {
        for (auto& line : lines)
            removeChild (line);

        lines.clear();
    }

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    // Only ping-pong reads the lines beyond the first; without it they would stay idle.
    const auto numLines = withPingPongLines ? numChannelsToUse : std::min<std::size_t> (numChannelsToUse, 1);

    if (rebuild)
    {
        const auto mode = interpolationMode.load();
        lines.reserve (numLines);

        for (std::size_t c = 0; c < numLines; ++c)
        {
            auto line = std::make_shared<DelayLine> (numChannelsToUse, maxLengthMs, false, true);
            line->setInterpolationMode (mode);
            line->setStoresOnDemand (storesOnDemand);
            addChild (line);
            lines.push_back (std::move (line));
        }

        appliedInterpolationMode = mode;
        numHeads = numChannelsToUse;
    }

    // One pool buffer's length per channel, as the calls run in pieces of that length.
    outStorage.assign (numChannelsToUse * bufferPoolBufferSize, 0.0f);
    outChannels.resize (numChannelsToUse);

    for (std::size_t c = 0; c < numChannelsToUse; ++c)
        outChannels[c] = outStorage.data() + c * bufferPoolBufferSize;

    keptChannels = 0;
    keptStamp = 0;
    aheadHeads = 0; // the heads start afresh: nothing to take back
    deferredHeads = 0; // and the stores with them: nothing to write
    killLatched.resize (numChannelsToUse, 0);
    groupWrites.assign (numChannelsToUse, nullptr);

    // Every store starts silent, so every line but the first starts idle.
    idleHeads.assign (numLines * numChannelsToUse, 0);

    for (std::size_t k = 1; k < numLines; ++k)
        std::fill_n (idleHeads.begin() + (std::ptrdiff_t) (k * numChannelsToUse), numChannelsToUse, std::uint8_t { 1 });

    drainingHeads = 0;
}

void Delay::reset()
{
    // A reset of the whole tree has cleared the stores already: a feed held for them is
    // silence now. Any other is written as it stands, then the held reads are taken back:
    // what they hold must not play after a reset.
    silenceClearedDeferredWrites();
    takeBackReadAhead();
    ProcessBlock::reset();
    keptChannels = 0;
    keptStamp = 0;
}

void Delay::resetChannel (std::size_t)
{
    // The channel's store is cleared with the lines' own reset, before this one.
    silenceClearedDeferredWrites();
}

void Delay::silenceClearedDeferredWrites() noexcept
{
    if (deferredHeads == 0 || lines.empty())
        return;

    for (std::size_t h = 0; h < 2; ++h)
    {
        const auto bit = 1u << h;

        if ((deferredHeads & bit) != 0 && lines[0]->getWriter (h).getSilentBefore() != deferredMark[h])
        {
            // Silence keeps the store's count in step with its head, which read on.
            lines[0]->writeSilence (passLength, h);
            deferredHeads &= ~bit;
        }
    }
}

void Delay::adoptFeedbackBlock (std::shared_ptr<ProcessBlock> block)
{
    if (block == feedbackBlock)
        return;

    if (feedbackBlock != nullptr)
        removeChild (feedbackBlock);

    feedbackBlock = std::move (block);

    if (feedbackBlock != nullptr)
        addChild (feedbackBlock);
}

// The members marked inline in this file are called from it alone: the compiler may then
// fold them into their callers. A plain member of the plug-in module counts as replaceable
// from outside and stays a call, one of the many a short audio block pays for.
inline Delay::Settings Delay::takeSettings() noexcept
{
    // Every line switches at the same block boundary, never inside a call.
    const auto mode = interpolationMode.load();

    if (mode != appliedInterpolationMode)
    {
        // Reads held for this call were made in the mode that held until now.
        takeBackReadAhead();

        for (auto& line : lines)
            line->setInterpolationMode (mode);

        appliedInterpolationMode = mode;
        keptCallsSettled = false;
    }

    return { withPingPongLines && pingPong.load(), pingPongMode.load(), sync.load() };
}

inline void Delay::updateTempo() noexcept
{
    const auto* info = getPlayHeadInfo();

    if (info == nullptr)
        return;

    // A tempo of 0, below 0, NaN or beyond the float range keeps the last valid one. The
    // same report as last time leaves the tempo as it is either way.
    const auto bpm = info->bpm;
    const auto bpmBits = std::bit_cast<std::uint64_t> (bpm);

    if (bpmBits == lastBpmBits)
        return;

    lastBpmBits = bpmBits;

    if (! (bpm > 0.0 && bpm <= (double) std::numeric_limits<float>::max()))
        return;

    const auto asFloat = (float) bpm;

    if (asFloat > 0.0f)
        tempo = asFloat;
}

void Delay::process (DelayData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    const auto settings = takeSettings();

    if (settings.sync)
        updateTempo();

    // The work buffers hold one pool buffer; longer calls run in pieces.
    if (numSamples <= bufferPoolBufferSize)
    {
        if (! processKept (data, numSamples, range, settings)) [[unlikely]]
        {
            takeBackReadAhead();
            processChunk (data, numSamples, range, settings, 0);
        }

        return;
    }

    takeBackReadAhead();
    processInPieces (data, numSamples, range, settings);
}

// Out of process, as processChunk is: the usual short call never needs it.
[[gnu::noinline]] void Delay::processInPieces (DelayData& data, std::size_t numSamples, ChannelRange range, const Settings& settings)
{
    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
    {
        if (offset == 0)
        {
            processChunk (data, n, range, settings, 0);
        }
        else
        {
            auto piece = advancedRecord (data, offset);
            processChunk (piece, n, range, settings, offset);
        }
    });
}

inline void Delay::processChunk (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings,
                          std::size_t sampleOffsetInCall)
{
    if (lines.empty())
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* output = data.output.getChannelPointer (channel))
                std::fill (output, output + count, 0.0f);
        });

        return;
    }

    // The delay's own output buffers: a pool loan per call costs more than a short call does.
    auto* const* out = outChannels.data();

    if (outChannels.empty())
        return;

    range.last = std::min (range.last, outChannels.size() - 1);

    if (range.isEmpty())
        return;

    // Channels run pass by pass, each on its own state: a neighbour waiting to be paired
    // is held until the next channel shows whether the two can share the feedback block.
    const auto pairs = data.feedbackChannelsIndependent && data.feedbackContainer != nullptr;
    std::array<std::size_t, 2> group {};
    std::array<float*, 2> groupOuts {};
    std::size_t numInGroup = 0;

    const auto flush = [&]
    {
        if (numInGroup > 0)
            processChannels (data, group, numInGroup, count, settings, sampleOffsetInCall, groupOuts.data());

        numInGroup = 0;
    };

    // The usual call, a stereo pair in order without ping-pong, is one group as it stands.
    if (pairs && ! settings.pingPong && ! range.reverse && range.first == 0 && range.last == 1 && numHeads >= 2
        && groupWrites.size() >= 2)
    {
        group = { 0, 1 };
        groupOuts = { out[0], out[1] };
        numInGroup = 2;
    }
    else
    {
        range.forEach ([&] (std::size_t channel)
        {
            // Ping-pong adds every line's share into the output; without it line 0 writes it whole.
            // A channel is processed when the lines have a head for it, whatever their number.
            if (settings.pingPong || channel >= numHeads)
                std::fill (out[channel], out[channel] + count, 0.0f);

            if (channel >= numHeads || channel >= groupWrites.size())
                return;

            if (numInGroup == 1 && (! pairs || (channel != group[0] + 1 && channel + 1 != group[0])))
                flush();

            group[numInGroup] = channel;
            groupOuts[numInGroup] = out[channel];

            if (++numInGroup == 2)
                flush();
        });
    }

    flush();
    writeOutput (data, count, range);
}

// The kept call's passes, the pair's (pair true) or the one channel's: each its own
// loop, without the choice in every pass.
template <bool pair>
[[gnu::always_inline]] inline void Delay::runKept (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings)
{
    auto* container = data.feedbackContainer;
    auto* runs = channelRuns.get();

    // What the full path would do for this call, less what the last call left as it stands:
    // the runs' channels, outputs, pass buffers and curves. Without ping-pong the passes
    // borrow no work buffer.
    runs[0].input = data.input.getChannelPointer (0);

    // A moving feedback is the one curve that is this call's own.
    const auto feedbackMoves = (runs[0].formedFrom.flags & SteadyInputs::feedbackMoves) != 0;

    if (feedbackMoves)
        runs[0].feedback = movingFeedback (data, 0);

    // Without a mix, the passes write the output itself where it lies apart from the input
    // (which a pass reads after writing its output); else the delay's own buffers, copied
    // out at the end.
    auto* outLeft = data.output.getChannelPointer (0);
    auto* outRight = pair ? data.output.getChannelPointer (1) : nullptr;
    const auto direct = data.outputApartFromInput && ! data.mix.hasValue && outLeft != nullptr && (! pair || outRight != nullptr);
    runs[0].out = direct ? outLeft : outChannels[0];

    if constexpr (pair)
    {
        runs[1].input = data.input.getChannelPointer (1);
        runs[1].out = direct ? outRight : outChannels[1];

        if (feedbackMoves)
            runs[1].feedback = movingFeedback (data, 1);
    }

    // The feedback block's bus as the full path hands it: the pair's table, or the one
    // channel's buffer alone.
    const auto bus = pair ? ValueContainer (0.0f, nullptr, pairWrites.data()) : ValueContainer (0.0f, runs[0].write);
    const ChannelRange busRange { 0, pair ? 1u : 0u, false };

    if (count == passLength)
    {
        runKeptPass<pair> (data, settings, bus, busRange);
    }
    else
    {
        // The held reads (and feed) are one pass's only.
        takeBackReadAhead();
        const auto offset = getSampleOffset();
        const auto pass = count > passLength ? keptPassLengthNow() : passLength;

        // A block self-contained at the call's start stays so for its passes: nothing in
        // them changes what it reads, and a setting that arrives meanwhile may as well take
        // effect at the next call.
        const auto selfContained = selfContainedCalls && container->isSelfContained();
        const auto plain = passesArePlain<false> (pair ? 2 : 1);

        for (std::size_t b = 0; b < count; b += pass)
        {
            const auto n = std::min (pass, count - b);

            for (std::size_t h = 0; h < (pair ? 2u : 1u); ++h)
                plain ? feedPass<true> (runs[h], data, settings, b, n) : feedPass (runs[h], data, settings, b, n);

            container->setSampleOffset (offset + b);

            if (selfContained)
                container->processSelfContained (bus, n, busRange);
            else
                container->process (bus, n, busRange);
            finishPass (runs[0], data, settings);

            if constexpr (pair)
                finishPass (runs[1], data, settings);
        }
    }

    // writeOutput for the kept channels, without the walk over a range.
    if (data.mix.hasValue)
        mixOutput (data, count, range);
    else if (! direct)
        copyOutput (outLeft, outRight, count);
}

// The kept call of one pass, apart from the longer calls' loop: it reads line 0 for the next
// call too, or takes what the call before read for it (see aheadRead), and holds its feed
// for the next call's pass, or takes the held one into its own (see deferredHeads).
template <bool pair>
[[gnu::always_inline]] inline void Delay::runKeptPass (DelayData& data, const Settings& settings, const ValueContainer& bus,
                                           ChannelRange busRange)
{
    auto* container = data.feedbackContainer;
    auto* runs = channelRuns.get();
    constexpr std::size_t heads = pair ? 2 : 1;

    if (! keptCallsSettled)
        settleKeptCalls (data);

    if (aheadHeads != 0 && ! readAheadMatches (data, heads))
        takeBackReadAhead();

    const auto useHeld = aheadHeads != 0;
    const auto readNow = ! useHeld && mayReadAhead();

    // A call that takes held reads takes the feed held with them into its pass where the
    // block still runs self-contained: else that feed goes through on its own first.
    constexpr std::uint32_t allHeads = pair ? 3u : 1u;
    const auto join = useHeld && deferredHeads == allHeads && deferredContainer == container && container->isSelfContained();

    if (deferredHeads != 0 && ! join)
        flushDeferredWrites();

    const auto defer = readNow && mayDeferWrite() && container->isSelfContained();

    // Its feed follows the held one (join), or is held itself (defer): the usual call at
    // rest, whose passes are mostly plain. Those read and feed in one step each.
    if ((join || defer) && passesArePlain<true> (heads)) [[likely]]
    {
        if (defer)
            deferPlainPass<heads> (data, container);
        else
            joinPlainPass<heads> (container, bus, busRange);

        return;
    }

    for (std::size_t h = 0; h < heads; ++h)
    {
        auto& run = runs[h];
        auto* reads = aheadRead.data() + h * keptPassLength;
        run.heldRead = useHeld ? reads + passLength : nullptr;
        run.readAhead = readNow ? reads : nullptr;

        if (readNow)
            noteReadAhead (data, h);
    }

    if (join || defer)
    {
        for (std::size_t h = 0; h < heads; ++h)
        {
            auto& run = runs[h];
            auto* write = run.write;
            run.write = write + (join ? passLength : 0);
            feedPass (run, data, settings, 0, passLength);
            run.write = write;
        }

        if (defer)
            holdFeeds<heads> (container);
        else
            joinHeldFeeds<heads> (data, settings, bus, busRange);
    }
    else
    {
        for (std::size_t h = 0; h < heads; ++h)
            feedPass (runs[h], data, settings, 0, passLength);

        container->setSampleOffset (getSampleOffset());
        container->process (bus, passLength, busRange);

        for (std::size_t h = 0; h < heads; ++h)
            finishPass (runs[h], data, settings);
    }

    for (std::size_t h = 0; h < heads; ++h)
    {
        runs[h].heldRead = nullptr;
        runs[h].readAhead = nullptr;
    }

    aheadHeads = readNow ? heads : 0;
}

[[gnu::always_inline]] inline void Delay::noteReadAhead (const DelayData& data, std::size_t head) noexcept
{
    lines[0]->saveReadPosition (head, aheadFrom[head]);
    aheadTime[head] = channelRuns[head].times[0];
    aheadHasGlide[head] = data.inertia.hasValue;
    aheadGlide[head] = data.inertia.value;
    aheadStamp = data.settingsStamp;
}

template <std::size_t heads>
[[gnu::always_inline]] inline void Delay::holdFeeds (ProcessBlockContainerBase* container) noexcept
{
    // What finishPass does for a pass without a kill, less the store.
    for (std::size_t h = 0; h < heads; ++h)
    {
        deferredGain[h] = channelRuns[h].inGain.value;
        deferredMark[h] = lines[0]->getWriter (h).getSilentBefore();
        killLatched[h] = 0;
    }

    deferredHeads = heads == 2 ? 3u : 1u;
    deferredContainer = container;
}

[[gnu::always_inline]] inline void Delay::runHeldThroughBlock (ProcessBlockContainerBase* container, const ValueContainer& bus,
                                                                ChannelRange busRange)
{
    // The held pass and this one as a call of two passes runs them.
    container->setSampleOffset (getSampleOffset());
    container->processSelfContained (bus, keptPassLength, busRange);
    deferredHeads = 0;
}

template <std::size_t heads>
[[gnu::always_inline]] inline void Delay::joinHeldFeeds (DelayData& data, const Settings& settings, const ValueContainer& bus,
                                                         ChannelRange busRange)
{
    runHeldThroughBlock (data.feedbackContainer, bus, busRange);

    for (std::size_t h = 0; h < heads; ++h)
    {
        channelRuns[h].n = keptPassLength;
        finishPass (channelRuns[h], data, settings);
    }
}

template <std::size_t heads>
[[gnu::always_inline]] inline void Delay::deferPlainPass (const DelayData& data, ProcessBlockContainerBase* container)
{
    forEachHead<heads> ([&] (std::size_t h) __attribute__ ((always_inline))
    {
        noteReadAhead (data, h);
        readPlainAhead (channelRuns[h], data, aheadRead.data() + h * keptPassLength);
    });

    holdFeeds<heads> (container);
    aheadHeads = heads;
}

template <std::size_t heads>
[[gnu::always_inline]] inline void Delay::joinPlainPass (ProcessBlockContainerBase* container, const ValueContainer& bus,
                                                         ChannelRange busRange)
{
    forEachHead<heads> ([&] (std::size_t h) __attribute__ ((always_inline))
    {
        feedPlainPass (channelRuns[h], aheadRead.data() + h * keptPassLength + passLength, channelRuns[h].write + passLength);
    });

    runHeldThroughBlock (container, bus, busRange);

    // The feed was held (see settledPlain): finishPass would find no gain, no frozen
    // signal and no kill to apply, and stores each as it stands. (The lambdas are inlined
    // by force: left to the compiler, one was a call of its own.)
    auto& line = *lines[0];

    forEachHead<heads> ([&] (std::size_t h) __attribute__ ((always_inline))
    {
        line.writeCleaned (channelRuns[h].write, keptPassLength, h);
        killLatched[h] = 0;
    });

    aheadHeads = 0;
}

[[gnu::always_inline]] inline void Delay::readPlainAhead (ChannelRun& run, const DelayData& data, float* reads)
{
    // feedPass<true>'s read for two passes, with the time and glide it takes.
    const auto u = run.channel;
    const ValueContainer time (run.times[0]);
    const auto glide = channelView (data.inertia, u);
    lines[0]->readLine (u, time, data.inertia.hasValue ? &glide : nullptr, reads, keptPassLength);
    feedPlainPass (run, reads, run.write);
}

[[gnu::always_inline]] inline void Delay::feedPlainPass (ChannelRun& run, const float* read, float* write) noexcept
{
    // What feedPass<true> leaves in the run for the rest of the pass, and its samples.
    run.start = 0;
    run.n = passLength;
    run.killNow = false;
    run.previous = lines[0].get();
    run.lineOut = run.out;
    copyAndMultiplyScalarAdd<passLength> (read, run.feedback.value, run.input, run.out, write);
}

[[gnu::always_inline]] inline bool Delay::processKept (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings)
{
    auto* container = data.feedbackContainer;
    auto* runs = channelRuns.get();

    if (keptChannels == 0 || settings.pingPong || container == nullptr || ! data.feedbackChannelsIndependent
        || range.first != 0 || range.last != keptChannels - 1 || range.reverse)
        return false;

    // The record's stamp, as it stood when its inputs last matched, vouches for all six; the
    // tempo (which also tells whether sync is on) is the delay's own and is compared anyway.
    const auto& formedFrom = runs[0].formedFrom;

    if (data.settingsStamp == 0 || data.settingsStamp != keptStamp
        || std::bit_cast<std::uint32_t> (settings.sync ? tempo : 0.0f) != std::bit_cast<std::uint32_t> (formedFrom.values[6]))
    {
        if (! matchesSteadyInputs (data, settings, formedFrom))
            return false;

        keptStamp = data.settingsStamp;
        keptCallsSettled = false;
    }

    if (keptChannels == 2)
    {
        if (count == passLength && keptCallsSettled && settledSteady && runSteadyPair (data)) [[likely]]
            return true;

        runKept<true> (data, count, range, settings);
    }
    else [[unlikely]]
        runKeptSingle (data, count, range, settings);

    return true;
}

[[gnu::always_inline]] inline bool Delay::runSteadyPair (DelayData& data)
{
    // What runKept and runKeptPass find in every such call, less what the stamp has settled:
    // the passes plain, read ahead, held, the output direct. The rest is the call's own or the
    // delay's state: the buses, the held reads and feed, the stores' marks, the block.
    auto* container = data.feedbackContainer;
    auto* in0 = data.input.getChannelPointer (0);
    auto* in1 = data.input.getChannelPointer (1);
    auto* out0 = data.output.getChannelPointer (0);
    auto* out1 = data.output.getChannelPointer (1);

    if (in0 == nullptr || in1 == nullptr || out0 == nullptr || out1 == nullptr || ! data.outputApartFromInput
        || ! selfContainedCalls || drainingHeads != 0)
        return false;

    auto& run0 = channelRuns[0];
    auto& run1 = channelRuns[1];

    if (aheadHeads == 0)
    {
        // runKeptPass's defer.
        if (deferredHeads != 0 || ! storesMayTakeHeldFeeds() || ! container->isSelfContained())
            return false;

        run0.input = in0;
        run0.out = out0;
        run1.input = in1;
        run1.out = out1;
        deferPlainPass<2> (data, container);
        return true;
    }

    // runKeptPass's join: reads made under this stamp and the feed held with them.
    if (aheadHeads != 2 || aheadStamp != data.settingsStamp || deferredHeads != 3u || deferredContainer != container
        || ! container->isSelfContained())
        return false;

    run0.input = in0;
    run0.out = out0;
    run1.input = in1;
    run1.out = out1;
    joinPlainPass<2> (container, ValueContainer (0.0f, nullptr, pairWrites.data()), { 0, 1, false });
    return true;
}

// The one channel's kept runs out of process, which then holds the pair's alone: the code a
// stereo block runs stays together, and short enough for the instruction cache.
[[gnu::noinline]] void Delay::runKeptSingle (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings)
{
    runKept<false> (data, count, range, settings);
}

inline bool Delay::mayReadAhead() const noexcept
{
    // Two passes read as one only where the kept runs would run them as one: every other
    // line idle. The crossfade's taps are left to read pass by pass; the time and glide
    // must be single values (see settleKeptCalls).
    return appliedInterpolationMode != DelayRead::crossfade && keptPassLengthNow() == keptPassLength && settledReadAhead;
}

[[gnu::always_inline]] inline void Delay::settleKeptCalls (const DelayData& data) noexcept
{
    // The kept channels are 0 and keptChannels - 1 (the same one for a single channel). A
    // read ahead takes single values, for the next call to compare and a take-back to read
    // with. Every term is taken (no short cut): fewer branches, and while a setting moves
    // this runs in every one-pass call.
    const auto& first = channelRuns[0];
    const auto& last = channelRuns[keptChannels - 1];
    const auto& glide = data.inertia;
    const auto glideSteady = glide.isConstant() || (glide.getChannelPointer (0) == nullptr && glide.getChannelPointer (keptChannels - 1) == nullptr);
    settledReadAhead = first.steadyTime & last.steadyTime & glideSteady;

    // A held feed is stored at the steady input gain alone: no frozen signal added and no
    // kill to act at the pass's end. The plain passes, which hold or join feeds only, store
    // them as they stand, so they need the same.
    settledDefer = ! (data.freeze.hasValue & (data.freeze.value != 0.0f)) & ! (data.kill.hasValue & (data.kill.value >= 1.0f));
    settledPlain = planGainsArePlain() & settledDefer;
    settledSteady = settledPlain & settledReadAhead & (keptChannels == 2) & (appliedInterpolationMode != DelayRead::crossfade)
                  & ! data.mix.hasValue;
    keptCallsSettled = true;
}

inline bool Delay::planGainsArePlain() const noexcept
{
    // The gains as the plan formed them leave a pass as it is (a moving feedback is a call's
    // own); the kept channels are 0 and keptChannels - 1.
    const auto& first = channelRuns[0];
    const auto& last = channelRuns[keptChannels - 1];
    return (first.formedFrom.flags & SteadyInputs::feedbackMoves) == 0 && first.plainGains && last.plainGains;
}

inline bool Delay::readAheadMatches (const DelayData& data, std::size_t heads) const noexcept
{
    // The kept call's curves are those of the call that read ahead; the glide time is
    // compared here, as the plan leaves it out, unless the record's stamp vouches for it.
    const auto bits = [] (float x) noexcept { return std::bit_cast<std::uint32_t> (x); };

    if (aheadHeads != heads)
        return false;

    if (data.settingsStamp != 0 && data.settingsStamp == aheadStamp)
        return true;

    for (std::size_t h = 0; h < heads; ++h)
    {
        const auto& run = channelRuns[h];

        if (! run.steadyTime || bits (run.times[0]) != bits (aheadTime[h]) || data.inertia.getChannelPointer (h) != nullptr
            || data.inertia.hasValue != aheadHasGlide[h] || bits (data.inertia.value) != bits (aheadGlide[h]))
            return false;
    }

    return true;
}

inline void Delay::takeBackReadAhead() noexcept
{
    if (aheadHeads != 0)
        takeBackHeldReads();
}

template <bool settled>
inline bool Delay::passesArePlain (std::size_t heads) const noexcept
{
    // Every optional step of the pass would leave its samples as they are: the gains (see
    // planGainsArePlain, settled or not), an input buffer, no line draining.
    if (! selfContainedCalls || drainingHeads != 0 || ! (settled ? settledPlain : planGainsArePlain()))
        return false;

    for (std::size_t h = 0; h < heads; ++h)
        if (channelRuns[h].input == nullptr)
            return false;

    return true;
}

inline bool Delay::mayDeferWrite() const noexcept
{
    // The settings allow it (see settleKeptCalls). A store just cleared is left to write at
    // once, as a later clear could not be told from it.
    return selfContainedCalls && settledDefer && storesMayTakeHeldFeeds();
}

inline bool Delay::storesMayTakeHeldFeeds() const noexcept
{
    for (std::size_t h = 0; h < keptChannels; ++h)
    {
        const auto& writer = lines[0]->getWriter (h);

        if (writer.getSilentBefore() == writer.getWrittenCount())
            return false;
    }

    return true;
}

// Out of the callers: the usual one joins the held feed to its own pass.
[[gnu::noinline]] void Delay::flushDeferredWrites() noexcept
{
    const auto heads = deferredHeads;
    deferredHeads = 0;

    if (heads == 0)
        return;

    // The block's call and the store, as the held pass would have made them; the heads
    // still held are neighbours, 0 and 1 or one of them.
    const ChannelRange range { (heads & 1u) != 0 ? 0u : 1u, (heads & 2u) != 0 ? 1u : 0u, false };
    deferredContainer->processSelfContained (ValueContainer (0.0f, nullptr, pairWrites.data()), passLength, range);

    range.forEach ([&] (std::size_t h)
    {
        auto* write = pairWrites[h];
        multiply (write, nullptr, write, (int) passLength, deferredGain[h]);
        lines[0]->writeCleaned (write, passLength, h);
    });
}

// Out of the callers: a call that meets held reads it cannot take is rare.
void Delay::takeBackHeldReads() noexcept
{
    flushDeferredWrites();

    // Each head back where it stood, then its first pass read again as it was: that leaves
    // it where reading that pass alone left it (what it reads is dropped).
    for (std::size_t h = 0; h < aheadHeads; ++h)
    {
        const ValueContainer time (aheadTime[h]);
        const ValueContainer glide (aheadGlide[h]);
        lines[0]->restoreReadPosition (h, aheadFrom[h]);
        lines[0]->readLine (h, time, aheadHasGlide[h] ? &glide : nullptr, drainRead.data(), passLength);
    }

    aheadHeads = 0;
}

inline std::size_t Delay::keptPassLengthNow() const noexcept
{
    // Two passes are one where nothing acts at a pass's start or end. A kill does only in
    // the first pass of a press, which never runs here: the kill's new value makes the call
    // plan afresh. A line off the ping-pong path that still drains goes idle at a pass's
    // start: until each has, the passes stay apart. The feedback block sounds the same
    // however its calls are split.
    if (drainingHeads == 0)
        return keptPassLength;

    for (std::size_t k = 1; k < lines.size(); ++k)
        for (std::size_t head = 0; head < keptChannels; ++head)
            if (idleHeads[k * numHeads + head] == 0)
                return passLength;

    return keptPassLength;
}

inline void Delay::writeOutput (DelayData& data, std::size_t count, ChannelRange range)
{
    auto* const* out = outChannels.data();

    if (data.mix.hasValue)
    {
        mixOutput (data, count, range);
    }
    else
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* output = data.output.getChannelPointer (channel))
                std::memcpy (output, out[channel], count * sizeof (float));
        });
    }
}

// Out of the kept pair, which then keeps its registers for the usual direct output.
[[gnu::noinline]] void Delay::copyOutput (float* outLeft, float* outRight, std::size_t count) noexcept
{
    if (outLeft != nullptr)
        std::memcpy (outLeft, outChannels[0], count * sizeof (float));

    if (outRight != nullptr)
        std::memcpy (outRight, outChannels[1], count * sizeof (float));
}

// Out of the callers, which then keep their registers for the usual copy.
[[gnu::noinline]] void Delay::mixOutput (DelayData& data, std::size_t count, ChannelRange range)
{
    DryWetData mixData;
    mixData.dry.setValues (data.input);
    mixData.wet = BlockBus (0.0f, nullptr, outChannels.data());
    mixData.output.setValues (data.output);
    mixData.mix.set (data.mix);

    // Only the channels of this call: the others hold nothing of this call in out.
    mixer->process (mixData, count, range);
}

void Delay::processChannels (DelayData& data, const std::array<std::size_t, 2>& channels, std::size_t numChannelsInGroup,
                             std::size_t count, const Settings& settings, std::size_t sampleOffsetInCall, float* const* outs)
{
    // The runs are the delay's own, made once: only their work buffers are the call's.
    std::array<Scratch, 2> scratches { Scratch (*this), Scratch (*this) };
    auto* runs = channelRuns.get();

    // The same for every channel: single values read no channel's buffer.
    SteadyInputs steady;
    const auto isSteady = findSteadyInputs (data, settings, steady);

    for (std::size_t g = 0; g < numChannelsInGroup; ++g)
    {
        auto& run = runs[g];
        run.scratch = &scratches[g];
        run.channel = channels[g];
        run.count = count;
        run.out = outs[g];
        run.write = passWrite.data() + g * keptPassLength;
        run.input = data.input.getChannelPointer (channels[g]);

        // Without ping-pong the other lines run on until what they hold has been heard: their
        // echoes join line 0's loop and they take in silence, so no echo in flight is lost and
        // a later switch never replays what they held. Once silent they idle. Their reads go
        // into the buffer of the stereo share, which only ping-pong uses.
        run.lineOutBuffer = settings.pingPong ? scratches[g] (Scratch::lineOut) : nullptr;

        // Settings that hold from call to call keep the curves formed from them; a moving
        // feedback's samples are this call's.
        if (isSteady && run.formed && steady == run.formedFrom)
        {
            run.times = &run.steadyTimeValue;

            if ((steady.flags & SteadyInputs::feedbackMoves) != 0)
                run.feedback = movingFeedback (data, run.channel);
        }
        else
        {
            formCurves (run, data, settings, isSteady ? &steady : nullptr);
        }
    }

    // Kept for the next call only where it finds the runs as this call leaves them: with
    // steady inputs every run of the group now holds the curves formed from them. Only with
    // all six inputs present, as the usual caller gives them: the next call's check is then
    // shorter. The pair is channels 0 and 1; one channel alone only in a delay of one.
    const auto keepable = isSteady && (steady.flags & SteadyInputs::allCurveInputs) == SteadyInputs::allCurveInputs
                       && ! settings.pingPong && data.feedbackContainer != nullptr && channels[0] == 0;
    const auto keptPair = numChannelsInGroup == 2 && channels[1] == 1;
    const auto keptSingle = numChannelsInGroup == 1 && numHeads == 1;
    keptChannels = keepable && (keptPair || keptSingle) ? numChannelsInGroup : 0;
    keptStamp = keptChannels != 0 ? data.settingsStamp : 0;

    keptCallsSettled = false;

    auto* container = data.feedbackContainer;
    const auto together = numChannelsInGroup == 2;

    // Two neighbouring channels go through the feedback block in one call (the caller
    // knows it treats every channel on its own), which they then share the cost of.
    if (together)
        for (std::size_t g = 0; g < 2; ++g)
            groupWrites[channels[g]] = runs[g].write;

    for (std::size_t b = 0; b < count; b += subBlockLength)
    {
        const auto n = std::min (subBlockLength, count - b);

        for (std::size_t g = 0; g < numChannelsInGroup; ++g)
            feedPass (runs[g], data, settings, b, n);

        if (container != nullptr)
        {
            container->setSampleOffset (getSampleOffset() + sampleOffsetInCall + b);

            if (together)
            {
                const auto reverse = channels[0] > channels[1];
                const ChannelRange range { std::min (channels[0], channels[1]), std::max (channels[0], channels[1]), reverse };
                container->process (ValueContainer (0.0f, nullptr, groupWrites.data()), n, range);
            }
            else
            {
                container->process (ValueContainer (0.0f, runs[0].write), n, ChannelRange { channels[0], channels[0], false });
            }
        }

        for (std::size_t g = 0; g < numChannelsInGroup; ++g)
            finishPass (runs[g], data, settings);
    }

    if (together)
        for (std::size_t g = 0; g < 2; ++g)
            groupWrites[channels[g]] = nullptr;
}

void Delay::formCurves (ChannelRun& run, DelayData& data, const Settings& settings, const SteadyInputs* steady)
{
    auto& scratch = *run.scratch;
    const auto u = run.channel;
    const auto count = run.count;
    const auto total = toCount (count);
    const auto& timeSource = settings.sync ? data.syncedTime : data.freeTime;

    run.formed = steady != nullptr;

    if (run.formed)
        run.formedFrom = *steady;

    // Curves whose inputs are single values are formed once, from one sample, by the same
    // arithmetic as a buffer: a steady setting costs no per-sample work.
    run.steadyTime = isSteady (timeSource) && (! data.timeOffset.hasValue || data.timeOffset.isConstant());
    const auto timeLength = run.steadyTime ? (std::size_t) 1 : count;

    // The delay time in ms, per sample.
    auto* times = run.steadyTime ? &run.steadyTimeValue : scratch (Scratch::time);
    run.times = times;

    if (run.steadyTime && timeSource.getChannelPointer (u) == nullptr)
        run.steadyTimeValue = timeSource.value;
    else
        timeSource.writeTo (times, u, timeLength);

    if (settings.sync)
        multiplyConstant (times, msPerWholeNoteAtOneBpm / tempo, times, toCount (timeLength));

    if (data.timeOffset.hasValue)
    {
        if (const auto* offsets = data.timeOffset.getChannelPointer (u))
            multiplyAdd (times, offsets, times, times, total);
        else
            multiplyScalarAdd (times, data.timeOffset.value, times, times, toCount (timeLength));
    }

    run.killGain = makeCurve (isSteady (data.kill), [&] { return scratch (Scratch::killGain); }, count, [&] (float* d, std::size_t n)
    {
        writeComplement (data.kill, d, u, n);
    });

    // Freeze holds the feedback at 1; a single feedback value fills the buffer. A moving
    // feedback over a steady freeze is read where it lies, raised to the freeze on the way.
    if (movesOverSteadyFreeze (data))
        run.feedback = movingFeedback (data, u);
    else
        run.feedback = makeCurve (isSteady (data.feedback) && isSteady (data.freeze), [&] { return scratch (Scratch::feedback); }, count, [&] (float* d, std::size_t n)
        {
            data.feedback.maxInto (data.freeze, d, u, n);
        });

    // Killing stops the input entering as well, with or without a freeze parameter.
    const auto& killGain = run.killGain;
    run.inGain = makeCurve (isSteady (data.freeze) && killGain.isSteady(), [&] { return scratch (Scratch::inGain); }, count, [&] (float* d, std::size_t n)
    {
        if (data.freeze.hasValue)
        {
            writeComplement (data.freeze, d, u, n);
            multiply (d, killGain.from (0), d, toCount (n), killGain.value);
        }
        else
        {
            killGain.writeTo (d, n);
        }
    });

    // Without a stereo share every line's output goes to the other channels in full.
    run.crossGain = makeCurve (isSteady (data.pingPongStereo), [&] { return scratch (Scratch::crossGain); }, count, [&] (float* d, std::size_t n)
    {
        writeComplement (data.pingPongStereo, d, u, n);
    });

    // Gains under which the kill, the input gain and the feedback's own samples change
    // nothing in a pass: the kept passes may then leave those steps out.
    run.plainGains = run.feedback.isSteady() && run.inGain.isSteady() && run.inGain.value == 1.0f
                  && (! data.kill.hasValue || (run.killGain.isSteady() && run.killGain.value == 1.0f));
}

inline bool Delay::matchesSteadyInputs (const DelayData& data, const Settings& settings, const SteadyInputs& inputs) const noexcept
{
    // findSteadyInputs and a comparison in one, without the record in between: every value's
    // bits as there, every one present as there, and no buffer anywhere. The tempo's bits
    // also tell a change of sync: 0 without it, a positive tempo with it.
    const auto& timeSource = settings.sync ? data.syncedTime : data.freeTime;
    const auto bits = [] (float x) noexcept { return std::bit_cast<std::uint32_t> (x); };
    auto differences = bits (settings.sync ? tempo : 0.0f) ^ bits (inputs.values[6]);
    auto present = true;
    std::uintptr_t buffers = 0;

    const auto compare = [&] (const BlockParameterBase& source, std::size_t i) noexcept
    {
        differences |= bits (source.value) ^ bits (inputs.values[i]);
        present &= source.hasValue;
        buffers |= reinterpret_cast<std::uintptr_t> (source.buffer) | reinterpret_cast<std::uintptr_t> (source.channelBuffers);
    };

    compare (timeSource, 0);
    compare (data.timeOffset, 1);
    compare (data.kill, 2);
    compare (data.freeze, 4);
    compare (data.pingPongStereo, 5);

    // A moving feedback matches one that moved when the plan was made (the freeze is
    // steady by the buffers' check above); a steady one the value it had.
    const auto feedbackMoves = ! isSteady (data.feedback);
    const auto movedThen = (inputs.flags & SteadyInputs::feedbackMoves) != 0;
    present &= data.feedback.hasValue;
    differences |= (feedbackMoves != movedThen ? 1u : 0u) | (bits (feedbackMoves ? 0.0f : data.feedback.value) ^ bits (inputs.values[3]));
    return differences == 0 && present && buffers == 0;
}

inline bool Delay::findSteadyInputs (const DelayData& data, const Settings& settings, SteadyInputs& inputs) const noexcept
{
    const auto& timeSource = settings.sync ? data.syncedTime : data.freeTime;
    const auto take = [&inputs] (const BlockParameterBase& source, std::size_t i) noexcept
    {
        inputs.values[i] = source.value;
        inputs.flags |= (source.hasValue ? 1u : 0u) << i;
        return source.isConstant();
    };

    // The tempo scales the synced time only.
    inputs.values[6] = settings.sync ? tempo : 0.0f;
    inputs.flags = settings.sync ? 1u << 6 : 0u;

    // Every one taken (no short cut), then all checked: fewer branches. A moving feedback
    // keeps the plan standing as long as the freeze holds: its curve is pointed at anew in
    // every call, so only that it moves is remembered, not what it holds.
    const auto feedbackMoves = movesOverSteadyFreeze (data);
    const auto constant = (int) take (timeSource, 0) & (int) take (data.timeOffset, 1) & (int) take (data.kill, 2)
                        & ((int) take (data.feedback, 3) | (int) feedbackMoves) & (int) take (data.freeze, 4)
                        & (int) take (data.pingPongStereo, 5);

    if (feedbackMoves)
    {
        inputs.values[3] = 0.0f;
        inputs.flags |= SteadyInputs::feedbackMoves;
    }

    return constant != 0;
}

template <bool plain>
void Delay::feedPass (ChannelRun& run, DelayData& data, const Settings& settings, std::size_t b, std::size_t n)
{
    const auto u = run.channel;
    run.start = b;
    run.n = n;
    run.killNow = ! plain && data.kill.hasValue && largestOf (data.kill, u, b, n) >= 1.0f;
    run.time = run.steadyTime ? ValueContainer (run.times[0]) : ValueContainer (0.0f, run.times + b);
    run.glide = channelView (data.inertia, u, b);
    run.glideTime = data.inertia.hasValue ? &run.glide : nullptr;

    if constexpr (plain)
    {
        run.previous = lines[0].get();
        readPassLine<false, true> (run, data, settings, 0);
        return;
    }

    if (settings.pingPong) [[unlikely]]
        for (std::size_t k = 1; k < lines.size(); ++k)
            wakeLine (k, u);

    run.previous = lines[(settings.pingPong ? lines.size() : (std::size_t) 1) - 1].get();

    if (settings.pingPong) [[unlikely]]
        readPassLine<true> (run, data, settings, 0);
    else
        readPassLine<false> (run, data, settings, 0);
}

// Each its own copy: the pass without ping-pong, the usual one, then reads line 0 alone
// without a look at the ping-pong settings (which its stores could otherwise change).
template <bool pingPong, bool plain>
void Delay::readPassLine (ChannelRun& run, DelayData& data, const Settings& settings, std::size_t k)
{
    const auto u = run.channel;
    const auto b = run.start;
    const auto n = run.n;
    const auto passCount = toCount (n);
    const auto numLines = lines.size();
    const auto first = ! pingPong || k == 0;
    const auto applyEveryHop = pingPong && settings.pingPongMode == classic;
    auto& line = *lines[k];
    auto* out = run.out;
    auto* write = run.write;
    const auto& feedback = run.feedback;

    // Without ping-pong the line's output is the channel's output as it stands.
    auto* lineOut = pingPong ? run.lineOutBuffer : out + b;
    run.lineOut = lineOut;

    // Reads made for two passes come only in passes of passLength samples.
    if (run.heldRead != nullptr)
    {
        std::memcpy (lineOut, run.heldRead, passLength * sizeof (float));
    }
    else if (run.readAhead != nullptr)
    {
        line.readLine (u, run.time, run.glideTime, run.readAhead, keptPassLength);
        std::memcpy (lineOut, run.readAhead, passLength * sizeof (float));
    }
    else
    {
        line.readLine (u, run.time, run.glideTime, lineOut, n);
    }

    if constexpr (! pingPong && ! plain)
    {
        // Mostly every other line is idle: nothing to look at.
        for (std::size_t other = 1; drainingHeads != 0 && other < numLines; ++other)
        {
            if (! drainLine (other, u)) [[likely]]
                continue;

            auto* drained = drainRead.data();
            lines[other]->readLine (u, run.time, run.glideTime, drained, n);
            add (lineOut, drained, lineOut, passCount);
            lines[other]->writeSilence (n, u);
        }
    }

    if (! plain && data.kill.hasValue)
        multiply (lineOut, run.killGain.from (b), lineOut, passCount, run.killGain.value);

    // Ping-pong's shares, and below its later hops: out of the usual pass's way.
    if constexpr (pingPong)
    {
        if (k == u)
        {
            if (data.pingPongStereo.hasValue)
            {
                if (const auto* shares = data.pingPongStereo.getChannelPointer (u))
                    multiplyAdd (lineOut, shares + b, out + b, out + b, passCount);
                else
                    multiplyScalarAdd (lineOut, data.pingPongStereo.value, out + b, out + b, passCount);
            }
        }
        else if (const auto* gains = run.crossGain.from (b))
        {
            multiplyAdd (lineOut, gains, out + b, out + b, passCount);
        }
        else
        {
            multiplyScalarAdd (lineOut, run.crossGain.value, out + b, out + b, passCount);
        }
    }

    if (first && (plain || run.input != nullptr))
    {
        auto* input = run.input;

        if (! plain && data.freeze.hasValue)
            multiply (input + b, run.inGain.from (b), input + b, passCount, run.inGain.value);

        // The feedback and the input in one pass: the same product and sum (x 1 is
        // exact, and the sum does not depend on its order).
        if (const auto* gains = plain ? nullptr : feedback.from (b))
            multiplyRaisedAdd (lineOut, gains, feedback.floor, input + b, write, passCount);
        else
            multiplyScalarAdd (lineOut, feedback.value, input + b, write, passCount);
    }
    else if (first || applyEveryHop) [[unlikely]]
    {
        multiplyRaised (lineOut, feedback.from (b), feedback.floor, write, passCount, feedback.value);
    }
    else
    {
        std::memcpy (write, lineOut, n * sizeof (float));
    }

    // The feedback block runs between this and storePassLine on line 0's write.
    if (! plain && first && run.input == nullptr) [[unlikely]]
        addConstant (write, data.input.value, write, passCount);
}

void Delay::storePassLine (ChannelRun& run, DelayData& data, std::size_t k)
{
    const auto u = run.channel;
    const auto b = run.start;
    const auto passCount = toCount (run.n);
    auto* write = run.write;

    // What enters the store: the feedback signal at the input gain, plus the delayed
    // signal itself while frozen.
    multiply (write, run.inGain.from (b), write, passCount, run.inGain.value);

    // A steady freeze of 0 adds only zeros (the delayed signal is finite), which the
    // clean-up below would turn into the same +0 anyway.
    if (data.freeze.hasValue)
    {
        if (const auto* frozen = data.freeze.getChannelPointer (u))
            multiplyAdd (run.lineOut, frozen + b, write, write, passCount);
        else if (data.freeze.value != 0.0f)
            multiplyScalarAdd (run.lineOut, data.freeze.value, write, write, passCount);
    }

    // Into head u of the previous line in visiting order (the last one for the first),
    // cleaned of what must not circulate on the way.
    run.previous->writeCleaned (write, run.n, u);
    run.previous = lines[k].get();
}

void Delay::finishPass (ChannelRun& run, DelayData& data, const Settings& settings)
{
    const auto u = run.channel;
    const auto numVisited = settings.pingPong ? lines.size() : (std::size_t) 1;

    storePassLine (run, data, 0);

    for (std::size_t k = 1; k < numVisited; ++k)
    {
        readPassLine<true> (run, data, settings, k);
        storePassLine (run, data, k);
    }

    if (run.killNow) [[unlikely]]
    {
        // Once per press: every line's store of this head, whether or not a block runs
        // in the feedback path, so no line keeps what the kill was meant to end.
        if (killLatched[u] == 0)
        {
            if (auto* container = data.feedbackContainer)
                container->resetChannel (u);

            for (auto& line : lines)
                line->resetChannelAll (u);

            killLatched[u] = 1;
        }
    }
    else
    {
        killLatched[u] = 0;
    }
}

bool Delay::drainLine (std::size_t line, std::size_t head) noexcept
{
    auto& idle = idleHeads[line * numHeads + head];

    if (idle == 0 && lines[line]->isSilent (head))
    {
        idle = 1;
        --drainingHeads;
    }

    return idle == 0;
}

void Delay::wakeLine (std::size_t line, std::size_t head) noexcept
{
    auto& idle = idleHeads[line * numHeads + head];

    // An idle store is silent; it only has to catch up with line 0's position and glide.
    if (idle != 0)
    {
        lines[line]->followLine (head, *lines[0]);
        idle = 0;
        ++drainingHeads;
    }
}

} // namespace Zenket::DSP
