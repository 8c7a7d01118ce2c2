#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace juce
{
class MidiBuffer;
}

namespace Zenket::DSP
{

/** 14-bit value (0 to 16383) to -1..+1: the asymmetric divisors make both ends exact. */
inline float bipolar14Bit (int value) noexcept
{
    return value < 8192 ? (float) (value - 8192) / 8192.0f : (float) (value - 8192) / 8191.0f;
}

inline float unipolar14Bit (int value) noexcept
{
    return (float) value / 16383.0f;
}

/** 7-bit value (0 to 127) to -1..+1, both ends exact. */
inline float bipolar7Bit (int value) noexcept
{
    return value < 64 ? (float) (value - 64) / 64.0f : (float) (value - 64) / 63.0f;
}

inline float unipolar7Bit (int value) noexcept
{
    return (float) value / 127.0f;
}

//==============================================================================
/** One time-stamped MIDI message of the current host block.

    The bytes are not owned: they stay valid for the host block only. Bytes beyond the
    message's real length read as 0, so a short message (a two-byte channel pressure, or a
    truncated one) is never read past its end.
*/
class MidiData
{
public:
    MidiData() = default;

    MidiData (const std::uint8_t* dataToUse, std::size_t sizeToUse, std::uint64_t samplePositionToUse) noexcept
        : data (dataToUse), size (dataToUse != nullptr ? sizeToUse : 0), samplePosition (samplePositionToUse)
    {
    }

    virtual ~MidiData() = default;

    MidiData (const MidiData&) = default;
    MidiData& operator= (const MidiData&) = default;

    int getStatus() const noexcept { return byteAt (0); }
    int getType() const noexcept { return getStatus() & 0xF0; }
    int getChannel() const noexcept { return getStatus() & 0x0F; }

    int getData1() const noexcept { return byteAt (1); }
    int getData2() const noexcept { return byteAt (2); }
    float getData1Normalised() const noexcept { return unipolar7Bit (getData1()); }
    float getData2Normalised() const noexcept { return unipolar7Bit (getData2()); }

    int get14BitValue() const noexcept { return getData2() * 128 + getData1(); }

    /** The 14-bit value as -1..+1 when bipolar, else as 0..1. */
    float getPitchBend (bool bipolar = true) const noexcept
    {
        return bipolar ? bipolar14Bit (get14BitValue()) : unipolar14Bit (get14BitValue());
    }

    /** Whatever the velocity: a note-on of velocity 0 is still a note-on here. */
    bool isNoteOn() const noexcept { return size > 0 && getType() == 0x90; }
    bool isNoteOff() const noexcept { return size > 0 && getType() == 0x80; }
    bool isController() const noexcept { return size > 0 && getType() == 0xB0; }
    bool isController (int number) const noexcept { return isController() && getData1() == number; }
    bool isModWheel() const noexcept { return isController (1); }
    bool isSustainPedal() const noexcept { return isController (64); }
    bool isSustainDown() const noexcept { return isSustainPedal() && getData2() >= 64; }
    bool isPitchBend() const noexcept { return size > 0 && getType() == 0xE0; }
    bool isChannelPressure() const noexcept { return size > 0 && getType() == 0xD0; }

    /** MIDI channel 1, the master channel. */
    bool isFirstChannel() const noexcept { return size > 0 && getChannel() == 0; }

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t samplePosition = 0;

private:
    int byteAt (std::size_t index) const noexcept
    {
        return index < size ? (int) data[index] : 0;
    }
};

/** The most messages one host block hands the framework; reserve this much in prepare. */
inline constexpr std::size_t maxMidiEventsPerBlock = 2048;

/** Fills destination with one entry per event of buffer, in buffer order, pointing at the
    event's bytes (valid as long as buffer is unchanged). The destination's capacity is
    reused and never grown, so the audio thread does not allocate: reserve it beforehand;
    events beyond the capacity are dropped. Returns the number of dropped events. */
std::size_t toMidiData (const juce::MidiBuffer& buffer, std::vector<MidiData>& destination) noexcept;

} // namespace Zenket::DSP
