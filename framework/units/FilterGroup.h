#pragma once

#include "framework/units/BiquadFilter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The record of a filter group: the bus (filtered in place; it decides the channel range)
    and one filter record per filter, in the group's order, each with its frequency,
    resonance and gain. Their buses are filled by the group.

    A caller on the audio thread keeps one record and refills it, so that the vector is
    allocated once. */
class FilterGroupData : public BlockDataWithInOut
{
public:
    std::vector<BiquadFilterData> filters;
};

//==============================================================================
/** A fixed list of biquads run on one bus, in series (the default) or in parallel (the mean
    of their outputs), with one response for the editor: the product of the enabled filters'
    responses.
*/
class FilterGroup : public ProcessBlockTemplate<FilterGroupData>,
                    public FilterUIValueProcessor
{
public:
    enum Routing : std::int32_t
    {
        serial = 0,
        parallel = 1
    };

    /** One filter per type, in order. */
    explicit FilterGroup (std::vector<int> types);

    BufferRequirements getBufferRequirements() const override { return { 0, 2 }; }

    void process (FilterGroupData& data, std::size_t numSamples, ChannelRange range) override;

    /** Switches every filter (from any thread). */
    void setEnabled (bool on) noexcept;

    /** From any thread; read at the next call. */
    void setRouting (std::int32_t newRouting) noexcept { routing.store (newRouting); }
    std::int32_t getRouting() const noexcept { return routing.load(); }

    bool getMagnitudes (const float* frequencies, float* out, std::size_t count, std::size_t index, bool force) override;

    /** The type of filter index, all-pass past the end. */
    std::int32_t getFilterType (std::size_t index) const override;

    const std::vector<std::shared_ptr<BiquadFilter>>& getFilters() const noexcept { return filters; }

private:
    void processSerial (FilterGroupData& data, std::size_t count, std::size_t numSamples);
    void processParallel (FilterGroupData& data, std::size_t count, std::size_t numSamples, ChannelRange range);

    std::vector<std::shared_ptr<BiquadFilter>> filters;
    std::atomic<std::int32_t> routing { serial };
};

} // namespace Zenket::DSP
