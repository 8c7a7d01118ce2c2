#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/ParameterId.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

/*  The modulation manager, so far as the DSP core builds on it: a block of the core's graph
    that the core runs once per sub-block with the input bus, tells of parameter changes and
    of synth voices. Sources, nodes and the running order come with the modulation system;
    until then a run modulates nothing.
*/

namespace Zenket::DSP
{

/** The manager's record: the DSP core's input, handed to every source. */
class ModulationManagerData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &input; }

    BlockBus input;
};

class ModulationManager : public ProcessBlockTemplate<ModulationManagerData>,
                          public ParameterListUser
{
public:
    explicit ModulationManager (std::shared_ptr<ParameterList> parametersToUse)
        : parameters (std::move (parametersToUse))
    {
        setParameterList (parameters);
    }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    /** Runs the sources in their running order over the input. */
    void process (ModulationManagerData&, std::size_t, ChannelRange) override {}

    /** A parameter of a source or node changed; true when the manager handled it. */
    bool discreteParameterChanged (ParameterId, float) { return false; }

    /** The synth's voice count, handed to every source. */
    void setNumVoices (std::size_t count) noexcept { numVoices = count; }
    std::size_t getNumVoices() const noexcept { return numVoices; }

    /** A synth voice started or stopped; every source is told with the voice's number. */
    void voiceStarted (std::uint64_t) {}
    void voiceStopped (std::uint64_t) {}

private:
    std::shared_ptr<ParameterList> parameters;
    std::size_t numVoices = 1;
};

} // namespace Zenket::DSP
