#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/VectorStates.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

class FIRFilter;
class PeakAnalyser;
class SimpleDelay;

/** Per-sample passes of a limiter at work, here so that tests can hold the processor's wide
    versions against the plain ones, and the fused ones against the units they stand for. */
namespace LimiterPasses
{
    /** The form of the gain factors of a pass's levels (see Conversions.h): the one without
        a scale, the one with a normal scale, or the one for any level at most 0 dB. */
    enum class FactorForm
    {
        withoutScale,
        normalScale,
        anyLevel
    };

    /** The one-pole release of the reductions (dB, finite, at most 0) in place from state,
        with one coefficient: a shrinking reduction follows it, a growing one is taken at
        once, and one within 2e-7 dB of none ends at 0. Returns the last state. */
    float releaseConstant (float* reduction, float coefficient, float state, std::size_t n) noexcept;

    /** releaseConstant for a caller that uses only the reductions' gain factors: the same
        last state, and the same reductions except that one releaseConstant ends at 0 from
        within 2e-7 dB of none may be left there (its factor is exactly 1 as well).
        outsideEndKnown: the caller knows that no reduction lies from -0 up to 2e-7 dB below
        none, and it is not looked for again. */
    float releaseForGain (float* reduction, float coefficient, float state, std::size_t n, bool outsideEndKnown = false) noexcept;

    /** The reductions min (threshold - gainToDecibels (peak), 0) of peaks (finite, at least
        0) at a single threshold, each +0 where a peak does not exceed limit (the pass limit,
        below which none finds one); onlyAbove: every peak at or below the limit is known to
        find exactly none. True when no reduction lies from -0 up to 2e-7 dB below none,
        where releaseForGain would have to look for them. */
    bool reductionsAboveLimit (const float* peak, float limit, float threshold, float* reduction, std::size_t n,
                               bool onlyAbove) noexcept;

    /** reductionsAboveLimit of the pair's peaks (pairPeaks), formed in the same pass, with
        its answer in outsideEnd and the largest of the peaks in largestPeak; true when every
        sample is finite (as pairPeaks finds them), else the reductions are of no use (the
        caller measures the peaks again, the bad ones dropped). expectLoud changes only the
        work, never the answers: on the way in, whether to take every piece as loud and
        leave out the look for them (onlyAbove only), on the way out whether the next call
        of a signal like this one should. */
    bool pairReductionsAboveLimit (const float* left, const float* right, float limit, float threshold, float* reduction,
                                   std::size_t n, bool onlyAbove, bool& outsideEnd, float& largestPeak,
                                   bool& expectLoud) noexcept;

    /** peak = the larger of |left| and |right| as the peak analyser forms it over the two
        channels, in one pass; true when every sample is finite (a NaN on the right leaves
        the peak finite, and is not), or false also where the magnitudes of two huge ones
        add up beyond the largest float. */
    bool pairPeaks (const float* left, const float* right, float* peak, std::size_t n) noexcept;

    /** peak = |x| as the peak analyser forms it over one channel, in one pass; true when
        every peak is finite. */
    bool singlePeaks (const float* samples, float* peak, std::size_t n) noexcept;

    /** The length of the leading run of samples, in whole eights until the last few, where
        |left| and |right| are both at most limit (so finite as well): from the first eight
        with one that is not, the answer stops. */
    std::size_t quietPairLead (const float* left, const float* right, float limit, std::size_t n) noexcept;

    /** The release of n reductions of none from state (at most releaseForGain's end below
        none), without its end at 0, as releaseForGain takes them: state - state c each,
        written to states. Returns the last. */
    float releaseOfNone (float* states, float coefficient, float state, std::size_t n) noexcept;

    /** left and right (finite, at most the pass limit of the ceiling in magnitude) times the
        gain factors of the states (dB, at most 0, rising from states[0]), which bring them
        no nearer to the ceiling: no clip. Where outLeft is not null, also outLeft = left +
        dryLeft, and so on, every array apart from the others. */
    void applyToQuietPair (float* left, float* right, const float* states, const float* dryLeft, const float* dryRight,
                           float* outLeft, float* outRight, std::size_t n) noexcept;

    namespace Plain
    {
        float releaseConstant (float* reduction, float coefficient, float state, std::size_t n) noexcept;
        std::size_t quietPairLead (const float* left, const float* right, float limit, std::size_t n) noexcept;
    }
}

/** The record of a limiter call: the audio (limited in place), the threshold in dB (the
    level peaks are brought to, and the clip ceiling), the release time in ms, and the
    look-ahead in samples (0 switches the hold, the smoothing and the delay off). */
class LimiterData : public BlockDataWithInOut
{
public:
    BlockParameter<0> threshold;
    BlockParameter<0> release;
    std::int64_t lookAhead = 0;
};

//==============================================================================
/** A peak limiter over all channels together.

    Per sample it measures the largest |x| of the channels, turns it into the reduction in
    dB that brings it to the threshold, optionally holds and smooths that reduction while
    the audio is delayed by the look-ahead, releases it with a one-pole follower (attack is
    immediate), applies it to every channel and finally clips to the ceiling.

    Samples that are not finite are dropped: they take no part in the measurement and come
    out as 0, so one bad sample neither reaches the host nor mutes the other channels.
*/
class Limiter : public ProcessBlockTemplate<LimiterData>
{
public:
    /** The hold history holds 4 x look-ahead + a pool buffer of samples; longer look-aheads
        are taken as this. */
    static constexpr std::int64_t maxLookAhead = 512;

    Limiter();
    ~Limiter() override;

    // The peaks and the reductions are the limiter's own arrays (see prepare); a moving
    // release or threshold borrows one buffer.
    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    /** Prepares every child, and the smoothing filter once more with the one channel of
        the reduction curve. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Covers channels 0 to the prepared count - 1 whatever the range (channel 0 alone
        when the bus is one buffer). */
    void process (LimiterData& data, std::size_t numSamples, ChannelRange range) override;

    /** process over a stereo bus, for a caller that mixes the limited pair with a dry pair
        next as their plain sum (out = limited + dry): where the call ends in the pass that
        applies the reduction to both channels under a single threshold, that pass writes
        the sums too, and the answer is true. The caller keeps the bus's two channels and
        the dry pair in [sidesBegin, sidesEnd), a span of its own where the four lie apart;
        the outputs are checked against it and each other. Else (nothing to limit, a moving
        threshold, a call longer than the work arrays, outputs that share samples with the
        span or each other) the call is processed alone and the answer is false: the caller
        mixes. The bus is limited either way. */
    bool processAndAddPair (LimiterData& data, std::size_t numSamples, const float* dryLeft, const float* dryRight,
                            float* outLeft, float* outRight, const float* sidesBegin, const float* sidesEnd);

    /** Also forgets the reduction still releasing and its hold history (the children
        clear their own delay and filter). */
    void reset() override;

    /** For a caller that reads the samples in a pass of its own anyway: the peak below which
        a call with this record leaves every sample as it is, provided each one is finite
        (nothing releasing, a single threshold, no look-ahead, a bus of channel buffers and a
        prepared channel); 0 when the call must run whatever the samples are. The call
        covers every prepared channel, so the caller checks as many. */
    float getPassLimit (const LimiterData& data) noexcept
    {
        // Only with no reduction still releasing and a single threshold.
        if (releaseState != 0.0f || ! data.threshold.isConstant() || data.lookAhead > 0 || getNumChannels() == 0
            || ! data.inOut.hasChannelBuffers())
            return 0.0f;

        const auto limit = passLimitFor (data.threshold.value);
        return limit > 0.0f ? limit : 0.0f;
    }

    /** The last smoothed reduction in dB (0 or below). */
    float getReleaseState() const noexcept { return releaseState; }

    /** For tests against the general path: whether a stereo call whose reduction is still
        releasing takes its leading quiet samples (no peak near the ceiling) as the release
        of no reduction in its own passes (on by default), and how many samples it has taken
        so. */
    void setQuietReleaseShortcut (bool shouldUse) noexcept { quietReleaseShortcut = shouldUse; }
    std::uint64_t getQuietReleaseSamples() const noexcept { return quietReleaseSamples; }

private:
    void processPiece (LimiterData& data, std::size_t numSamples);
    /** processPiece's passes past the untouched check and the quiet release. */
    void processLimited (LimiterData& data, ChannelRange channels, std::size_t lookAhead, std::size_t numSamples);

    /** For a stereo bus whose reduction is releasing at a single threshold and release
        time: limits the leading samples without a peak above the pass limit as the full
        path would (their reductions are none, so the release alone moves) and returns how
        many; 0 where the call is not such a one. */
    std::size_t releaseQuietLead (LimiterData& data, ChannelRange channels, std::size_t numSamples) noexcept;

    /** timeToCoefficient of a single release time at the prepared rate, worked out again
        only when either moves. */
    float releaseCoefficientFor (float releaseMs) noexcept;

    /** True when a call without look-ahead leaves every finite sample as it is: nothing is
        releasing and the peak stays below the ceiling. Only what is not finite is dropped. */
    bool passesUntouched (LimiterData& data, ChannelRange channels, std::size_t numSamples) noexcept;

    /** The largest peak that finds no reduction at this threshold, with a wide margin. The
        threshold rarely moves: its limit is worked out again only when it does. */
    float passLimitFor (float threshold) noexcept
    {
        if (std::bit_cast<std::uint32_t> (threshold) != passThresholdBits || ! passLimitKnown)
            setPassLimit (threshold);

        return passLimit;
    }

    void setPassLimit (float threshold) noexcept;

    /** decibelsToGain (threshold), worked out again only when the threshold moves. */
    float ceilingFor (float threshold) noexcept
    {
        passLimitFor (threshold);
        return passCeiling;
    }
    /** The reductions of a stereo bus at a single threshold in one pass from the samples,
        without the peaks' array, and the largest peak: false, with nothing known, when the
        call is not such a one or a sample is not finite (measurePeaks and
        computeGainReduction take it then). */
    bool reducePairAboveLimit (LimiterData& data, ChannelRange channels, float* reduction, std::size_t numSamples,
                               bool& outsideEnd, float& largestPeak) noexcept;
    /** The peak of every sample over the channels, each finite; true when every sample of
        one or two channels was (false for more, where it is not looked for). */
    bool measurePeaks (LimiterData& data, ChannelRange channels, float* peak, std::size_t numSamples);
    /** The peaks in dB (in place, where they are needed) and the reductions they call for;
        true when every reduction is known to lie outside the release's end (see
        LimiterPasses::releaseForGain), false when that is not known. */
    bool computeGainReduction (LimiterData& data, float* peak, float* reduction, std::size_t numSamples) noexcept;
    /** Holds, smooths and releases the reduction in dB, in place (outsideEnd: as
        computeGainReduction found the reductions). */
    void smoothGainReduction (LimiterData& data, float* reduction, float* scratch, std::size_t lookAhead, std::size_t numSamples,
                              bool outsideEnd);
    void delayInput (LimiterData& data, ChannelRange channels, std::size_t lookAhead, std::size_t numSamples);
    /** Applies the gain factors of the reductions to every channel, then clips to the
        ceiling (the reductions may be left as the factors); samplesFinite: every sample of
        the channels is known finite, and none needs its test; form: the factors' form that
        every reduction takes. */
    void applyGainReduction (LimiterData& data, ChannelRange channels, float* reductions, std::size_t numSamples,
                             bool samplesFinite, LimiterPasses::FactorForm form);
    void clipToCeiling (LimiterData& data, ChannelRange channels, std::size_t numSamples);

    /** The dry pair and the outputs of a processAndAddPair call under way. */
    struct PairSum
    {
        const float* dryLeft = nullptr;
        const float* dryRight = nullptr;
        float* outLeft = nullptr;
        float* outRight = nullptr;
    };

    PairSum pairSum;
    bool pairSummed = false;

    std::shared_ptr<PeakAnalyser> peakAnalyser;
    std::shared_ptr<SimpleDelay> delay;
    std::shared_ptr<FIRFilter> smoother;
    std::unique_ptr<SampleHistoryState> reductionHistory;
    float releaseState = 0.0f;
    bool expectLoud = false; // see LimiterPasses::pairReductionsAboveLimit

    // The peaks and the reductions of a call, one call long as the pool's buffers are (sized
    // in prepare; a longer call goes in pieces): two loans a call cost more than a short
    // call's limiting, and the limiter works in nearly every call of a loud signal.
    std::vector<float> peakStorage, reductionStorage;
    std::size_t workLength = 0;

    // The pass-through check's limit for the threshold with these bits.
    std::uint32_t passThresholdBits = 0;
    float passLimit = 0.0f;
    float passCeiling = 0.0f; // decibelsToGain of the same threshold
    bool passLimitKnown = false;

    // The release coefficient of the last single release time at the last rate.
    std::uint32_t releaseBits = 0;
    float releaseRate = 0.0f;
    float releaseCoefficient = 1.0f;
    bool releaseCoefficientKnown = false;

    bool quietReleaseShortcut = true;
    std::uint64_t quietReleaseSamples = 0;
};

} // namespace Zenket::DSP
