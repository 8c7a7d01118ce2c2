/*
 * Runs the mixing and input copy kernels twice on the same input, once through the version picked
 * for the machine and once through the one in Plain, and compares the results bit for bit. The
 * signal() helper builds the inputs and also the starting contents of the outputs, with eight
 * guard samples after the end, so a write past n shows up in the same comparison. A last test
 * checks the plain copy against values written out by hand, since the other copy test takes it as
 * the reference.
 */
#include "framework/units/DryWet.h"
#include "framework/units/FiniteCopy.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

/*  The kernels written out by hand for AVX2 beside a plain loop: the machine picks one at
    load, so on a machine with AVX2 only these tests ever run the plain loop. Each holds the
    version the machine picked to the plain one, bit for bit, over every length up to three
    wide steps and a long one, with a loud or non-finite sample at every position (the
    masked tail included).
*/

namespace Zenket::DSP
{
namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Lengths 0 to 24 cover each possible remainder of an eight-float step several times, and 203 is
// 25 such steps with three samples left over.
std::vector<std::size_t> lengths()
{
    std::vector<std::size_t> n;

    for (std::size_t k = 0; k <= 24; ++k)
        n.push_back (k);

    n.push_back (203);
    return n;
}

/** Quiet samples, distinct in every lane, and one odd value at position at of channel. */
std::vector<float> signal (std::size_t n, float seed, std::size_t at, float odd)
{
    std::vector<float> x (n + 8, 77.0f); // past the end: must stay untouched

    // Each index moves the remainder on by 37 % 29 = 8, and as 8 and 29 share no factor, 29
    // samples in a row are distinct. Values stay between -seed / 2 and just under seed / 2; the
    // first is seed * (11 / 29 - 0.5), about -0.12 * seed.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = seed * (float) ((i * 37 + 11) % 29) / 29.0f - seed * 0.5f;

    // Passing n as the position therefore gives a signal without an odd value, which the callers
    // use for the dry and output buffers.
    if (at < n)
        x[at] = odd;

    return x;
}

// Comparing bytes tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of which the
// float comparison does.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

struct Odd
{
    const char* name;
    float value;
};

// Apart from 0.1, which is as quiet as the rest, the values lie around the limit of 0.9 used by
// the mixer test: beyond it on either side, exactly on it, or not finite.
constexpr Odd odds[] { { "none", 0.1f }, { "loud", 1.5f }, { "loud negative", -2.0f }, { "NaN", nan },
                       { "infinity", -infinity }, { "at the limit", 0.9f } };

TEST (WideVersions, TheMixersPairPassesMatchTheirPlainLoops)
{
    // The passes take the limit as the integer with the same bits. For floats without a sign bit,
    // integer order matches numeric order, and infinity and NaN come above every finite value.
    const auto limitBits = std::bit_cast<std::int32_t> (0.9f);

    for (const auto n : lengths())
        for (const auto& odd : odds)
            for (std::size_t channel = 0; channel < 2; ++channel)
                for (std::size_t at = 0; at < std::max<std::size_t> (n, 1); at += (n > 24 ? 13 : 1))
                    for (const bool scaled : { false, true })
                    {
                        SCOPED_TRACE (testing::Message() << "n " << n << ", " << odd.name << " in channel " << channel
                                                         << " at " << at << (scaled ? ", scaled" : ", summed"));
                        const auto dryLeft = signal (n, 0.7f, n, 0.0f), dryRight = signal (n, -0.6f, n, 0.0f);
                        // The odd value goes into one wet channel at a time, so a check that
                        // looked at just one side of the pair would be caught.
                        const auto wetLeft = signal (n, 0.5f, channel == 0 ? at : n, odd.value);
                        const auto wetRight = signal (n, 0.4f, channel == 1 ? at : n, odd.value);
                        // Both versions start from equal output contents, so samples that a pass
                        // leaves alone compare equal and a stray write by one of them does not.
                        auto outLeft = signal (n, 3.0f, n, 0.0f), outRight = outLeft;
                        auto plainLeft = outLeft, plainRight = outRight;

                        // Supplies the six buffers in the order both passes expect, left side
                        // first, while the small lambdas below append the gains, length and limit.
                        const auto run = [&] (auto pass, std::vector<float>& l, std::vector<float>& r)
                        {
                            return pass (dryLeft.data(), wetLeft.data(), l.data(), dryRight.data(), wetRight.data(), r.data());
                        };

                        bool chosen = false, plain = false;

                        if (scaled)
                        {
                            chosen = run ([&] (auto... p) { return DryWetPasses::mixSidesBelowPair (p..., 0.8f, 0.35f, n, limitBits); },
                                          outLeft, outRight);
                            plain = run ([&] (auto... p) { return DryWetPasses::Plain::mixSidesBelowPair (p..., 0.8f, 0.35f, n, limitBits); },
                                         plainLeft, plainRight);
                        }
                        else
                        {
                            chosen = run ([&] (auto... p) { return DryWetPasses::addSidesBelowPair (p..., n, limitBits); },
                                          outLeft, outRight);
                            plain = run ([&] (auto... p) { return DryWetPasses::Plain::addSidesBelowPair (p..., n, limitBits); },
                                         plainLeft, plainRight);
                        }

                        // The answers must agree as well as the samples, and the outputs are
                        // compared whatever the answer was.
                        EXPECT_EQ (chosen, plain);
                        EXPECT_TRUE (sameBits (outLeft, plainLeft));
                        EXPECT_TRUE (sameBits (outRight, plainRight));
                    }
}

TEST (WideVersions, TheStereoInputCopyMatchesItsPlainLoop)
{
    for (const auto n : lengths())
        for (const auto& odd : odds)
            for (const bool oneHostChannel : { false, true })
                for (std::size_t at = 0; at < std::max<std::size_t> (n, 1); at += (n > 24 ? 13 : 1))
                {
                    SCOPED_TRACE (testing::Message() << "n " << n << ", " << odd.name << " at " << at
                                                     << (oneHostChannel ? ", one host channel" : ""));
                    const auto left = signal (n, 0.5f, at, odd.value);
                    // The right channel has its odd value at the mirrored position: with n = 10
                    // and at = 2 it sits at 7, so the two channels are usually hit in different
                    // places. Length 0 is handled apart because at % n would divide by zero.
                    const auto right = oneHostChannel ? left : signal (n, -0.3f, n > 0 ? n - 1 - at % n : 0, odd.value);
                    std::vector<std::vector<float>> chosen (4, signal (n, 3.0f, n, 0.0f)), plain = chosen;

                    // With one host channel the same pointer is passed for both inputs, so the
                    // kernels are also tried on aliased sources.
                    FiniteCopy::copyFinitePair (left.data(), oneHostChannel ? left.data() : right.data(), chosen[0].data(),
                                                chosen[1].data(), chosen[2].data(), chosen[3].data(), n);
                    FiniteCopy::Plain::copyFinitePair (left.data(), oneHostChannel ? left.data() : right.data(), plain[0].data(),
                                                       plain[1].data(), plain[2].data(), plain[3].data(), n);

                    for (std::size_t k = 0; k < 4; ++k)
                        EXPECT_TRUE (sameBits (chosen[k], plain[k])) << "output " << k;
                }
}

TEST (WideVersions, ThePlainStereoInputCopyMakesNonFiniteSamplesSilent)
{
    // The reference the wide version is held to, checked against the rule itself.
    const std::vector<float> left { 0.25f, nan, -infinity, -0.0f, 1.0e30f };
    // No index holds a non-finite sample in both channels, so the expected values also show that
    // silencing one side leaves the other as it was.
    const std::vector<float> right { infinity, -0.5f, 0.0f, nan, std::numeric_limits<float>::denorm_min() };
    std::vector<float> dryLeft (5), wetLeft (5), dryRight (5), wetRight (5);

    FiniteCopy::Plain::copyFinitePair (left.data(), right.data(), dryLeft.data(), wetLeft.data(), dryRight.data(), wetRight.data(), 5);

    // These comparisons go by float value, so 0.0 and -0.0 count as equal here, while a NaN left
    // in an output would fail.
    EXPECT_EQ (dryLeft, (std::vector<float> { 0.25f, 0.0f, 0.0f, -0.0f, 1.0e30f }));
    EXPECT_EQ (dryRight, (std::vector<float> { 0.0f, -0.5f, 0.0f, 0.0f, std::numeric_limits<float>::denorm_min() }));
    EXPECT_EQ (wetLeft, dryLeft);
    EXPECT_EQ (wetRight, dryRight);
}

} // namespace
} // namespace Zenket::DSP
