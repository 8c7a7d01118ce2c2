/*
 * Turns incoming audio into decibel spectra for a display. Samples go into a ring buffer, whose
 * consumer callback windows and transforms the latest stretch and writes the result to one of
 * three slots. The slots change hands by atomic exchange of their indices, so neither side waits
 * for the other. Changes of length and interval are left as atomic requests, which prepare and
 * process apply before they go on.
 */
#include "framework/units/Spectrogram.h"

#include "framework/dsp/VectorOps.h"
#include "framework/dsp/Conversions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace Zenket::DSP
{

namespace
{
    // Bounds only the length chosen at construction; later requests are bounded by fftSize.
    constexpr std::size_t largestAnalysis = 8192;

    // The index into transforms: 1024 gives 10. It holds only for powers of two, which
    // roundAnalysisLength ensures.
    std::size_t orderOf (std::size_t powerOfTwo) noexcept
    {
        return (std::size_t) std::countr_zero (powerOfTwo);
    }
} // namespace

// Rounds down to a power of two between 2 and the capacity: 3000 with a capacity of 4096 gives
// 2048, and 0 gives 2.
std::size_t Spectrogram::roundAnalysisLength (std::size_t n, std::size_t capacity) noexcept
{
    const auto limited = std::clamp<std::size_t> (n, 2, std::max<std::size_t> (capacity, 2));
    return std::bit_floor (limited);
}

// The arrays get their full size here, so that a later change of length needs no new memory for
// them.
Spectrogram::Spectrogram (std::size_t fftSizeToUse, float intervalMs)
    : fftSize (std::max<std::size_t> (fftSizeToUse, 2)),
      analysisLength (roundAnalysisLength (std::min (largestAnalysis, fftSize), fftSize)),
      binCount (analysisLength / 2),
      ringBuffer (fftSize),
      linear (fftSize),
      frequencies (fftSize / 2),
      power (fftSize / 2),
      window (fftSize),
      slots { Slot (fftSize / 2), Slot (fftSize / 2), Slot (fftSize / 2) }
{
    ringBuffer.setSampleRate (44100.0f);
    ringBuffer.setSize (analysisLength);
    ringBuffer.setInterval (0.0f);
    ringBuffer.setInterval (intervalMs);
    // The callback captures this, so the object has to stay at its address.
    ringBuffer.setConsumer ([this] (const float* samples, std::size_t writePosition, std::size_t, std::size_t, std::size_t)
    {
        analyse (samples, writePosition);
    });

    ensureTransform (analysisLength);
    fft = transforms[orderOf (analysisLength)].get();
}

void Spectrogram::ensureTransform (std::size_t n)
{
    // A transform once made is kept, so going back to an earlier length makes nothing new.
    auto& transform = transforms[orderOf (n)];

    if (transform == nullptr)
        transform = makeFFTState (n);
}

void Spectrogram::setInterval (float ms) noexcept
{
    // The value is stored before the flag, so whoever sees the flag finds this interval or a newer
    // one.
    requestedInterval.store (ms);
    intervalPending.store (true);
}

void Spectrogram::setAnalysisLength (std::size_t n)
{
    const auto length = roundAnalysisLength (n, fftSize);

    // Built before the request is published, so the audio thread finds it ready.
    ensureTransform (length);
    requestedLength.store (length, std::memory_order_release);
}

void Spectrogram::applyRequests() noexcept
{
    // Zero means no request, and the exchange clears it in the same step. When several lengths
    // arrive between two calls, the last one wins. The acquire pairs with the release in
    // setAnalysisLength, which makes the new transform visible here.
    if (const auto length = requestedLength.exchange (0, std::memory_order_acq_rel); length != 0 && length != analysisLength)
    {
        axisDirty = true;
        analysisLength = length;
        binCount = length / 2;
        ringBuffer.setSize (length); // within the capacity: no allocation
        fft = transforms[orderOf (length)].get();
    }

    // The flag goes first, so an interval set meanwhile is applied at the next call.
    if (intervalPending.exchange (false))
        ringBuffer.setInterval (requestedInterval.load());
}

void Spectrogram::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    // Compared before the base class prepares with the new rate; the frequency axis depends on the
    // rate.
    if (sampleRateToUse != getSampleRate())
        axisDirty = true;

    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    ringBuffer.setSampleRate (sampleRateToUse);
    ringBuffer.setInterval (ringBuffer.getIntervalMs());

    applyRequests();
}

//==============================================================================
void Spectrogram::process (SpectrogramData& data, std::size_t numSamples, ChannelRange range)
{
    applyRequests();

    if (! isVisualising() || numSamples == 0)
        return;

    if (! sumChannels.load())
    {
        // A channel with its own buffer goes to the ring directly; without one, the input's
        // constant value is written further down.
        if (const auto* samples = data.input.getChannelPointer (channel))
        {
            ringBuffer.write (samples, numSamples);
            return;
        }
    }

    // The sum of the channels, or a constant input, is formed in a work buffer, a pool
    // buffer's worth at a time.
    auto work = takeBuffer();
    const auto summing = sumChannels.load();

    for (std::size_t done = 0; done < numSamples;)
    {
        const auto piece = std::min (numSamples - done, work.size());
        const auto n = (int) piece;

        if (summing)
        {
            // The first channel overwrites the work buffer and the others add to it, so its old
            // contents never reach the sum.
            auto first = true;

            range.forEach ([&] (std::size_t c)
            {
                const auto* samples = data.input.getChannelPointer (c);

                if (first)
                {
                    if (samples != nullptr)
                        std::copy_n (samples + done, n, work.get());
                    else
                        setConstant (data.input.value, work.get(), n);
                }
                else
                {
                    if (samples != nullptr)
                        add (work.get(), samples + done, work.get(), n);
                    else
                        addConstant (work.get(), data.input.value, work.get(), n);
                }

                first = false;
            });

            // With an empty range nothing was written, so silence goes in.
            if (first)
                clear (work.get(), n);
        }
        else
        {
            setConstant (data.input.value, work.get(), n);
        }

        ringBuffer.write (work.get(), piece);
        done += piece;
    }
}

void Spectrogram::analyse (const float* ring, std::size_t writePosition) noexcept
{
    const auto n = analysisLength;
    const auto bins = n / 2;
    auto* frame = linear.getData();

    // The n most recent samples, oldest first.
    std::copy (ring + writePosition, ring + n, frame);
    // With n 1024 and writePosition 300, the 724 samples from 300 on come first, then the 300
    // before that position.
    std::copy (ring, ring + writePosition, frame + (n - writePosition));

    // The window and the frequencies depend only on length and rate, so they are made again only
    // after one of these changed.
    if (axisDirty)
    {
        makeScaledHannWindow (window.getData(), (int) n);
        linearRamp (0.0f, ringBuffer.getSampleRate() / (float) n, frequencies.getData(), (int) bins);
        axisDirty = false;
    }

    powerSpectrum (frame, window.getData(), power.getData(), (int) n, fft);

    const auto halfLength = (float) bins;
    // A power of (n / 2) squared becomes 1, which is 0 dB before the offset below.
    const auto scale = 1.0f / (halfLength * halfLength);

    auto& slot = slots[(std::size_t) back];
    const auto* powers = power.getData();
    auto* magnitudes = slot.magnitudes.getData();

    for (std::size_t k = 0; k < bins; ++k)
    {
        const auto decibels = 10.0f * std::log10 (powers[k] * scale);

        // Silence (and anything that is not a number) sits at the floor, the lowest float.
        const auto floored = decibels >= minusInfinityDecibels ? decibels : minusInfinityDecibels;
        // An infinite power is held at the largest float, so the magnitude stays finite.
        magnitudes[k] = std::min (floored, std::numeric_limits<float>::max()) + 1.42f;
    }

    // The axis travels with its magnitudes, so a reader never pairs them with the frequencies of
    // another length.
    std::copy_n (frequencies.getData(), bins, slot.frequencies.getData());
    slot.binCount = bins;
    slot.analysisNumber = ++analysisCount;

    // Publishes the filled slot with the fresh bit and takes the middle one to fill next. If the
    // display has not fetched the previous spectrum, that one is overwritten.
    back = middle.exchange (back | freshBit, std::memory_order_acq_rel) & indexMask;
}

SpectrogramDisplay Spectrogram::getDisplay() noexcept
{
    // Swaps only when something new is there; otherwise the same slot is returned again. The front
    // index goes back without the fresh bit, so a spectrum is fetched once. The returned pointers
    // refer to the front slot, which the analysis leaves alone until a later call here gives it
    // back.
    if ((middle.load (std::memory_order_acquire) & freshBit) != 0)
        front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;

    const auto& slot = slots[(std::size_t) front];
    return { slot.frequencies.getData(), slot.magnitudes.getData(), slot.binCount, slot.analysisNumber };
}

} // namespace Zenket::DSP
