#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

/*  Measuring tones in a test signal: the amplitude of one frequency, by a Hann-windowed
    correlation in double precision, independent of any FFT in the code under test.
*/

namespace Zenket::DSP::Testing
{

/** The amplitude of the sinusoid at frequency in signal[from, to): a pure tone of
    amplitude a at that frequency answers a (to within the window's leakage). */
inline double amplitudeAt (const std::vector<float>& signal, double frequency, double sampleRate, std::size_t from,
                           std::size_t to)
{
    constexpr double twoPi = 6.283185307179586476925;

    double re = 0.0, im = 0.0, weights = 0.0;
    const auto length = (double) (to - from);

    for (auto i = from; i < to; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (twoPi * ((double) (i - from) + 0.5) / length);
        const auto angle = twoPi * frequency * (double) i / sampleRate;
        re += w * (double) signal[i] * std::cos (angle);
        im -= w * (double) signal[i] * std::sin (angle);
        weights += w;
    }

    return 2.0 * std::sqrt (re * re + im * im) / weights;
}

inline double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

} // namespace Zenket::DSP::Testing
