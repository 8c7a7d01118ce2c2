#pragma once

#include "framework/dsp/ParameterId.h"
#include "framework/modulation/Modulator.h"
#include "framework/parameters/KeptReadings.h"
#include "framework/units/Lfo.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{

/** A source whose output is an LFO mapped to 0..1, one unit per voice.

    With a phase (stereo spread) id the channels differ, so the source reports per-channel
    output; without one every channel carries the same signal.
*/
class LfoModulator : public Modulator
{
public:
    /** The parameters in the order the constructor takes them; an id whose flag is false
        is absent. */
    enum IdSlot : std::size_t
    {
        visualizerSlot = 0,
        freeRateSlot,
        syncRateSlot,
        phaseSlot,
        timeOffsetSlot,
        offsetSlot,
        curveSlot,
        smoothSlot,
        resetSignalSlot,
        waveformSlot,
        retriggerSlot,
        syncModeSlot,
        noTripletsSlot,
        numIdSlots
    };

    using Ids = std::array<ParameterId, numIdSlots>;

    LfoModulator (std::string name, const Ids& idsToUse);

    void process (ModulatorData& record, std::size_t numSamples, ChannelRange range) override;

    /** Not on the audio thread: adds units until there is one per voice. */
    void setNumVoices (std::size_t count) override;

    /** With retrigger on, the voice's unit restarts its phase; std::out_of_range for a voice
        without a unit. */
    void voiceStarted (std::uint64_t voiceNumber) override;

    /** Waveform, retrigger, sync mode and the triplet switch. */
    bool discreteParameterChanged (ParameterId id, float value) override;

    bool hasSingleOutput() const override { return ! ids[phaseSlot].isValid(); }
    bool mustProcess() const override { return retrigger.load(); }

    const Lfo& getLfo (std::size_t unit = 0) const { return *lfos.at (unit); }
    std::size_t getNumLfos() const noexcept { return lfos.size(); }

private:
    bool matches (ParameterId id, IdSlot slot) const noexcept { return ids[slot].isValid() && id == ids[slot]; }

    std::vector<std::shared_ptr<Lfo>> lfos;
    const Ids ids;

    // The audio thread's: the unit's record, kept from call to call, and its members' reads.
    LfoData lfoRecord;
    KeptReadings readings;
    std::atomic<bool> retrigger { false };
};

} // namespace Zenket::DSP
