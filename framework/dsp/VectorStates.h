#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/*  States of the vector operations that keep memory between calls: the real FFT, the biquad
    delay lines, the ramp accumulator and the per-channel sample history. Each is owned by the
    block that uses it and used only on the audio thread (the FFT also in prepare).
*/

namespace Zenket::DSP
{

//==============================================================================
// Abstract state interfaces

class FFTState
{
public:
    virtual ~FFTState() = default;
};

class BiquadState
{
public:
    virtual ~BiquadState() = default;

    /** Clears the filter memory; the next block starts from a zero delay line. */
    virtual void reset() = 0;

    /** Called by the filter after each run of a section. */
    virtual void afterRun() = 0;
};

class RampState
{
public:
    virtual ~RampState() = default;

    virtual void reset() {}
};

class WindowState
{
public:
    virtual ~WindowState() = default;

    virtual void reset() = 0;
};

//==============================================================================
/** Real forward FFT of a power-of-two length, with every table built in setSize so that a
    transform allocates nothing. The result is in CCS packing: real and imaginary parts of
    bins 0 to N / 2, the imaginary parts of bins 0 and N / 2 being 0.
*/
class RealFFTState final : public FFTState
{
public:
    explicit RealFFTState (std::uint64_t n);

    RealFFTState (const RealFFTState&) = delete;
    RealFFTState& operator= (const RealFFTState&) = delete;

    /** Rebuilds the buffers and tables for n input samples, unless n is the current size and
        force is false. A size that is not a power of two gives the transform of the next
        lower power of two over the first samples of the input; 0 leaves no transform. */
    void setSize (std::uint64_t n, bool force);

    /** The input length given to setSize. */
    std::uint64_t getSize() const noexcept { return size; }

    /** The transform length: the largest power of two not above the size (0 for size 0). */
    std::uint64_t getTransformLength() const noexcept { return transformLength; }

    /** The input buffer (getSize() floats), read by performForward. */
    float* getInput() noexcept { return input.get(); }

    /** The CCS result (getSize() + 2 floats; the values past bin N / 2 stay 0). */
    const float* getSpectrum() const noexcept { return spectrum.get(); }

    /** Transforms the input buffer into the spectrum. */
    void performForward() noexcept;

private:
    void transformHalfLength() noexcept;

    std::uint64_t size = 0;
    std::uint64_t transformLength = 0;

    std::unique_ptr<float[]> input;
    std::unique_ptr<float[]> spectrum;

    // The real transform of length N runs as a complex transform of length N / 2 on the
    // even and odd samples packed as real and imaginary parts, then one split pass.
    std::unique_ptr<float[]> work;                 // N / 2 complex values, interleaved

    /** The constant tables of one transform length, built once per process and shared by
        every state of that length (each took a few thousand sines and cosines to build). */
    struct Tables
    {
        std::vector<std::uint32_t> bitReversed;    // N / 2 indices
        std::vector<float> twiddles;               // e^(-2 pi i k / (N / 2)), k < N / 4, interleaved
        std::vector<float> splitTwiddles;          // e^(-2 pi i k / N), k < N / 2, interleaved
    };

    static std::shared_ptr<const Tables> getTables (int order);

    std::shared_ptr<const Tables> tables;
    const std::uint32_t* bitReversed = nullptr;
    const float* twiddles = nullptr;
    const float* splitTwiddles = nullptr;
};

std::unique_ptr<RealFFTState> makeFFTState (std::uint64_t n);

//==============================================================================
/** A biquad section's two-value delay line. It is kept in double precision for both sample
    types, so low-frequency sections stay quiet; new coefficients leave it untouched. */
template <typename Sample>
class BiquadDelayState : public BiquadState
{
public:
    using SampleType = Sample;

    void reset() override { delayLine = { 0.0, 0.0 }; }
    void afterRun() override {}

    std::array<double, 2> delayLine { 0.0, 0.0 };
};

class BiquadStateFloat final : public BiquadDelayState<float>
{
};

class BiquadStateDouble final : public BiquadDelayState<double>
{
};

std::unique_ptr<BiquadStateFloat> makeBiquadStateFloat();
std::unique_ptr<BiquadStateDouble> makeBiquadStateDouble();

//==============================================================================
/** The accumulator behind rampFrom: its delay value is the start of the last ramp and, once
    the ramp has run, the value that would follow its last sample. */
class RampAccumulatorState final : public RampState
{
public:
    void reset() override { delayValue = 0.0f; }

    float delayValue = 0.0f;
};

//==============================================================================
/** One channel's sample history for firProcess and slidingMinimum (and a plain scratch
    array for blocks that need one): 6144 floats, zero at construction. */
class SampleHistoryState final : public WindowState
{
public:
    static constexpr int length = 6144;

    SampleHistoryState() noexcept { reset(); }

    void reset() override;

    float* data() noexcept { return table.data(); }
    const float* data() const noexcept { return table.data(); }

    /** Scratch positions for the operations that order the history (the sliding minimum). */
    std::int32_t* order() noexcept { return positions.data(); }

private:
    alignas (64) std::array<float, length> table;
    std::array<std::int32_t, length> positions {};
};

} // namespace Zenket::DSP
