#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/RingBuffer.h"
#include "framework/dsp/VectorStates.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Zenket::DSP
{

/** The record of a spectrogram call: the bus it listens to (read only; it decides the
    channel range). */
class SpectrogramData : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &input; }

    BlockBus input;
};

/** One completed analysis as a display sees it. The arrays hold binCount values and stay
    unchanged until the same reader asks for the display again. */
struct SpectrogramDisplay
{
    const float* frequencies = nullptr;  // Hz, bin k at k x sample rate / N
    const float* magnitudes = nullptr;   // dB
    std::size_t binCount = 0;            // N / 2; 0 before the first analysis
    std::uint64_t analysisNumber = 0;    // counts the analyses since construction; 0 before the first
};

//==============================================================================
/** Collects a bus while the editor displays it and, every interval of audio time, computes
    the Hann-windowed power spectrum of the last N samples in dB, for the editor's spectrum
    displays. The input is left untouched; nothing is collected while not visualising.

    The results cross to the display through three buffers: the audio thread fills one,
    swaps it with the middle one, and the reader takes the middle one when it is newer than
    its own, so neither side waits and a display never sees a half-written spectrum. There
    is one reader, the editor's message thread.

    N, the analysis length, is a power of two: other lengths are rounded down.
*/
class Spectrogram : public ProcessBlockTemplate<SpectrogramData>
{
public:
    /** fftSize is the capacity of the buffers; the analysis starts at the largest power of
        two not above min (8192, fftSize), every intervalMs of audio. */
    Spectrogram (std::size_t fftSize, float intervalMs);

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;
    void process (SpectrogramData& data, std::size_t numSamples, ChannelRange range) override;

    /** Analyse the sum of the call's channels rather than one channel (from any thread). */
    void setSumChannels() noexcept { sumChannels.store (true); }

    /** From any thread; taken up at the next call. ms <= 0 analyses once per length. */
    void setInterval (float ms) noexcept;

    /** Rounds n down to a power of two within [2, fftSize] and asks for it; taken up at the
        next call. Builds the transform for a new length here, so call it from one thread
        other than the audio thread (the editor's or the one that builds the graph). */
    void setAnalysisLength (std::size_t n);

    /** The length the analyses use now (audio-thread side). */
    std::size_t getAnalysisLength() const noexcept { return analysisLength; }
    std::size_t getBinCount() const noexcept { return binCount; }
    std::size_t getFFTSize() const noexcept { return fftSize; }

    /** The latest completed analysis (the one reader's thread). */
    SpectrogramDisplay getDisplay() noexcept;

    /** The analysis length n would be given. */
    static std::size_t roundAnalysisLength (std::size_t n, std::size_t capacity) noexcept;

private:
    struct Slot
    {
        explicit Slot (std::size_t bins) : frequencies (bins), magnitudes (bins) {}

        Buffer<float> frequencies;
        Buffer<float> magnitudes;
        std::size_t binCount = 0;
        std::uint64_t analysisNumber = 0;
    };

    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;

    void applyRequests() noexcept;
    void ensureTransform (std::size_t n);
    void analyse (const float* ring, std::size_t writePosition) noexcept;

    std::atomic<bool> sumChannels { false };
    std::size_t channel = 0;
    std::size_t fftSize;
    std::size_t analysisLength;
    std::size_t binCount;
    RingBuffer<float> ringBuffer;
    Buffer<float> linear;
    Buffer<float> frequencies;
    Buffer<float> power;
    Buffer<float> window;
    bool axisDirty = true;
    std::uint64_t analysisCount = 0;

    // One transform per power-of-two order, built off the audio thread and kept.
    std::array<std::unique_ptr<RealFFTState>, 64> transforms;
    RealFFTState* fft = nullptr;

    std::atomic<std::size_t> requestedLength { 0 };
    std::atomic<float> requestedInterval { 0.0f };
    std::atomic<bool> intervalPending { false };

    std::array<Slot, 3> slots;
    int back = 0;                        // audio thread
    std::atomic<int> middle { 1 };       // index, with freshBit while the reader has not taken it
    int front = 2;                       // reader
};

} // namespace Zenket::DSP
