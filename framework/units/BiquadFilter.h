#pragma once

#include "framework/dsp/Buffer.h"
#include "framework/dsp/ProcessBlock.h"
#include "framework/units/BiquadLookAhead.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::DSP
{

/** The kinds of biquad. BiquadData carries the kind as a plain integer: any other value
    designs a silent filter. */
enum class BiquadType : std::int32_t
{
    lowPass = 0,
    highPass = 1,
    bandPass = 2,
    notch = 3,
    peak = 4,
    lowShelf = 5,
    highShelf = 6,
    allPass = 7
};

/** One biquad setting. */
struct BiquadData
{
    float frequency = 0.0f;   // centre or corner frequency in Hz
    float resonance = 0.0f;   // dB; Q = 10 ^ (resonance / 20); the shelves take it as their slope
    float gain = 0.0f;        // dB, used by the peak and the shelves
    std::int32_t type = (std::int32_t) BiquadType::allPass;
    double sampleRate = 44100.0;

    /** Field by field with float comparisons, so a NaN makes two settings unequal. */
    bool operator== (const BiquadData&) const = default;
};

//==============================================================================
/** The five coefficients of one biquad, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, designed
    from a BiquadData, and their magnitude response.

    Plain data: the filter keeps one per channel, and the editor's filter-curve controls
    make their own to draw curves.
*/
class BiquadCoefficients
{
public:
    /** Designs the coefficients for data in double precision; a setting equal to the one
        last designed keeps them. */
    void update (const BiquadData& data) noexcept;

    /** magnitudes[i] *= |H| at frequencies[i] Hz (linear, not dB), in double precision. */
    void getMagnitudes (const float* frequencies, float* magnitudes, std::size_t count) const noexcept;

    /** True when the setting last asked for differs from the one last reported; either way
        it counts as reported afterwards. */
    bool consumeChange() noexcept;

    // Until the first design the set passes its input: a curve drawn from a fresh set is
    // flat rather than silent.
    double sampleRate = 44100.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;

    BiquadData current;    // last asked for
    BiquadData designed;   // what the coefficients implement
    BiquadData displayed;  // last reported by consumeChange
};

//==============================================================================
/** How the editor's filter curves ask a filter (or a group of them) for its response. */
class FilterUIValueProcessor
{
public:
    FilterUIValueProcessor() = default;
    explicit FilterUIValueProcessor (bool accumulateToUse) noexcept : accumulate (accumulateToUse) {}

    virtual ~FilterUIValueProcessor() = default;

    /** Fills out with the response of coefficient set index at the count frequencies (Hz)
        and answers true; unless force is set, answers false and leaves out alone when that
        set did not change since it was last reported. Called on the message thread. */
    virtual bool getMagnitudes (const float* frequencies, float* out, std::size_t count, std::size_t index, bool force) = 0;

    virtual std::int32_t getFilterType (std::size_t index) const = 0;

    /** Set for the filters of a group: they multiply into the caller's array and leave the
        change detection to the group. */
    bool isAccumulating() const noexcept { return accumulate; }

private:
    bool accumulate = false;
};

//==============================================================================
/** The record of one biquad call: the bus (filtered in place; it decides the channel range)
    and the frequency (Hz), resonance (dB) and gain (dB). */
class BiquadFilterData : public BlockDataWithInOut
{
public:
    BlockParameter<1> frequency;
    BlockParameter<1> resonance;
    BlockParameter<1> gain;
};

//==============================================================================
/** A second-order IIR filter over every channel of a bus, run in double precision in the
    direct form: its memory is the last two inputs and outputs, so the output is the same
    bit for bit however the calls are split, and two channels of one call run side by side.

    Coefficients are redesigned when the frequency, resonance or gain change: once per call
    for single values, once per 64 samples when both frequency and resonance are per-sample,
    and the frequency moves by at most a factor 1.1 per redesign so sweeps do not click.

    Each redesign is also published, per channel, for the editor: getMagnitudes reads that
    copy under a sequence count, so it never sees half a design, and the audio thread never
    waits for it. The published copies live in tables that are only ever added to, so a
    prepare that changes the channel count cannot free memory a display is reading.
*/
class BiquadFilter : public ProcessBlockTemplate<BiquadFilterData>,
                     public FilterUIValueProcessor
{
public:
    /** A single filter of the given kind. */
    explicit BiquadFilter (BiquadType typeToUse);

    /** A filter of a group: accumulate set, kind low-pass until setType. */
    explicit BiquadFilter (bool accumulateToUse);

    /** An integer would silently pick the bool constructor. */
    BiquadFilter (int) = delete;

    ~BiquadFilter() override;

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void prepare (std::size_t numChannelsToUse, float sampleRateToUse) override;
    void resetChannel (std::size_t channel) override;
    void reset() override;
    void process (BiquadFilterData& data, std::size_t numSamples, ChannelRange range) override;

    /** Exactly this filter's process and then next's on the same bus, but, where both run
        in a single pass (their frequency and resonance are not both per-sample), in one loop
        per channel: the second recursion then fills the time the first waits on its own
        last output. */
    void processSeries (BiquadFilterData& data, BiquadFilter& next, BiquadFilterData& nextData, std::size_t numSamples,
                        ChannelRange range);

    /** A new kind clears the filter memories. Call it while the graph is built or from the
        audio thread: the memories belong to the audio thread. */
    void setType (BiquadType newType);

    /** From any thread; a disabled filter leaves the bus unchanged and its response flat. */
    void setEnabled (bool on) noexcept { enabled.store (on); }
    bool isEnabled() const noexcept { return enabled.load(); }

    bool getMagnitudes (const float* frequencies, float* out, std::size_t count, std::size_t index, bool force) override;
    std::int32_t getFilterType (std::size_t index) const override;

    /** Off, every call checks each channel's design and processSeries walks the channels
        one by one (the general path, for comparison in tests); on (the default), a call
        asking for the record every channel has settled on skips the check, and a settled
        stereo pair in place skips the walk. Audio thread, or before processing. */
    void setSettledShortcut (bool shouldUse) noexcept { settledShortcut = shouldUse; }

    /** On, each channel runs four samples a step (BiquadLookAhead): about a third of the
        instructions, within BiquadLookAhead::tolerance of the sample-by-sample recursion and
        independent of the host's split as well. For a filter whose signal tolerates that
        rounding (the LFO's anti-click filter); it never runs in a series call. Call it while
        the graph is built. */
    void setLookAhead (bool shouldLookAhead) noexcept;
    bool isLookingAhead() const noexcept { return lookAhead; }

    /** Off, the series call runs its plain kernel even on a processor that has the wide
        registers, so a test can compare the two bit for bit. From any thread; on by default. */
    static void setWideKernelsAllowed (bool allowed) noexcept;

    /** Whether coefficient set index was redesigned since it was last reported (message
        thread). Throws std::out_of_range for an index past the prepared channel count. */
    bool consumeChange (std::size_t index);

    /** Samples between redesigns while the settings move or a jump glides. */
    static constexpr std::size_t controlInterval = 64;

    /** The design state of one channel, owned by the audio thread. */
    struct alignas (64) ChannelCoefficients
    {
        // What a call with a settled design reads, the phase and the five coefficients,
        // come first and so share one line: among many instances a call fetches every line
        // it touches again.
        std::size_t controlPhase = 0;      // samples since the last control point, along the stream
        BiquadCoefficients coefficients;
        float lastFrequency = 0.0f;
        float lastResonance = 0.0f;
        float lastGain = 0.0f;
        bool dirty = false;
        std::int32_t lastType = 0;
        float requestedFrequency = 0.0f;   // as the last record asked, before the clamp
        bool reachedRequest = false;       // the design is that of the last constant record
    };
    static_assert (offsetof (ChannelCoefficients, coefficients) + offsetof (BiquadCoefficients, b2) + sizeof (double) <= 64);

    /** One channel's filter memory between calls, owned by the audio thread: the last two
        inputs and outputs, and whether the last step found its tail small. */
    struct Memory
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        bool wasSmall = false;
    };

    /** Whether channels a and b hold the same design and memory bit for bit, so that given
        the same record they filter alike. Audio thread. */
    bool channelStatesMatch (std::size_t a, std::size_t b) const noexcept;

    /** Gives channel to the design and memory of channel from (publishing the design for
        the display when it changed): for a caller that ran from alone because both would
        have computed the same. Audio thread. */
    void copyChannelState (std::size_t from, std::size_t to) noexcept;

    /** The response of channel's design to a sinusoid of cyclesPerSample, as the gain
        times the cosine and the sine of its phase turn (H at e^(i 2 pi cyclesPerSample)).
        Audio thread. */
    void getResponse (std::size_t channel, double cyclesPerSample, double& gainCosine, double& gainSine) const noexcept;

    /** The samples before the end that skipSamples reads. */
    static constexpr std::size_t skipDepth = 5;

    /** For a caller that wrote count samples of channel's output itself (a steady input's
        response in closed form): the memory moves on as if the filter had run them, to
        the one those samples leave, where inputs[k] and outputs[k] are the input and the
        output k + 1 samples before the end (k < skipDepth). Audio thread. */
    void skipSamples (std::size_t channel, std::size_t count, const double* inputs, const double* outputs) noexcept;

    /** The audio thread's design state of a channel (for inspection between calls). */
    const ChannelCoefficients& getChannelCoefficients (std::size_t channel) const { return channelCoefficients.at (channel); }

private:
    /** One channel's published design: the coefficients and rate under a sequence count
        that is odd while the audio thread writes. */
    class PublishedDesign
    {
    public:
        void publish (const BiquadCoefficients& coefficients) noexcept;

        /** Copies the last complete design into into; false when nothing was designed yet. */
        bool read (BiquadCoefficients& into) const noexcept;

        bool consumeChange() noexcept;

        void copyFrom (const PublishedDesign& other) noexcept;

    private:
        std::uint64_t getVersion() const noexcept { return sequence.load (std::memory_order_acquire) / 2; }

        std::atomic<std::uint64_t> sequence { 0 };
        std::atomic<std::uint64_t> displayedVersion { 0 };
        std::atomic<double> values[6] {};
    };

    struct DisplayTable
    {
        explicit DisplayTable (std::size_t n) : numChannels (n), slots (std::make_unique<PublishedDesign[]> (n)) {}

        std::size_t numChannels;
        std::unique_ptr<PublishedDesign[]> slots;
    };

    PublishedDesign& getPublishedDesign (std::size_t index) const;

    /** The enable switch's bookkeeping at the start of a call; true when the filter runs. */
    bool beginCall() noexcept;

    /** The body of process once the filter runs. */
    void runPasses (BiquadFilterData& data, std::size_t numSamples, ChannelRange range) noexcept;

    /** Whether channel has design state and memory. */
    bool hasChannel (std::size_t channel) const noexcept
    {
        return channel < channelCoefficients.size() && channel < memories.size();
    }

    static bool isConstant (const BiquadFilterData& data) noexcept
    {
        return data.frequency.isConstant() && data.resonance.isConstant() && data.gain.isConstant();
    }

    /** Designs channel's coefficients from the record's values at sample start. */
    void updateFromRecord (BiquadFilterData& data, std::size_t channel, std::size_t start) noexcept
    {
        // The fixed filters ask for the same constant setting on every pass: once the design
        // has reached it, there is nothing to read, clamp or compare (and no call to make).
        const auto& entry = channelCoefficients[channel];

        if (entry.reachedRequest && isConstant (data) && data.frequency.value == entry.requestedFrequency
            && data.resonance.value == entry.lastResonance && data.gain.value == entry.lastGain && type.load() == entry.lastType)
            return;

        redesignFromRecord (data, channel, start);
    }

    void redesignFromRecord (BiquadFilterData& data, std::size_t channel, std::size_t start) noexcept;

    /** Whether every channel of the range already has the design the record asks for, so
        that no control point of the call can change it. */
    bool isSettled (const BiquadFilterData& data, ChannelRange range) noexcept;

    /** isSettled channel by channel; when every prepared channel is settled on one record,
        remembers it, so that the next call asking for the same is one comparison. */
    bool checkSettled (const BiquadFilterData& data, ChannelRange range) noexcept;

    /** This filter's section and then next's over count samples of one channel, narrowing
        to float between them as two separate calls would. */
    void filterSeries (std::size_t channel, BiquadFilter& next, float* samples, std::size_t count) noexcept;

    /** filterSeries for two channels in one loop; where the processor has AVX2, in a
        kernel written in its operations (the same ones, in the same order, per lane). */
    void filterSeriesPair (std::size_t first, std::size_t second, BiquadFilter& next, float* firstSamples,
                           float* secondSamples, std::size_t count) noexcept;

    /** processSeries's walk for a settled pair, in place on channels 0 and 1 of one bus
        whose two channels lie apart; false, having done nothing, for any other call. */
    bool runSettledPair (BiquadFilterData& data, BiquadFilter& next, BiquadFilterData& nextData, std::size_t numSamples,
                         ChannelRange range) noexcept;
    void updateCoefficients (std::size_t channel, float frequency, float resonance, float gain) noexcept;

    /** Filters count samples of two channels in one loop (secondSamples null: the first alone),
        converting to double and back on the way. */
    void filterPair (std::size_t first, float* firstSamples, std::size_t second, float* secondSamples, std::size_t count) noexcept;

    std::vector<Memory> memories;   // one per channel
    std::vector<BiquadLookAhead::Memory> lookAheadMemories;   // one per channel
    std::vector<BiquadLookAhead::Weights> lookAheadWeights;   // of each channel's coefficients, while looking ahead
    bool lookAhead = false;

    /** The constant record every prepared channel's design has reached, while valid:
        cleared wherever a design, its request or the kind changes. */
    struct SettledRecord
    {
        bool valid = false;
        float frequency = 0.0f, resonance = 0.0f, gain = 0.0f;
        std::int32_t type = 0;
    };

    SettledRecord settledRecord;
    bool settledShortcut = true;
    std::atomic<std::int32_t> type { 0 };
    std::vector<ChannelCoefficients> channelCoefficients;
    std::atomic<bool> enabled { true };
    bool wasEnabled = true; // the audio thread's view at its last call

    // Every table ever published stays here until destruction; display points at the current one.
    std::vector<std::unique_ptr<DisplayTable>> displayTables;
    std::atomic<DisplayTable*> display { nullptr };
};

} // namespace Zenket::DSP
