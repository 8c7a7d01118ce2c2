#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/parameters/ParameterListUser.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

/** Where the cascade plays an effect block. */
struct EffectPlacement
{
    /** False for a block that has just left the slots and fades out. */
    bool inSlots = true;

    /** The pass's sample offset, handed to the block (and its units) when it runs. */
    std::optional<std::size_t> passOffset;
};

/** The base of the thirteen blocks the user orders in the feedback cascade.

    A block reads its parameters from the list by index and processes the cascade's
    feedback signal in place. Its enable flag is written from whichever thread changed the
    block's state parameter and read at the start of process.

    process is the one entry: it decides whether the block sounds and calls the block's
    own processEffect only when it does. A block sounds while it is switched on and sits in
    the cascade's slots; when either changes it crossfades between its input and its
    output over fadeLength samples, per channel, and its effect hears the input faded the
    same way, so neither the output nor what the block keeps (a line, a filter state)
    steps when it is switched, enters or leaves the loop. The fade counts samples, not
    calls, so it ends at the same sample however the host splits its blocks.

    Once a block has faded out on every channel it is reset on the audio thread, so a block
    put back, moved or switched on again never replays old audio. A request to clear (a
    switch-off from another thread, a move by the cascade) holds the block out until it
    is cleared: even when the block is wanted again before the audio thread looks, it
    fades out, is cleared and fades back in.
*/
class EffectBlock : public Zenket::DSP::ProcessBlock,
                    public Zenket::DSP::ParameterListUser
{
public:
    /** One pass of the main delay. */
    static constexpr std::size_t fadeLength = 64;

    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Sizes the fade state and the copy of the input a fade mixes with; allocates. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Processes bus in place: nothing at all while the block is silent (off or out of the
        slots, and faded out), the block's effect while it sounds, and a crossfade between
        the two while it fades. Audio thread. */
    void process (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range,
                  const EffectPlacement& placement = {});

    /** Any thread. Returns the previous value. */
    bool exchangeEnabled (bool on) noexcept { return enabled.exchange (on ? 1 : 0) != 0; }
    bool isEnabled() const noexcept { return enabled.load() != 0; }

    /** Any thread: the block fades out and is cleared on the audio thread before it next
        sounds (on every channel, wherever it plays then). */
    void requestReset() noexcept { resetRequested.store (true); }

    /** Audio thread (or while no audio runs), right after the whole graph was reset: the
        fade stands where it was heading, in for a block that is on and in the slots, out
        otherwise, and nothing is left to clear. A host's reset then sounds as a fresh
        instance does, where the blocks present at load play from the first sample. */
    void settleAfterReset (bool inSlots) noexcept;

    /** Audio thread: faded out on every channel with nothing left to clear. */
    bool isSilent() const noexcept { return ! resetDue && allFadedOut(); }

    /** Audio thread: switched off, silent and with no reset asked for, so that process
        would change nothing. Inline, for the cascade to pass such a block by. */
    bool isIdle() const noexcept { return ! isEnabled() && isSilent() && ! resetRequested.load(); }

    /** Audio thread: on, in on every prepared channel, with no clear asked for or under
        way, so that it plays its effect alone until something changes. */
    bool isSteadyIn() const noexcept;

    /** True for a block whose output depends on its input alone, not on what it heard
        before: the cascade may then run it twice in one pass (in an old order and a new one
        while it crossfades between the two). */
    virtual bool keepsNoState() const noexcept { return false; }

    /** True for a block whose output replays its input from longer ago than a fade (a
        delay line, a store of grains). */
    virtual bool replaysOldInput() const noexcept { return false; }

    /** False while the block's memory is not in place for it to sound (see DelayBlock): it
        then passes its input as a block switched off does, and fades in once it is. */
    virtual bool isReadyToSound() const noexcept { return true; }

    /** True for a block whose effect on a call of several channels is, bit for bit, that of
        one call for each: the cascade may then hand it all of a pass's channels at once,
        which shares its per-call work (and lets a unit run the channels side by side). */
    virtual bool takesChannelsTogether() const noexcept { return false; }

    /** Audio thread: whether every channel of range stands at one point of its fade, so
        that one call over range fades them all as a call for each would. */
    bool fadesAlike (Zenket::DSP::ChannelRange range) const noexcept
    {
        if (range.isEmpty() || range.last >= fadePositions.size())
            return false;

        const auto first = fadePositions[range.first];
        bool alike = true;
        range.forEach ([&] (std::size_t channel) { alike = alike && fadePositions[channel] == first; });
        return alike;
    }

    /** Audio thread (or a test between calls): how far channel has faded in, 0 to
        fadeLength. */
    std::size_t getFadePosition (std::size_t channel) const noexcept
    {
        return channel < fadePositions.size() ? fadePositions[channel] : 0;
    }

    /** The two sample offsets a block carries: the graph's, and the one its parameter reads
        start from. */
    void setPassOffset (std::size_t offset)
    {
        ProcessBlock::setSampleOffset (offset);
        ParameterListUser::setParameterSampleOffset (offset);
    }

protected:
    /** The block's effect on bus, in place. */
    virtual void processEffect (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range) = 0;

    Zenket::DSP::ValueContainer read (std::int64_t index) const
    {
        return getParameterValue (Zenket::DSP::ParameterId::of (index));
    }

private:
    /** Read first, as a request is rare and a read costs less than an exchange every pass. */
    bool takeResetRequest() noexcept
    {
        return resetRequested.load (std::memory_order_acquire) && resetRequested.exchange (false);
    }

    /** Asked for every slot on every pass, so kept as a flag that the fades update. */
    bool allFadedOut() const noexcept { return fadedOut; }
    void updateFadedOut() noexcept;
    void clearWhenOut();
    void crossfade (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range, bool fadeIn);

    // What isIdle reads sits together: the cascade asks it of every slot on every pass, and
    // among many instances each line a pass touches is one more to fetch.
    std::atomic<std::uint8_t> enabled { 0 };
    std::atomic<bool> resetRequested { false };

    // Audio thread only.
    bool resetDue = false;
    bool fadedOut = true; // every entry of fadePositions is 0
    bool leavingForReset = false;
    std::vector<std::size_t> fadePositions;
    std::vector<float> dryCopy;
    std::size_t dryLength = 0;
};
