#include "product/dsp/cascade/FeedbackProcessBlock.h"

#include "framework/dsp/VectorOps.h"
#include "product/dsp/VarneParamEnum.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{
    /** Holds the loop's level to [-2, 2]; NaN becomes 0 so it cannot circulate. */
    void clipFeedback (float* samples, std::size_t n) noexcept
    {
        std::size_t i = 0;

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

    ParameterId id (std::int64_t index) { return ParameterId::of (index); }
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
    const auto word = orderWord.load();

    if (word == decodedWord)
        return;

    const auto indices = CascadeOrder::unpack (word);

    for (std::size_t k = 0; k < slots.size(); ++k)
        slots[k] = indices[k].has_value() ? blocks[static_cast<std::size_t> (*indices[k])].get() : nullptr;

    decodedWord = word;
}

void FeedbackProcessBlock::process (BlockDataWithInOut& data, std::size_t numSamples, ChannelRange range)
{
    decodeOrder();

    const auto offset = ProcessBlock::getSampleOffset();
    ParameterListUser::setParameterSampleOffset (offset);

    BlockBus bus;
    bus.setValues (data.inOut);

    playSlots (bus, numSamples, range);

    const auto onOff = getParameterValue (id (P::CascadeShifterOnOff));
    shifterRan = isShifterActive (onOff, numSamples, range);

    if (shifterRan)
    {
        cascadeShifter->setSampleOffset (offset);
        runShifter (bus, onOff, numSamples, range);
    }

    fixedHighPass->setSampleOffset (offset);
    fixedLowPass->setSampleOffset (offset);
    runFixedFilters (bus, numSamples, range);

    range.forEach ([&] (std::size_t channel)
    {
        if (auto* samples = bus.getChannelPointer (channel))
            clipFeedback (samples, numSamples);
    });
}

void FeedbackProcessBlock::playSlots (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    const auto offset = ProcessBlock::getSampleOffset();

    for (auto* block : slots)
    {
        if (block == nullptr)
            break;

        if (block->takeResetRequest())
            block->resetAll();

        // A block that is off passes the signal untouched and reads nothing, so it takes the
        // offset only when it plays. Switched on after this check, it plays from the next
        // pass; switched off after it, its own check returns at once.
        if (! block->isEnabled())
            continue;

        block->setPassOffset (offset);
        block->process (bus, numSamples, range);
    }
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

void FeedbackProcessBlock::runShifter (BlockBus bus, const ValueContainer& onOff, std::size_t numSamples, ChannelRange range)
{
    auto shifted = takeBufferArray();
    const auto n = static_cast<int> (numSamples);

    range.forEach ([&] (std::size_t channel)
    {
        if (channel < shifted.getNumChannels())
            bus.writeTo (shifted[channel], channel, numSamples);
    });

    FrequencyShifterData shifterData;
    shifterData.inOut.setValues (ValueContainer (0.0f, nullptr, shifted.getChannels()));
    shifterData.shift.set (getParameterValue (id (P::CascadeShifter)));
    cascadeShifter->processChild (shifterData, numSamples, range);

    auto dryGain = takeBuffer();

    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = bus.getChannelPointer (channel);

        if (samples == nullptr || channel >= shifted.getNumChannels())
            return;

        onOff.writeTo (dryGain.get(), channel, numSamples);
        multiplyThenAddConstant (dryGain.get(), -1.0f, 1.0f, dryGain.get(), n);
        multiply (samples, dryGain.get(), samples, n);

        // bus = G x shifted + bus, with G read again so a constant G works the same way.
        onOff.writeTo (dryGain.get(), channel, numSamples);
        multiplyAdd (dryGain.get(), shifted[channel], samples, samples, n);
    });
}

void FeedbackProcessBlock::runFixedFilters (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    BiquadFilterData filterData;
    filterData.inOut.setValues (bus);
    filterData.frequency.set (ValueContainer (15.0f));
    filterData.resonance.set (ValueContainer (-3.0f));
    filterData.gain.set (ValueContainer (0.0f));

    BiquadFilterData lowPassData;
    lowPassData.inOut.setValues (bus);
    lowPassData.frequency.set (ValueContainer (22000.0f));
    lowPassData.resonance.set (ValueContainer (-3.0f));
    lowPassData.gain.set (ValueContainer (0.0f));

    // Both run every sample in one loop, which costs little more than one of them alone.
    fixedHighPass->processSeries (filterData, *fixedLowPass, lowPassData, numSamples, range);
}
