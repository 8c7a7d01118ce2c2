#pragma once

#include <cstddef>

/*  The per-call records of the processing blocks.

    A record is built on the caller's stack for one process call and holds every bus and
    parameter value the block reads or writes, each as a ValueContainer. Records and
    containers own nothing: their pointers lead into pool buffers, parameter-value buffers
    or host buffers that outlive the call.
*/

namespace Zenket::DSP
{

/** One value for a whole call, one buffer for every channel, or one buffer per channel.

    Reading rule: per-channel buffers win, then the shared buffer, then the constant; a
    buffer is read from sampleOffset on.
*/
class ValueContainer
{
public:
    ValueContainer() = default;

    ValueContainer (float valueToUse, float* bufferToUse = nullptr, float** channelBuffersToUse = nullptr,
                    std::size_t sampleOffsetToUse = 0) noexcept
        : value (valueToUse), buffer (bufferToUse), channelBuffers (channelBuffersToUse), sampleOffset (sampleOffsetToUse)
    {
    }

    virtual ~ValueContainer() = default;

    ValueContainer (const ValueContainer&) = default;
    ValueContainer& operator= (const ValueContainer&) = default;

    /** Copies the four fields of other; derived members keep their own additions. */
    void setValues (const ValueContainer& other) noexcept
    {
        value = other.value;
        buffer = other.buffer;
        channelBuffers = other.channelBuffers;
        sampleOffset = other.sampleOffset;
    }

    bool hasChannelBuffers() const noexcept { return channelBuffers != nullptr; }

    /** Neither pointer set: every sample of every channel is value. */
    bool isConstant() const noexcept { return channelBuffers == nullptr && buffer == nullptr; }

    /** Where channel's samples of this call start, or null when the channel reads the
        constant. A missing entry in the per-channel table reads the constant too, so an
        unfilled channel never becomes a wild read. */
    float* getChannelPointer (std::size_t channel) const noexcept
    {
        if (channelBuffers != nullptr)
        {
            auto* channelBuffer = channelBuffers[channel];
            return channelBuffer != nullptr ? channelBuffer + sampleOffset : nullptr;
        }

        return buffer != nullptr ? buffer + sampleOffset : nullptr;
    }

    /** Sample i of channel, by the reading rule. */
    float getSample (std::size_t channel, std::size_t i) const noexcept
    {
        const auto* samples = getChannelPointer (channel);
        return samples != nullptr ? samples[i] : value;
    }

    /** Writes count samples of channel into destination: a fill for a constant, else a copy. */
    void writeTo (float* destination, std::size_t channel, std::size_t count) const noexcept;

    float value = 0.0f;
    float* buffer = nullptr;
    float** channelBuffers = nullptr;
    std::size_t sampleOffset = 0;
};

/** destination = source + container, sample by sample, over count samples of channel. */
void addTo (const float* source, const ValueContainer& container, float* destination, std::size_t channel,
            std::size_t count) noexcept;

//==============================================================================
/** An audio or control bus of a record. */
class BlockBus : public ValueContainer
{
public:
    using ValueContainer::ValueContainer;
};

/** A parameter member of a record; hasValue tells whether the record filled it. */
class BlockParameterBase : public ValueContainer
{
public:
    BlockParameterBase() = default;

    /** A member the record presets. */
    BlockParameterBase (float presetValue, bool presetHasValue) noexcept
        : ValueContainer (presetValue), hasValue (presetHasValue)
    {
    }

    virtual int getKind() const noexcept = 0;

    /** Takes the value the parameter list handed out and marks the member filled. */
    void set (const ValueContainer& source) noexcept
    {
        setValues (source);
        hasValue = true;
    }

    /** destination = the element-wise maximum of this member and other over count samples of
        channel; a member without a value drops out, and with neither the result is 0. */
    void maxInto (const BlockParameterBase& other, float* destination, std::size_t channel, std::size_t count) const noexcept;

    bool hasValue = false;
};

template <int Kind>
class BlockParameter final : public BlockParameterBase
{
public:
    static_assert (Kind == 0 || Kind == 1);

    using BlockParameterBase::BlockParameterBase;

    int getKind() const noexcept override { return Kind; }
};

//==============================================================================
/** Base of every data record. */
class ProcessBlockData
{
public:
    virtual ~ProcessBlockData() = default;

    /** The bus that decides the default channel range of a process call, or null. */
    virtual const BlockBus* getOutputBus() const noexcept = 0;
};

/** A record whose block reads and overwrites one bus in place. */
class BlockDataWithInOut : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &inOut; }

    BlockBus inOut;
};

/** For blocks that take everything from elsewhere. */
class BlockDataPlaceholder final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return nullptr; }
};

} // namespace Zenket::DSP
