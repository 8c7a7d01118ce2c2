#include "framework/units/GranularPitchShifter.h"

#include "framework/dsp/Conversions.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Zenket::DSP
{

namespace
{
    using namespace UnitHelpers;

    /** cos ((phase - 0.5) x pi), a half sine over the phase 0 to 1, as the even Taylor
        polynomial of the cosine up to u^12 (its truncation error stays below 1e-8) and
        in a form the compiler vectorises. */
    inline float halfSineWindow (float phase) noexcept
    {
        const auto u = phase - 0.5f;
        const auto v = u * u;

        auto y = 0.0019295743f;
        y = y * v - 0.025806891f;
        y = y * v + 0.23533063f;
        y = y * v - 1.3352628f;
        y = y * v + 4.0587121f;
        y = y * v - 4.9348022f;
        return y * v + 1.0f;
    }

    // The note whose frequency is the unit of the ratio, and that frequency, worked out once.
    constexpr float referenceNote = 60.0f;
    const float referenceFrequency = noteToFrequency (referenceNote);

    /** p moved into [0, 1): one step covers every speed below a cycle per sample, and the
        floor anything faster (huge values land on 0). */
    inline double wrapIntoFirstCycle (double p) noexcept
    {
        if (p >= 1.0)
            p -= 1.0;
        else if (p < 0.0)
            p += 1.0;

        if (p >= 1.0 || p < 0.0)
            p -= std::floor (p);

        // Rounding can leave p - floor (p) at 1 for a value just below an integer.
        return p < 1.0 ? p : 0.0;
    }
} // namespace

float GranularPitchShifter::pitchRatio (float semitones) noexcept
{
    return noteToFrequency (semitones + referenceNote) / referenceFrequency;
}

void GranularPitchShifter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    for (auto& state : channelStates)
        for (auto& reader : state->readers)
            removeChild (reader);

    channelStates.clear();

    for (std::size_t c = 0; c < numChannelsToUse; ++c)
    {
        auto state = std::make_unique<GrainChannel>();
        state->writer = std::make_shared<DelayWrite>();
        state->writer->prepare (sampleRateToUse, maxLengthMs);

        for (int j = 0; j < 2; ++j)
        {
            auto reader = std::make_shared<DelayRead>();
            reader->prepare (1, sampleRateToUse);
            reader->setInterpolationMode (DelayRead::linearToo);
            state->readers.push_back (std::move (reader));
        }

        channelStates.push_back (std::move (state));

        for (auto& reader : channelStates.back()->readers)
            addChild (reader);
    }
}

void GranularPitchShifter::resetChannel (std::size_t channel)
{
    for (auto& reader : channelStates.at (channel)->readers)
    {
        for (auto& child : reader->getChildren())
            child->resetAll();

        reader->reset();
    }
}

void GranularPitchShifter::reset()
{
    for (std::size_t c = 0; c < channelStates.size(); ++c)
        resetChannel (c);
}

void GranularPitchShifter::clearStore (std::size_t channel) noexcept
{
    if (channel < channelStates.size() && channelStates[channel]->writer != nullptr)
        channelStates[channel]->writer->clear();
}

void GranularPitchShifter::process (GranularPitchShifterData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    range.forEach ([&] (std::size_t channel)
    {
        if (channel >= channelStates.size() || data.bus.getChannelPointer (channel) == nullptr)
            return;

        // The work buffers hold one pool buffer; longer calls run in pieces.
        forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
        {
            processChunk (data, *channelStates[channel], channel, offset, n);
        });
    });
}

void GranularPitchShifter::processChunk (GranularPitchShifterData& data, GrainChannel& state, std::size_t channel,
                                         std::size_t offset, std::size_t n)
{
    auto delay1 = takeBuffer();
    auto delay2 = takeBuffer();
    auto phase1 = takeBuffer();
    auto phase2 = takeBuffer();
    auto grain1 = takeBuffer();
    auto grain2 = takeBuffer();

    auto* x = data.bus.getChannelPointer (channel) + offset;
    const auto count = toCount (n);

    // What enters the store is cleaned first: a NaN or a denormal kept there would come
    // back for as long as a head passes over it.
    std::memcpy (grain1.get(), x, n * sizeof (float));
    cleanForFeedback (grain1.get(), n);
    state.writer->write (grain1.get(), n);

    computePhases (data, state, channel, offset, n, phase1.get());

    // The second head runs half a period behind the first. Subtracting a half from the
    // upper half is exact, where a wrap of phase + 0.5 would round it on a coarser grid.
    for (std::size_t k = 0; k < n; ++k)
        phase2[k] = phase1[k] < 0.5f ? phase1[k] + 0.5f : phase1[k] - 0.5f;

    // Delays in ms from the grain size as supplied; the heads hold them to what they can read.
    if (const auto* grains = data.grainSize.getChannelPointer (channel))
    {
        multiply (phase1.get(), grains + offset, delay1.get(), count);
        multiply (phase2.get(), grains + offset, delay2.get(), count);
    }
    else
    {
        multiplyConstant (phase1.get(), data.grainSize.value, delay1.get(), count);
        multiplyConstant (phase2.get(), data.grainSize.value, delay2.get(), count);
    }

    // Half-sine windows, in place: 0 at phase 0 and 1, where the head jumps, and 1 at 0.5.
    for (std::size_t k = 0; k < n; ++k)
    {
        phase1[k] = halfSineWindow (phase1[k]);
        phase2[k] = halfSineWindow (phase2[k]);
    }

    readHead (*state.readers[0], *state.writer, delay1.get(), grain1.get(), n);
    readHead (*state.readers[1], *state.writer, delay2.get(), grain2.get(), n);

    multiply (phase1.get(), grain1.get(), x, count);
    multiplyAdd (phase2.get(), grain2.get(), x, x, count);
}

double GranularPitchShifter::phaseSpeed (float pitch, float grainMs) const noexcept
{
    return phaseSpeedOfRatio (pitchRatio (pitch), grainMs);
}

double GranularPitchShifter::phaseSpeedOfRatio (float ratio, float grainMs) const noexcept
{
    const auto seconds = (double) clampOrLower (grainMs, shortestGrainMs, std::numeric_limits<float>::max()) * 0.001;
    const auto speed = -((double) ratio - 1.0) / seconds / (double) getSampleRate();

    // A NaN pitch or grain size holds the phase instead of poisoning it.
    return std::isfinite (speed) && ! std::isnan (grainMs) ? speed : 0.0;
}

void GranularPitchShifter::computePhases (const GranularPitchShifterData& data, GrainChannel& state, std::size_t channel,
                                          std::size_t offset, std::size_t n, float* phase1)
{
    const auto* pitches = data.pitch.getChannelPointer (channel);
    const auto* grains = data.grainSize.getChannelPointer (channel);

    if (pitches != nullptr)
        pitches += offset;

    if (grains != nullptr)
        grains += offset;

    auto p = state.phase;

    if (holdsOneValue (pitches, n) && holdsOneValue (grains, n))
    {
        const auto speed = phaseSpeed (pitches != nullptr ? pitches[0] : data.pitch.value,
                                       grains != nullptr ? grains[0] : data.grainSize.value);

        // Below a cycle per sample one step back into [0, 1) is all a wrap needs.
        if (std::fabs (speed) < 1.0)
        {
            for (std::size_t k = 0; k < n; ++k)
            {
                phase1[k] = (float) p;
                p += speed;
                p = p >= 1.0 ? p - 1.0 : (p < 0.0 ? p + 1.0 : p);
            }
        }
        else
        {
            for (std::size_t k = 0; k < n; ++k)
            {
                phase1[k] = (float) p;
                p = wrapIntoFirstCycle (p + speed);
            }
        }

        state.phase = p < 1.0 ? p : 0.0;
        return;
    }

    // Moving settings: the speed is worked out again only where one of them changes, and
    // the pitch's ratio (its exponential) only where the pitch does: a grain size that
    // moves under a steady pitch pays no exponential per sample.
    auto lastPitch = std::numeric_limits<float>::quiet_NaN();
    auto lastGrain = std::numeric_limits<float>::quiet_NaN();
    auto ratio = 1.0f;
    auto speed = 0.0;

    for (std::size_t k = 0; k < n; ++k)
    {
        const auto pitch = pitches != nullptr ? pitches[k] : data.pitch.value;
        const auto grain = grains != nullptr ? grains[k] : data.grainSize.value;
        const auto pitchMoved = k == 0 || pitch != lastPitch;

        if (pitchMoved)
            ratio = pitchRatio (pitch);

        if (pitchMoved || grain != lastGrain)
        {
            speed = phaseSpeedOfRatio (ratio, grain);
            lastPitch = pitch;
            lastGrain = grain;
        }

        phase1[k] = (float) p;
        p = wrapIntoFirstCycle (p + speed);
    }

    state.phase = p;
}

void GranularPitchShifter::readHead (DelayRead& reader, DelayWrite& writer, const float* delayMs, float* out, std::size_t n)
{
    DelayReadData read;
    read.output = BlockBus (0.0f, out);
    read.time.set (ValueContainer (0.0f, const_cast<float*> (delayMs)));
    read.glide.set (ValueContainer (0.0f));
    read.writer = &writer;
    reader.process (read, n, { 0, 0, false });
}

} // namespace Zenket::DSP
