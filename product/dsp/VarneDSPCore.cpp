#include "product/dsp/VarneDSPCore.h"

#include "framework/dsp/Conversions.h"
#include "framework/modulation/EnvelopeFollowerModulator.h"
#include "framework/modulation/GateModulator.h"
#include "framework/modulation/LfoModulator.h"
#include "framework/modulation/MacroModulator.h"
#include "framework/modulation/ModulationManager.h"
#include "framework/units/FiniteCopy.h"
#include "framework/units/UnitHelpers.h"

#include "product/dsp/VarneParamEnum.h"
#include "product/dsp/VarneParameterList.h"
#include "product/dsp/VarneProperties.h"
#include "product/dsp/VarneRandomManager.h"

#include <cmath>
#include <cstring>

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

namespace
{
    /** The state parameter of each effect block, by block index. */
    constexpr std::int64_t blockStates[] { P::DistortionState, P::DustState, P::FeedbackGateState, P::BitcrushState,
                                           P::ShifterFrequencyState, P::PitchShifterState, P::RingModulatorState,
                                           P::FeedbackDelayState, P::FeedbackUtilityState, P::HighPassState,
                                           P::LowPassState, P::BandPassState, P::PeakFilterState };

    /** NaN or infinity from the host becomes silence here: the dry path would otherwise carry
        it to the output even with the mix fully wet (0 x NaN). Written as a select so the
        loop vectorises. */
    void replaceNonFinite (float* samples, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            samples[i] = samples[i] - samples[i] == 0.0f ? samples[i] : 0.0f;
    }

    /** replaceNonFinite from source into both dry and wet, in one pass over the input. The
        three never overlap (the host's input and the core's own arrays), which spares the
        call a check for it. */
    ZENKET_WIDE_CLONES
    void copyFinite (const float* __restrict source, float* __restrict dry, float* __restrict wet, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto x = source[i];
            const auto y = x - x == 0.0f ? x : 0.0f;
            dry[i] = y;
            wet[i] = y;
        }
    }

    ParameterId id (std::int64_t index) noexcept { return ParameterId::of (index); }

    /** An LFO's ids from the first parameter of its block of ten. */
    LfoModulator::Ids lfoIds (std::int64_t b)
    {
        return { id (b), id (b + 1), id (b + 2), id (b + 4), id (b + 5), ParameterId {}, id (b + 3), id (b + 6),
                 ParameterId {}, id (b + 7), ParameterId {}, id (b + 8), id (b + 9) };
    }

    /** Slot k of a source whose slot parameters start at b: seven parameters from b + 7k. */
    ModulationNode::Ids nodeIds (std::int64_t b, int k)
    {
        const auto first = b + 7 * k;
        ModulationNode::Ids ids;
        ids[ModulationNode::visualizerSlot] = id (first + 5);
        ids[ModulationNode::destinationSlot] = id (first + 6);
        ids[ModulationNode::amountSlot] = id (first);
        ids[ModulationNode::curveSlot] = id (first + 1);
        ids[ModulationNode::polaritySlot] = id (first + 2);
        ids[ModulationNode::stereoSlot] = id (first + 3);
        ids[ModulationNode::multiplierSlot] = id (first + 4);
        return ids;
    }

    constexpr float spectrogramIntervalMs = 60.0f;
    constexpr std::size_t spectrogramSize = 4096;
}

VarneDSPCore::VarneDSPCore()
    : DSPCore (std::make_shared<VarneParameterList>(), VarneProperties()),
      cascadeContainer (&cascadeData, nullptr)
{
    inputGain = Gain::create();
    inputFilters = std::make_shared<FilterGroup> (std::vector<int> { (int) BiquadType::highPass, (int) BiquadType::lowPass });
    cascade = std::make_shared<FeedbackProcessBlock>();

    // The core brings the delay block's line in whenever the block is switched on, off the
    // audio thread (see discreteParameterChanged and workOffAudioThread): a patch without the
    // block costs the line's address space only.
    cascade->getDelayBlock()->setLineOnDemand (true);
    spectrograms = { std::make_shared<Spectrogram> (spectrogramSize, spectrogramIntervalMs),
                     std::make_shared<Spectrogram> (spectrogramSize, spectrogramIntervalMs) };
    delay = Delay::create (5000);
    mixer = DryWet::create();
    limiter = std::make_shared<Limiter>();
    cascadeContainer = ProcessBlockContainer<BlockDataWithInOut, FeedbackProcessBlock> (&cascadeData, cascade.get());

    setRandomManager (std::make_unique<VarneRandomManager> (getParameters()));
    createModulationSources();

    for (auto& spectrogram : spectrograms)
        spectrogram->setSumChannels();

    // The group's list of filters is fixed: the high-pass, then the low-pass.
    for (std::size_t k = 0; k < inputFilterUnits.size(); ++k)
        inputFilterUnits[k] = inputFilters->getFilters().at (k).get();

    inputFilterData.filters.resize (2);
    inputFilterData.filters[0].gain.set (ValueContainer (0.0f));
    inputFilterData.filters[1].gain.set (ValueContainer (0.0f));
    delayData.feedbackContainer = &cascadeContainer;
    delayData.feedbackChannelsIndependent = true; // the cascade plays each channel on its own
    delayData.outputApartFromInput = true;        // the delayed arrays, apart from the wet ones
    limiterData.threshold.set (ValueContainer (0.0f));
    limiterData.release.set (ValueContainer (100.0f));
    limiterData.lookAhead = 0;

    addChild (inputGain);
    addChild (inputFilters);
    addChild (delay);
    delay->adoptFeedbackBlock (cascade);
    addChild (mixer);
    addChild (limiter);
    addChild (spectrograms[0]);
    addChild (spectrograms[1]);

    addParameterListUser (*cascade);

    const auto& allParameters = getParameters();
    valueObjects.resize (allParameters->getParametersByIndex().size());

    for (std::size_t i = 0; i < valueObjects.size(); ++i)
        if (auto* parameter = allParameters->getParameter (ParameterId::of ((std::int64_t) i)))
            valueObjects[i] = parameter->getValueObject();

    if ((std::size_t) P::CascadeShifterOnOff < valueObjects.size())
        cascade->readShifterSwitchFrom (valueObjects[(std::size_t) P::CascadeShifterOnOff]);

    const std::pair<std::int64_t, BlockParameterBase*> readings[] {
        { P::InputGain, &gainData.gain },
        { P::InputHighPassFrequency, &inputFilterData.filters[0].frequency },
        { P::InputHighPassResonance, &inputFilterData.filters[0].resonance },
        { P::InputLowPassFrequency, &inputFilterData.filters[1].frequency },
        { P::InputLowPassResonance, &inputFilterData.filters[1].resonance },
        { P::FreeTime, &delayData.freeTime },
        { P::SyncTime, &delayData.syncedTime },
        { P::TimeOffset, &delayData.timeOffset },
        { P::Feedback, &delayData.feedback },
        { P::PingPongStereo, &delayData.pingPongStereo },
        { P::Inertia, &delayData.inertia },
        { P::Freeze, &delayData.freeze },
        { P::Kill, &delayData.kill },
        { P::DryWet, &mixData.mix },
    };

    for (const auto& [index, target] : readings)
    {
        const auto* object = (std::size_t) index < valueObjects.size() ? valueObjects[(std::size_t) index] : nullptr;
        const auto* continuous = dynamic_cast<const ContinuousParameterValue*> (object);
        (continuous != nullptr ? continuousReadings : otherReadings).push_back ({ index, target, continuous });
    }

    // Pointers into continuousReadings, which no longer grows: the audio thread fills it
    // within this capacity.
    visitedReadings.reserve (continuousReadings.size());

    // The order parameter already holds its default, which no change will announce.
    if (auto* order = getParameters()->getStringArrayParameter (ParameterId::of (P::FeedbackEffects)))
        cascade->setEffectOrder (order->getItems());
}

VarneDSPCore::~VarneDSPCore() = default;

void VarneDSPCore::createModulationSources()
{
    const auto follower = [] (std::int64_t b)
    {
        return std::make_shared<EnvelopeFollowerModulator> (
            "Envelope Follower", EnvelopeFollowerModulator::Ids { id (b), id (b + 1), id (b + 2), id (b + 3), id (b + 4) });
    };

    const std::pair<std::shared_ptr<Modulator>, std::int64_t> sources[] {
        { std::make_shared<MacroModulator> ("Macro 1", id (P::Macro1)), 67 },
        { std::make_shared<MacroModulator> ("Macro 2", id (P::Macro2)), 96 },
        { std::make_shared<LfoModulator> ("LFO", lfoIds (124)), 134 },
        { std::make_shared<LfoModulator> ("LFO", lfoIds (162)), 172 },
        { std::make_shared<LfoModulator> ("LFO", lfoIds (200)), 210 },
        { follower (238), 243 },
        { follower (271), 276 },
        { std::make_shared<GateModulator> ("Gate", GateModulator::Ids { id (304), id (306), id (307), id (308), id (305) }), 309 },
    };

    auto* manager = getModulationManager();
    std::vector<std::pair<Modulator*, ModulationNode*>> connections;

    for (std::size_t s = 0; s < numModulationSlots; ++s)
    {
        auto& slot = modulationSlots[s];
        slot.source = sources[s].first;
        manager->addModulator (slot.source);

        for (int k = 0; k < 4; ++k)
        {
            slot.nodes[(std::size_t) k] = std::make_shared<ModulationNode> (nodeIds (sources[s].second, k));
            manager->addModulationNode (slot.nodes[(std::size_t) k]);
            connections.emplace_back (slot.source.get(), slot.nodes[(std::size_t) k].get());
        }
    }

    // Connected together: the running order is worked out once, not once per node.
    manager->connectNodes (connections);
}

//==============================================================================
void VarneDSPCore::discreteParameterChanged (ParameterId id, float value)
{
    const auto on = isSwitchedOn (value);

    for (std::size_t block = 0; block < std::size (blockStates); ++block)
    {
        if (id.index == blockStates[block])
        {
            // The delay block's line comes into memory before it may sound: here, unless this
            // may be a real-time audio thread (host automation), else at the routing thread's
            // next look. An offline render has no deadline but would outrun that look (20 ms
            // of real time can be seconds of audio), so there it comes in here on any thread.
            if (on && block == (std::size_t) EffectBlockIndex::delay
                && (isMessageThread() || isInStateChangeOnThisThread() || isNonRealtime()))
                cascade->getDelayBlock()->makeReady();

            cascade->setBlockEnabled ((int) block, on);
            return;
        }
    }

    switch (id.index)
    {
        case P::InputFilterState:     inputFilters->setEnabled (on); break;
        case P::SyncMode:             delay->setSync (on); break;
        case P::PingPongState:        delay->setPingPong (on); break;
        case P::PingPongMode:         delay->setPingPongMode (roundToInt (value)); break;
        case P::InterpolationMode:    delay->setInterpolationMode (on ? DelayRead::lagrange : DelayRead::crossfade); break;
        case P::DistortionType:       cascade->getDistortionBlock()->setCurveType (roundToInt (value)); break;
        case P::FeedbackDelaySyncMode: cascade->getDelayBlock()->setSync (on); break;
        default: break;
    }
}

void VarneDSPCore::workOffAudioThread()
{
    if (const auto& block = cascade->getDelayBlock(); block->needsMakingReady())
        block->makeReady();
}

void VarneDSPCore::stringParameterChanged (ParameterId, std::string) {}

void VarneDSPCore::stringArrayParameterChanged (ParameterId id, std::vector<StringArrayItem> items)
{
    if (id.isValid() && id.index == P::FeedbackEffects)
        cascade->setEffectOrder (std::move (items));
}

//==============================================================================
// The members marked inline in this file are called from it alone: the compiler may then
// fold them into their callers. A plain member of the plug-in module counts as replaceable
// from outside and stays a call, one of the many a short audio block pays for.
inline void VarneDSPCore::read (std::int64_t index, BlockParameterBase& target) const
{
    // What getParameterValue gives, written straight into the record, without the list's
    // lookup on the way.
    if (index >= 0 && (std::size_t) index < valueObjects.size())
    {
        if (auto* value = valueObjects[(std::size_t) index])
        {
            value->readBlockValue (target, getVoice());
            target.sampleOffset = getParameterSampleOffset();
            target.hasValue = true;
            return;
        }
    }

    target.set (getParameterValue (ParameterId::of (index)));
}

inline void VarneDSPCore::readContinuous (Reading& reading) const
{
    read (reading.index, *reading.target);
    reading.visitedWhenRead = reading.continuous->visited;
}

inline void VarneDSPCore::updateRecords()
{
    const auto& list = *getParameters();
    const auto generation = list.getContinuousValuesGeneration();
    const auto currentVoice = getVoice();
    const auto offset = getParameterSampleOffset();

    // The usual block: nothing any record reads has moved.
    if (generation == heldGeneration && currentVoice == readVoice && offset == readOffset) [[likely]]
        return;

    rereadRecords (list, generation, currentVoice, offset);
}

void VarneDSPCore::rereadRecords (const ParameterList& list, std::uint64_t generation, VoiceKey currentVoice,
                                  std::size_t offset)
{
    // What the chain decides from the records is decided again only when they may differ.
    if (readChangedRecords (list, generation, currentVoice, offset))
        updateBlockPlan();
}

inline bool VarneDSPCore::readChangedRecords (const ParameterList& list, std::uint64_t generation, VoiceKey currentVoice,
                                              std::size_t offset)
{
    const auto preparedGeneration = list.getValuesPreparedGeneration();

    const auto readAll = ! recordsReused || ! recordsRead || preparedGeneration != readPreparedGeneration
                         || currentVoice != readVoice || offset != readOffset;
    const auto reread = readAll || generation != readGeneration;

    if (reread)
    {
        // Only the list's count of visits started and ended says which values it visits now:
        // while it stands still, those visited at the last read are the ones visited now (the
        // usual block of a modulated patch), and they alone are read again, without a look
        // at every value.
        const auto visitedSet = list.ParameterList::getGenerations().visitedSet;

        if (readAll || visitedSet != readVisitedSet)
        {
            // A value the list neither visits now nor visited at its last read still reads
            // as the constant it read then.
            visitedReadings.clear();

            for (auto& reading : continuousReadings)
            {
                if (readAll || reading.visitedWhenRead || reading.continuous->visited)
                    readContinuous (reading);

                if (reading.visitedWhenRead)
                    visitedReadings.push_back (&reading);
            }
        }
        else
        {
            for (auto* reading : visitedReadings)
                read (reading->index, *reading->target);
        }

        readVisitedSet = visitedSet;
        readGeneration = generation;
        readPreparedGeneration = preparedGeneration;
        readVoice = currentVoice;
        readOffset = offset;
        recordsRead = true;

        // The delay's members may differ from here on. The general path, and values read in
        // every block, make its record no promise at all.
        ++readStamp;
        delayData.settingsStamp = recordsReused && otherReadings.empty() ? readStamp : 0;
    }

    // Read under readGeneration (and the prepared generation read with it) for readVoice
    // and readOffset, with or without this call's reading.
    heldGeneration = recordsReused && otherReadings.empty() ? readGeneration : noHeldGeneration;

    if (otherReadings.empty())
        return reread;

    for (const auto& reading : otherReadings)
        read (reading.index, *reading.target);

    return true;
}

inline void VarneDSPCore::updateBlockPlan() noexcept
{
    gainAtUnity = recordsReused && gainData.gain.isConstant() && gainData.gain.value == 0.0f;
    mixSingle = mixData.mix.isConstant();
    updatePairPassLimit();
}

inline void VarneDSPCore::updateQuietLimit() noexcept
{
    quietLimit = chainChannels != 0 && chainChannels == limiter->getNumChannels() ? limiter->getPassLimit (limiterData) : 0.0f;
    updatePairPassLimit();
}

inline void VarneDSPCore::updatePairPassLimit() noexcept
{
    pairPassLimit = recordsReused && chainChannels == 2 && mixSingle ? quietLimit : 0.0f;
}

void VarneDSPCore::setRecordsReused (bool shouldReuse) noexcept
{
    recordsReused = shouldReuse;

    // The next block reads and plans afresh under the new choice.
    heldGeneration = noHeldGeneration;
    updatePairPassLimit();
}

inline bool VarneDSPCore::inputFiltersAtRest() const noexcept
{
    return inputFilters->getRouting() == FilterGroup::serial && ! inputFilterUnits[0]->isEnabled()
        && ! inputFilterUnits[1]->isEnabled();
}

void VarneDSPCore::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    DSPCore::prepare (numChannelsToUse, sampleRateToUse);

    // One call's length each: the host's block, not the longest the core could take.
    const auto length = getCallLength();
    dryWetStorage.assign (3 * numChannelsToUse * length, 0.0f);
    dryChannels.resize (numChannelsToUse);
    wetChannels.resize (numChannelsToUse);
    delayedChannels.resize (numChannelsToUse);

    for (std::size_t c = 0; c < numChannelsToUse; ++c)
    {
        dryChannels[c] = dryWetStorage.data() + 3 * c * length;
        wetChannels[c] = dryChannels[c] + length;
        delayedChannels[c] = wetChannels[c] + length;
    }

    setChainBuses();
    chainChannels = std::min (getNumChannels(), dryChannels.size());
    sidesEnd = dryWetStorage.data() + dryWetStorage.size();
    updateQuietLimit();
}

inline void VarneDSPCore::setChainBuses() noexcept
{
    const BlockBus dryBus (0.0f, nullptr, dryChannels.data());
    const BlockBus wetBus (0.0f, nullptr, wetChannels.data());
    const BlockBus delayedBus (0.0f, nullptr, delayedChannels.data());
    gainData.bus.setValues (wetBus);
    inputFilterData.inOut.setValues (wetBus);
    delayData.input.setValues (wetBus);
    delayData.output.setValues (delayedBus);
    limiterData.inOut.setValues (delayedBus);
    mixData.dry.setValues (dryBus);
    mixData.wet.setValues (delayedBus);
}

void VarneDSPCore::processCore (std::size_t numSamples, std::size_t outputBusIndex)
{
    auto* const* dry = dryChannels.data();
    auto* const* wet = wetChannels.data();
    const auto channels = chainChannels;
    numSamples = std::min (numSamples, getCallLength());

    if (channels == 0) [[unlikely]]
        return;

    // A host that hands over no input channel is read as silence. (The stereo pair reads its
    // own copy of the bus, which then never needs to stand in memory.)
    std::size_t firstToCopy = 0;

    if (channels == 2)
    {
        const auto input = getInputBus();
        const auto* left = input.getChannelPointer (0);
        const auto* right = input.getChannelPointer (1);

        if (left != nullptr && right != nullptr)
        {
            FiniteCopy::copyFinitePair (left, right, dry[0], wet[0], dry[1], wet[1], numSamples);
            firstToCopy = 2;
        }
    }

    // Out of the stereo block's way in the code: mono, wider, or a missing input channel.
    if (firstToCopy < channels) [[unlikely]]
    {
        const auto input = getInputBus();

        for (std::size_t c = firstToCopy; c < channels; ++c)
        {
            if (const auto* samples = input.getChannelPointer (c))
            {
                copyFinite (samples, dry[c], wet[c], numSamples);
                continue;
            }

            input.writeTo (dry[c], c, numSamples);
            replaceNonFinite (dry[c], numSamples);
            std::memcpy (wet[c], dry[c], numSamples * sizeof (float));
        }
    }

    updateRecords();

    // The records keep the chain's buses from prepare (the core's own arrays, which only a
    // prepare moves); the general path writes them afresh.
    if (! recordsReused) [[unlikely]]
        setChainBuses();

    const ChannelRange range { 0, channels - 1, false };

    // A steady 0 dB is a factor of exactly 1, which the gain leaves out anyway.
    if (! gainAtUnity)
    {
        inputGain->processChild (gainData, numSamples, range);
    }

    // Switched off, the input filters in series only note that they are off; once they have,
    // a call changes nothing, so it is left out until one of them is on again.
    // (Off before and after the call: a switch during it leaves them to run next time.)
    if (const auto atRest = recordsReused && inputFiltersAtRest(); ! (atRest && inputFiltersResting))
    {
        inputFilters->processChild (inputFilterData, numSamples, range);
        inputFiltersResting = atRest && inputFiltersAtRest();
    }

    // The delay is a final class: a direct call, with the range as it stands.
    delay->process (delayData, numSamples, range);

    // Nearly every block finds nothing to limit: the limiter's look at the wet samples then
    // rides in the mixer's pass over them, and the limiter runs (and the mix again after it)
    // only when that pass meets a peak it must bring down, or a sample that is not finite.
    // The limit changes only when the limiter runs (or is prepared): it is worked out then.
    auto passed = false;

    if (const auto pairLimit = pairPassLimit; pairLimit > 0.0f)
    {
        // A stereo block with a single mix, the usual one: the sides are the core's own
        // arrays, so the mixer takes them as they are, without the records' channel tables.
        const auto output = getOutputBus (outputBusIndex);
        passed = mixer->processPairIfWetBelow (dry, delayedChannels.data(), output.getChannelPointer (0),
                                               output.getChannelPointer (1), dryWetStorage.data(), sidesEnd, numSamples,
                                               mixData.mix.value, pairLimit);
    }
    else if (channels != 2 && recordsReused && quietLimit > 0.0f) [[unlikely]]
    {
        mixData.output.setValues (getOutputBus (outputBusIndex));
        passed = mixer->processIfWetBelow (mixData, numSamples, range, quietLimit);
    }

    if (! passed)
    {
        const auto output = getOutputBus (outputBusIndex);
        mixData.output.setValues (output);

        // A stereo block whose mix is the plain sum (the centre, the default) takes it in
        // the limiter's last pass, where the limited samples are formed.
        auto mixed = false;

        if (recordsReused && channels == 2 && mixSingle && mixer->sumsSidesAt (mixData.mix.value))
            mixed = limiter->processAndAddPair (limiterData, numSamples, dry[0], dry[1], output.getChannelPointer (0),
                                                output.getChannelPointer (1), dryWetStorage.data(), sidesEnd);
        else
            limiter->processChild (limiterData, numSamples, range);

        if (! mixed)
            mixer->processChild (mixData, numSamples, range);

        updateQuietLimit();
    }

    if (isVisualising()) [[unlikely]]
    {
        SpectrogramData dryData, wetData;
        dryData.input.setValues (mixData.dry);
        wetData.input.setValues (mixData.wet);
        spectrograms[0]->processChild (dryData, numSamples, range);
        spectrograms[1]->processChild (wetData, numSamples, range);
    }
}
