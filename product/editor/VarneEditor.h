#pragma once

#include "framework/editor/PluginEditor.h"
#include "framework/ui/ControlFactory.h"
#include "framework/ui/Icons.h"

#include <memory>

class CascadeVisualizerControl;
class VarneProcessor;

/** The product's control factory: the framework's, plus the cascade visualiser. */
class VarneControlFactory : public Zenket::UI::ControlFactory
{
protected:
    std::unique_ptr<Zenket::UI::UIControl> createCustomControl (const Zenket::UI::ControlTypeObject& type) override;
};

//==============================================================================
/** The product's editor: the framework's editor built from the product design, plus what
    the design cannot say. The product's application icon, icons and short texts on
    particular controls, the filter displays' ranges and the DSP objects whose responses
    they draw, the analysers the cascade visualiser reads, and the distortion knob's
    icon following the distortion type.

    Every decoration is applied once, after the base class has built the content.
*/
class VarneEditor : public Zenket::UI::PluginEditor
{
public:
    explicit VarneEditor (VarneProcessor& processorToUse);
    VarneEditor (VarneProcessor& processorToUse, Options optionsToUse);
    ~VarneEditor() override;

    /** The curve the distortion knob shows (0 tanh, 1 exponential, 2 power). */
    std::int32_t getDistortionCurve() const noexcept { return distortionIcon->curveType; }

    /** The product's application icon, an SVG document with a 400 x 400 view box. */
    static const char* const appIconSvg;

protected:
    void handleParameterValueChange (Zenket::DSP::ParameterId id, float value) override;

    /** As the framework's, but the cascade visualiser, bound to two parameters, is stepped
        once per pass: its ripples, press pulse and update timer run in real time. */
    void updateControls (double elapsedSeconds) override;

private:
    void decorateControls();

    std::shared_ptr<Zenket::UI::LfoWaveformIconSet> lfoWaveformIcons;
    std::shared_ptr<Zenket::UI::SpatializationIconSet> spatializationIcons;
    std::shared_ptr<Zenket::UI::PolarityArrowIconSet> polarityIcons;
    std::shared_ptr<Zenket::UI::SigmoidCurveIcon> curveIcon;
    std::shared_ptr<Zenket::UI::SigmoidCurveIcon> slotCurveIcon;
    std::shared_ptr<Zenket::UI::DistorsionCurveIcon> distortionIcon;
    /** The cascade visualiser, found once: the pass tells it apart from every control. */
    CascadeVisualizerControl* visualiser = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarneEditor)
};
