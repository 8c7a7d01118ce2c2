#include "product/dsp/cascade/FeedbackProcessBlock.h"

#include "framework/dsp/BufferPool.h"
#include "framework/dsp/VectorOps.h"
#include "product/dsp/VarneParamEnum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#if defined (__x86_64__)
 #include <immintrin.h>
#elif defined (__SSE2__)
 #include <emmintrin.h>
#endif

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{
   #if defined (__x86_64__)
    /** clipFeedback's loop eight samples at a time, over each of the channels, for processors
        that have the wide registers; answers how many samples of each it did. */
    __attribute__ ((target ("avx2"))) std::size_t clipEights (float* const* channels, std::size_t numChannels,
                                                              std::size_t n) noexcept
    {
        const auto two = _mm256_set1_ps (2.0f);
        const auto minusTwo = _mm256_set1_ps (-2.0f);
        const auto whole = n - n % 8;

        for (std::size_t c = 0; c < numChannels; ++c)
        {
            auto* samples = channels[c];

            for (std::size_t i = 0; i < whole; i += 8)
            {
                auto x = _mm256_loadu_ps (samples + i);
                x = _mm256_and_ps (x, _mm256_cmp_ps (x, x, _CMP_EQ_OQ));
                _mm256_storeu_ps (samples + i, _mm256_max_ps (_mm256_min_ps (x, two), minusTwo));
            }
        }

        return whole;
    }

    // Asked once, when the plug-in loads.
    const bool hasWideRegisters = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
   #endif

    /** clipFeedback's samples from i on, of one channel. */
    void clipRest (float* samples, std::size_t i, std::size_t n) noexcept
    {
       #if defined (__SSE2__)
        // The compiler turns the plain selects below into masks and blends; the processor's
        // own minimum and maximum are the same selects (x < 2 ? x : 2 and x > -2 ? x : -2),
        // once NaN is cleared, at a third of the instructions.
        const auto two = _mm_set1_ps (2.0f);
        const auto minusTwo = _mm_set1_ps (-2.0f);

        for (; i + 4 <= n; i += 4)
        {
            auto x = _mm_loadu_ps (samples + i);
            x = _mm_and_ps (x, _mm_cmpeq_ps (x, x));
            _mm_storeu_ps (samples + i, _mm_max_ps (_mm_min_ps (x, two), minusTwo));
        }
       #endif

        for (; i < n; ++i)
        {
            auto x = samples[i];
            x = x == x ? x : 0.0f;
            x = x < 2.0f ? x : 2.0f;
            samples[i] = x > -2.0f ? x : -2.0f;
        }
    }

    /** Holds the loop's level to [-2, 2] in each of the channels; NaN becomes 0 so it cannot
        circulate. The channels go in one call: the usual stereo pass pays its set-up once. */
    void clipFeedback (float* const* channels, std::size_t numChannels, std::size_t n) noexcept
    {
        std::size_t done = 0;

       #if defined (__x86_64__)
        if (hasWideRegisters)
            done = clipEights (channels, numChannels, n);
       #endif

        if (done < n)
            for (std::size_t c = 0; c < numChannels; ++c)
                clipRest (channels[c], done, n);
    }

    ParameterId id (std::int64_t index) { return ParameterId::of (index); }

    /** Channels 0 and 1 in their order: the stereo delay's every pass. */
    bool isStereoPair (ChannelRange range) noexcept { return range.first == 0 && range.last == 1 && ! range.reverse; }

    using Slots = std::array<EffectBlock*, CascadeOrder::numSlots>;

    /** The blocks of list that keep says to, in order, packed to the front. */
    template <typename Keep>
    Slots packed (const Slots& list, Keep keep) noexcept
    {
        Slots found {};
        std::size_t n = 0;

        for (auto* block : list)
            if (block != nullptr && keep (*block))
                found[n++] = block;

        return found;
    }

    Slots soundingOf (const Slots& list) noexcept
    {
        return packed (list, [] (const EffectBlock& block) { return ! block.isSilent(); });
    }

    /** For two packed lists: whether block hears other blocks before it, or feeds others
        after it, in one than in the other. */
    bool neighboursDiffer (const Slots& from, const Slots& to, const EffectBlock* block) noexcept
    {
        const auto end = [] (const Slots& list) { return std::find (list.begin(), list.end(), nullptr); };
        const auto a = std::find (from.begin(), end (from), block);
        const auto b = std::find (to.begin(), end (to), block);
        return ! std::equal (from.begin(), a, to.begin(), b) || ! std::equal (a, end (from), b, end (to));
    }

    /** A block that replays its input from long ago, moved among others, would replay what
        it recorded at its old place, at the old place's level, for as long as it remembers:
        it is cleared and starts afresh at the new place. */
    bool mustStartAfresh (const Slots& from, const Slots& to, const EffectBlock* block) noexcept
    {
        return block->replaysOldInput() && neighboursDiffer (from, to, block);
    }
}

FeedbackProcessBlock::FeedbackProcessBlock()
{
    filterBlocks.push_back (std::make_shared<FilterBlock> (BiquadType::highPass, id (P::HighPassFrequency), id (P::HighPassResonance), ParameterId {}));
    filterBlocks.push_back (std::make_shared<FilterBlock> (BiquadType::lowPass, id (P::LowPassFrequency), id (P::LowPassResonance), ParameterId {}));
    filterBlocks.push_back (std::make_shared<FilterBlock> (BiquadType::bandPass, id (P::BandPassFrequency), id (P::BandPassResonance), ParameterId {}));
    filterBlocks.push_back (std::make_shared<FilterBlock> (BiquadType::peak, id (P::PeakFilterFrequency), id (P::PeakFilterResonance), id (P::PeakFilterGain)));

    frequencyShifterBlock = std::make_shared<FrequencyShifterBlock>();
    dustBlock = std::make_shared<DustBlock>();
    gateBlock = std::make_shared<GateBlock>();
    distortionBlock = std::make_shared<DistortionBlock>();
    bitcrushBlock = std::make_shared<BitcrushBlock>();
    pitchShifterBlock = std::make_shared<PitchShifterBlock>();
    ringModulatorBlock = std::make_shared<RingModulatorBlock>();
    delayBlock = std::make_shared<DelayBlock>();
    utilityBlock = std::make_shared<UtilityBlock>();

    blocks = { distortionBlock, dustBlock, gateBlock, bitcrushBlock, frequencyShifterBlock, pitchShifterBlock,
               ringModulatorBlock, delayBlock, utilityBlock,
               filterBlocks[0], filterBlocks[1], filterBlocks[2], filterBlocks[3] };

    cascadeShifter = std::make_shared<FrequencyShifter>();
    fixedHighPass = std::make_shared<BiquadFilter> (BiquadType::highPass);
    fixedLowPass = std::make_shared<BiquadFilter> (BiquadType::lowPass);

    // The fixed pair's settings never change: their records are made once.
    fixedHighPassData.frequency.set (ValueContainer (15.0f));
    fixedHighPassData.resonance.set (ValueContainer (-3.0f));
    fixedHighPassData.gain.set (ValueContainer (0.0f));
    fixedLowPassData.frequency.set (ValueContainer (22000.0f));
    fixedLowPassData.resonance.set (ValueContainer (-3.0f));
    fixedLowPassData.gain.set (ValueContainer (0.0f));

    for (auto& block : blocks)
    {
        addChild (block);
        addParameterListUser (*block);
    }

    // Until the first call decodes the order word (decodedWord never matches one), the
    // slots hold the first five blocks.
    for (std::size_t k = 0; k < slots.size(); ++k)
        slots[k] = blocks[k].get();

    addChild (cascadeShifter);
    addChild (fixedHighPass);
    addChild (fixedLowPass);

    // The delay gives the cascade a new offset for every pass, yet at most five blocks
    // play: the offsets go to what runs, when it runs, not to the whole sub-tree.
    passSampleOffsetWhenRunning();
    passParameterSampleOffsetWhenRunning();
}

FeedbackProcessBlock::~FeedbackProcessBlock() = default;

//==============================================================================
void FeedbackProcessBlock::setBlockEnabled (int index, bool on)
{
    auto& block = blocks.at (static_cast<std::size_t> (index));
    const auto wasOn = block->exchangeEnabled (on);

    // The flag is already clear, so the block passes the signal through until the audio
    // thread has cleared its memories.
    if (wasOn && ! on)
        block->requestReset();

    // After the flags: the audio thread that clears the bit looks at them again afterwards.
    if (on || wasOn)
        markBusy (block.get());
}

void FeedbackProcessBlock::markBusy (const EffectBlock* block) noexcept
{
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].get() == block)
            busyBlocks.fetch_or (std::uint32_t { 1 } << i);
}

void FeedbackProcessBlock::forgetIdleBlocks() noexcept
{
    for (auto busy = busyBlocks.load(); busy != 0; busy &= busy - 1)
    {
        const auto i = static_cast<std::size_t> (std::countr_zero (busy));
        const auto bit = std::uint32_t { 1 } << i;

        if (i >= blocks.size() || ! blocks[i]->isIdle())
            continue;

        if (hookAfterIdleLook)
            hookAfterIdleLook();

        // Cleared, then looked at again: a switch-on that raced the first look has set its
        // flag before its bit, so the second look sees it and the bit stays.
        busyBlocks.fetch_and (~bit);

        if (! blocks[i]->isIdle())
            busyBlocks.fetch_or (bit);
    }
}

void FeedbackProcessBlock::setEffectOrder (std::vector<StringArrayParameter::Item> items)
{
    std::vector<std::optional<std::int64_t>> tags;
    tags.reserve (items.size());

    for (const auto& item : items)
        tags.push_back (item.tag);

    orderWord.exchange (CascadeOrder::pack (CascadeOrder::collect (tags)));
}

//==============================================================================
void FeedbackProcessBlock::decodeOrder() noexcept
{
    // Every channel has played past the fades of the last change: its order stands alone.
    // (One channel a few host blocks ahead of another means that one is not run at all.)
    if (holding)
    {
        const auto [least, most] = std::minmax_element (sinceChange.begin(), sinceChange.end());

        const auto length = blending ? blendLength : EffectBlock::fadeLength;

        if (*least >= length || *most >= length + 2 * bufferPoolBufferSize)
            finishHold();
    }

    const auto word = orderWord.load();

    // While a change waits for its fades the next word waits too: the atomic keeps the
    // latest one, so the order the user left is the one that lands, at the first call after.
    if (word == decodedWord || holding)
        return;

    const auto indices = CascadeOrder::unpack (word);
    std::array<EffectBlock*, CascadeOrder::numSlots> newSlots {};

    for (std::size_t k = 0; k < slots.size(); ++k)
        newSlots[k] = indices[k].has_value() ? blocks[static_cast<std::size_t> (*indices[k])].get() : nullptr;

    const auto isIn = [] (const auto& list, const EffectBlock* block)
    {
        return std::find (list.begin(), list.end(), block) != list.end();
    };

    if (startBlend (newSlots))
    {
        decodedWord = word;
        return;
    }

    // A block coming back stops leaving: it fades in again from where it is.
    for (auto& entry : leaving)
        if (entry.block != nullptr && isIn (newSlots, entry.block))
            entry = {};

    // The sounding blocks that stay go on playing through the change as long as their order
    // among themselves holds: the longest such run of them does (five at most, so the plain
    // quadratic search). A silent block is no step wherever it stands.
    constexpr auto none = CascadeOrder::numSlots;
    std::array<std::size_t, CascadeOrder::numSlots> newPlace {}, runLength {}, before {};
    std::array<bool, CascadeOrder::numSlots> kept {};
    std::size_t runEnd = none, longest = 0;
    const auto soundingBefore = soundingOf (slots), soundingAfter = soundingOf (newSlots);

    for (std::size_t k = 0; k < slots.size(); ++k)
    {
        const auto* block = slots[k];
        const auto found = std::find (newSlots.begin(), newSlots.end(), block);
        newPlace[k] = block != nullptr && ! block->isSilent() && found != newSlots.end()
                              && ! mustStartAfresh (soundingBefore, soundingAfter, block)
                          ? static_cast<std::size_t> (found - newSlots.begin()) : none;
        before[k] = none;

        if (newPlace[k] == none)
            continue;

        runLength[k] = 1;

        for (std::size_t j = 0; j < k; ++j)
        {
            if (newPlace[j] != none && newPlace[j] < newPlace[k] && runLength[j] + 1 > runLength[k])
            {
                runLength[k] = runLength[j] + 1;
                before[k] = j;
            }
        }

        if (runLength[k] > longest)
        {
            longest = runLength[k];
            runEnd = k;
        }
    }

    for (auto k = runEnd; k != none; k = before[k])
        kept[k] = true;

    // Every other sounding block fades out where it plays and is cleared then (in its own
    // process); one that moves fades in at its new place afterwards.
    bool anyGoingOut = false;

    for (std::size_t k = 0; k < slots.size(); ++k)
    {
        auto* block = slots[k];

        if (block == nullptr || kept[k] || block->isSilent())
            continue;

        anyGoingOut = true;

        // A block that moves is cleared on its way too: its state belongs to the signal of
        // its old place, and its new input differs, so it fades in from silence there.
        if (isIn (newSlots, block))
        {
            block->requestReset();
            markBusy (block);
        }

        if (std::any_of (leaving.begin(), leaving.end(), [&] (const Leaving& entry) { return entry.block == block; }))
            continue;

        for (auto& entry : leaving)
        {
            if (entry.block == nullptr)
            {
                entry = { block, k };
                break;
            }
        }
    }

    decodedWord = word;

    // Nothing sounding goes out: the new blocks fade in from silence, which steps nowhere.
    if (! anyGoingOut || sinceChange.empty())
    {
        slots = newSlots;
        updateAnyLeaving();
        return;
    }

    // The rest wait until what goes out has faded out (fadeLength samples at most): till then
    // the old order plays on, with what goes out fading, where the new one would jump.
    heldSlots = slots;

    for (std::size_t k = 0; k < heldSlots.size(); ++k)
        if (! kept[k])
            heldSlots[k] = nullptr;

    slots = newSlots;
    std::fill (sinceChange.begin(), sinceChange.end(), 0);
    holding = true;
    updateAnyLeaving();
}

bool FeedbackProcessBlock::startBlend (const Slots& newSlots) noexcept
{
    if (anyLeaving || sinceChange.empty())
        return false;

    const auto withState = [] (const Slots& list)
    {
        return packed (list, [] (const EffectBlock& block) { return ! block.keepsNoState(); });
    };

    const auto from = soundingOf (slots);
    const auto to = soundingOf (newSlots);
    const auto count = [] (const auto& list) { return std::count_if (list.begin(), list.end(), [] (auto* b) { return b != nullptr; }); };

    // The same blocks, all playing steadily, in another order; those with state in theirs.
    if (from == to || count (from) != count (to) || withState (from) != withState (to))
        return false;

    for (auto* block : from)
        if (block != nullptr && (! block->isSteadyIn() || std::find (to.begin(), to.end(), block) == to.end()
                                 || mustStartAfresh (from, to, block)))
            return false;

    blendFrom = from;
    blendTo = to;
    heldSlots = slots;
    slots = newSlots;
    std::fill (sinceChange.begin(), sinceChange.end(), 0);
    holding = true;
    blending = true;
    return true;
}

void FeedbackProcessBlock::playBlend (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    const auto offset = ProcessBlock::getSampleOffset();
    auto newOrder = takeBuffer();
    const auto scale = 1.0 / (double) blendLength;

    // In pieces a work buffer holds, each from the offset of its first sample.
    for (std::size_t done = 0; done < numSamples;)
    {
        const auto n = std::min (numSamples - done, bufferPoolBufferSize);
        const EffectPlacement placement { true, offset + done };

        range.forEach ([&] (std::size_t channel)
        {
            auto* oldOrder = bus.getChannelPointer (channel);

            if (oldOrder == nullptr || channel >= sinceChange.size())
                return;

            oldOrder += done;
            auto* next = newOrder.get();
            std::memcpy (next, oldOrder, n * sizeof (float));

            const auto since = sinceChange[channel] + done;
            const ChannelRange single { channel, channel, false };
            const auto play = [&] (EffectBlock* block, float* samples) { block->process (BlockBus (0.0f, samples), n, single, placement); };

            // The new order's share, easing from 0 to exactly 1 at the blend's last sample.
            const auto mixTowardsNew = [&] (float* into)
            {
                for (std::size_t i = 0; i < n; ++i)
                {
                    const auto t = (double) std::min (since + i + 1, blendLength) * scale;
                    const auto share = (float) (t * t * (3.0 - 2.0 * t));
                    into[i] = oldOrder[i] + share * (next[i] - oldOrder[i]);
                }
            };

            const auto stateless = [] (const auto& list, std::size_t k) { return k < list.size() && list[k] != nullptr && list[k]->keepsNoState(); };
            std::size_t a = 0, b = 0;

            for (;;)
            {
                for (; stateless (blendFrom, a); ++a)
                    play (blendFrom[a], oldOrder);

                for (; stateless (blendTo, b); ++b)
                    play (blendTo[b], next);

                if (a == blendFrom.size() || blendFrom[a] == nullptr)
                    break;

                // The same block with state comes next in both orders.
                mixTowardsNew (next);
                play (blendFrom[a], next);
                std::memcpy (oldOrder, next, n * sizeof (float));
                ++a;
                ++b;
            }

            mixTowardsNew (oldOrder);
        });

        done += n;
    }
}

void FeedbackProcessBlock::finishHold() noexcept
{
    holding = false;
    blending = false;
    lastCallHeld = false;

    // A block that moved plays at its new place alone now.
    for (auto& entry : leaving)
        if (entry.block != nullptr && std::find (slots.begin(), slots.end(), entry.block) != slots.end())
            entry = {};

    updateAnyLeaving();
}

void FeedbackProcessBlock::updateAnyLeaving() noexcept
{
    anyLeaving = std::any_of (leaving.begin(), leaving.end(), [] (const Leaving& entry) { return entry.block != nullptr; });
}

void FeedbackProcessBlock::reset()
{
    // The order as it stands now, so a block placed just before the reset plays at once:
    // after a reset nothing sounds that would need to fade out first.
    if (holding)
        finishHold();

    decodeOrder();

    if (holding)
        finishHold();

    for (auto& entry : leaving)
        entry = {};

    anyLeaving = false;

    for (auto& block : blocks)
        block->settleAfterReset (std::find (slots.begin(), slots.end(), block.get()) != slots.end());

    std::fill (lastSwitchValues.begin(), lastSwitchValues.end(), 0.0f);
}

void FeedbackProcessBlock::process (BlockDataWithInOut& data, std::size_t numSamples, ChannelRange range)
{
    // Mostly the order stands and no block plays or fades out (the usual patch, all off):
    // a look at the words here instead of the calls that find as much on every pass.
    if (holding || orderWord.load() != decodedWord) [[unlikely]]
        decodeOrder();

    const auto offset = ProcessBlock::getSampleOffset();
    ParameterListUser::setParameterSampleOffset (offset);

    BlockBus bus;
    bus.setValues (data.inOut);

    if (holding || anyLeaving || busyBlocks.load() != 0) [[unlikely]]
        playOrder (bus, numSamples, range);

    // The shifter's switch is per channel: each channel finds on its own whether it runs.
    const auto onOff = readShifterSwitch();
    shifterRan = false;

    // Channels whose switch stands on for the whole call go through the shifter in one run,
    // which shifts them side by side, each still on its own. The switch is mostly a single
    // value of 0 (the shifter off): that costs one look, and every channel then settles at 0.
    if (onOff.isConstant() && onOff.value == 0.0f) [[likely]]
    {
        settleSwitchesAtZero (range);
    }
    else if (range.first != range.last && isShifterOnThroughout (onOff, numSamples, range))
    {
        runShifter (bus, onOff, numSamples, range, offset);
        shifterRan = true;
    }
    else range.forEach ([&] (std::size_t channel)
    {
        const ChannelRange single { channel, channel, false };

        if (isShifterActive (onOff, numSamples, single))
        {
            runShifter (bus, onOff, numSamples, single, offset);
            shifterRan = true;
        }
        else
        {
            settleSwitchesAtZero (single);
        }
    });

    fixedHighPass->setSampleOffset (offset);
    fixedLowPass->setSampleOffset (offset);
    runFixedStages (bus, numSamples, range);
}

bool FeedbackProcessBlock::isSelfContained() noexcept
{
    // Nothing to decode, nothing playing or fading, and the shifter switch a single 0: the
    // call is then the fixed filters and the clip alone, on constant records.
    if (holding || anyLeaving || orderWord.load() != decodedWord || busyBlocks.load() != 0)
        return false;

    // The usual case, a switch that stands at 0 for the block, needs no record of it formed.
    if (shifterSwitch != nullptr && shifterSwitch->isBlockConstantAt (0.0f))
        return true;

    const auto onOff = readShifterSwitch();
    return onOff.isConstant() && onOff.value == 0.0f;
}

void FeedbackProcessBlock::processSelfContained (BlockDataWithInOut& data, std::size_t numSamples, ChannelRange range)
{
    // process as isSelfContained found it, the switch settled at 0.
    shifterRan = false;
    settleSwitchesAtZero (range);
    runFixedStages (data.inOut, numSamples, range);
}

inline void FeedbackProcessBlock::settleSwitchesAtZero (ChannelRange range) noexcept
{
    // Settled at 0: the next sample the switch leaves 0 restarts the shifter. The stereo
    // pass, twice in most host blocks, sets its two without the walk.
    if (isStereoPair (range) && lastSwitchValues.size() >= 2) [[likely]]
    {
        lastSwitchValues[0] = 0.0f;
        lastSwitchValues[1] = 0.0f;
        return;
    }

    range.forEach ([&] (std::size_t channel)
    {
        if (channel < lastSwitchValues.size())
            lastSwitchValues[channel] = 0.0f;
    });
}

inline void FeedbackProcessBlock::runFixedStages (const BlockBus& bus, std::size_t numSamples, ChannelRange range)
{
    runFixedFilters (bus, numSamples, range);

    // The stereo pass with both channels, as the walk below would gather them.
    if (isStereoPair (range)) [[likely]]
    {
        if (auto* left = bus.getChannelPointer (0), *right = bus.getChannelPointer (1); left != nullptr && right != nullptr)
        {
            float* const pair[] { left, right };
            clipFeedback (pair, 2, numSamples);
            return;
        }
    }

    // The channels that have samples, clipped together (a few at a time for a wide bus).
    std::array<float*, 8> toClip;
    std::size_t numToClip = 0;

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* samples = bus.getChannelPointer (channel))
        {
            toClip[numToClip++] = samples;

            if (numToClip == toClip.size())
            {
                clipFeedback (toClip.data(), numToClip, numSamples);
                numToClip = 0;
            }
        }
    });

    if (numToClip > 0)
        clipFeedback (toClip.data(), numToClip, numSamples);
}

// Every pass reads the switch: straight from its value object that is a few loads, where
// the list's look-up is two calls and as many cache lines.
inline ValueContainer FeedbackProcessBlock::readShifterSwitch() const
{
    if (shifterSwitch == nullptr)
        return getParameterValue (id (P::CascadeShifterOnOff));

    ValueContainer value;
    shifterSwitch->readBlockValue (value, getVoice());
    value.sampleOffset = getParameterSampleOffset();
    return value;
}

void FeedbackProcessBlock::playSlots (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    // Every block idle (the usual patch, all off): nothing would play.
    if (busyBlocks.load() == 0 && ! anyLeaving)
        return;

    const auto offset = ProcessBlock::getSampleOffset();

    // A block that is silent passes the signal untouched and reads nothing, so it takes the
    // offset only when it plays. Blocks that left the slots play at their old place until
    // they have faded out. A block that plays takes one channel per call, in the channels'
    // order, so a call that carries several channels sounds as one call for each; a block
    // whose effect is that of a call for each anyway takes them together while they stand
    // at one point of its fade (its fade and clear then also fall as they would apart).
    for (std::size_t k = 0; k < slots.size(); ++k)
    {
        // Most slots of a patch hold a block that is off: one inline look, not a call that
        // finds out the same, on every pass.
        if (auto* block = slots[k]; block != nullptr && ! block->isIdle())
        {
            if (channelsJoined && range.first != range.last && block->takesChannelsTogether() && block->fadesAlike (range))
                block->process (bus, numSamples, range, { true, offset });
            else
                range.forEach ([&] (std::size_t channel)
                {
                    block->process (bus, numSamples, { channel, channel, false }, { true, offset });
                });
        }

        // Mostly no block is fading out of the slots: a flag kept with the list then spares a
        // visit of it for every slot (a fixed cost per pass that small host blocks pay often).
        if (! anyLeaving)
            continue;

        for (auto& entry : leaving)
        {
            if (entry.block == nullptr || entry.slot != k)
                continue;

            range.forEach ([&] (std::size_t channel)
            {
                // Faded out on every channel: the channels after it pass it by.
                if (entry.block == nullptr)
                    return;

                entry.block->process (bus, numSamples, { channel, channel, false }, { false, offset });

                if (entry.block->isSilent())
                    entry = {};
            });
        }
    }

    if (anyLeaving)
        updateAnyLeaving();

    forgetIdleBlocks();
}

void FeedbackProcessBlock::playOrder (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    if (! holding)
    {
        playSlots (bus, numSamples, range);
        return;
    }

    std::optional<std::size_t> firstLeft;
    bool together = true;

    range.forEach ([&] (std::size_t channel)
    {
        if (! firstLeft.has_value())
            firstLeft = holdLeft (channel);

        together = together && holdLeft (channel) == *firstLeft;
    });

    // Channels a call carries stand at the same point of the hold, unless they were run
    // apart: then each goes on its own, as a call per channel would.
    if (together)
        playHeld (bus, numSamples, range);
    else
        range.forEach ([&] (std::size_t channel) { playHeld (bus, numSamples, { channel, channel, false }); });
}

void FeedbackProcessBlock::playHeld (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    std::optional<std::size_t> left;

    range.forEach ([&] (std::size_t channel)
    {
        if (! left.has_value())
            left = holdLeft (channel);
    });

    // The hold counts samples, not calls, so the new order starts at the same sample
    // however the host splits its blocks: a call it ends in is played in two parts.
    const auto held = std::min (left.value_or (0), numSamples);
    lastCallHeld = held == numSamples;

    if (held > 0 && blending)
    {
        playBlend (bus, held, range);
    }
    else if (held > 0)
    {
        std::swap (slots, heldSlots);
        playSlots (bus, held, range);
        std::swap (slots, heldSlots);
    }

    range.forEach ([&] (std::size_t channel)
    {
        if (channel < sinceChange.size())
            sinceChange[channel] += numSamples;
    });

    if (held == numSamples)
        return;

    // The rest in the new order, which nothing fades out of (these channels have faded out
    // what left), from the offset of its first sample.
    const auto offset = ProcessBlock::getSampleOffset();
    const auto wereLeaving = anyLeaving;
    anyLeaving = false;
    ProcessBlock::setSampleOffset (offset + held);

    auto rest = bus;
    rest.sampleOffset += held;
    playSlots (rest, numSamples - held, range);

    ProcessBlock::setSampleOffset (offset);
    anyLeaving = wereLeaving;
}

bool FeedbackProcessBlock::isShifterOnThroughout (const ValueContainer& onOff, std::size_t numSamples,
                                                  ChannelRange range) const noexcept
{
    bool on = numSamples > 0;

    range.forEach ([&] (std::size_t channel)
    {
        const auto* samples = onOff.getChannelPointer (channel);

        if (samples == nullptr)
        {
            on = on && onOff.value != 0.0f;
            return;
        }

        // Counted branch-free, so the loop vectorises.
        int off = 0;

        for (std::size_t i = 0; i < numSamples; ++i)
            off |= samples[i] == 0.0f;

        on = on && off == 0;
    });

    return on;
}

bool FeedbackProcessBlock::isShifterActive (const ValueContainer& onOff, std::size_t numSamples, ChannelRange range) const noexcept
{
    bool active = false;

    range.forEach ([&] (std::size_t channel)
    {
        if (active)
            return;

        const auto* samples = onOff.getChannelPointer (channel);

        if (samples == nullptr)
        {
            active = onOff.value != 0.0f;
            return;
        }

        if (numSamples == 0)
            return;

        if (samples[0] != 0.0f)
        {
            active = true;
            return;
        }

        // With the first sample 0 the switch moves when any sample is above or below 0
        // (a NaN neither, as it would not be a smallest or largest value either). Counted
        // branch-free, so the loop vectorises.
        int moving = 0;

        for (std::size_t i = 1; i < numSamples; ++i)
            moving |= (samples[i] < 0.0f) | (samples[i] > 0.0f);

        active = moving != 0;
    });

    return active;
}

void FeedbackProcessBlock::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlockTemplate::prepare (numChannelsToUse, sampleRateToUse);
    lastSwitchValues.resize (numChannelsToUse, 0.0f);
    blendLength = std::max (EffectBlock::fadeLength, (std::size_t) std::lround (blendSeconds * (double) sampleRateToUse));

    if (holding)
        finishHold();

    sinceChange.assign (numChannelsToUse, 0);
}

// Out of process, which has two calls of it: off (the usual patch), the pass's own code
// then stays short enough to share the instruction cache with the rest of the block.
[[gnu::noinline]] void FeedbackProcessBlock::runShifter (BlockBus bus, const ValueContainer& onOff, std::size_t numSamples,
                                                         ChannelRange range, std::size_t offset)
{
    auto shifted = takeBufferArray();
    const auto n = static_cast<int> (numSamples);
    const auto shift = getParameterValue (id (P::CascadeShifter));

    // The pass's offset: the shifter's records are advanced to each run's start below, and
    // its oscillator runs free of the transport.
    cascadeShifter->setSampleOffset (offset);

    // A call with several channels comes only once process has found every one of them on
    // from the first sample to the last: one run of the shifter over all of them, each
    // starting afresh where its switch was 0 before.
    const auto together = range.first != range.last && range.last < shifted.getNumChannels();

    if (together)
    {
        range.forEach ([&] (std::size_t channel)
        {
            bus.writeTo (shifted[channel], channel, numSamples);

            const auto* switchSamples = onOff.getChannelPointer (channel);
            auto& last = channel < lastSwitchValues.size() ? lastSwitchValues[channel] : scratchSwitchValue;
            scratchSwitchValue = 0.0f;

            if (last == 0.0f)
                cascadeShifter->resetChannel (channel);

            last = switchSamples != nullptr ? switchSamples[numSamples - 1] : onOff.value;
        });

        FrequencyShifterData shifterData;
        shifterData.inOut.setValues (ValueContainer (0.0f, nullptr, shifted.getChannels()));
        shifterData.shift.set (shift);
        cascadeShifter->processChild (shifterData, numSamples, range);
    }

    range.forEach ([&] (std::size_t channel)
    {
        if (together || channel >= shifted.getNumChannels())
            return;

        bus.writeTo (shifted[channel], channel, numSamples);

        const auto* switchSamples = onOff.getChannelPointer (channel);
        const auto switchAt = [&] (std::size_t i) { return switchSamples != nullptr ? switchSamples[i] : onOff.value; };
        auto& last = channel < lastSwitchValues.size() ? lastSwitchValues[channel] : scratchSwitchValue;
        scratchSwitchValue = 0.0f;

        // The shifter runs only where the switch is off 0, and starts afresh at every sample
        // where it leaves 0: its state then depends on the samples alone, not on where the
        // host's blocks or the delay's passes fall. Where the switch is 0 the copy stays as
        // it is and the mix takes the unshifted signal.
        for (std::size_t i = 0; i < numSamples;)
        {
            if (switchAt (i) == 0.0f)
            {
                ++i;
                continue;
            }

            const auto start = i;
            const auto previous = start == 0 ? last : switchAt (start - 1);

            while (i < numSamples && switchAt (i) != 0.0f)
                ++i;

            if (previous == 0.0f)
                cascadeShifter->resetChannel (channel);

            auto shiftFromStart = shift;
            shiftFromStart.sampleOffset += start;

            FrequencyShifterData shifterData;
            shifterData.inOut.setValues (ValueContainer (0.0f, shifted[channel] + start));
            shifterData.shift.set (shiftFromStart);
            cascadeShifter->processChild (shifterData, i - start, ChannelRange { channel, channel, false });
        }

        if (numSamples > 0)
            last = switchAt (numSamples - 1);
    });

    auto dryGain = takeBuffer();

    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = bus.getChannelPointer (channel);

        if (samples == nullptr || channel >= shifted.getNumChannels())
            return;

        // A single switch value (the usual case): the same two steps, with it as a constant.
        if (onOff.getChannelPointer (channel) == nullptr)
        {
            const auto wet = onOff.value;
            const auto dry = wet * -1.0f + 1.0f;
            const auto* shiftedSamples = shifted[channel];

            for (std::size_t i = 0; i < numSamples; ++i)
                samples[i] = wet * shiftedSamples[i] + samples[i] * dry;

            return;
        }

        onOff.writeTo (dryGain.get(), channel, numSamples);
        multiplyThenAddConstant (dryGain.get(), -1.0f, 1.0f, dryGain.get(), n);
        multiply (samples, dryGain.get(), samples, n);

        // bus = G x shifted + bus, with G read again so a constant G works the same way.
        onOff.writeTo (dryGain.get(), channel, numSamples);
        multiplyAdd (dryGain.get(), shifted[channel], samples, samples, n);
    });
}

void FeedbackProcessBlock::runFixedFilters (const BlockBus& bus, std::size_t numSamples, ChannelRange range)
{
    fixedHighPassData.inOut.setValues (bus);
    fixedLowPassData.inOut.setValues (bus);

    // Both run every sample in one loop, which costs little more than one of them alone.
    fixedHighPass->processSeries (fixedHighPassData, *fixedLowPass, fixedLowPassData, numSamples, range);
}

template class Zenket::DSP::ProcessBlockContainer<BlockDataWithInOut, FeedbackProcessBlock>;
