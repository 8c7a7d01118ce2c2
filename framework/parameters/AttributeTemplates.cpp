/*
 * Builds ready-made attribute sets for parameters, each joining a range, a unit and, where needed,
 * text converters or a pair of mappings to and from the normalised value. The helpers in the
 * unnamed namespace chain these parts onto attributes passed by value. The constructor does all
 * the work in its initialiser list, sharing one converter pair between related templates.
 */
#include "framework/parameters/AttributeTemplates.h"

namespace Zenket::DSP
{

namespace
{
    FloatParameterAttributes makeFloat (float min, float max, int32_t unit)
    {
        return FloatParameterAttributes (min, max, unit).withValueKind (ValueKind::continuous);
    }

    // Both converters arrive as copies, so the moves leave the caller's members intact for the
    // next template that passes them.
    FloatParameterAttributes withTexts (FloatParameterAttributes attributes, ValueToTextFunction toText,
                                        TextToValueFunction fromText)
    {
        return attributes.withValueToText (std::move (toText)).withTextToValue (std::move (fromText));
    }

    FloatParameterAttributes withMappings (FloatParameterAttributes attributes, BlockFunction from, BlockFunction to)
    {
        return withToNormalised (withFromNormalised (attributes, std::move (from)), std::move (to));
    }

    BoolParameterAttributes makeSmoothSwitch()
    {
        return BoolParameterAttributes().withValueKind (ValueKind::continuous);
    }
} // namespace

// Members initialise in the order the class declares them, not in this list's order, so the
// converters and frequency mappings must be declared before the templates that copy them.
ParameterAttributesTemplates::ParameterAttributesTemplates()
    : frequencyFromNormalised (Zenket::DSP::frequencyFromNormalised),
      frequencyToNormalised (Zenket::DSP::frequencyToNormalised),
      percentToText ([] (float value, int) { return formatPercent (value); }),
      percentFromText (parsePercent),
      degreesToText ([] (float value, int) { return formatDegrees (value); }),
      degreesFromText (parseDegrees),
      normalisedTemplate (makeFloat (0.0f, 1.0f, UnitType::none)),
      percentRangeTemplate (makeFloat (0.0f, 100.0f, UnitType::percent)),
      bipolarPercentRangeTemplate (makeFloat (-100.0f, 100.0f, UnitType::percent)),
      percentTemplate (withTexts (makeFloat (0.0f, 1.0f, UnitType::percent), percentToText, percentFromText)),
      signedPercentTemplate (withTexts (makeFloat (-1.0f, 1.0f, UnitType::percent), percentToText, percentFromText)),
      phaseTemplate (withTexts (makeFloat (0.0f, 1.0f, UnitType::percent), degreesToText, degreesFromText)),
      signedPhaseTemplate (withTexts (makeFloat (-0.5f, 0.5f, UnitType::percent), degreesToText, degreesFromText)),
      frequencyTemplate (withMappings (makeFloat (20.0f, 20000.0f, UnitType::frequency),
                                       frequencyFromNormalised, frequencyToNormalised)),
      smoothSwitchTemplate (makeSmoothSwitch()),
      rateTemplate (withMappings (makeFloat (0.015625f, 40.0f, UnitType::rate),
                                  skewFromNormalised (3.0f), makeSkewFunction (3.0f, false))),
      shapeTemplate (makeFloat (-0.99f, 0.99f, UnitType::none).withValueToText (makeNumberToText (2, "", true)))
{
}

// The constructor calls this while members are still being initialised, so it must not read any of
// them.
BlockFunction ParameterAttributesTemplates::makeSkewFunction (float exponent, bool bipolar) const
{
    if (bipolar)
        return bipolarSkewToNormalised (1.0f / exponent);

    // The exponent is inverted: 3 passes about 0.333, and zero would give infinity.
    return skewToNormalised (1.0f / exponent);
}

} // namespace Zenket::DSP
