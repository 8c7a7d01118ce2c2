/*
 * Checks three waveshapers against closed formulas worked out in double precision. The shapers()
 * table pairs a factory for each unit with its formula, and the Adapter wraps each unit so that
 * one record type can drive them. Tests pass samples and an amount to shape(), which builds a
 * fresh unit, runs the block in place on two equal channels and hands back the first. The amount
 * comes either as one number or as a buffer with one value per sample, and the tests compare both
 * routes with the formulas and with each other.
 */
#include "framework/units/Waveshapers.h"

#include "tests/support/ReferenceHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using namespace Testing;

// Closed forms, in double.
double tanhShape (double x, double a)
{
    // The slope k runs from 0.5 at amount 0 to 10.5 at amount 1. The 0.5 keeps tanh (k) away from
    // zero there, and dividing by it maps -1 and 1 onto themselves.
    const auto k = a * 10.0 + 0.5;
    return std::tanh (k * x) / std::tanh (k);
}

double expShape (double x, double a)
{
    // The clamp keeps c at 0.5 or more, so the divisor 1 - e^(-c) stays above zero for a negative
    // amount too.
    const auto c = std::max (a, 0.0) * 14.0 + 0.5;
    return (x < 0.0 ? -1.0 : 1.0) * (1.0 - std::exp (-c * std::fabs (x))) / (1.0 - std::exp (-c));
}

double powShape (double x, double a)
{
    // The exponent falls from 1 at amount 0 (the identity) to 0.05 at amount 1, where 0.5 becomes
    // about 0.966. Taking the power of |x| and putting the sign back avoids the NaN that a
    // negative base with a fractional exponent gives.
    return (x < 0.0 ? -1.0 : 1.0) * std::pow (std::fabs (x), 1.0 - 0.95 * a);
}

struct Shaper
{
    std::string name;
    std::function<std::shared_ptr<ProcessBlockTemplate<WaveshaperData>> ()> make;
    std::function<double (double, double)> reference;
};

/** The three shapers share their record layout; each runs through its own record type. */
template <typename Unit, typename Data>
class Adapter final : public ProcessBlockTemplate<WaveshaperData>
{
public:
    Adapter() { addChild (unit); }

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void process (WaveshaperData& data, std::size_t n, ChannelRange range) override
    {
        // The record of the wrapped unit is filled from the shared one for each call, so a new
        // field in the records has to be copied here as well.
        Data typed;
        typed.bus = data.bus;
        typed.amount = data.amount;
        unit->process (typed, n, range);
    }

    std::shared_ptr<Unit> unit = std::make_shared<Unit>();
};

std::vector<Shaper> shapers()
{
    return {
        { "TanH", [] { return std::make_shared<Adapter<TanH, TanHData>>(); }, tanhShape },
        { "Exp", [] { return std::make_shared<Adapter<Exp, ExpData>>(); }, expShape },
        { "Pow", [] { return std::make_shared<Adapter<Pow, PowData>>(); }, powShape },
    };
}

// A fresh unit per call keeps state from one run out of the next. Amount buffers are passed as
// bare pointers, so they need at least x.size() values and must outlive the call.
std::vector<float> shape (const Shaper& shaper, std::vector<float> x, const ValueContainer& amount, bool reverse = false)
{
    auto unit = shaper.make();
    unit->prepare (2, 48000.0f);
    attachPool (*unit);

    ChannelBuffers io (2, x.size());
    io.channel (0) = x;
    io.channel (1) = x;

    WaveshaperData data;
    data.bus = BlockBus (0.0f, nullptr, io.table());
    data.amount.set (amount);
    unit->process (data, x.size(), { 0, 1, reverse });

    EXPECT_EQ (io.channel (0), io.channel (1)) << "both channels alike";
    return io.channel (0);
}

TEST (Waveshapers, MatchTheirClosedFormsForEveryAmount)
{
    std::vector<float> x;

    // Steps of 0.05 from -2 to 2, so inputs beyond full scale are held to the formula as well.
    for (int i = -40; i <= 40; ++i)
        x.push_back ((float) i / 20.0f);

    for (const auto& shaper : shapers())
    {
        for (const auto amount : { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            std::vector<double> expected;

            for (const auto s : x)
                expected.push_back (shaper.reference (s, amount));

            EXPECT_TRUE (matchesReference (shape (shaper, x, ValueContainer (amount)), expected, 2.0e-6))
                << shaper.name << ", amount " << amount;
            // The same block with the reverse flag set in the channel range must give the same
            // samples.
            EXPECT_TRUE (matchesReference (shape (shaper, x, ValueContainer (amount), true), expected, 2.0e-6))
                << shaper.name << ", amount " << amount << ", reversed";
        }
    }
}

TEST (Waveshapers, KeepPlusAndMinusOneAndZeroForEveryAmount)
{
    const std::vector<float> x { -1.0f, 0.0f, 1.0f };

    for (const auto& shaper : shapers())
        for (const auto amount : { 0.0f, 0.3f, 0.6f, 1.0f })
            EXPECT_TRUE (matchesReference (shape (shaper, x, ValueContainer (amount)), std::vector<double> { -1.0, 0.0, 1.0 }, 1.0e-6))
                << shaper.name << ", amount " << amount;
}

TEST (Waveshapers, PowWithNoAmountIsTheIdentityAndExpUsesItsEndCurvatures)
{
    const auto x = makeNoise (200, 101);
    const auto& all = shapers();

    // The indices follow the order of the table in shapers(): 1 is Exp and 2 is Pow. Reordering it
    // would break this test.
    EXPECT_TRUE (matchesReference (shape (all[2], x, ValueContainer (0.0f)), x, 1.0e-7));

    // c = 0.5 at amount 0 and 14.5 at amount 1: at x = 0.5 the shape gives
    // (1 - e^(-c / 2)) / (1 - e^(-c)).
    const auto half = [] (double c) { return (1.0 - std::exp (-c / 2.0)) / (1.0 - std::exp (-c)); };
    EXPECT_NEAR (shape (all[1], { 0.5f }, ValueContainer (0.0f))[0], half (0.5), 1.0e-6);
    EXPECT_NEAR (shape (all[1], { 0.5f }, ValueContainer (1.0f))[0], half (14.5), 1.0e-6);
}

TEST (Waveshapers, PerSampleAmountsComputeTheSameFunction)
{
    const auto x = makeNoise (1000, 102, 1.2f);
    std::vector<float> amounts (x.size());

    // A ramp from 0 to 0.999 gives every sample its own amount.
    for (std::size_t i = 0; i < x.size(); ++i)
        amounts[i] = (float) i / (float) x.size();

    for (const auto& shaper : shapers())
    {
        std::vector<double> expected;

        for (std::size_t i = 0; i < x.size(); ++i)
            expected.push_back (shaper.reference (x[i], amounts[i]));

        EXPECT_TRUE (matchesReference (shape (shaper, x, ValueContainer (0.0f, amounts.data())), expected, 2.0e-6)) << shaper.name;
    }
}

TEST (Waveshapers, AnAmountBufferOfOneValueShapesAsAVaryingOneWould)
{
    // A buffer that holds one amount takes the shape built once; the same buffer with a
    // different last amount takes the shape built per sample. Up to that sample the two
    // must agree bit for bit.
    const auto x = makeNoise (777, 103, 1.5f);

    for (const auto& shaper : shapers())
    {
        for (auto amount : { 0.0f, 0.37f, 1.0f })
        {
            std::vector<float> steady (x.size(), amount);
            auto varying = steady;
            // This differs from each amount in the loop: 0 gives 0.25, 0.37 gives 0.435 and 1
            // gives 0.75. Only an amount of 0.5 would map to itself.
            varying.back() = 0.5f * amount + 0.25f;

            const auto fast = shape (shaper, x, ValueContainer (0.0f, steady.data()));
            const auto general = shape (shaper, x, ValueContainer (0.0f, varying.data()));
            const auto single = shape (shaper, x, ValueContainer (amount));

            // The last sample is left out because its amount differs between the two buffers.
            EXPECT_TRUE (std::equal (fast.begin(), fast.end() - 1, general.begin())) << shaper.name << " at " << amount;
            EXPECT_EQ (fast, single) << shaper.name << " at " << amount;
        }
    }
}

TEST (Waveshapers, AmountsOutsideTheirRangeStayFinite)
{
    // The formulas themselves break down at some of these amounts, so only finiteness is asked
    // for. At -0.05 the tanh slope is about -0.5 + 0.5 = 0, which leads to 0 / 0, and at 3 the
    // power's exponent is 1 - 2.85 = -1.85, which sends x = 0 to infinity.
    const std::vector<float> x { -1.0f, -0.3f, 0.0f, 0.3f, 1.0f };

    for (const auto& shaper : shapers())
        for (const auto amount : { -0.05f, -1.0f, 1.5f, 3.0f, std::nanf (""), std::numeric_limits<float>::infinity() })
            EXPECT_TRUE (allFinite (shape (shaper, x, ValueContainer (amount)))) << shaper.name << ", amount " << amount;
}

} // namespace
} // namespace Zenket::DSP
