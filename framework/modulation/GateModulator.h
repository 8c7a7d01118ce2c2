#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/modulation/Modulator.h"
#include "framework/units/Gate.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Zenket::DSP
{

/** A source that runs a gate detector on the plug-in's input: its output is the gate's
    opening (0 closed, 1 open), or 1 minus that when flipped, shown on its display. */
class GateModulator : public Modulator
{
public:
    /** The parameters in the order the constructor takes them; an id whose flag is false
        is absent. */
    enum IdSlot : std::size_t
    {
        visualizerSlot = 0,
        flipSlot,
        attackSlot,
        releaseSlot,
        thresholdSlot,
        numIdSlots
    };

    using Ids = std::array<ParameterId, numIdSlots>;

    GateModulator (std::string name, const Ids& idsToUse);

    void process (ModulatorData& record, std::size_t numSamples, ChannelRange range) override;

    /** The flip switch is set here, from the thread that sets parameter values. */
    bool discreteParameterChanged (ParameterId id, float value) override;

    bool isFlipped() const noexcept { return flip.load(); }
    const Gate& getGate() const noexcept { return *gate; }

private:
    std::shared_ptr<Gate> gate;
    const Ids ids;
    std::atomic<bool> flip { false };
};

} // namespace Zenket::DSP
