#pragma once

#include "framework/units/Phasor.h"

#include <memory>

namespace Zenket::DSP
{

/** The phasor's record: the output receives the cosine instead of the phase. */
class CosOscillatorData : public PhasorData
{
};

/** cos (2 pi phase) of a phasor child, per channel: a cosine at the frequency, with the
    phasor's offsets, curve and transport lock. */
class CosOscillator : public ProcessBlockTemplate<CosOscillatorData>
{
public:
    CosOscillator();

    static std::shared_ptr<CosOscillator> create();

    BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

    void process (CosOscillatorData& data, std::size_t numSamples, ChannelRange range) override;

    Phasor& getPhasor() const noexcept { return *phasor; }

private:
    std::shared_ptr<Phasor> phasor;
};

} // namespace Zenket::DSP
