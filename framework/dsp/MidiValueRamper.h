#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/EventBlock.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ValueRamper.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** Something whose output another block reads as a bus. */
class BufferProvider
{
public:
    virtual ~BufferProvider() = default;

    /** The provider's output, at the current sub-block's sample offset. */
    virtual BlockBus getBuffer() = 0;

    /** True when the bus carries one buffer per channel. */
    virtual bool isMultiChannel() const = 0;
};

//==============================================================================
/** Turns controller values that arrive at sample positions of a host block into a ramped
    per-sample buffer that holds its value across blocks.

    Values are queued while the handler reads the block's MIDI and rendered in process.
    The queues have a fixed size, so nothing allocates on the audio thread: values at the
    same position (or out of order) replace the previous one, as only the last value at a
    position counts anyway, and when a queue is full the newest value replaces the last
    one queued, so the controller still ends on the right value.
*/
class MidiValueRamper : public ProcessBlockTemplate<BlockDataPlaceholder>,
                        public BufferProvider
{
public:
    /** Distinct positions one controller of one channel can take within a host block. */
    static constexpr std::size_t maxPendingValues = 256;

    /** Length of every output buffer, the largest host block the DSP core takes. */
    static constexpr std::size_t outputLength = 4096;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    virtual void setRampTime (float seconds) = 0;

    void resetChannel (std::size_t) override {}
    void reset() override {}

protected:
    struct PendingValue
    {
        float value = 0.0f;
        std::uint64_t position = 0;
    };

    class PendingQueue
    {
    public:
        PendingQueue() : entries (maxPendingValues) {}

        void add (float value, std::uint64_t position) noexcept;
        void clear() noexcept { count = 0; }

        std::size_t size() const noexcept { return count; }
        const PendingValue& operator[] (std::size_t i) const noexcept { return entries[i]; }

    private:
        std::vector<PendingValue> entries;
        std::size_t count = 0;
    };

    /** Ramps output from each queued position on, for the first n samples, then empties
        the queue. */
    void renderQueue (PendingQueue& queue, ValueRamper& ramper, float* output, std::size_t n) noexcept;

    /** A ramper for one channel's controller. The MIDI rampers write from a different
        offset in each sub-block, so the ramper must rewrite its constant every time rather
        than trust what the buffer held after its previous call. */
    static std::shared_ptr<ValueRamper> makeChannelRamper();

private:
    EventBlockList<float> events { maxPendingValues };
};

//==============================================================================
/** One controller buffer for the whole plug-in (master pitch bend, mod wheel). */
class MonoMidiValueRamper final : public MidiValueRamper
{
public:
    MonoMidiValueRamper();

    void addEvent (float value, std::uint64_t position) noexcept;

    /** Renders the queued values into the first n samples; the range is not used. */
    void process (BlockDataPlaceholder& data, std::size_t numSamples, ChannelRange range) override;

    void setRampTime (float seconds) override;

    BlockBus getBuffer() override;
    bool isMultiChannel() const override { return false; }

    const float* getOutput() const noexcept { return output.getData(); }
    ValueRamper& getRamper() const noexcept { return *ramper; }

private:
    PendingQueue pending;
    Buffer<float> output { outputLength };
    std::shared_ptr<ValueRamper> ramper;
};

//==============================================================================
/** One controller buffer per MIDI channel (per-note bend, pressure, timbre, velocities). */
class MultiMidiValueRamper final : public MidiValueRamper
{
public:
    static constexpr std::size_t numMidiChannels = 16;

    MultiMidiValueRamper();

    /** channel 0 to 15; other channels are ignored. */
    void addEvent (std::size_t channel, float value, std::uint64_t position) noexcept;

    /** Renders every MIDI channel in range (clamped to the 16 channels) into its buffer. */
    void process (BlockDataPlaceholder& data, std::size_t numSamples, ChannelRange range) override;

    void setRampTime (float seconds) override;

    BlockBus getBuffer() override;
    bool isMultiChannel() const override { return true; }

    const float* getOutput (std::size_t channel) const noexcept { return output.getChannel (channel); }
    ValueRamper& getRamper (std::size_t channel) const noexcept { return *rampers[channel]; }

private:
    std::array<PendingQueue, numMidiChannels> pending;
    BufferArray<float> output { numMidiChannels, outputLength };
    std::vector<std::shared_ptr<ValueRamper>> rampers;
};

} // namespace Zenket::DSP
