#pragma once

#include "framework/units/BiquadFilter.h"

#include <complex>
#include <numbers>
#include <vector>

/*  Independent double-precision models of a designed biquad, for the filter tests. */

namespace Zenket::DSP::FilterReference
{

/** H (e^jw) evaluated directly from the transfer function of the coefficients. */
inline std::complex<double> responseOf (const BiquadCoefficients& c, double frequency)
{
    const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * frequency / c.sampleRate);
    return (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
}

/** The difference equation in direct form I. */
inline std::vector<double> directForm (const BiquadCoefficients& c, const std::vector<double>& x)
{
    std::vector<double> y (x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        y[i] = c.b0 * x[i] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }

    return y;
}

} // namespace Zenket::DSP::FilterReference
