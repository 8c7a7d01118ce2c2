#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/ProcessBlock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zenket::DSP
{

/** The buffer a ValueRamper fills, and where it reports whether it rewrote it. */
class ValueRamperData final : public ProcessBlockData
{
public:
    ValueRamperData() = default;

    ValueRamperData (float* destinationToUse, bool* writtenToUse = nullptr) noexcept
        : destination (destinationToUse), written (writtenToUse)
    {
    }

    const BlockBus* getOutputBus() const noexcept override { return nullptr; }

    float* destination = nullptr;
    bool* written = nullptr;
};

//==============================================================================
/** Turns a target set from any thread into a per-sample buffer on the audio thread: a
    linear ramp of fixed length after each change, then the constant.

    Targets cross threads through atomics only; everything the ramp itself keeps (the last
    value included) is written by the audio thread alone. A block in which the constant is
    already in place writes nothing, so the owner can skip copying it. A jump stays pending
    until a block applies it, so a smoothed target set after it in the same block ramps
    from the jump's value rather than from where the ramp was.

    An owner that knows the ramp is settled may skip whole blocks (holdWithoutWriting):
    what follows is then exactly what a block of the constant would have produced.
*/
class ValueRamper final : public ProcessBlockTemplate<ValueRamperData>
{
public:
    explicit ValueRamper (bool alwaysFillToUse = false) noexcept;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Callable from any thread. smooth false makes the next block jump to the value.
        A value that is not finite is ignored, so it can never reach the buffer. */
    void setTarget (float value, bool smooth) noexcept;

    float getTarget() const noexcept { return target.load(); }

    /** Seconds; the ramp lasts at least one sample. Callable from any thread. */
    void setRampTime (float seconds) noexcept;

    float getRampTime() const noexcept { return rampTime.load(); }
    std::size_t getRampLength() const noexcept { return rampLength.load(); }

    /** Always one channel: the ramp is shared by every channel of its owner. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Fills data.destination with numSamples of ramp or constant; the range is not used. */
    void process (ValueRamperData& data, std::size_t numSamples, ChannelRange range) override;

    /** Audio thread: whether a ramp is under way, and whether a change waits for the next
        block. Neither means every further block is the constant getHeldValue. */
    bool isRamping() const noexcept { return remaining > 0; }
    bool hasPendingChange() const noexcept { return changed.load(); }
    float getHeldValue() const noexcept { return current; }

    /** Audio thread: whether the last process left its buffer holding getHeldValue in every
        sample it covered (no ramp ran in it). */
    bool heldLastBlock() const noexcept { return lastBlockHeld; }

    /** Audio thread, while settled: stands for any number of blocks of the constant that
        were not written. The next process writes its buffer afresh. */
    void holdWithoutWriting() noexcept;

    /** Runs on the audio thread right after a block took a change and before it reads the
        target: the point where a change from another thread may land. Set while no block
        runs; tests force interleavings here. */
    using ChangeTakenHook = void (*) (void* context);
    void setChangeTakenHook (ChangeTakenHook hook, void* context) noexcept
    {
        changeTakenHook = hook;
        changeTakenContext = context;
    }

    /** Runs on the audio thread right after a block read the change it took (the target,
        its mode and any jump) and before it applies it: a change landing here must be
        taken by the next block. Set while no block runs; tests force interleavings here. */
    void setChangeReadHook (ChangeTakenHook hook, void* context) noexcept
    {
        changeReadHook = hook;
        changeReadContext = context;
    }

    void resetChannel (std::size_t) override {}

    /** Audio thread (or while no block runs): a ramp under way ends, and the value stands
        at its target from the next block on, as it does before the first block. */
    void reset() override;

private:
    const bool alwaysFill;

    // Written by any thread.
    std::atomic<bool> changed { true };
    std::atomic<float> target { 0.0f };
    std::atomic<bool> smoothing { false };
    std::atomic<bool> jumpPending { false };
    std::atomic<float> jumpValue { 0.0f };
    std::atomic<float> rampTime { 0.0f };
    std::atomic<std::size_t> rampLength { 0 };

    // The audio thread's own state.
    std::size_t lastNumSamples = 0;
    const float* lastDestination = nullptr;
    ChangeTakenHook changeTakenHook = nullptr;
    void* changeTakenContext = nullptr;
    ChangeTakenHook changeReadHook = nullptr;
    void* changeReadContext = nullptr;
    std::size_t remaining = 0;
    bool holdsTarget = false;
    bool lastBlockHeld = false;
    float step = 1.0f;
    float current = 0.0f;
    float lastValue = 0.0f;
};

//==============================================================================
/** The in/out bus smoothed in place and the smoothing time in milliseconds. */
class BufferRamperData final : public BlockDataWithInOut
{
public:
    BlockParameter<0> time;
};

/** Smooths a signal that is already a buffer, per channel: mode 0 restarts a straight line
    of the given time whenever the input value changes; mode 1 is a one-pole low-pass whose
    time constant is the time. */
class BufferRamper final : public ProcessBlockTemplate<BufferRamperData>
{
public:
    enum RampMode : std::int32_t
    {
        ramp = 0,
        smooth = 1
    };

    struct ChannelState
    {
        float lastTime = 0.0f;
        std::uint64_t remaining = 0;
        float step = 1.0f;
        float target = 0.0f;
        float current = 0.0f;
    };

    explicit BufferRamper (std::int32_t rampModeToUse) noexcept;

    BufferRequirements getBufferRequirements() const override { return { 2, 0 }; }

    /** Keeps the state of existing channels; new channels start from rest. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void process (BufferRamperData& data, std::size_t numSamples, ChannelRange range) override;

    void resetChannel (std::size_t) override {}
    void reset() override {}

    const std::vector<ChannelState>& getChannelStates() const noexcept { return channelStates; }

    /** Whether channels a and b hold the same state bit for bit. */
    bool channelStatesMatch (std::size_t a, std::size_t b) const noexcept;

    /** Gives channel to the state of channel from. */
    void copyChannelState (std::size_t from, std::size_t to) noexcept;

private:
    void rampChannel (ChannelState& state, float* x, const BlockParameterBase& time, std::size_t channel, std::size_t n) const noexcept;
    void smoothChannel (ChannelState& state, float* x, const BlockParameterBase& time, std::size_t channel, std::size_t n);

    const std::int32_t rampMode;
    std::vector<ChannelState> channelStates;
};

//==============================================================================
/** Lets a display curve follow rises at once and fall back with a decay time (the
    editor's spectrogram). Not a processing block: it runs on the editor's thread. */
class UiValueSmoother
{
public:
    struct Result
    {
        const float* curve = nullptr;
        bool changed = false;
    };

    /** mode 1: the curves are in decibels; 0: linear. */
    UiValueSmoother (float decayMsToUse, std::size_t curveLength, int mode);
    virtual ~UiValueSmoother() = default;

    /** Smooths n points of input (at most the curve length) after elapsedMs. The returned
        curve stays valid until the next call. */
    Result process (const float* input, float elapsedMs, float floor, std::size_t n) noexcept;

    bool isSettled() const noexcept { return settled; }

private:
    float decayMs;
    Buffer<float> incoming;
    Buffer<float> previous;
    Buffer<float> held;
    int decibels;
    bool settled = false;
};

} // namespace Zenket::DSP
