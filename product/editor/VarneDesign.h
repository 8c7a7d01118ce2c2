#pragma once

#include "framework/design/Design.h"

#include <cstdint>
#include <string>

/** The control-type tag of the cascade visualiser, the one control of the product that the
    framework's factory does not know; the product's factory hook builds it. It binds one
    map: slot 0 the cascade shifter frequency, slot 1 its on/off switch. */
class CascadeVisualizer : public Zenket::UI::ControlTypeObject
{
};

//==============================================================================
/** The whole editor layout of the product as a design tree.

    The processor builds it before anything else, numbers its page groups and keeps it for
    its whole life; every editor window is built from the same tree. The panels are kept as
    members and the tree is assembled from copies of them, the root last. Nothing here draws.
*/
class VarneDesign : public Zenket::UI::Design
{
public:
    VarneDesign();
    ~VarneDesign() override;

    Zenket::UI::Container& getRootContainer() override { return root; }
    const Zenket::UI::Container& getRootContainer() const override { return root; }
    Zenket::UI::DesignSize getDesignSize() const override { return designSize; }

    const Zenket::UI::DesignSize designSize { 1200, 640, 0.5f, 2.0f };

    /** The Mix section's weight on the delay page, and that of its wrapper on the feedback
        effects page, so that it has the same width on both. */
    const float widePanelWeight = 1.7f;

    /** The knob line under the curve of each filter effect block. */
    const float knobLineWeight = 0.6f;

    /** The seven parameters of a source's first modulation slot; slot i adds 7 i to each. */
    struct SlotParameters
    {
        std::int64_t destination, amount, curve, polarity, stereo, multiplier, visualizer;
    };

    struct LfoParameters
    {
        std::int64_t visualizer, freeRate, syncRate, curve, phase, timeOffset, smooth, waveform, syncMode, noTriplets;
    };

    struct EnvelopeParameters
    {
        std::int64_t visualizer, gain, curve, attack, release;
    };

    struct GateParameters
    {
        std::int64_t visualizer, threshold, flip, attack, release;
    };

private:
    /** The panels in construction order; the tree under `root` holds copies of them, and
        the editor reads only the tree. */
    Zenket::UI::Container inputFilter, delay, mix, inputGain, delayPage;
    Zenket::UI::Container frequencyShifterBlock, dustBlock, gateBlock, utilityBlock, highPassBlock, lowPassBlock,
        bandPassBlock, peakFilterBlock, distortionBlock, bitcrushBlock, pitchShifterBlock, ringModulatorBlock,
        delayBlock;
    Zenket::UI::Container feedbackEffectsPage, mainPageGroup;
    Zenket::UI::Container macrosPage, lfo1Page, lfo2Page, lfo3Page, envelope1Page, envelope2Page, gatePage;
    Zenket::UI::Container modulationPageGroup, root;

    void buildDelayPage();
    void buildEffectBlocks();
    void buildFeedbackEffectsPage();
    void buildModulationPages();

    Zenket::UI::Container makeFilterBlock (std::int64_t blockIndex, const std::string& title, std::int64_t state,
                                           const Zenket::UI::ParameterBindingMap& filterMap);

    Zenket::UI::Container makeSlotPage (int slot, const SlotParameters& first);
    Zenket::UI::Container makeSlots (const std::string& sourceTitle, const SlotParameters& first);
    Zenket::UI::Container makeLfoPanel (const std::string& title, const LfoParameters& lfo);
    Zenket::UI::Container makeEnvelopePanel (const EnvelopeParameters& envelope);
    Zenket::UI::Container makeGatePanel (const GateParameters& gate);
    Zenket::UI::Container makeSourcePage (const std::string& title, Zenket::UI::Container panel,
                                          const SlotParameters& first);
    Zenket::UI::Container makeMacroBlock (const std::string& title, const Zenket::UI::Color& colour,
                                          std::int64_t macro, const SlotParameters& first);
};
