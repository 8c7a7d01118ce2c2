#include "framework/units/FrequencyShifter.h"

#include "framework/dsp/VectorOps.h"
#include "framework/units/CosOscillator.h"
#include "framework/units/PhaseMath.h"
#include "framework/units/UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Zenket::DSP
{

using namespace UnitHelpers;

FrequencyShifter::FrequencyShifter()
    : cosine (CosOscillator::create()),
      sine (CosOscillator::create())
{
    addChild (cosine);
    addChild (sine);
}

FrequencyShifter::~FrequencyShifter() = default;

void FrequencyShifter::prepare (std::size_t numChannelsToUse, float sampleRateToUse)
{
    ProcessBlock::prepare (numChannelsToUse, sampleRateToUse);

    if (channelStates.size() != numChannelsToUse)
    {
        channelStates.clear();
        channelStates.resize (numChannelsToUse);
    }
}

void FrequencyShifter::resetChannel (std::size_t channel)
{
    if (channel < channelStates.size())
        channelStates[channel] = {};
}

void FrequencyShifter::reset()
{
    for (std::size_t channel = 0; channel < channelStates.size(); ++channel)
        resetChannel (channel);
}

void FrequencyShifter::process (FrequencyShifterData& data, std::size_t numSamples, ChannelRange range)
{
    const auto channels = limitedTo (range, channelStates.size());

    forEachChunk (numSamples, bufferPoolBufferSize, [&] (std::size_t done, std::size_t n)
    {
        processPiece (data, done, n, channels);
    });
}

namespace
{
    // The helpers below are inlined into the kernels, so each runs in its caller's registers
    // (the wide clone's among them) rather than as a call to plain code.

    /** Two doubles side by side: a section of each branch, in one register. Each lane does
        exactly the arithmetic of a lone section, so the results are those of four separate
        sections, computed two at a time. */
    using Lanes = double __attribute__ ((vector_size (16)));

    /** The four sections of a channel side by side: the first section of each branch, then
        the second of each. Values of this width never cross a call by value (their passing
        would differ between the AVX clone and the plain code). */
    using FourLanes = double __attribute__ ((vector_size (32)));

    /** One all-pass section per lane in direct form I, in double precision: only the two
        output terms recur, so the recursion from sample to sample is one multiply and one
        add. */
    template <typename Vector>
    struct Sections
    {
        Vector b0, b1, b2, a1, a2;
        Vector x1, x2, y1, y2;

        /** x in, y out. Every section's b2 is 1, and x2 times 1 is x2 exactly, so that
            product is left out. */
        [[gnu::always_inline]] inline void run (Vector& x) noexcept
        {
            const auto independent = b0 * x + b1 * x1 + x2 - a2 * y2;
            const auto y = independent - a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            x = y;
        }
    };

    static_assert (FrequencyShifter::sections[0][2] == 1.0f && FrequencyShifter::sections[1][2] == 1.0f
                       && FrequencyShifter::sections[2][2] == 1.0f && FrequencyShifter::sections[3][2] == 1.0f,
                   "the sections' recursion leaves out b2, which must be 1");

    using SectionPair = Sections<Lanes>;
    using SectionQuad = Sections<FourLanes>;

    /** Section `first` of the first branch beside section `second` of the second. */
    [[gnu::always_inline]] inline SectionPair load (const float (&sections)[4][5], const std::array<FrequencyShifter::SectionMemory, 4>& memory,
                      std::size_t first, std::size_t second) noexcept
    {
        const auto pair = [&] (std::size_t k) -> Lanes { return Lanes { sections[first][k], sections[second][k] }; };
        const auto& m = memory[first];
        const auto& n = memory[second];

        return { pair (0), pair (1), pair (2), pair (3), pair (4),
                 Lanes { m.x1, n.x1 }, Lanes { m.x2, n.x2 }, Lanes { m.y1, n.y1 }, Lanes { m.y2, n.y2 } };
    }

    /** Lane 0 into section `first`, lane 1 into section `second`, settled. */
    [[gnu::always_inline]] inline void store (const SectionPair& pair, std::array<FrequencyShifter::SectionMemory, 4>& memory,
                std::size_t first, std::size_t second) noexcept
    {
        memory[first] = { settledMemory (pair.x1[0]), settledMemory (pair.x2[0]), settledMemory (pair.y1[0]), settledMemory (pair.y2[0]) };
        memory[second] = { settledMemory (pair.x1[1]), settledMemory (pair.x2[1]), settledMemory (pair.y1[1]), settledMemory (pair.y2[1]) };
    }

    /** The two pairs' sections as one quad, the first pair in lanes 0 and 1. */
    [[gnu::always_inline]] inline void join (const SectionPair& low, const SectionPair& high, SectionQuad& quad) noexcept
    {
        const auto both = [] (const Lanes& a, const Lanes& b, FourLanes& into) { into = FourLanes { a[0], a[1], b[0], b[1] }; };
        both (low.b0, high.b0, quad.b0);
        both (low.b1, high.b1, quad.b1);
        both (low.b2, high.b2, quad.b2);
        both (low.a1, high.a1, quad.a1);
        both (low.a2, high.a2, quad.a2);
        both (low.x1, high.x1, quad.x1);
        both (low.x2, high.x2, quad.x2);
        both (low.y1, high.y1, quad.y1);
        both (low.y2, high.y2, quad.y2);
    }

    /** Lanes 0 and 1 (from 0) or 2 and 3 (from 2) of a quad. */
    [[gnu::always_inline]] inline Lanes lanesOf (const FourLanes& v, int from) noexcept { return Lanes { v[from], v[from + 1] }; }

    /** The quad's sections back as the pairs. */
    [[gnu::always_inline]] inline void splitQuad (const SectionQuad& quad, SectionPair& low, SectionPair& high) noexcept
    {
        for (auto [pair, from] : { std::pair { &low, 0 }, std::pair { &high, 2 } })
            *pair = { lanesOf (quad.b0, from), lanesOf (quad.b1, from), lanesOf (quad.b2, from), lanesOf (quad.a1, from),
                      lanesOf (quad.a2, from), lanesOf (quad.x1, from), lanesOf (quad.x2, from), lanesOf (quad.y1, from),
                      lanesOf (quad.y2, from) };
    }

    /** The branches' difference after the carriers: the shifted sample. */
    [[gnu::always_inline]] inline float mix (Lanes branches, float cosine, float sine) noexcept
    {
        return (float) (branches[0] * (double) cosine - branches[1] * (double) sine);
    }

    /** cos (2 pi p) and sin (2 pi p) of a block of phases, the cosines in place of the
        phases: the sine is the cosine a quarter cycle back, the phase wrapped once more as
        the phasor wraps an offset phase. */
    ZENKET_WIDE_CLONES
    void writeCarriers (float* __restrict phaseThenCosine, float* __restrict sines, std::size_t n) noexcept
    {
        // A phase that stands still (a shift of 0 Hz, the usual setting) gives the same two
        // carriers for every sample: worked out once.
        if (n > 1 && holdsOneValue (phaseThenCosine, n))
        {
            writeCarriers (phaseThenCosine, sines, 1);
            std::fill (phaseThenCosine + 1, phaseThenCosine + n, phaseThenCosine[0]);
            std::fill (sines + 1, sines + n, sines[0]);
            return;
        }

        // x - trunc (x) of the phase a quarter cycle back. The phasor's phases lie within
        // (-1, 1), so the whole part converts through an int without a range check; anything
        // else (which the phasor never gives) reads as phase 0.
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto phase = phaseThenCosine[i];
            const auto back = (std::fabs (phase) < 1.0f ? phase : 0.0f) + -0.25f;
            sines[i] = back - (float) (std::int32_t) back;
        }

        for (std::size_t i = 0; i < n; ++i)
            sines[i] = PhaseMath::cosineOfCycles (sines[i]);

        for (std::size_t i = 0; i < n; ++i)
            phaseThenCosine[i] = PhaseMath::cosineOfCycles (phaseThenCosine[i]);
    }

    /** The second section of each branch runs this many samples behind the first, so all
        four share a register while neither waits on the other's latest result. */
    constexpr std::size_t lag = 4;

    /** One channel of a call: its samples (shifted in place), carriers and section memories. */
    struct ChannelRun
    {
        float* x;
        const float* cosines;
        const float* sines;
        std::array<FrequencyShifter::SectionMemory, 4>* memory;
    };

    /** A channel on its way through both branches and the carriers. */
    struct ChannelShift
    {
        SectionPair front, back;
        SectionQuad quad;

        /** The first sections' outputs still waiting for the second ones, by sample index
            modulo the lag. */
        Lanes waiting[lag];
    };

    /** Sample i of a channel in the steady part of a call: it enters the quad, and the
        sample lag places back leaves it. */
    ZENKET_CLONE_INLINE void stepShift (ChannelShift& shift, const ChannelRun& run, std::size_t i, Lanes& slot) noexcept
    {
        const auto input = (double) run.x[i];
        auto y = FourLanes { input, input, slot[0], slot[1] };
        shift.quad.run (y);
        run.x[i - lag] = mix (lanesOf (y, 2), run.cosines[i - lag], run.sines[i - lag]);
        slot = lanesOf (y, 0);
    }

    /** Like stepShift, but the sample leaving the quad is kept as its two branches, for
        mixInto to finish a run of them at once. */
    ZENKET_CLONE_INLINE void stepBranches (ChannelShift& shift, const ChannelRun& run, std::size_t i, Lanes& slot,
                                           Lanes& branches) noexcept
    {
        const auto input = (double) run.x[i];
        auto y = FourLanes { input, input, slot[0], slot[1] };
        shift.quad.run (y);
        branches = lanesOf (y, 2);
        slot = lanesOf (y, 0);
    }

    /** mix over a run of samples, in a loop of its own, which vectorises. */
    ZENKET_CLONE_INLINE void mixInto (float* __restrict out, const Lanes* __restrict branches, const float* __restrict cosines,
                                      const float* __restrict sines, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (float) (branches[i][0] * (double) cosines[i] - branches[i][1] * (double) sines[i]);
    }

    /** The samples the steady part of a call takes in one go before mixing them: a multiple
        of the lag. */
    constexpr std::size_t mixRun = 64;

    /** Up to two channels through both branches and the carriers, in place. Sample for sample
        the arithmetic of every section, and its order, is that of the sections one after the
        other, so the result does not depend on where a call starts or ends. Channels are
        independent: two of them take their steps side by side, so each one's recursion runs
        while the other's waits on its latest result. */
    template <std::size_t count>
    ZENKET_CLONE_INLINE void shiftChannels (const ChannelRun (&runs)[count], std::size_t n) noexcept
    {
        ChannelShift shifts[count];

        for (std::size_t c = 0; c < count; ++c)
        {
            shifts[c].front = load (FrequencyShifter::sections, *runs[c].memory, 0, 2);
            shifts[c].back = load (FrequencyShifter::sections, *runs[c].memory, 1, 3);
        }

        if (n <= lag)
        {
            for (std::size_t c = 0; c < count; ++c)
            {
                auto& shift = shifts[c];
                const auto& run = runs[c];

                for (std::size_t i = 0; i < n; ++i)
                {
                    const auto input = (double) run.x[i];
                    auto branches = Lanes { input, input };
                    shift.front.run (branches);
                    shift.back.run (branches);
                    run.x[i] = mix (branches, run.cosines[i], run.sines[i]);
                }

                store (shift.front, *run.memory, 0, 2);
                store (shift.back, *run.memory, 1, 3);
            }

            return;
        }

        for (std::size_t c = 0; c < count; ++c)
        {
            auto& shift = shifts[c];

            for (std::size_t i = 0; i < lag; ++i)
            {
                const auto input = (double) runs[c].x[i];
                shift.waiting[i] = Lanes { input, input };
                shift.front.run (shift.waiting[i]);
            }

            join (shift.front, shift.back, shift.quad);
        }

        // The branches of the samples leaving the quad, mixed a run at a time: each sample
        // is mixed exactly as stepShift mixes it, only later.
        Lanes leaving[count][mixRun];
        auto i = lag;

        while (i + lag <= n)
        {
            const auto steps = std::min (mixRun, (n - i) / lag * lag);

            for (std::size_t j = 0; j < steps; j += lag)
                for (std::size_t k = 0; k < lag; ++k)
                    for (std::size_t c = 0; c < count; ++c)
                        stepBranches (shifts[c], runs[c], i + j + k, shifts[c].waiting[k], leaving[c][j + k]);

            // The samples these steps read are behind them now, so their outputs go in place.
            for (std::size_t c = 0; c < count; ++c)
                mixInto (runs[c].x + i - lag, leaving[c], runs[c].cosines + i - lag, runs[c].sines + i - lag, steps);

            i += steps;
        }

        for (; i < n; ++i)
            for (std::size_t c = 0; c < count; ++c)
                stepShift (shifts[c], runs[c], i, shifts[c].waiting[i % lag]);

        for (std::size_t c = 0; c < count; ++c)
        {
            auto& shift = shifts[c];
            const auto& run = runs[c];
            splitQuad (shift.quad, shift.front, shift.back);

            for (auto j = n - lag; j < n; ++j)
            {
                auto& branches = shift.waiting[j % lag];
                shift.back.run (branches);
                run.x[j] = mix (branches, run.cosines[j], run.sines[j]);
            }

            store (shift.front, *run.memory, 0, 2);
            store (shift.back, *run.memory, 1, 3);
        }
    }

    ZENKET_WIDE_CLONES
    void shiftChannel (const ChannelRun& run, std::size_t n) noexcept
    {
        const ChannelRun runs[1] { run };
        shiftChannels (runs, n);
    }

    ZENKET_WIDE_CLONES
    void shiftChannelPair (const ChannelRun& first, const ChannelRun& second, std::size_t n) noexcept
    {
        const ChannelRun runs[2] { first, second };
        shiftChannels (runs, n);
    }
} // namespace

void FrequencyShifter::processPiece (FrequencyShifterData& data, std::size_t offset, std::size_t numSamples,
                                     ChannelRange range)
{
    auto cosines = takeBufferArray();
    auto sines = takeBufferArray();

    range = limitedTo (range, cosines.getNumChannels());

    // Both carriers come from one phase: the cosine's phasor runs, and the sine's, which
    // would take the very same steps from phase 0 in step with it, takes its phases.
    PhasorData phaseData;
    phaseData.output = BlockBus (0.0f, nullptr, cosines.get());
    phaseData.frequency.set (advancedBy (data.shift, offset));
    cosine->getPhasor().process (phaseData, numSamples, range);
    sine->getPhasor().copyPhasesFrom (cosine->getPhasor());

    const auto bus = advancedBy (data.inOut, offset);

    // Channels go two at a time where the call carries two: each is shifted on its own, but
    // side by side they share the wait on the sections' recursion. The carriers of the one
    // waiting are written when its partner comes: two channels at the very same phases
    // (started together, at one shift) share one set.
    std::optional<ChannelRun> waiting;
    std::size_t waitingChannel = 0;

    range.forEach ([&] (std::size_t channel)
    {
        auto* x = bus.getChannelPointer (channel);

        if (x == nullptr)
            return;

        const ChannelRun run { x, cosines[channel], sines[channel], &channelStates[channel].sections };

        if (! waiting.has_value())
        {
            waiting = run;
            waitingChannel = channel;
            return;
        }

        // Two channels on the same samples run one after the other, as each then shifts
        // what the other left.
        if (waiting->x < x + numSamples && x < waiting->x + numSamples)
        {
            writeCarriers (cosines[waitingChannel], sines[waitingChannel], numSamples);
            shiftChannel (*waiting, numSamples);
            waiting = run;
            waitingChannel = channel;
            return;
        }

        const auto samePhases = std::memcmp (cosines[waitingChannel], cosines[channel], numSamples * sizeof (float)) == 0;
        writeCarriers (cosines[waitingChannel], sines[waitingChannel], numSamples);

        if (! samePhases)
            writeCarriers (cosines[channel], sines[channel], numSamples);

        shiftChannelPair (*waiting, samePhases ? ChannelRun { x, waiting->cosines, waiting->sines, run.memory } : run, numSamples);
        waiting.reset();
    });

    if (waiting.has_value())
    {
        writeCarriers (cosines[waitingChannel], sines[waitingChannel], numSamples);
        shiftChannel (*waiting, numSamples);
    }
}

} // namespace Zenket::DSP
