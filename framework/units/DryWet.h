#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/units/UnitHelpers.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>

namespace Zenket::DSP
{

/** The mixer's checked passes over a stereo pair (DryWet::processIfWetBelow): each writes
    the mix of both channels and answers whether every wet sample's magnitude bits lie below
    limitBits. No output may overlap the other output or any side. Each has a plain and a
    wide version, both declared here so that every caller's call picks one at load. */
namespace DryWetPasses
{
    /** The plain loops the plain versions run, under names of their own: a test holds the
        wide versions to them on any machine, where the load-time choice would always pick one. */
    namespace Plain
    {
        bool addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                                const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                                std::size_t n, std::int32_t limitBits) noexcept;

        bool mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                                const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                                float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept;
    }

    ZENKET_PLAIN_VERSION
    bool addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                            const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                            std::size_t n, std::int32_t limitBits) noexcept;

    ZENKET_PLAIN_VERSION
    bool mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                            const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                            float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept;

   #if ZENKET_WIDE_VERSIONS
    ZENKET_WIDE_VERSION
    bool addSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                            const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                            std::size_t n, std::int32_t limitBits) noexcept;

    ZENKET_WIDE_VERSION
    bool mixSidesBelowPair (const float* __restrict dryLeft, const float* __restrict wetLeft, float* __restrict outLeft,
                            const float* __restrict dryRight, const float* __restrict wetRight, float* __restrict outRight,
                            float dryGain, float wetGain, std::size_t n, std::int32_t limitBits) noexcept;
   #endif
}

/** Dry, wet and output buses and the mix, from 0 (dry only) to 1 (wet only). The output
    bus decides the channel range. */
class DryWetData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus dry;
    BlockBus wet;
    BlockBus output;
    BlockParameter<0> mix;
};

/** Mixes a dry and a wet bus. With the factory settings a mix of 0.5 passes both at full
    level and the fading side follows (2 x distance from its end) ^ 1.5. */
class DryWet final : public ProcessBlockTemplate<DryWetData>
{
public:
    /** The factory settings: full mix at the centre, on a curve of exponent 1.5. */
    static std::shared_ptr<DryWet> create();

    DryWet (bool fullMixAtCentreToUse, bool useCurveToUse, float curveExponentToUse) noexcept;

    BufferRequirements getBufferRequirements() const override { return { 3, 0 }; }

    void process (DryWetData& data, std::size_t numSamples, ChannelRange range) override;

    /** process for a single mix of two buses of samples, checking on the way that every wet
        sample of the range is finite and below limit: the check of a limiter that ran just
        before on the wet bus (Limiter::getPassLimit), made in the pass that reads those
        samples anyway. False, with the output partly written, when one is not (the caller
        then limits and mixes as usual), when the mix moves, a bus lacks a channel or the
        output shares samples with a side. */
    bool processIfWetBelow (DryWetData& data, std::size_t numSamples, ChannelRange range, float limit) noexcept;

    /** processIfWetBelow for the usual stereo call of a caller that keeps its sides in one
        span of its own, [sidesBegin, sidesEnd): channels 0 and 1 of dry and wet, four arrays
        there that lie apart, a single mix, and the two outputs. The records and their
        channel tables are left out; the outputs are checked against the span and each
        other (false, having written nothing, when they overlap, or when the limit is not a
        positive finite number). */
    bool processPairIfWetBelow (const float* const* dry, const float* const* wet, float* outLeft, float* outRight,
                                const float* sidesBegin, const float* sidesEnd, std::size_t numSamples, float mix,
                                float limit) noexcept
    {
        if (! isPassLimit (limit)
            || ! pairOutputsFit (outLeft, outRight, reinterpret_cast<std::uintptr_t> (sidesBegin),
                                 reinterpret_cast<std::uintptr_t> (sidesEnd), numSamples))
            return false;

        // Here, so the caller's call goes straight to the pass.
        updateSingleGains (mix);
        const auto bits = std::bit_cast<std::int32_t> (limit);

        return singleSum ? DryWetPasses::addSidesBelowPair (dry[0], wet[0], outLeft, dry[1], wet[1], outRight, numSamples, bits)
                         : DryWetPasses::mixSidesBelowPair (dry[0], wet[0], outLeft, dry[1], wet[1], outRight, singleDryGain,
                                                            singleWetGain, numSamples, bits);
    }

    /** Whether a single mix passes both sides at full level: process then writes their
        plain sum, wet + dry. */
    bool sumsSidesAt (float mix) noexcept
    {
        updateSingleGains (mix);
        return singleSum;
    }

    bool hasFullMixAtCentre() const noexcept { return fullMixAtCentre; }
    bool usesCurve() const noexcept { return useCurve; }
    float getCurveExponent() const noexcept { return curveExponent; }

private:
    /** A positive finite limit: its magnitude bits lie from 1 to those of the largest float. */
    static bool isPassLimit (float limit) noexcept
    {
        return std::bit_cast<std::uint32_t> (limit) - 1u < std::bit_cast<std::uint32_t> (std::numeric_limits<float>::max());
    }

    /** Whether both outputs of n samples exist, share none with each other and lie outside
        [low, high), where the pair pass's sides are. */
    static bool pairOutputsFit (const float* outLeft, const float* outRight, std::uintptr_t low, std::uintptr_t high,
                                std::size_t n) noexcept
    {
        const auto bytes = n * sizeof (float);
        const auto left = reinterpret_cast<std::uintptr_t> (outLeft), right = reinterpret_cast<std::uintptr_t> (outRight);
        const auto outside = [&] (std::uintptr_t out) { return out + bytes <= low || high <= out; };

        return outLeft != nullptr && outRight != nullptr && outside (left) && outside (right)
               && (left + bytes <= right || right + bytes <= left);
    }

    /** The two gains of one mix value. */
    void gainsFor (float mix, float& wetGain, float& dryGain) const noexcept;
    float shape (float gain) const noexcept;

    /** The gains of the single mix of data, worked out again only when it moved (which is
        rare: the check is here, so the usual call makes none). */
    void updateSingleGains (const DryWetData& data) noexcept { updateSingleGains (data.mix.value); }

    void updateSingleGains (float mix) noexcept
    {
        if (std::bit_cast<std::uint32_t> (mix) != singleMixBits || ! singleGainsKnown)
            setSingleGains (mix);
    }

    void setSingleGains (float mix) noexcept;

    void buildGains (const BlockParameterBase& mix, std::size_t channel, std::size_t offset, std::size_t n,
                     float* wetGain, float* dryGain) const noexcept;

    const bool fullMixAtCentre;
    const bool useCurve;
    const float curveExponent;

    // The gains of the single mix with these bits, from the last call that had one.
    std::uint32_t singleMixBits = 0;
    float singleWetGain = 0.0f, singleDryGain = 0.0f;
    bool singleGainsKnown = false;

    // Both single gains are 1 (the factory centre): the mix is then the plain sum.
    bool singleSum = false;
};

} // namespace Zenket::DSP
