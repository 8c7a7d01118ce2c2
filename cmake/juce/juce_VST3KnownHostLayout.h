/*  Added to the build's copy of JUCE 7.0.5 by cmake/ZenketJuce.cmake and included by
    juce_VST3Common.h inside namespace juce, after ScratchBuffer.

    ClientBufferMapperData works out on every audio block which host channel goes to which
    processor channel, checks the host's buses against the processor's twice (inputs before
    the block, outputs after it), copies every input into its scratch buffer and every
    output back. Nearly every host hands the same plain layout block after block: each of
    the processor's buses active on both sides, with the channel count it was prepared for,
    every channel present. This keeps that layout once the general path has seen it, so a
    block in the same layout costs a compare of the bus widths, a null check per channel and
    the copies, and when the host processes in place (its output channels are its input
    channels, no two of them overlapping) not even the copies: the processor then works on
    the host's channels, which are exactly where the copies would have put the same samples.
    The processor's buffer then holds the host's pointers for the block alone, as the
    scratch channels' did; nothing is allocated, locked or waited for.

    A block that differs in anything the general path looks at (the number of buses, a
    bus's width, a missing channel, a bus switched off by the host or the processor, a
    changed layout) takes the general path, exactly as before; so does every block after
    the maps change until the layout is seen again.
*/
template <typename FloatType>
class KnownHostLayout
{
public:
    /*  The maps changed (another layout, a bus switched, a new preparation): the next block
        takes the general path. Called after the change, on any thread. */
    void layoutChanged() noexcept { generation.fetch_add (1, std::memory_order_release); }

    /*  Called before the general path maps a block: keeps this block's layout when it is a
        plain one, for the blocks after it. */
    void learn (Steinberg::Vst::ProcessData& data,
                const std::vector<DynamicChannelMapping>& inputMap,
                const std::vector<DynamicChannelMapping>& outputMap,
                FloatType* const* scratch,
                int numScratchChannels) noexcept
    {
        known = false;
        oneBusGeneration = noGeneration;
        const auto seen = generation.load (std::memory_order_acquire);

        if (data.numSamples < 0
            || ! describe (data.inputs, data.numInputs, inputMap, inputs)
            || ! describe (data.outputs, data.numOutputs, outputMap, outputs))
            return;

        // The general path's buffer: one scratch channel per processor channel, the inputs first.
        numChannels = jmax (inputs.numChannels, outputs.numChannels);

        if (numChannels == 0 || numScratchChannels < 0 || numChannels > (size_t) numScratchChannels)
            return;

        std::copy (scratch, scratch + numChannels, scratchChannels.begin());

        sameChannels = inputs.numChannels == outputs.numChannels
                    && inputs.numBuses == outputs.numBuses
                    && std::equal (inputs.widths.begin(), inputs.widths.begin() + inputs.numBuses, outputs.widths.begin())
                    && std::equal (inputs.clientChannels.begin(), inputs.clientChannels.begin() + (std::ptrdiff_t) inputs.numChannels,
                                   outputs.clientChannels.begin());

        // The commonest layout of all: one bus each side, its channels in order and the same
        // on both. A host processing it in place then gets the short check of mapOneBusInPlace.
        oneBus = sameChannels && inputs.numBuses == 1 && inputs.inOrder;

        learntGeneration = seen;
        oneBusGeneration = oneBus ? seen : noGeneration;
        checkedBytes = 0;
        known = true;
    }

    /*  For a block in the kept layout with every channel present, the processor's channels:
        the general path's scratch channels with the inputs copied in, or the host's own
        channels when it processes in place. Null for any other block. */
    __attribute__ ((always_inline)) FloatType* const* map (Steinberg::Vst::ProcessData& data) noexcept
    {
        repeated = false;
        inPlace = false;

        const auto current = generation.load (std::memory_order_acquire);

        // The one-bus layout is kept and current: one compare for both.
        if (current == oneBusGeneration && data.numSamples >= 0)
        {
            if (auto* host = mapOneBusInPlace (data))
            {
                inPlace = true;
                return host;
            }
        }
        else if (! known || current != learntGeneration || data.numSamples < 0)
        {
            return nullptr;
        }

        // gather writes hostOutputs: what mapOneBusInPlace checked is no longer there.
        checkedBytes = 0;

        if (! gather (data.inputs, data.numInputs, inputs, hostInputs.data())
            || ! gather (data.outputs, data.numOutputs, outputs, hostOutputs.data()))
            return nullptr;

        const auto numSamples = (size_t) data.numSamples;

        if (sameChannels && isInPlace (numSamples))
        {
            inPlace = true;

            if (inputs.inOrder)
                return hostInputs.data();

            for (size_t i = 0; i < inputs.numChannels; ++i)
                channels[(size_t) inputs.clientChannels[i]] = hostInputs[i];

            return channels.data();
        }

        for (size_t i = 0; i < inputs.numChannels; ++i)
            FloatVectorOperations::copy (scratchChannels[(size_t) inputs.clientChannels[i]], hostInputs[i], numSamples);

        return scratchChannels.data();
    }

    int getNumChannels() const noexcept { return (int) numChannels; }

    /*  After map: whether the channels it returned are the very ones the map before it
        returned, in the same order (one bus in place, the same channels again). */
    bool isRepeat() const noexcept { return repeated; }

    /*  After a block that was mapped: each host output channel gets its processor channel, as
        the general path copies it back; a channel that is the host's own already holds it. */
    __attribute__ ((always_inline)) void copyBack (Steinberg::Vst::ProcessData& data, const AudioBuffer<FloatType>& buffer) const noexcept
    {
        // In place, every processor channel is the host's output channel it maps to (the
        // buffer's channels are the processor's to read and write, not to replace).
        if (inPlace)
            return;

        for (size_t i = 0; i < outputs.numChannels; ++i)
        {
            auto* host = hostOutputs[i];
            const auto* client = buffer.getReadPointer (outputs.clientChannels[i]);

            if (client != host)
                FloatVectorOperations::copy (host, client, (size_t) data.numSamples);
        }
    }

private:
    static constexpr size_t maxBuses = 16;
    // AudioBuffer keeps up to 31 channel pointers without allocating: the same limit here.
    static constexpr size_t maxChannels = 31;

    // One side's buses as the host hands them: their widths, and for every host channel in
    // the host's order the processor channel it maps to.
    struct Side
    {
        int32 numBuses = 0;
        std::array<int32, maxBuses> widths {};
        size_t numChannels = 0;
        std::array<int, maxChannels> clientChannels {};
        bool inOrder = false;   // each host channel is the processor channel of its number
    };

    // Plain: the host hands every bus of the map, each active on both sides with the map's
    // width and every channel present, and each processor channel has one host channel.
    static bool describe (Steinberg::Vst::AudioBusBuffers* buses, int32 numBuses,
                          const std::vector<DynamicChannelMapping>& map, Side& side) noexcept
    {
        if (numBuses < 0 || (size_t) numBuses != map.size() || map.size() > maxBuses || (numBuses > 0 && buses == nullptr))
            return false;

        side.numBuses = numBuses;
        side.numChannels = 0;
        side.inOrder = true;
        uint32 mapped = 0;

        for (int32 b = 0; b < numBuses; ++b)
        {
            const auto& mapping = map[(size_t) b];
            const auto width = mapping.size();
            auto** channelPointers = getAudioBusPointer (detail::Tag<FloatType>{}, buses[b]);

            if (! mapping.isHostActive() || ! mapping.isClientActive() || buses[b].numChannels < 0
                || (size_t) buses[b].numChannels != width || side.numChannels + width > maxChannels
                || channelPointers == nullptr
                || std::any_of (channelPointers, channelPointers + width, [] (auto* p) { return p == nullptr; }))
                return false;

            side.widths[(size_t) b] = buses[b].numChannels;

            for (size_t c = 0; c < width; ++c)
            {
                const auto inBus = mapping.getJuceChannelForVst3Channel ((int) c);
                const auto clientChannel = (int) side.numChannels + inBus;

                if (inBus < 0 || (size_t) inBus >= width || (mapped & (1u << clientChannel)) != 0)
                    return false;

                mapped |= 1u << clientChannel;
                side.clientChannels[side.numChannels + c] = clientChannel;
                side.inOrder = side.inOrder && (size_t) clientChannel == side.numChannels + c;
            }

            side.numChannels += width;
        }

        return true;
    }

    // The block's channels on one side, in the host's order, when its buses are the kept ones.
    static bool gather (Steinberg::Vst::AudioBusBuffers* buses, int32 numBuses, const Side& side, FloatType** host) noexcept
    {
        if (numBuses != side.numBuses || (numBuses > 0 && buses == nullptr))
            return false;

        for (int32 b = 0; b < numBuses; ++b)
        {
            const auto width = buses[b].numChannels;
            auto** channelPointers = getAudioBusPointer (detail::Tag<FloatType>{}, buses[b]);

            if (width != side.widths[(size_t) b] || channelPointers == nullptr)
                return false;

            for (int32 c = 0; c < width; ++c)
                if ((*host++ = channelPointers[c]) == nullptr)
                    return false;
        }

        return true;
    }

    // Two channels of `bytes` each share memory.
    static bool overlap (const FloatType* x, const FloatType* y, size_t bytes) noexcept
    {
        const auto a = reinterpret_cast<std::uintptr_t> (x);
        const auto b = reinterpret_cast<std::uintptr_t> (y);
        return (a < b ? b - a : a - b) < bytes;
    }

    /*  One bus each side, processed in place: what gather and isInPlace find for such a block
        in one pass over its channels. The host's own channels are then the processor's, as
        the general check would have returned them; null for anything else, which then takes
        that check. */
    __attribute__ ((always_inline)) FloatType* const* mapOneBusInPlace (Steinberg::Vst::ProcessData& data) noexcept
    {
        if (data.numInputs != 1 || data.numOutputs != 1 || data.inputs == nullptr || data.outputs == nullptr)
            return nullptr;

        const auto width = inputs.widths[0];
        auto** in = getAudioBusPointer (detail::Tag<FloatType>{}, data.inputs[0]);
        auto** out = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[0]);

        if (data.inputs[0].numChannels != width || data.outputs[0].numChannels != width || in == nullptr || out == nullptr)
            return nullptr;

        const auto bytes = (size_t) data.numSamples * sizeof (FloatType);

        // The channels the last block checked, no longer than they were checked for: apart
        // then, apart now. Hosts mostly hand the same channels block after block. (One
        // compare: none checked is 0, and an empty block is checked again, as apart.)
        if (bytes - 1 < checkedBytes)
        {
            if (width == 2 ? isSamePair (in, out) : isSame (in, out, width))
            {
                repeated = true;
                return in;
            }
        }

        checkedBytes = 0;

        for (int32 c = 0; c < width; ++c)
        {
            auto* channel = in[c];

            if (channel == nullptr || channel != out[c])
                return nullptr;

            for (int32 d = 0; d < c; ++d)
                if (overlap (channel, in[d], bytes))
                    return nullptr;

            hostOutputs[(size_t) c] = channel;
        }

        checkedBytes = bytes;
        return in;
    }

    // Both sides' channels are hostOutputs' (the width's first channels).
    bool isSame (FloatType* const* in, FloatType* const* out, int32 width) const noexcept
    {
        auto same = true;

        for (int32 c = 0; c < width; ++c)
            same = same & (in[c] == hostOutputs[(size_t) c]) & (out[c] == hostOutputs[(size_t) c]);

        return same;
    }

    // isSame for a stereo bus, without the loop: the differences of the four pointers from
    // the kept two, all zero.
    __attribute__ ((always_inline)) bool isSamePair (FloatType* const* in, FloatType* const* out) const noexcept
    {
        const auto left = reinterpret_cast<std::uintptr_t> (hostOutputs[0]);
        const auto right = reinterpret_cast<std::uintptr_t> (hostOutputs[1]);

        return ((reinterpret_cast<std::uintptr_t> (in[0]) ^ left) | (reinterpret_cast<std::uintptr_t> (in[1]) ^ right)
                | (reinterpret_cast<std::uintptr_t> (out[0]) ^ left) | (reinterpret_cast<std::uintptr_t> (out[1]) ^ right)) == 0;
    }

    // Each output channel is the input channel it maps from, and no two channels overlap:
    // processing on the host's channels then leaves in them what the copies would.
    bool isInPlace (size_t numSamples) const noexcept
    {
        const auto bytes = numSamples * sizeof (FloatType);

        for (size_t i = 0; i < inputs.numChannels; ++i)
        {
            if (hostInputs[i] != hostOutputs[i])
                return false;

            for (size_t j = 0; j < i; ++j)
                if (overlap (hostInputs[i], hostInputs[j], bytes))
                    return false;
        }

        return true;
    }

    std::atomic<uint32> generation { 0 };
    uint32 learntGeneration = 0;
    // learntGeneration while the kept layout is one bus each side (oneBus), else a value no
    // generation takes.
    static constexpr uint64 noGeneration = uint64 { 1 } << 32;
    uint64 oneBusGeneration = noGeneration;
    // The length in bytes for which mapOneBusInPlace last found hostOutputs' channels in
    // place and apart; 0 when no block of one bus was found so since the layout was learnt.
    size_t checkedBytes = 0;
    bool known = false;
    bool repeated = false;
    // The last map handed the host's own channels, processed in place.
    bool inPlace = false;
    bool sameChannels = false;
    bool oneBus = false;
    Side inputs, outputs;
    size_t numChannels = 0;
    std::array<FloatType*, maxChannels> scratchChannels {}, channels {}, hostInputs {}, hostOutputs {};
};

/*  Runs its function when it goes out of scope: the maps' users learn of a change after it. */
template <typename Function>
struct KnownLayoutChangedOnExit
{
    ~KnownLayoutChangedOnExit() { function(); }
    Function function;
};

template <typename Function>
KnownLayoutChangedOnExit (Function) -> KnownLayoutChangedOnExit<Function>;
