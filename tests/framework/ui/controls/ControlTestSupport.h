#pragma once

#include "framework/processor/HostParameters.h"
#include "framework/ui/controls/UIControl.h"
#include "product/VarneProcessor.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/RecordingSkin.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zenket::Testing
{

/** Exposes a control's drawing operations, so tests paint it straight into an image
    without putting it on screen. */
template <typename Control>
struct Exposed : Control
{
    using Control::Control;
    using Control::paintCached;
    using Control::paintOverlay;
};

/** The product's real processor, its undo history and host parameters, a recording skin
    on a 640-high size reference, and bindings of named parameters as the factory makes
    them. */
struct ControlFixture : testing::Test
{
    ControlFixture() { sizes.layout (640.0f); }

    /** The binding of the host parameter of that name (its id), from whichever of the
        processor's trees holds it. */
    DSP::ParametersData bind (const std::string& name) const
    {
        for (auto* tree : processor.getParameterTrees())
        {
            if (auto* host = tree->getParameter (juce::String::fromUTF8 (name.c_str())))
            {
                auto* modulatable = dynamic_cast<DSP::ModulatableParameter*> (host);
                DSP::ParametersData::Binding binding;
                binding.parameter = modulatable != nullptr ? modulatable->getFrameworkParameter() : nullptr;
                binding.hostParameter = host;
                binding.tree = tree;
                return DSP::ParametersData (binding);
            }
        }

        throw std::runtime_error ("no host parameter " + name);
    }

    juce::RangedAudioParameter& host (const std::string& name) const
    {
        return *bind (name).getMainParameter()->hostParameter;
    }

    /** The value in the parameter's own units. */
    float valueOf (const std::string& name) const
    {
        auto& parameter = host (name);
        return parameter.convertFrom0to1 (parameter.getValue());
    }

    DSP::HistoryManager& history() const { return *processor.getDSPCore().getHistoryManager(); }

    /** Hands the control the skin and the history, as its container would, then sets it
        up with the binding. */
    void install (UI::UIControl& control, const std::string& name, juce::Rectangle<int> bounds)
    {
        control.setSkin (&skin);
        control.setHistoryManager (&history());
        control.setBounds (bounds);
        control.setup (nullptr, UI::Container(), bind (name));
    }

    /** Records the control's cached drawing and its overlay at scale 1. */
    template <typename Control>
    void paint (Exposed<Control>& control)
    {
        juce::Image image (juce::Image::ARGB, std::max (1, control.getWidth()), std::max (1, control.getHeight()), true);
        juce::Graphics g (image);
        control.paintCached (g, control.getLocalBounds().toFloat());
        control.paintOverlay (g);
    }

    VarneProcessor processor;
    UI::SizeReference sizes;
    RecordingSkin skin { &sizes };
};

/** Records every value a host parameter reports, in order. */
struct ValueLog : juce::AudioProcessorParameter::Listener
{
    explicit ValueLog (juce::RangedAudioParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ValueLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float normalised) override
    {
        values.push_back (parameter.convertFrom0to1 (normalised));
    }

    void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }

    juce::RangedAudioParameter& parameter;
    std::vector<float> values;
    int gestures = 0;
};

} // namespace Zenket::Testing
