#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/BufferPool.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/ValueRamper.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterListUser.h"
#include "framework/dsp/Visualizable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

/*  The value object a numeric parameter keeps its current value in.

    It is where the threads meet: controls, hosts, presets and undo set a target from their
    own threads; the audio thread turns it into what the blocks read in each sub-block.
    Everything written on one thread and read on another is atomic.
*/

namespace Zenket::DSP
{

class ContinuousParameterValue;

class ParameterValue
{
public:
    virtual ~ParameterValue() = default;

    /** This value as a continuous one, or null: the audio thread's test without a cast
        that walks the type's hierarchy every block. */
    virtual ContinuousParameterValue* asContinuous() noexcept { return nullptr; }

    /** Callable from any thread. */
    virtual void setValue (float newValue) = 0;

    /** Asks for one buffer per channel from the next block on. */
    virtual void enablePerChannelValues() {}

    /** The last value set, not a smoothed one. */
    virtual float getTargetValue() const = 0;

    /** What the blocks read in the current sub-block, for the reading user's voice. */
    virtual void getBlockValue (ValueContainer& out, VoiceKey voice) = 0;

    /** getBlockValue with a short way for a value that reads as one constant this sub-block
        (settled, not per channel): a few loads instead of the virtual call. */
    void readBlockValue (ValueContainer& out, VoiceKey voice)
    {
        if (blockConstant)
            out = ValueContainer (blockConstantValue);
        else
            getBlockValue (out, voice);
    }

    /** Whether readBlockValue gives exactly the constant value this block; false also where
        that is not known without asking. Audio thread. */
    bool isBlockConstantAt (float value) const noexcept { return blockConstant && blockConstantValue == value; }

    /** The constant 0. */
    virtual void getEmptyValue (ValueContainer& out) const = 0;

    /** The record the per-channel display reads, or null for a value without one. */
    virtual VisualizerData* getVisualizerData() { return nullptr; }

    /** Seconds a change takes to arrive; 0 for a value that jumps. */
    virtual float getRampTime() const = 0;

    /** perChannel true: readers get one buffer per channel, false: channel 0 only. */
    virtual void setPerChannelValues (bool perChannel) { (void) perChannel; }

    /** Withdraws a per-channel request; takes effect at the next beginBlock. */
    virtual void clearLayoutChanged() {}

    /** Runs while no audio block runs. */
    virtual void prepare (std::size_t numChannels, double sampleRate)
    {
        (void) numChannels;
        (void) sampleRate;
    }

    virtual void beginBlock (std::size_t numSamples) { (void) numSamples; }
    virtual void endBlock (std::size_t numSamples) { (void) numSamples; }

    /** Audio thread (or while no block runs): a glide under way ends at its target. */
    virtual void reset() {}

protected:
    /** Audio thread: set while getBlockValue would give exactly the constant
        blockConstantValue; a value that never sets it is always asked. */
    bool blockConstant = false;
    float blockConstantValue = 0.0f;
};

//==============================================================================
/** One atomic bit per value that changed since the audio thread last looked: any thread
    marks, the audio thread takes all marks of a word at once. A block in which nothing
    changed reads one summary flag. */
class ValueChangeMarks
{
public:
    explicit ValueChangeMarks (std::size_t maxValues);

    ValueChangeMarks (const ValueChangeMarks&) = delete;
    ValueChangeMarks& operator= (const ValueChangeMarks&) = delete;

    void mark (std::size_t index) noexcept
    {
        // Always a read-modify-write, also when the mark is set already: it publishes what
        // the caller wrote before (the new target) to the audio thread that takes the word.
        if (index < numBits)
        {
            words[index / 64].fetch_or (std::uint64_t { 1 } << (index % 64), std::memory_order_acq_rel);
            // A read-modify-write, not a store: a plain store from another thread would end
            // this one's release sequence, and the audio thread, taking the summary from that
            // store, would not be sure to see this word's bit.
            anyMarked.exchange (true, std::memory_order_acq_rel);
        }
    }

    /** Whether some mark may be set: the summary, read without taking it. */
    bool mayHaveMarks() const noexcept { return anyMarked.load (std::memory_order_relaxed); }

    /** Audio thread: visit (index) for every mark, clearing it. A mark set while this runs
        is either visited now or stays for the next call. */
    template <typename Visitor>
    void takeMarks (Visitor&& visit) noexcept
    {
        // The summary is raised after the word, and taken before the words are read: a mark
        // set while they are read raises it again and is visited by the next call at the
        // latest. A block in which nothing was marked reads one flag.
        if (! anyMarked.load (std::memory_order_relaxed) || ! anyMarked.exchange (false, std::memory_order_acq_rel))
            return;

        for (std::size_t w = 0; w < numWords; ++w)
        {
            if (words[w].load (std::memory_order_relaxed) == 0)
                continue;

            auto bits = words[w].exchange (0, std::memory_order_acq_rel);

            while (bits != 0)
            {
                const auto bit = (std::size_t) __builtin_ctzll (bits);
                bits &= bits - 1;
                visit (w * 64 + bit);
            }
        }
    }

    std::size_t size() const noexcept { return numBits; }

private:
    std::size_t numBits;
    std::size_t numWords;
    std::unique_ptr<std::atomic<std::uint64_t>[]> words;
    std::atomic<bool> anyMarked { false };
};

//==============================================================================
/** A value that jumps: readers get one constant per block. */
class DiscreteParameterValue : public ParameterValue
{
public:
    explicit DiscreteParameterValue (float initialValue) noexcept : value (initialValue) {}

    void setValue (float newValue) override { value.store (newValue); }
    float getTargetValue() const override { return value.load(); }
    float getRampTime() const override { return 0.0f; }

    void getBlockValue (ValueContainer& out, VoiceKey) override { out = ValueContainer (value.load()); }
    void getEmptyValue (ValueContainer& out) const override { out = ValueContainer(); }

private:
    // Written by any thread, read by the audio thread.
    std::atomic<float> value;
};

//==============================================================================
/** A value that ramps linearly to each new target over its ramp time.

    Settled (its ramp at the target, shown in no display and not per channel), it does no
    per-sample work: readers get the single constant. Ramping, it fills the ramp buffer of
    the sub-block. Per-channel mode (while the modulation system modulates the parameter):
    the value holds one pooled buffer array, fills each channel with the ramp once per
    sub-block and voice, lets modulation nodes add to it in place, and publishes the
    channels' values to the editor's display.

    Buffers are laid out over the host block: a sub-block starting at offset fills, and is
    read from, index offset on, so readers use the sub-block's position in the host block
    as their read offset.

    In a list, a change marks the value, and the list visits only marked values and those
    still ramping or per channel; a value left unvisited reads as its settled constant.
*/
class ContinuousParameterValue : public ParameterValue,
                                 public BufferPoolUser<float>
{
public:
    ContinuousParameterValue (ParameterId idToUse, float initialValue, float rampTimeSeconds);
    ~ContinuousParameterValue() override;

    ContinuousParameterValue* asContinuous() noexcept override { return this; }

    /** Callable from any thread; the ramp starts from the last output sample. Before the
        first block the value jumps. */
    void setValue (float newValue) override;

    float getTargetValue() const override;
    float getRampTime() const override;

    void enablePerChannelValues() override;
    void setPerChannelValues (bool perChannel) override;
    void clearLayoutChanged() override;

    /** Also makes the ramp buffer as long as the calls of the pool's tree (the longest call
        the core takes without a pool). Until then the value reads as what it holds. */
    void prepare (std::size_t numChannels, double sampleRate) override;

    /** A sub-block starting at sample 0 of the host block. */
    void beginBlock (std::size_t n) override { beginBlockAt (0, n); }

    /** A sub-block of numSamples starting at offset in the host block. */
    void beginBlockAt (std::size_t offset, std::size_t n);

    void endBlock (std::size_t numSamples) override;
    void reset() override;

    void getBlockValue (ValueContainer& out, VoiceKey voice) override;
    void getEmptyValue (ValueContainer& out) const override;

    /** getBlockValue for a reader that writes the copies before anyone else reads them:
        fresh copies of a ramp that holds one value get it at their first sample alone
        (copiesFilledFromFirst() then says so). Before it returns, the reader must have
        written each such channel in full, or filled it with fillCopiesFromFirst. */
    void getBlockValueToWrite (ValueContainer& out, VoiceKey voice);

    /** Audio thread: whether the last getBlockValueToWrite left its copies holding their
        value at the first sample alone. */
    bool copiesFilledFromFirst() const noexcept { return firstSamplesOnly; }

    /** Audio thread, after getBlockValueToWrite: fills every channel of the copies whose
        bit in written is clear from its first sample (copies of more than 64 channels are
        given whole, so there is then nothing to fill). */
    void fillCopiesFromFirst (std::uint64_t written) noexcept
    {
        // A writer mostly writes every channel it was given (the count is at most 64 here).
        if (! firstSamplesOnly)
            return;

        if (refreshedChannels < 64 && (written | ~((std::uint64_t { 1 } << refreshedChannels) - 1)) == ~std::uint64_t { 0 })
            firstSamplesOnly = false;
        else
            fillUnwrittenCopies (written);
    }

    VisualizerData* getVisualizerData() override;

    /** One array, held across blocks while per-channel values are on. */
    BufferRequirements getBufferRequirements() const override { return { 0, 1 }; }

    /** The held array goes back around a pool rebuild and is taken again afterwards. */
    void bufferPoolWillUpdate() override;
    void bufferPoolUpdated() override;

    Visualizable& getVisualizer() noexcept { return visualiser; }
    const Visualizable& getVisualizer() const noexcept { return visualiser; }
    ParameterId getParameterId() const noexcept { return visualiser.getParameterId(); }

    bool holdsChannelValues() const noexcept { return channelValues != nullptr; }

    /** Audio thread: posts to the display what the last getBlockValueToWrite held back, if
        it still is. The owner calls it before the display hand-over; the value's own block
        calls, and the next post, do so as well. */
    void postHeldBackDisplay()
    {
        if (displayHeldBack)
            postHeldBackValues();
    }

    /** Audio thread: whether the last getBlockValue handed out copies it had just made of a
        ramp that holds one value: until a reader writes to them, each channel's buffer
        (apart from the others) then holds that one value over the sub-block. */
    bool gaveHeldCopies() const noexcept { return heldCopiesGiven; }

    //==============================================================================
    /** Where changes are marked (the owning list); any change from then on marks index. */
    void setChangeMarks (ValueChangeMarks* marks, std::size_t index) noexcept;

    /** Audio thread, after endBlock: nothing will change until the value is marked again.
        settle() then makes the following blocks read the constant without a visit. */
    bool isSettled() const noexcept;
    void settle() noexcept;

    /** Audio thread: whether the list currently visits the value (the list's own flag). */
    bool visited = false;

private:
    void markChanged() noexcept;
    void takeChannelValues() noexcept;
    void giveBackChannelValues();
    void publishDisplayValues (float firstValue, std::size_t count);
    void postHeldBackValues();
    template <typename ValueOf>
    void postDisplayValues (float firstValue, std::size_t count, ValueOf&& valueOf);
    void giveBlockValue (ValueContainer& out, VoiceKey voice, bool firstSamplesOnlyAllowed);
    void fillUnwrittenCopies (std::uint64_t written) noexcept;
    void setConstantBlock (bool constant) noexcept;

    Visualizable visualiser;
    // One call of the tree long, made by prepare (empty before); each block that reads it
    // has written its samples first.
    Buffer<float> rampBuffer { 0, BufferMemory::scratch };

    // The audio thread's own state.
    SharedBufferArray<float>* channelValues = nullptr;
    bool retakeAfterUpdate = false;
    VoiceKey lastVoice = nullptr;
    bool refreshed = false;
    std::size_t refreshedChannels = 0;
    std::size_t numSamples = 0;
    std::size_t blockOffset = 0;
    bool constantBlock = false;
    bool perChannelInBlock = false;
    bool rampHeld = false;
    bool heldCopiesGiven = false;
    bool firstSamplesOnly = false;
    std::size_t copiedLength = 0;

    // Fresh copies a writer was handed all hold heldBackValue: the post they would make is
    // held back, as the writer's own changes follow it. The next post (a later reader's,
    // which overwrites it) marks what it would have marked; without one it is made as it was.
    bool displayHeldBack = false;
    float heldBackValue = 0.0f;
    std::size_t heldBackCount = 0;

    // Crossing threads.
    std::atomic<bool> perChannelRequested { false };
    std::atomic<bool> perChannel { false };
    std::atomic<std::size_t> numChannels { 0 };
    std::atomic<bool> blockStarted { false };
    std::atomic<ValueChangeMarks*> changeMarks { nullptr };
    std::atomic<std::size_t> changeIndex { 0 };

    ValueRamper ramper { false };
};

} // namespace Zenket::DSP
