#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/parameters/ParameterValue.h"
#include "framework/parameters/StringArrayParameter.h"
#include "framework/units/BiquadFilter.h"
#include "framework/units/FrequencyShifter.h"
#include "product/dsp/cascade/CascadeOrder.h"
#include "product/dsp/cascade/EffectBlocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** The cascade the main delay runs inside its feedback path, one channel and one pass at a
    time, in place on the feedback buffer.

    Plays at most five of the thirteen effect blocks in the user's order, then the cascade
    frequency shifter (crossfaded in and out by its switch), a fixed 15 Hz high-pass, a fixed
    22 kHz low-pass and a hard clip to [-2, 2] that also turns NaN into 0, so nothing
    non-finite can circulate in the loop.

    The order arrives from the message thread as one atomic word and the enable flags as
    atomic bytes; the audio thread decodes the word when it changed and carries out the
    reset a switch-off asked for. A reorder among steadily playing blocks crossfades from
    the old order to the new; otherwise blocks that leave or change places fade out where
    they played (and are cleared) before the new order starts, so a reorder never steps.
    Nothing here locks or allocates while processing.
*/
class FeedbackProcessBlock final : public Zenket::DSP::ProcessBlockTemplate<Zenket::DSP::BlockDataWithInOut>,
                                   public Zenket::DSP::ParameterListUser
{
public:
    FeedbackProcessBlock();
    ~FeedbackProcessBlock() override;

    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 1, 1 }; }

    /** Also sizes the cascade shifter's per-channel switch memory; allocates. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (Zenket::DSP::BlockDataWithInOut& data, std::size_t numSamples, Zenket::DSP::ChannelRange range) override;

    /** True while no block plays, fades or waits for a new order and the shifter switch is a
        single 0: a call is then the fixed filters and the clip alone. */
    bool isSelfContained() noexcept override;

    void processSelfContained (Zenket::DSP::BlockDataWithInOut& data, std::size_t numSamples,
                               Zenket::DSP::ChannelRange range) override;

    /** Runs after the blocks' own resets: every fade stands at its end (see
        EffectBlock::settleAfterReset) and nothing is left fading out of the slots. */
    void reset() override;

    /** Any thread. An index outside 0 to 12 throws std::out_of_range. Switching an enabled
        block off asks for its state to be cleared before it next plays. */
    void setBlockEnabled (int index, bool on);

    /** Any thread: the first five usable tags, in order, become the cascade at the next call. */
    void setEffectOrder (std::vector<Zenket::DSP::StringArrayParameter::Item> items);

    std::uint32_t getOrderWord() const noexcept { return orderWord.load(); }

    /** Audio thread (or a test between calls): the blocks the last call played, in order
        (without those fading out of a place they left). */
    const std::array<EffectBlock*, CascadeOrder::numSlots>& getSlots() const noexcept
    {
        return lastCallHeld ? heldSlots : slots;
    }

    /** High-pass, low-pass, band-pass and peak, for the editor's filter displays. */
    std::vector<std::shared_ptr<FilterBlock>> filterBlocks;

    /** All thirteen, in EffectBlockIndex order. */
    std::vector<std::shared_ptr<EffectBlock>> blocks;

    /** Tests only: called on the audio thread after a look found a block idle and before
        the block's busy bit is cleared. */
    std::function<void()> hookAfterIdleLook;

    const std::shared_ptr<DistortionBlock>& getDistortionBlock() const noexcept { return distortionBlock; }
    const std::shared_ptr<DelayBlock>& getDelayBlock() const noexcept { return delayBlock; }
    const std::shared_ptr<Zenket::DSP::FrequencyShifter>& getCascadeShifter() const noexcept { return cascadeShifter; }

    /** Whether the last call ran the cascade shifter. */
    bool didRunShifter() const noexcept { return shifterRan; }

    /** Off, every block takes one channel per call (the general path, for comparison in
        tests); on (the default), a block that sounds the same either way takes all the
        channels of a call at once. Audio thread, or before processing. */
    void setChannelsJoined (bool shouldJoin) noexcept { channelsJoined = shouldJoin; }

    /** The shifter switch's value object, of the list the block reads from: each pass then
        reads the switch from it, as the list's look-up would hand it over. Null (the
        default, and the general path for tests) reads it through the list. Before
        processing. */
    void readShifterSwitchFrom (Zenket::DSP::ParameterValue* value) noexcept { shifterSwitch = value; }

private:
    void decodeOrder() noexcept;
    Zenket::DSP::ValueContainer readShifterSwitch() const;
    void updateAnyLeaving() noexcept;
    void playOrder (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);
    void playHeld (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);
    bool startBlend (const std::array<EffectBlock*, CascadeOrder::numSlots>& newSlots) noexcept;
    void playBlend (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);
    void finishHold() noexcept;

    /** How many samples channel still plays heldSlots for. */
    std::size_t holdLeft (std::size_t channel) const noexcept
    {
        const auto length = blending ? blendLength : EffectBlock::fadeLength;
        return channel < sinceChange.size() ? length - std::min (sinceChange[channel], length) : 0;
    }
    void playSlots (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);
    bool isShifterActive (const Zenket::DSP::ValueContainer& onOff, std::size_t numSamples,
                          Zenket::DSP::ChannelRange range) const noexcept;
    /** True when every channel of range has its switch off 0 at every sample of the call. */
    bool isShifterOnThroughout (const Zenket::DSP::ValueContainer& onOff, std::size_t numSamples,
                                Zenket::DSP::ChannelRange range) const noexcept;
    /** A range of several channels only where isShifterOnThroughout holds for it. */
    void runShifter (Zenket::DSP::BlockBus bus, const Zenket::DSP::ValueContainer& onOff, std::size_t numSamples,
                     Zenket::DSP::ChannelRange range, std::size_t offset);
    void runFixedFilters (const Zenket::DSP::BlockBus& bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);

    /** The fixed filters, then the clip. */
    void runFixedStages (const Zenket::DSP::BlockBus& bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);
    void settleSwitchesAtZero (Zenket::DSP::ChannelRange range) noexcept;

    std::shared_ptr<FrequencyShifterBlock> frequencyShifterBlock;
    std::shared_ptr<DustBlock> dustBlock;
    std::shared_ptr<GateBlock> gateBlock;
    std::shared_ptr<DistortionBlock> distortionBlock;
    std::shared_ptr<BitcrushBlock> bitcrushBlock;
    std::shared_ptr<PitchShifterBlock> pitchShifterBlock;
    std::shared_ptr<RingModulatorBlock> ringModulatorBlock;
    std::shared_ptr<DelayBlock> delayBlock;
    std::shared_ptr<UtilityBlock> utilityBlock;

    std::array<EffectBlock*, CascadeOrder::numSlots> slots {};

    /* One bit per block (EffectBlockIndex order) that may not be idle: set before or as a
       block can start to sound (switched on, a clear asked for), cleared on the audio thread
       once it is idle. With no bit set the pass reads this word alone, not every slot's
       block: among many instances each block visited is one more line to fetch. */
    std::atomic<std::uint32_t> busyBlocks { 0 };
    static_assert (CascadeOrder::numBlocks <= 32);
    void markBusy (const EffectBlock* block) noexcept;
    void forgetIdleBlocks() noexcept;

    // Read or written on every pass: beside the busy bits, in one line. (The hold and the
    // blend are described with their lists below.)
    std::atomic<std::uint32_t> orderWord { 0 };
    std::uint32_t decodedWord = CascadeOrder::neverDecoded;
    bool anyLeaving = false; // an entry of leaving holds a block
    bool holding = false;
    bool blending = false;
    bool lastCallHeld = false; // the last call played heldSlots to its end
    bool shifterRan = false;
    bool channelsJoined = true;

    /** A block that left the slots and still fades out, at the slot it played in. */
    struct Leaving
    {
        EffectBlock* block = nullptr;
        std::size_t slot = 0;
    };

    std::array<Leaving, CascadeOrder::numBlocks> leaving {};

    /* An order that takes sounding blocks out of their place is held back while they fade out
       where they are: heldSlots keep the blocks of the old order that keep their place and
       order among themselves, the leaving list the rest. Each channel plays the new slots
       once it has played fadeLength samples since; the next order is decoded when every
       prepared channel has (the delay runs all of them in each host block), or when one is
       so far ahead that the others are plainly not run. */
    std::array<EffectBlock*, CascadeOrder::numSlots> heldSlots {};
    std::vector<std::size_t> sinceChange; // per channel, samples played since the change

    /* A change that only moves blocks that play steadily, where those that keep state stay in
       their order among themselves, is held as a blend instead: for blendLength samples both
       orders play and the output crossfades from the old to the new. A block that keeps no
       state runs in each order; one that keeps state runs once, on its two inputs crossfaded
       the same way, so its state follows the signal of its new place without a step. The
       blend is longer than a block's fade and eases in and out, as a state that hears its
       input's level move fast rings (a high-pass well above the signal most). A block that
       replays old input (a delay, a store of grains) and would hear or feed other blocks
       after the change is never blended: it would replay at its new place what it recorded
       at its old one, so it goes out, is cleared and comes in afresh. The blocks of each
       order that sound, in order. */
    static constexpr double blendSeconds = 0.02;
    std::array<EffectBlock*, CascadeOrder::numSlots> blendFrom {}, blendTo {};
    std::size_t blendLength = EffectBlock::fadeLength;

    std::shared_ptr<Zenket::DSP::FrequencyShifter> cascadeShifter;
    std::shared_ptr<Zenket::DSP::BiquadFilter> fixedHighPass;
    std::shared_ptr<Zenket::DSP::BiquadFilter> fixedLowPass;
    Zenket::DSP::BiquadFilterData fixedHighPassData, fixedLowPassData;

    // The switch's value at the last sample of each channel's previous pass (audio thread).
    std::vector<float> lastSwitchValues;
    float scratchSwitchValue = 0.0f;
    Zenket::DSP::ParameterValue* shifterSwitch = nullptr;
};

/** The delay calls the cascade through this container on every pass: made in the cascade's
    own file, where its calls into the cascade can be folded into it. */
extern template class Zenket::DSP::ProcessBlockContainer<Zenket::DSP::BlockDataWithInOut, FeedbackProcessBlock>;
