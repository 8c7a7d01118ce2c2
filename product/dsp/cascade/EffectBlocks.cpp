/*
 * Turns the feedback cascade's signal into that of one effect per block, by describing the work to
 * framework units in data records. Constructors create the units and register them as children;
 * processEffect then points a record at the bus or at borrowed work buffers, fills in the current
 * parameter values and hands it to the unit with the sample count and channel range. Where two
 * units work together, the first must finish before the second, which reads its result. Most state
 * lives in the units, but the gate also feeds a display whose stop is completed at the end of a
 * block, and the delay guards its line with atomic flags shared between threads.
 */
#include "product/dsp/cascade/EffectBlocks.h"

#include "framework/dsp/VectorOps.h"
#include "product/dsp/VarneParamEnum.h"

#include <algorithm>

using namespace Zenket::DSP;
namespace P = VarneParamEnum;

//==============================================================================
DistortionBlock::DistortionBlock()
    : powCurve (std::make_shared<Pow>()),
      tanHCurve (std::make_shared<TanH>()),
      expCurve (std::make_shared<Exp>())
{
    // All three curves are children from the start, whichever is selected, so a change of type
    // needs no new unit on the audio thread.
    addChild (powCurve);
    addChild (tanHCurve);
    addChild (expCurve);
}

void DistortionBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    // Loaded once, because another thread may change it at any time: the scale and the curve
    // chosen below then belong to the same type for the whole call.
    const auto type = curveType.load();

    // setCurveType stores any integer unchecked; one that names no curve leaves the bus as it
    // came.
    if (type != tanH && type != exp && type != pow)
        return;

    const auto amount = read (P::DistortionAmount);
    // An amount of 0.5 reaches Pow as 0.2, but TanH and Exp as 0.1.
    const auto scale = type == pow ? 0.4f : 0.2f;

    // Generic in curve and data, as each curve has its own record type; they need only share the
    // bus and amount fields.
    const auto run = [&] (auto& curve, auto data, const ValueContainer& amounts)
    {
        data.bus.setValues (bus);
        data.amount.set (amounts);
        curve.processChild (data, numSamples, range);
    };

    const auto runCurve = [&] (const ValueContainer& amounts)
    {
        if (type == tanH)
            run (*tanHCurve, TanHData {}, amounts);
        else if (type == exp)
            run (*expCurve, ExpData {}, amounts);
        else
            run (*powCurve, PowData {}, amounts);
    };

    // A single amount (the usual case) goes as one value, scaled as each sample would be.
    if (amount.isConstant())
    {
        runCurve (ValueContainer (amount.value * scale));
        return;
    }

    // The amount varies within the call, so the scaled copy goes into a work buffer; this is the
    // one array getBufferRequirements asks for.
    auto amounts = takeBufferArray();

    range.forEach ([&] (std::size_t channel)
    {
        // A channel beyond the work buffers has nowhere to put its amounts, and indexing it would
        // run past the array.
        if (channel >= amounts.getNumChannels())
            return;

        amount.writeTo (amounts[channel], channel, numSamples);
        multiplyConstant (amounts[channel], scale, amounts[channel], static_cast<int> (numSamples));
    });

    runCurve (ValueContainer (0.0f, nullptr, amounts.getChannels()));
}

//==============================================================================
DustBlock::DustBlock()
    : dust (std::make_shared<Dust>())
{
    dust->setDustMode (Dust::modulateInput);
    addChild (dust);
}

void DustBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    DustData data;
    data.inOut.setValues (bus);
    data.density.set (read (P::DustDensity));
    data.gain.set (read (P::DustGain));
    dust->processChild (data, numSamples, range);
}

//==============================================================================
GateBlock::GateBlock()
    : gate (std::make_shared<Gate> (false))
{
    // The end of block only completes a display's stop: it is asked for when one comes.
    receiveBlockCalls (BlockCalls::endOnNotice);
    visualizer.setParameterId (ParameterId::of (P::FeedbackGateVisualizer));
    visualizer.setRange (0.0f, 1.0f, 0.0f);
    // One value only, matching the index 0 that processEffect posts to.
    visualizer.setNumValues (1);
    addChild (gate);
}

void GateBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    GateData data;
    data.threshold.set (read (P::FeedbackGateThreshold));
    data.attack.set (read (P::FeedbackGateAttack));
    data.release.set (read (P::FeedbackGateRelease));
    // Hysteresis, closed level and look-ahead are fixed, not read from parameters. One record
    // serves all the channel calls below; only its two buses change between them.
    data.hysteresis.set (ValueContainer (0.0f));
    data.closedLevel.set (ValueContainer (-90.0f));
    data.lookAhead = 0;

    // Each channel is gated on its own, hearing only itself, on its one buffer: handed the
    // bus's per-channel buffers, the gate would link the channels and gate all of them in
    // every channel's call, so a call carrying both channels would sound unlike one call
    // for each.
    range.forEach ([&] (std::size_t channel)
    {
        auto* samples = bus.getChannelPointer (channel);

        if (samples == nullptr)
            return;

        data.detector.setValues (BlockBus (0.0f, samples));
        data.audio.setValues (BlockBus (0.0f, samples));
        // The buffer goes in as a plain pointer, but the range keeps the real channel number, so
        // the gain of channel 1 can be read back below as channel 1.
        gate->processChild (data, numSamples, ChannelRange { channel, channel, false });
    });

    // The cascade runs one channel at a time: the display shows the more open one, not
    // whichever ran last.
    auto shown = 0.0f;

    // Walks every prepared channel, not just those in range: with gains of 0.2 and 0.9 the display
    // gets 0.9, even when this call carried only the first.
    for (std::size_t channel = 0; channel < getNumChannels(); ++channel)
        shown = std::max (shown, gate->getChannelGain (channel));

    // With no channels the loop leaves shown at 0, which would look like a closed gate, so the
    // gate's overall gain is posted instead.
    visualizer.postValue (0, getNumChannels() > 0 ? shown : gate->getCurrentGain());
}

void GateBlock::reset()
{
    gate->clearState();
}

void GateBlock::visualizationStarted()
{
    if (! visualizer.getParameterId().isValid())
        return;

    // The cast gives null when the parameter list is absent or does not implement the listener
    // interface.
    visualizer.setListener (dynamic_cast<Visualizable::Listener*> (getParameterList().get()));
    visualizer.startVisualizing();
}

void GateBlock::visualizationStopped()
{
    // The request comes before the notice: the other way round, an end of block falling between
    // them could use up the notice and find nothing to stop.
    visualizer.stopVisualizing();
    raiseEndNotice();
}

// Called only on notice, so a stop still pending has to raise the next notice itself, or no later
// block would complete it.
void GateBlock::endBlock (std::size_t numSamples)
{
    EffectBlock::endBlock (numSamples);

    // A stop that came after this block's hand-over completes after the next one.
    if (visualizer.handleStopRequest() == VisualizableState::stopRequested)
        raiseEndNotice();
}

//==============================================================================
BitcrushBlock::BitcrushBlock()
    : bitcrush (std::make_shared<Bitcrush>())
{
    addChild (bitcrush);
}

void BitcrushBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    BitcrushData data;
    data.inOut.setValues (bus);
    data.bitDepth.set (read (P::BitcrushBitDepth));
    data.downsampleFactor.set (read (P::BitcrushDownsample));
    bitcrush->processChild (data, numSamples, range);
}

//==============================================================================
FrequencyShifterBlock::FrequencyShifterBlock()
    : shifter (std::make_shared<FrequencyShifter>())
{
    addChild (shifter);
}

void FrequencyShifterBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    FrequencyShifterData data;
    data.inOut.setValues (bus);
    data.shift.set (read (P::ShifterFrequency));
    shifter->processChild (data, numSamples, range);
}

//==============================================================================
PitchShifterBlock::PitchShifterBlock()
    : shifter (std::make_shared<GranularPitchShifter> (storeLengthMs))
{
    addChild (shifter);
}

void PitchShifterBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    GranularPitchShifterData data;
    data.bus.setValues (bus);
    data.grainSize.set (read (P::PitchShifterGrainSize));
    data.pitch.set (read (P::PitchShifterPitch));
    shifter->processChild (data, numSamples, range);
}

void PitchShifterBlock::resetChannel (std::size_t channel)
{
    shifter->clearStore (channel);
}

void PitchShifterBlock::reset()
{
    // Counts the shifter's own channel states, so the loop covers each store the unit has,
    // whatever range was last played.
    for (std::size_t channel = 0; channel < shifter->getNumChannelStates(); ++channel)
        shifter->clearStore (channel);
}

//==============================================================================
RingModulatorBlock::RingModulatorBlock()
    : ringModulator (std::make_shared<RingModulator>()),
      mixer (DryWet::create())
{
    addChild (ringModulator);
    addChild (mixer);
}

void RingModulatorBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    // These two takes are the two arrays getBufferRequirements declares; a further one needs that
    // count raised.
    auto dry = takeBufferArray();
    auto wet = takeBufferArray();

    range.forEach ([&] (std::size_t channel)
    {
        if (channel < dry.getNumChannels() && channel < wet.getNumChannels())
        {
            // Both copies are made before the bus is written: the wet one is modulated in place,
            // while the dry one keeps the input for the mixer.
            bus.writeTo (dry[channel], channel, numSamples);
            bus.writeTo (wet[channel], channel, numSamples);
        }
    });

    RingModulatorData ringData;
    ringData.inOut.setValues (ValueContainer (0.0f, nullptr, wet.getChannels()));
    ringData.frequency.set (read (P::RingModulatorFrequency));
    ringModulator->processChild (ringData, numSamples, range);

    DryWetData mixData;
    mixData.dry.setValues (ValueContainer (0.0f, nullptr, dry.getChannels()));
    mixData.wet.setValues (ValueContainer (0.0f, nullptr, wet.getChannels()));
    mixData.output.setValues (bus);
    mixData.mix.set (read (P::RingModulatorAmount));
    mixer->processChild (mixData, numSamples, range);
}

//==============================================================================
// The block never turns ping-pong on, so its delay keeps one line: no idle second store.
DelayBlock::DelayBlock()
    : delay (Delay::create (5000, false)),
      mixer (DryWet::create())
{
    addChild (delay);
    addChild (mixer);
}

void DelayBlock::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // A store made anew on demand (another rate) is not in memory yet.
    const auto wasReady = isReadyToSound();
    // Cleared before the base prepare, so that an on-demand block counts as not ready while its
    // line may be replaced; wasReady had to be read first, as this overwrites it.
    storesReady.store (! lineOnDemand, std::memory_order_release);
    EffectBlock::prepare (numChannelsToUse, sampleRateToUse);

    // A block that was ready or is switched on gets its line back at once; one that is off and
    // never had it stays unready until makeReady is called. Without on-demand the flag is already
    // true and nothing is left to do.
    if (lineOnDemand && (wasReady || isEnabled()))
        makeReady();
}

// A caller that finds another thread populating returns at once without waiting, so the line may
// still be on its way when this returns.
void DelayBlock::makeReady()
{
    if (isReadyToSound())
        return;

    // Two threads may switch the block on at once (a restore beside the routing look, or
    // automation in an offline render): one brings the line in. A second pass over the
    // pages could rewrite a sample the block has just written, where the kernel lacks
    // MADV_POPULATE_WRITE and the pages are touched by hand.
    if (populating.exchange (true, std::memory_order_acq_rel))
        return;

    // Looked at again under the flag: another thread may have finished between the first look and
    // the exchange, and the block may already be writing to the line.
    if (! isReadyToSound())
    {
        delay->populateStores();
        // Published only after the pages are in: the release pairs with the acquire in
        // isReadyToSound, so a thread that reads true also sees the populated line.
        storesReady.store (true, std::memory_order_release);
    }

    // Released last, after storesReady, so whoever takes the flag next finds the line ready at its
    // second look.
    populating.store (false, std::memory_order_release);
}

void DelayBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    auto wet = takeBufferArray();

    DelayData delayData;
    delayData.input.setValues (bus);
    // The delay writes to a buffer of its own, which leaves the bus holding the dry signal for the
    // mixer.
    delayData.output.setValues (ValueContainer (0.0f, nullptr, wet.getChannels()));
    // Both times are handed over on every call; the sync switch is held by the delay itself, set
    // through setSync.
    delayData.freeTime.set (read (P::FeedbackDelayFreeTime));
    delayData.syncedTime.set (read (P::FeedbackDelaySyncTime));
    delayData.feedback.set (read (P::FeedbackDelayFeedback));
    delay->processChild (delayData, numSamples, range);

    DryWetData mixData;
    mixData.dry.setValues (bus);
    mixData.wet.setValues (delayData.output);
    // Output and dry are the same bus, so the mix replaces the input where it stands.
    mixData.output.setValues (bus);
    mixData.mix.set (read (P::FeedbackDelayDryWet));
    mixer->processChild (mixData, numSamples, range);
}

//==============================================================================
UtilityBlock::UtilityBlock()
    : pan (std::make_shared<Pan>()),
      gain (Gain::create())
{
    addChild (pan);
    addChild (gain);
}

void UtilityBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    PanData panData;
    panData.inOut.setValues (bus);
    panData.pan.set (read (P::FeedbackUtilityPan));
    pan->processChild (panData, numSamples, range);

    GainData gainData;
    // The same bus the pan has just written, so the order of the two calls is the order of the
    // signal path.
    gainData.bus.setValues (bus);
    gainData.gain.set (read (P::FeedbackUtilityGain));
    gain->processChild (gainData, numSamples, range);
}

//==============================================================================
FilterBlock::FilterBlock (BiquadType type, ParameterId frequency, ParameterId resonance, ParameterId gain)
    : frequencyId (frequency),
      resonanceId (resonance),
      gainId (gain),
      filter (std::make_shared<BiquadFilter> (type))
{
    addChild (filter);
}

void FilterBlock::processEffect (BlockBus bus, std::size_t numSamples, ChannelRange range)
{
    BiquadFilterData data;
    data.inOut.setValues (bus);
    // Defaults first, so the record is complete whatever ids the constructor was given: a low-pass
    // built without a gain id runs with a constant gain of 0.
    data.frequency.set (ValueContainer (1000.0f));
    data.resonance.set (ValueContainer (-3.0f));
    data.gain.set (ValueContainer (0.0f));

    if (frequencyId.isValid())
        data.frequency.set (getParameterValue (frequencyId));

    if (resonanceId.isValid())
        data.resonance.set (getParameterValue (resonanceId));

    if (gainId.isValid())
        data.gain.set (getParameterValue (gainId));

    // One call for the whole range, which may hold several channels, since takesChannelsTogether
    // lets the cascade pass them jointly.
    filter->processChild (data, numSamples, range);
}
