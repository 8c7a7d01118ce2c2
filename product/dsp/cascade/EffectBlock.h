#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/parameters/ParameterListUser.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

/** The base of the thirteen blocks the user orders in the feedback cascade.

    A block reads its parameters from the list by index and processes the cascade's
    feedback signal in place. Its enable flag is written from whichever thread changed the
    block's state parameter and read at the start of process, so a block switched off inside
    the order passes the signal unchanged.

    Switching a block off must also clear its state, but the switching thread cannot touch
    memories the audio thread may be using: it leaves a reset request that the cascade
    carries out on the audio thread before the block next plays.
*/
class EffectBlock : public Zenket::DSP::ProcessBlock,
                    public Zenket::DSP::ParameterListUser
{
public:
    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Processes bus in place; a block whose flag is clear returns at once. */
    virtual void process (Zenket::DSP::BlockBus bus, std::size_t numSamples, Zenket::DSP::ChannelRange range);

    /** Any thread. Returns the previous value. */
    bool exchangeEnabled (bool on) noexcept { return enabled.exchange (on ? 1 : 0) != 0; }
    bool isEnabled() const noexcept { return enabled.load() != 0; }

    /** Any thread: the block's state is cleared on the audio thread before it next plays. */
    void requestReset() noexcept { resetRequested.store (true); }

    /** Audio thread: takes a pending reset request. Read first, as a request is rare and a
        read costs less than an exchange on every pass. */
    bool takeResetRequest() noexcept
    {
        return resetRequested.load (std::memory_order_acquire) && resetRequested.exchange (false);
    }

    /** The two sample offsets a block carries: the graph's, and the one its parameter reads
        start from. The cascade sets both to the start of the delay's current pass, just
        before the block plays. */
    void setPassOffset (std::size_t offset)
    {
        ProcessBlock::setSampleOffset (offset);
        ParameterListUser::setParameterSampleOffset (offset);
    }

protected:
    Zenket::DSP::ValueContainer read (std::int64_t index) const
    {
        return getParameterValue (Zenket::DSP::ParameterId::of (index));
    }

private:
    std::atomic<std::uint8_t> enabled { 0 };
    std::atomic<bool> resetRequested { false };
};
