#pragma once

#include "framework/dsp/ProcessBlock.h"
#include "framework/dsp/ProcessBlockData.h"
#include "framework/dsp/ValueRamper.h"
#include "framework/modulation/DestinationMapping.h"
#include "framework/dsp/WideClones.h"
#include "framework/modulation/RoutingHandOver.h"
#include "framework/units/SigmoidCurve.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The contribution pass of a held destination and a source with a buffer, held amount, over
    a linear range: d[i] (and also[i], unless also is null) = clampOrLower (clampOrLower
    (base + ((source[i] + centre) x sign) x amount x scale, 0, 1) x width + min, min, max),
    each step rounded on its own. d and also may not overlap source or each other. A plain
    and a wide version, both declared here so that every call picks one at load. */
namespace ModulationPasses
{
    /** The plain loop the plain version runs, under a name of its own: a test holds the wide
        version to it on any machine, where the load-time choice would always pick one. */
    namespace Plain
    {
        void addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign,
                             float amount, float scale, float min, float width, float max, std::size_t n) noexcept;
    }

    ZENKET_PLAIN_VERSION
    void addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign,
                         float amount, float scale, float min, float width, float max, std::size_t n) noexcept;

   #if ZENKET_WIDE_VERSIONS
    ZENKET_WIDE_VERSION
    void addHeldToRange (float* d, float* also, float base, const float* source, float centre, float sign,
                         float amount, float scale, float min, float width, float max, std::size_t n) noexcept;
   #endif
} // namespace ModulationPasses

/** The source signal (0..1), the destination's values changed in place, amount and curve. */
class ModulationData final : public ProcessBlockData
{
public:
    const BlockBus* getOutputBus() const noexcept override { return &output; }

    BlockBus input;
    BlockBus output;
    BlockParameter<1> amount;
    BlockParameter<1> curve;

    /** Set by a caller that knows each channel buffer of the output (apart from the others)
        holds one value over the call: the channels are not scanned for it. */
    bool outputHeld = false;

    /** Set by a caller whose output channels (each held, as outputHeld) hold their value at
        their first sample alone: the call fills a channel before any pass that reads past
        that sample, or writes it in full. */
    bool outputFromFirst = false;

    /** Set by the call: a bit for each channel (below 64) whose buffer it has written in
        full; the caller fills the others. */
    std::uint64_t channelsWritten = 0;
};

/** Adds a source's contribution to a destination's per-sample values in the destination's
    normalised range 0..1, so that one source drives parameters of any range and scale.

    Per channel: the destination goes to 0..1 with its own mapping; the source, centred when
    bipolar, inverted on odd channels in stereo, bent by the curve, scaled by the amount and
    the multiplier, is added (a bool destination takes the bent source as its new value,
    unscaled: it only asks whether there is an amount); the sum is clamped to 0..1 and mapped
    back, snapped or stepped values glide with the destination's ramp time, and the result
    is clamped to the destination's range. A channel whose amount reads 0 is left as it is.
    Several nodes on one destination therefore add up, clamped after each.
*/
class Modulation final : public ProcessBlockTemplate<ModulationData>
{
public:
    enum Polarity : std::int32_t
    {
        bipolar = 0,
        unipolar = 1
    };

    /** The scale of a contribution while the slot's multiplier switch is on. */
    static constexpr float fineMultiplier = 0.01f;

    Modulation();

    BufferRequirements getBufferRequirements() const override { return { 1, 0 }; }

    /** Sizes the display values when the channel count changes. */
    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;

    /** Takes over a newly published mapping, then applies it (applyMapping). */
    void process (ModulationData& data, std::size_t numSamples, ChannelRange range) override;

    /** Audio thread: applies the mapping in use without taking over a newer one, for an
        owner that took it over and read its destination's values first (so the values and
        the mapping belong to the same parameter). */
    void applyMapping (ModulationData& data, std::size_t numSamples, ChannelRange range);

    //==============================================================================
    /** Any thread: the mapping, and the destination it belongs to, for the next call. They
        cross together, so a call never applies one parameter's mapping to another's values.
        The reset a new mapping needs crosses with it too (a generation count in the route):
        a reset taken before the mapping would let a stepped destination glide in from the
        old one's values. */
    void setDestinationMapping (const DestinationMapping& mapping, Parameter* destination = nullptr);

    /** The same with a mapping that lives as long as this object (the manager's table, built
        with the manager), shared rather than copied: allocates nothing and never waits.
        False, with nothing changed, when another writer is publishing right now. */
    bool trySetSharedDestinationMapping (const DestinationMapping& mapping, Parameter* destination) noexcept;

    /** The next call clears the display values and lets the ramp start from the values it
        is given. */
    void requestReset() noexcept { resetRequested.store (true); }

    void setPolarity (std::int32_t newPolarity) noexcept { polarity.store (newPolarity); }
    void setStereo (bool shouldBeStereo) noexcept { stereo.store (shouldBeStereo); }
    void setMultiplier (float newMultiplier) noexcept { multiplier.store (newMultiplier); }

    std::int32_t getPolarity() const noexcept { return polarity.load(); }
    bool isStereo() const noexcept { return stereo.load(); }
    float getMultiplier() const noexcept { return multiplier.load(); }

    //==============================================================================
    /** Audio thread: takes over a mapping published since the last call. */
    void takeOverMapping() noexcept { routes.takeOver(); }

    /** Audio thread: the destination of the mapping in use. */
    Parameter* getActiveDestination() const noexcept { return routes.getActive().destination; }
    const DestinationMapping& getActiveMapping() const noexcept { return routes.getActive().getMapping(); }

    /** Per channel, for the slot's display: the contribution at the first sample of the last
        piece run (a call runs in pieces of one pool buffer), before the multiplier and at
        full scale (a bipolar one doubled, so it spans -1..1). */
    const std::vector<float>& getLastValues() const noexcept { return lastValues; }

    bool isResetRequested() const noexcept { return resetRequested.load(); }

private:
    struct Route
    {
        Parameter* destination = nullptr;
        DestinationMapping mapping;

        // When set, the mapping in use instead of the route's own copy.
        const DestinationMapping* shared = nullptr;
        std::uint64_t generation = 0;

        const DestinationMapping& getMapping() const noexcept { return shared != nullptr ? *shared : mapping; }
    };

    void processChannel (ModulationData& data, std::size_t channel, std::size_t numSamples, float* work,
                         std::int32_t p, bool isStereo, bool restartRamp);

    /** What a channel's call computes from: whether it is the plain case (a float
        destination mapped without steps, no curve, an amount), whether its destination
        holds one value, and for such a channel the inputs by which two channels that
        match end with equal values, so the second copies the first. */
    struct ChannelKey
    {
        bool plain = false;
        bool held = false;
        bool copyable = false;
        std::size_t channel = 0;
        float base = 0.0f;
        const float* source = nullptr;
        float sourceValue = 0.0f;
        const float* amount = nullptr;
        float amountValue = 0.0f;

        /** This key for another channel of the same call whose destination holds base. */
        ChannelKey forChannel (std::size_t otherChannel, float otherBase) const noexcept
        {
            auto key = *this;
            key.channel = otherChannel;
            key.base = otherBase;
            return key;
        }

        /** The same inputs over n samples: bits, not values (-0 and +0 map alike but are
            not the same input); sources in separate buffers by their contents, as a source
            with one buffer per channel often writes the same samples into each. */
        bool matches (const ChannelKey& other, std::size_t n) const noexcept
        {
            const auto sameSource = source == other.source
                                 || (source != nullptr && other.source != nullptr
                                     && std::memcmp (source, other.source, n * sizeof (float)) == 0);

            return std::bit_cast<std::uint32_t> (base) == std::bit_cast<std::uint32_t> (other.base) && sameSource
                && std::bit_cast<std::uint32_t> (sourceValue) == std::bit_cast<std::uint32_t> (other.sourceValue)
                && amount == other.amount
                && std::bit_cast<std::uint32_t> (amountValue) == std::bit_cast<std::uint32_t> (other.amountValue);
        }
    };

    ChannelKey keyOf (const ModulationData& data, std::size_t channel, std::size_t numSamples, bool isStereo) const noexcept;

    /** keyOf's body, inlined where it is called; for a caller that knows the output held
        (outputHeld set), knownHeld leaves the scan for it out. */
    template <bool knownHeld>
    ChannelKey keyWith (const ModulationData& data, std::size_t channel, std::size_t numSamples, bool isStereo) const noexcept;

    /** The plain case in one fused pass, its values rounded exactly as processChannel
        rounds them; also (unless null) is another channel's buffer that takes the same values. */
    void processMappedChannel (ModulationData& data, std::size_t channel, std::size_t numSamples, std::int32_t p,
                               bool isStereo, const ChannelKey& key, float* also = nullptr);

public:
    /** Off, every channel's key is worked out in full (the general path, for comparison in
        tests); on (the default), a channel whose inputs read as the one before it does takes
        that one's key. Audio thread, or before processing. */
    void setKeysTakenAlike (bool shouldTake) noexcept { keysTakenAlike = shouldTake; }

    /** Off, what the mapping in use decides for every call (whether it is plain, whether
        it maps linearly) is worked out again in each call (the general path, for comparison
        in tests); on (the default), once for each mapping taken over. Audio thread, or
        before processing. */
    void setMappingFactsKept (bool shouldKeep) noexcept { mappingFactsKept = shouldKeep; }

    /** Off, held channels that read alike go through the general chunked loop (for
        comparison in tests); on (the default), through its single-chunk form. Audio thread,
        or before processing. */
    void setHeldPathTaken (bool shouldTake) noexcept { heldPathTaken = shouldTake; }

    /** Off, a held destination's value is mapped to 0..1 in every call (the general path,
        for comparison in tests); on (the default), again only when it or the mapping
        changed. Audio thread, or before processing. */
    void setHeldBaseKept (bool shouldKeep) noexcept { heldBaseKept = shouldKeep; }

private:
    /** applyMapping's general loop, in chunks of the work buffer. */
    void applyInChunks (ModulationData& data, std::size_t numSamples, ChannelRange range, std::int32_t p,
                        bool isStereoNow, bool restartRamp);

    /** The held channels of a call whose inputs read alike on each, as the general loop runs
        them in one chunk; false, with nothing done, for any other call. */
    bool applyHeldAlike (ModulationData& data, std::size_t numSamples, ChannelRange range, std::int32_t p, bool isStereoNow);

    /** Channel takes the values, and the display value, that the channel from computed. */
    void takeValuesOf (const ModulationData& data, std::size_t channel, std::size_t from, std::size_t numSamples) noexcept;

    /** Channel's display value becomes the one of channel from. */
    void takeDisplayValueOf (std::size_t channel, std::size_t from) noexcept;

    static void markChannelWritten (ModulationData& data, std::size_t channel) noexcept;

    /** markChannelWritten for every channel of range. */
    static void markChannelsWritten (ModulationData& data, ChannelRange range) noexcept;

    /** What the calls of one mapping decide alike, kept against its generation: a mapping
        crosses whole and is never changed in place, so nothing else can change them. */
    struct MappingFacts
    {
        std::uint64_t generation = ~std::uint64_t { 0 };
        bool plain = false;        // a float destination mapped without steps
        bool linearFrom = false;   // maps back from 0..1 by the plain linear function
        bool linearTo = false;     // maps to 0..1 by it
    };

    void refreshMappingFacts (std::uint64_t generation) noexcept;

    /** The last held destination value mapped to 0..1, with the mapping it was mapped by. */
    struct HeldBase
    {
        std::uint64_t generation = ~std::uint64_t { 0 };
        std::uint32_t bits = 0;
        float normalised = 0.0f;
    };

    HeldBase heldBase;
    bool heldBaseKept = true;

    bool keysTakenAlike = true;
    bool heldPathTaken = true;
    bool mappingFactsKept = true;
    MappingFacts facts;

    std::atomic<std::int32_t> polarity { bipolar };
    std::atomic<bool> stereo { false };
    std::atomic<float> multiplier { 1.0f };
    std::atomic<bool> resetRequested { true };

    RoutingHandOver<Route> routes;

    // Counted by the writers under the hand-over's mutex; the audio thread keeps the one it
    // last restarted the ramp for.
    std::uint64_t publishedGenerations = 0;
    std::uint64_t appliedGeneration = 0;

    std::shared_ptr<SigmoidCurve> curveUnit;
    std::shared_ptr<BufferRamper> ramper;

    // The audio thread's own; sized in prepare.
    std::vector<float> lastValues;
};

} // namespace Zenket::DSP
