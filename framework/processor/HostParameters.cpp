#include "framework/processor/HostParameters.h"

#include "framework/platform/ApproximatelyEqual.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace Zenket::DSP
{

namespace
{
    juce::String toHostText (const Parameter& p, float value, int maximumLength)
    {
        return juce::String::fromUTF8 (p.valueToText (value, maximumLength).c_str());
    }

    /** Typed text never throws across the plug-in boundary: whatever the conversion raises
        leaves the current value, and so does a value that is not a number or infinite
        ("nan" or "inf" typed into a field), which no range can hold. A parameter without a
        conversion reads the text as JUCE does, which takes "nan" for a number. */
    float fromHostText (const Parameter& p, const juce::String& text)
    {
        try
        {
            const auto value = p.textToValue ? p.textToValue (text.toStdString()) : text.getFloatValue();
            return std::isfinite (value) ? value : p.getValue();
        }
        catch (...)
        {
            return p.getValue();
        }
    }

    /** The same limited to the range, for a host parameter that holds an integer: a number
        beyond the int range ("1e30") would make the conversion undefined. */
    float fromHostTextInRange (const Parameter& p, const juce::String& text)
    {
        return std::min (std::max (fromHostText (p, text), p.minValue), p.maxValue);
    }

    std::function<float (float, float, float)> adapt (const BlockFunction& function)
    {
        if (! function)
            return nullptr;

        return [function] (float start, float end, float value)
        {
            function (start, end, &value, 1);
            return value;
        };
    }

    juce::ParameterID idOf (const Parameter& p) { return { juce::String::fromUTF8 (p.name.c_str()), 1 }; }
    juce::String nameOf (const Parameter& p) { return juce::String::fromUTF8 (p.displayName.c_str()); }

    juce::NormalisableRange<float> rangeOf (FloatParameter& p)
    {
        juce::NormalisableRange<float> range (p.minValue, p.maxValue, 0.0f, 1.0f, false);
        const auto fromNormalised = adapt (p.fromNormalised);
        const auto toNormalised = adapt (p.toNormalised);
        const auto snap = adapt (p.snapToLegalValue);

        if (fromNormalised || toNormalised || snap)
        {
            // JUCE takes the three together: an absent mapping keeps the linear law, an
            // absent snap leaves every value as it is.
            const auto linearFrom = [] (float start, float end, float x) { return start + (end - start) * x; };
            const auto linearTo = [] (float start, float end, float v) { return end > start ? (v - start) / (end - start) : 0.0f; };
            const auto keep = [] (float, float, float v) { return v; };

            range = juce::NormalisableRange<float> (p.minValue, p.maxValue,
                                                    fromNormalised ? fromNormalised : linearFrom,
                                                    toNormalised ? toNormalised : linearTo,
                                                    snap ? snap : keep);
        }

        return range;
    }

    juce::StringArray choiceNamesOf (const ChoiceParameter& p)
    {
        juce::StringArray names;
        names.ensureStorageAllocated ((int) p.choices.size());

        for (const auto& choice : p.choices)
            names.add (juce::String::fromUTF8 (choice.c_str()));

        return names;
    }

    template <typename Attributes>
    Attributes withTexts (Attributes attributes, const Parameter& p)
    {
        attributes = attributes.withMeta (p.isMeta);

        if (p.valueToText)
            attributes = attributes.withStringFromValueFunction ([&p] (auto value, int length) { return toHostText (p, (float) value, length); });

        return attributes;
    }
}

ModulatableFloatParameter::ModulatableFloatParameter (FloatParameter& p)
    : juce::AudioParameterFloat (idOf (p), nameOf (p), rangeOf (p), p.defaultValue,
                                 [&p]
                                 {
                                     // With or without a conversion of its own: JUCE's reading
                                     // alone would hand the host "nan" as a value.
                                     return withTexts (juce::AudioParameterFloatAttributes(), p)
                                         .withValueFromStringFunction ([&p] (const juce::String& text) { return fromHostText (p, text); });
                                 }()),
      ModulatableParameter (p),
      lastSet (convertTo0to1 (p.defaultValue))
{
    addListener (this);
}

ModulatableFloatParameter::~ModulatableFloatParameter()
{
    removeListener (this);
}

float ModulatableFloatParameter::getValue() const
{
    const auto normalised = lastSet.load();
    const auto held = get();
    return convertFrom0to1 (normalised) == held ? normalised : convertTo0to1 (held);
}

ModulatableBoolParameter::ModulatableBoolParameter (BoolParameter& p)
    : juce::AudioParameterBool (idOf (p), nameOf (p), p.defaultValue != 0.0f,
                                [&p]
                                {
                                    auto attributes = withTexts (juce::AudioParameterBoolAttributes(), p);

                                    if (p.textToValue)
                                        attributes = attributes.withValueFromStringFunction ([&p] (const juce::String& text) { return fromHostText (p, text) != 0.0f; });

                                    return attributes;
                                }()),
      ModulatableParameter (p)
{
}

ModulatableIntParameter::ModulatableIntParameter (IntParameter& p)
    : juce::AudioParameterInt (idOf (p), nameOf (p), (int) std::trunc (p.minValue), (int) std::trunc (p.maxValue),
                               (int) std::trunc (p.defaultValue),
                               [&p]
                               {
                                   auto attributes = withTexts (juce::AudioParameterIntAttributes(), p);

                                   if (p.textToValue)
                                       attributes = attributes.withValueFromStringFunction ([&p] (const juce::String& text) { return (int) std::trunc (fromHostTextInRange (p, text)); });

                                   return attributes;
                               }()),
      ModulatableParameter (p)
{
}

ModulatableChoiceParameter::ModulatableChoiceParameter (ChoiceParameter& p)
    : ModulatableChoiceParameter (p, choiceNamesOf (p))
{
}

ModulatableChoiceParameter::ModulatableChoiceParameter (ChoiceParameter& p, const juce::StringArray& names)
    : juce::AudioParameterChoice (idOf (p), nameOf (p), names,
                                  (int) std::trunc (p.defaultValue),
                                  [&p]
                                  {
                                      // Typed text goes through the parameter's own parser, as
                                      // for every other kind, not JUCE's case-sensitive match.
                                      auto attributes = juce::AudioParameterChoiceAttributes().withMeta (p.isMeta);

                                      if (p.textToValue)
                                          attributes = attributes.withValueFromStringFunction ([&p] (const juce::String& text) { return (int) std::lround (fromHostTextInRange (p, text)); });

                                      return attributes;
                                  }()),
      ModulatableParameter (p)
{
}

juce::AudioProcessorValueTreeState::ParameterLayout makeHostParameters (const std::vector<Parameter*>& sublist)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Every destination chooser lists the same long set of names (and many choices share a
    // short one): each set is converted once and its JUCE strings, which are reference
    // counted, are shared by every chooser listing it.
    std::vector<std::pair<const std::vector<std::string>*, juce::StringArray>> converted;

    const auto namesFor = [&converted] (const ChoiceParameter& choice) -> const juce::StringArray&
    {
        for (const auto& [choices, names] : converted)
            if (choices == &choice.choices.get() || (choices->size() == choice.choices.size() && *choices == choice.choices))
                return names;

        converted.emplace_back (&choice.choices.get(), choiceNamesOf (choice));
        return converted.back().second;
    };

    for (auto* p : sublist)
    {
        if (auto* floating = dynamic_cast<FloatParameter*> (p))
            layout.add (std::make_unique<ModulatableFloatParameter> (*floating));
        else if (auto* boolean = dynamic_cast<BoolParameter*> (p))
            layout.add (std::make_unique<ModulatableBoolParameter> (*boolean));
        else if (auto* integer = dynamic_cast<IntParameter*> (p))
            layout.add (std::make_unique<ModulatableIntParameter> (*integer));
        else if (auto* choice = dynamic_cast<ChoiceParameter*> (p))
            layout.add (std::make_unique<ModulatableChoiceParameter> (*choice, namesFor (*choice)));
    }

    return layout;
}

float getHostValue (const juce::RangedAudioParameter& hostParameter)
{
    // Its own value, not one mapped there and back.
    if (auto* floating = dynamic_cast<const juce::AudioParameterFloat*> (&hostParameter))
        return floating->range.snapToLegalValue (floating->get());

    const auto& range = hostParameter.getNormalisableRange();
    const auto normalised = juce::jlimit (0.0f, 1.0f, hostParameter.getValue());
    return range.snapToLegalValue (range.convertFrom0to1 (normalised));
}

bool hostShowsValue (const juce::RangedAudioParameter& hostParameter, float value)
{
    if (! Platform::approximatelyEqual (getHostValue (hostParameter), value))
        return false;

    // A continuous value is compared on the host's travel too. A millionth of it is above the
    // last-bit noise of a value mapped to 0..1 and back, and far below any step a host shows.
    constexpr float travelTolerance = 1.0e-6f;

    if (dynamic_cast<const juce::AudioParameterFloat*> (&hostParameter) == nullptr)
        return true;

    const auto& range = hostParameter.getNormalisableRange();
    return std::abs (hostParameter.getValue() - range.convertTo0to1 (range.snapToLegalValue (value))) <= travelTolerance;
}

} // namespace Zenket::DSP
