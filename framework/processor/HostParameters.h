#pragma once

#include "framework/parameters/Parameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

/*  The host's view of the framework's parameters: one JUCE parameter per numeric framework
    parameter, with the same id, name, range, default and texts, grouped in the trees the
    processor builds. The values travel between the two worlds through the processor.
*/

namespace Zenket::DSP
{

/** The framework parameter a host parameter stands for (owned by the parameter list). */
class ModulatableParameter
{
public:
    explicit ModulatableParameter (Parameter& parameterToUse) noexcept : parameter (&parameterToUse) {}
    virtual ~ModulatableParameter() = default;

    Parameter* getFrameworkParameter() const noexcept { return parameter; }

    /** Whether the value is a continuous, per-sample one. */
    bool isContinuous() const noexcept { return parameter->valueKind == ValueKind::continuous; }

private:
    Parameter* parameter;
};

/** A float host parameter that reads back the normalised value set last, bit for bit.

    JUCE keeps only the value in the parameter's units and maps it back to 0..1 on every
    read, and the mappings (a frequency's, for one) do not come back exactly: a host, or an
    undo, that set n would read a neighbour of n. So the last n set is kept, and read back
    as long as the value it maps to is still the one held. */
class ModulatableFloatParameter final : public juce::AudioParameterFloat,
                                        public ModulatableParameter,
                                        private juce::AudioProcessorParameter::Listener
{
public:
    explicit ModulatableFloatParameter (FloatParameter& parameter);
    ~ModulatableFloatParameter() override;

private:
    float getValue() const override;
    // Every setter of JUCE's notifies the listeners with the normalised value it set.
    void parameterValueChanged (int, float normalised) override { lastSet.store (normalised); }
    void parameterGestureChanged (int, bool) override {}

    std::atomic<float> lastSet;
};

class ModulatableBoolParameter final : public juce::AudioParameterBool, public ModulatableParameter
{
public:
    explicit ModulatableBoolParameter (BoolParameter& parameter);
};

class ModulatableIntParameter final : public juce::AudioParameterInt, public ModulatableParameter
{
public:
    explicit ModulatableIntParameter (IntParameter& parameter);
};

class ModulatableChoiceParameter final : public juce::AudioParameterChoice, public ModulatableParameter
{
public:
    explicit ModulatableChoiceParameter (ChoiceParameter& parameter);

    /** With the entries' texts already converted (names must hold the parameter's choices). */
    ModulatableChoiceParameter (ChoiceParameter& parameter, const juce::StringArray& names);
};

/** One host parameter per numeric parameter of the sublist, in order; kinds other than
    float, bool, int and choice get none. */
juce::AudioProcessorValueTreeState::ParameterLayout makeHostParameters (const std::vector<Parameter*>& sublist);

/** The host parameter's value in the framework's units: a float parameter's own value, any
    other's normalised value held to 0..1, mapped through its range and snapped to a legal
    value. */
float getHostValue (const juce::RangedAudioParameter& hostParameter);

/** True when the host parameter already shows the value (in the framework's units): nearly
    equal, and as near on the host's own 0..1 scale, where on a strongly skewed range the
    value's smallest step near an end is a visible stretch of the travel. */
bool hostShowsValue (const juce::RangedAudioParameter& hostParameter, float value);

} // namespace Zenket::DSP
