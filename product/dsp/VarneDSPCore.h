#pragma once

#include "framework/core/DSPCore.h"
#include "framework/modulation/ModulationNode.h"
#include "framework/modulation/Modulator.h"
#include "framework/parameters/ParameterValue.h"
#include "framework/units/Delay.h"
#include "framework/units/DryWet.h"
#include "framework/units/FilterGroup.h"
#include "framework/units/Gain.h"
#include "framework/units/Limiter.h"
#include "framework/units/Spectrogram.h"
#include "product/dsp/cascade/FeedbackProcessBlock.h"

#include <array>
#include <memory>
#include <vector>

/** The product's DSP core: the parameter list, the signal chain and the product's hooks.

    Per sub-block the input is copied into a dry and a wet array. The wet array runs through
    the input gain, the input filters (high-pass then low-pass) and the main delay with the
    feedback cascade in its loop, which writes a delayed array; the limiter works on that,
    and the dry/wet mixer then writes the host's output from the dry and delayed arrays.
    While visualisation is on, two spectrograms watch the dry input and the limited wet
    signal.

    The parameter hook may run on another thread while the chain processes: every unit
    setting it writes is an atomic that the audio thread takes at its next call.
*/
class VarneDSPCore final : public Zenket::DSP::DSPCore
{
public:
    VarneDSPCore();
    ~VarneDSPCore() override;

    // The dry and wet arrays are the core's own (see prepare), so it borrows nothing.
    Zenket::DSP::BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    void discreteParameterChanged (Zenket::DSP::ParameterId id, float value) override;

    /** Brings the delay block's line into memory when it was switched on from a thread that
        may be an audio thread. */
    void workOffAudioThread() override;
    void stringParameterChanged (Zenket::DSP::ParameterId id, std::string text) override;
    void stringArrayParameterChanged (Zenket::DSP::ParameterId id, std::vector<StringArrayItem> items) override;
    void processCore (std::size_t numSamples, std::size_t outputBusIndex) override;

    /** Read by the editor: the input filters' response, the cascade's four filter blocks and
        the two analysers (element 0 the dry input, element 1 the wet output). */
    std::shared_ptr<Zenket::DSP::FilterGroup> inputFilters;
    std::shared_ptr<FeedbackProcessBlock> cascade;
    std::vector<std::shared_ptr<Zenket::DSP::Spectrogram>> spectrograms;

    /** A modulation source and its four slots. */
    struct ModulationSlot
    {
        std::shared_ptr<Zenket::DSP::Modulator> source;
        std::array<std::shared_ptr<Zenket::DSP::ModulationNode>, 4> nodes;
    };

    /** Macro 1, Macro 2, LFO 1 to 3, Envelope Follower 1 and 2, the gate. */
    static constexpr std::size_t numModulationSlots = 8;

    const std::array<ModulationSlot, numModulationSlots>& getModulationSlots() const noexcept { return modulationSlots; }

    const std::shared_ptr<Zenket::DSP::Delay>& getDelay() const noexcept { return delay; }
    const std::shared_ptr<Zenket::DSP::Limiter>& getLimiter() const noexcept { return limiter; }

    /** Off, every block reads every parameter afresh and calls every unit (the general
        path, for comparison in tests); on (the default), a block in which no continuous
        value moved keeps what the records read before, units that would change nothing
        are not called, and the limiter's check of its input rides in the mixer's pass.
        Audio thread, or before processing. */
    void setRecordsReused (bool shouldReuse) noexcept;

private:
    /** Sets target to the block value of the parameter at index. */
    void read (std::int64_t index, Zenket::DSP::BlockParameterBase& target) const;

    /** Fills every record member the chain reads from a parameter, and plans the chain
        again when one may now hold what it did not before. */
    void updateRecords();

    /** updateRecords for a block in which something they read may have moved: out of the
        usual block's code. */
    void rereadRecords (const Zenket::DSP::ParameterList& list, std::uint64_t generation,
                        Zenket::DSP::VoiceKey currentVoice, std::size_t offset);

    /** Reads the records; true when one may now hold what it did not before. */
    bool readChangedRecords (const Zenket::DSP::ParameterList& list, std::uint64_t generation,
                             Zenket::DSP::VoiceKey currentVoice, std::size_t offset);

    /** Decides from the records what the chain does with them, until they next change. */
    void updateBlockPlan() noexcept;

    /** Asks the limiter for the peak below which it would leave a block as it is. */
    void updateQuietLimit() noexcept;

    /** Decides pairPassLimit from the limit, the plan and the channel count. */
    void updatePairPassLimit() noexcept;

    /** Points the chain's records at the dry, wet and delayed arrays. */
    void setChainBuses() noexcept;

    /** Every input filter off, in series: a call would change nothing but their note of it. */
    bool inputFiltersAtRest() const noexcept;
    void createModulationSources();

    // The value object of every numeric parameter by index, looked up once: the chain reads
    // about fifteen of them per block, and the list's own lookup costs a call chain each.
    std::vector<Zenket::DSP::ParameterValue*> valueObjects;

    // The dry and wet arrays, one call's length per channel, sized in prepare: two pool
    // loans per call cost more than a small host block's mixing does. The wet signal goes
    // into the delay from the wet arrays and comes out into the delayed ones, which the
    // limiter and the mixer take: apart from its input, the delay writes its output in
    // its passes, without a copy at the end.
    std::vector<float> dryWetStorage;
    std::vector<float*> dryChannels, wetChannels, delayedChannels;

    // The sources and their slots, Macro 1 first and the gate last. The modulation manager
    // holds them as its children too, so their lifetime does not hang on this member's place.
    std::array<ModulationSlot, numModulationSlots> modulationSlots;

    std::shared_ptr<Zenket::DSP::Gain> inputGain;
    std::shared_ptr<Zenket::DSP::Delay> delay;
    std::shared_ptr<Zenket::DSP::DryWet> mixer;
    std::shared_ptr<Zenket::DSP::Limiter> limiter;

    // The chain's records, kept between calls: built once with their fixed members, so a
    // block only writes its buses and the parameter values it reads (small host blocks pay
    // for every record built per call). The filter records' vector is never built on the
    // audio thread either.
    Zenket::DSP::GainData gainData;
    Zenket::DSP::FilterGroupData inputFilterData;
    Zenket::DSP::DelayData delayData;
    Zenket::DSP::LimiterData limiterData;
    Zenket::DSP::DryWetData mixData;
    Zenket::DSP::BlockDataWithInOut cascadeData;
    Zenket::DSP::ProcessBlockContainer<Zenket::DSP::BlockDataWithInOut, FeedbackProcessBlock> cascadeContainer;

    /** A record member and the parameter it reads. */
    struct Reading
    {
        std::int64_t index = 0;
        Zenket::DSP::BlockParameterBase* target = nullptr;

        // A continuous value, and whether the list visited it when it was last read.
        const Zenket::DSP::ContinuousParameterValue* continuous = nullptr;
        bool visitedWhenRead = false;
    };

    /** Reads a continuous value's member, noting whether the list visits it. */
    void readContinuous (Reading& reading) const;

    // Continuous values read the same constant for as long as the list's generation stands
    // still (and the voice and offset with it): their members are then left as they are.
    // While it moves only because values are visited (one modulated value moves it in every
    // block), only those are read again, and each once more after its last visit. Every
    // other value (one that jumps) is read in every block; it costs one load.
    std::vector<Reading> continuousReadings, otherReadings;

    // The continuous readings the list visited at the last read, and its count of visits
    // started and ended then.
    std::vector<Reading*> visitedReadings;
    std::uint64_t readVisitedSet = 0;
    std::uint64_t readGeneration = 0;
    std::uint64_t readPreparedGeneration = 0;
    Zenket::DSP::VoiceKey readVoice = nullptr;
    std::size_t readOffset = 0;

    // Counts the reads of the continuous values: the delay's record carries it as the stamp
    // under which its members stand still.
    std::uint64_t readStamp = 0;

    // The list's generation under which the records stand as read, for the voice and offset
    // read then, or none: while it stands, the block's one check finds every record as it
    // is. (The prepared generation moves only with the continuous one, so it needs no look
    // of its own.) None while the records are not reused, or some value is read in every block.
    static constexpr std::uint64_t noHeldGeneration = ~std::uint64_t { 0 };
    std::uint64_t heldGeneration = noHeldGeneration;
    bool recordsRead = false;
    bool recordsReused = true;

    // The input filters' two units, from the group's fixed list: the block's check of
    // whether they are on reads them without walking the list.
    std::array<Zenket::DSP::BiquadFilter*, 2> inputFilterUnits {};

    // The input filters were called while at rest, so they know they are off.
    bool inputFiltersResting = false;

    // Decided when the records change: the input gain is a steady 0 dB (a factor of exactly
    // 1, which the gain leaves out anyway), and the mix a single value.
    bool gainAtUnity = false;
    bool mixSingle = false;

    // Decided when the limiter runs or is prepared: the peak below which it leaves a block
    // as it is, or 0 when it must run (see Limiter::getPassLimit).
    float quietLimit = 0.0f;

    // The same limit while the records are reused, the chain is a stereo pair and the mix a
    // single value, else 0: the usual block's one test for the mixer's pass.
    float pairPassLimit = 0.0f;

    // Fixed by prepare: the channels the chain runs, and the end of the dry, wet and delayed
    // arrays.
    std::size_t chainChannels = 0;
    const float* sidesEnd = nullptr;
};
