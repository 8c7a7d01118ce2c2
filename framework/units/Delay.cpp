#include "framework/units/Delay.h"

#include "framework/dsp/PlayHeadInfo.h"
#include "framework/dsp/VectorOps.h"
#include "framework/units/UnitHelpers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Zenket::DSP
{

using namespace UnitHelpers;

namespace
{
    // ms per beat x beats per whole note: a note value in whole notes times this, divided by
    // the tempo, is its length in ms.
    constexpr float msPerWholeNoteAtOneBpm = 240000.0f;

    /** Writes 1 - parameter for count samples of channel, or 1 when it is absent. */
    void writeComplement (const BlockParameterBase& parameter, float* destination, std::size_t channel, std::size_t count) noexcept
    {
        const auto n = toCount (count);

        if (! parameter.hasValue)
        {
            setConstant (1.0f, destination, n);
            return;
        }

        parameter.writeTo (destination, channel, count);
        multiplyThenAddConstant (destination, -1.0f, 1.0f, destination, n);
    }

    /** destination *= parameter over n samples of channel from offset. */
    void multiplyBy (const BlockParameterBase& parameter, std::size_t channel, std::size_t offset, float* destination,
                     std::size_t n) noexcept
    {
        if (const auto* samples = parameter.getChannelPointer (channel))
            multiply (destination, samples + offset, destination, toCount (n));
        else
            multiplyConstant (destination, parameter.value, destination, toCount (n));
    }

    float largestOf (const BlockParameterBase& parameter, std::size_t channel, std::size_t offset, std::size_t n) noexcept
    {
        const auto* samples = parameter.getChannelPointer (channel);

        if (samples == nullptr)
            return parameter.value;

        auto largest = samples[offset];
        maximum (samples + offset, largest, toCount (n));
        return largest;
    }

    DelayData advancedRecord (const DelayData& data, std::size_t offset) noexcept
    {
        auto piece = data;
        piece.input = advancedBy (data.input, offset);
        piece.output = advancedBy (data.output, offset);
        piece.freeTime = advancedBy (data.freeTime, offset);
        piece.syncedTime = advancedBy (data.syncedTime, offset);
        piece.timeOffset = advancedBy (data.timeOffset, offset);
        piece.feedback = advancedBy (data.feedback, offset);
        piece.pingPongStereo = advancedBy (data.pingPongStereo, offset);
        piece.inertia = advancedBy (data.inertia, offset);
        piece.freeze = advancedBy (data.freeze, offset);
        piece.kill = advancedBy (data.kill, offset);
        piece.mix = advancedBy (data.mix, offset);
        return piece;
    }

    struct Scratch
    {
        float* lineOut = nullptr;
        float* write = nullptr;
        float* time = nullptr;
        float* feedback = nullptr;
        float* killGain = nullptr;
        float* inGain = nullptr;
        float* crossGain = nullptr;
    };
} // namespace

//==============================================================================
std::shared_ptr<Delay> Delay::create (int maxLengthMs)
{
    return std::make_shared<Delay> ((float) maxLengthMs);
}

Delay::Delay (float maxLengthMsToUse)
    : mixer (DryWet::create()), maxLengthMs (maxLengthMsToUse)
{
    addChild (mixer);
}

void Delay::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    const auto rebuild = numChannelsToUse != lines.size();

    // Lines with the wrong number of heads leave the tree before it is prepared.
    if (rebuild)
    {
        for (auto& line : lines)
            removeChild (line);

        lines.clear();
    }

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (rebuild)
    {
        const auto mode = interpolationMode.load();
        lines.reserve (numChannelsToUse);

        for (std::size_t c = 0; c < numChannelsToUse; ++c)
        {
            auto line = std::make_shared<DelayLine> (numChannelsToUse, maxLengthMs, false, true);
            line->setInterpolationMode (mode);
            addChild (line);
            lines.push_back (std::move (line));
        }

        appliedInterpolationMode = mode;
    }

    killLatched.resize (numChannelsToUse, 0);
}

void Delay::adoptFeedbackBlock (std::shared_ptr<ProcessBlock> block)
{
    if (block == feedbackBlock)
        return;

    if (feedbackBlock != nullptr)
        removeChild (feedbackBlock);

    feedbackBlock = std::move (block);

    if (feedbackBlock != nullptr)
        addChild (feedbackBlock);
}

Delay::Settings Delay::takeSettings() noexcept
{
    // Every line switches at the same block boundary, never inside a call.
    const auto mode = interpolationMode.load();

    if (mode != appliedInterpolationMode)
    {
        for (auto& line : lines)
            line->setInterpolationMode (mode);

        appliedInterpolationMode = mode;
    }

    return { pingPong.load(), pingPongMode.load(), sync.load() };
}

void Delay::updateTempo() noexcept
{
    const auto* info = getPlayHeadInfo();

    if (info == nullptr)
        return;

    // A tempo of 0, below 0, NaN or beyond the float range keeps the last valid one.
    const auto bpm = info->bpm;

    if (! (bpm > 0.0 && bpm <= (double) std::numeric_limits<float>::max()))
        return;

    const auto asFloat = (float) bpm;

    if (asFloat > 0.0f)
        tempo = asFloat;
}

void Delay::process (DelayData& data, std::size_t numSamples, ChannelRange range)
{
    if (numSamples == 0 || range.isEmpty())
        return;

    const auto settings = takeSettings();

    if (settings.sync)
        updateTempo();

    // The work buffers hold one pool buffer; longer calls run in pieces.
    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t offset, std::size_t n)
    {
        if (offset == 0)
        {
            processChunk (data, n, range, settings, 0);
        }
        else
        {
            auto piece = advancedRecord (data, offset);
            processChunk (piece, n, range, settings, offset);
        }
    });
}

void Delay::processChunk (DelayData& data, std::size_t count, ChannelRange range, const Settings& settings,
                          std::size_t sampleOffsetInCall)
{
    if (lines.empty())
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* output = data.output.getChannelPointer (channel))
                std::fill (output, output + count, 0.0f);
        });

        return;
    }

    auto out = takeBufferArray();

    // Channels without a buffer in the array cannot be processed, nor mixed.
    if (out.getNumChannels() == 0)
        return;

    range.last = std::min (range.last, out.getNumChannels() - 1);

    if (range.isEmpty())
        return;

    range.forEach ([&] (std::size_t channel)
    {
        std::fill (out[channel], out[channel] + count, 0.0f);

        if (channel < lines.size())
            processChannel (data, channel, count, settings, sampleOffsetInCall, out[channel]);
    });

    if (data.mix.hasValue)
    {
        DryWetData mixData;
        mixData.dry.setValues (data.input);
        mixData.wet = BlockBus (0.0f, nullptr, out.get());
        mixData.output.setValues (data.output);
        mixData.mix.set (data.mix);

        // Only the channels of this call: the others hold nothing of this call in out.
        mixer->process (mixData, count, range);
    }
    else
    {
        range.forEach ([&] (std::size_t channel)
        {
            if (auto* output = data.output.getChannelPointer (channel))
                std::memcpy (output, out[channel], count * sizeof (float));
        });
    }
}

void Delay::processChannel (DelayData& data, std::size_t u, std::size_t count, const Settings& settings,
                            std::size_t sampleOffsetInCall, float* out)
{
    auto lineOutBuffer = takeBuffer();
    auto writeBuffer = takeBuffer();
    auto timeBuffer = takeBuffer();
    auto feedbackBuffer = takeBuffer();
    auto killGainBuffer = takeBuffer();
    auto inGainBuffer = takeBuffer();
    auto crossGainBuffer = takeBuffer();

    const Scratch s { lineOutBuffer.get(), writeBuffer.get(), timeBuffer.get(), feedbackBuffer.get(),
                      killGainBuffer.get(), inGainBuffer.get(), crossGainBuffer.get() };

    const auto total = toCount (count);

    // The delay time in ms, per sample.
    if (settings.sync)
    {
        data.syncedTime.writeTo (s.time, u, count);
        multiplyConstant (s.time, msPerWholeNoteAtOneBpm / tempo, s.time, total);
    }
    else
    {
        data.freeTime.writeTo (s.time, u, count);
    }

    if (data.timeOffset.hasValue)
    {
        if (const auto* offsets = data.timeOffset.getChannelPointer (u))
            multiplyAdd (s.time, offsets, s.time, s.time, total);
        else
            multiplyScalarAdd (s.time, data.timeOffset.value, s.time, s.time, total);
    }

    writeComplement (data.kill, s.killGain, u, count);

    // Freeze holds the feedback at 1; a single feedback value fills the buffer.
    data.feedback.maxInto (data.freeze, s.feedback, u, count);

    // Killing stops the input entering as well, with or without a freeze parameter.
    if (data.freeze.hasValue)
    {
        writeComplement (data.freeze, s.inGain, u, count);
        multiply (s.inGain, s.killGain, s.inGain, total);
    }
    else
    {
        std::memcpy (s.inGain, s.killGain, count * sizeof (float));
    }

    // Without a stereo share every line's output goes to the other channels in full.
    writeComplement (data.pingPongStereo, s.crossGain, u, count);

    const auto numVisited = settings.pingPong ? lines.size() : (std::size_t) 1;
    const auto applyEveryHop = settings.pingPong && settings.pingPongMode == classic;
    auto* container = data.feedbackContainer;
    auto* input = data.input.getChannelPointer (u);

    for (std::size_t b = 0; b < count; b += subBlockLength)
    {
        const auto n = std::min (subBlockLength, count - b);
        const auto passCount = toCount (n);
        const auto killNow = data.kill.hasValue && largestOf (data.kill, u, b, n) >= 1.0f;

        auto* previous = lines[numVisited - 1].get();

        for (std::size_t k = 0; k < numVisited; ++k)
        {
            auto& line = *lines[k];
            const auto first = k == 0;

            DelayLineData lineData;
            lineData.bus = BlockBus (0.0f, s.lineOut);
            lineData.time.set (ValueContainer (0.0f, s.time + b));

            if (data.inertia.hasValue)
                lineData.glide.set (channelView (data.inertia, u, b));

            line.process (lineData, n, { u, u, false });

            if (data.kill.hasValue)
                multiply (s.lineOut, s.killGain + b, s.lineOut, passCount);

            if (! settings.pingPong)
            {
                std::memcpy (out + b, s.lineOut, n * sizeof (float));
            }
            else if (k == u)
            {
                if (data.pingPongStereo.hasValue)
                {
                    if (const auto* shares = data.pingPongStereo.getChannelPointer (u))
                        multiplyAdd (s.lineOut, shares + b, out + b, out + b, passCount);
                    else
                        multiplyScalarAdd (s.lineOut, data.pingPongStereo.value, out + b, out + b, passCount);
                }
            }
            else
            {
                multiplyAdd (s.lineOut, s.crossGain + b, out + b, out + b, passCount);
            }

            std::memcpy (s.write, s.lineOut, n * sizeof (float));

            if (first || applyEveryHop)
                multiply (s.write, s.feedback + b, s.write, passCount);

            if (first)
            {
                if (input != nullptr)
                {
                    if (data.freeze.hasValue)
                        multiply (input + b, s.inGain + b, input + b, passCount);

                    add (input + b, s.write, s.write, passCount);
                }
                else
                {
                    addConstant (s.write, data.input.value, s.write, passCount);
                }

                if (container != nullptr)
                {
                    container->setSampleOffset (getSampleOffset() + sampleOffsetInCall + b);
                    container->process (ValueContainer (0.0f, s.write), n, ChannelRange { u, u, false });
                }
            }

            if (data.freeze.hasValue)
                multiplyBy (data.freeze, u, b, s.lineOut, n);
            else
                clear (s.lineOut, passCount);

            multiplyAdd (s.write, s.inGain + b, s.lineOut, s.lineOut, passCount);

            // Into head u of the previous line in visiting order (the last one for the first).
            cleanForFeedback (s.lineOut, n);
            previous->write (s.lineOut, n, u);

            if (killNow)
            {
                // Once per press: the stores of this head are cleared whether or not a
                // block runs in the feedback path.
                if (killLatched[u] == 0)
                {
                    if (container != nullptr)
                        container->resetChannel (u);

                    line.resetChannelAll (u);
                    previous->resetChannelAll (u);
                    killLatched[u] = 1;
                }
            }
            else
            {
                killLatched[u] = 0;
            }

            previous = &line;
        }
    }
}

} // namespace Zenket::DSP
