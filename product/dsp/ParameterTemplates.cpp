/*
 * Builds the product's attribute records once, in the constructor's initialiser list. Small
 * helpers each take a record and return a changed copy, so a record is nested from the inside out:
 * range and unit first, then the mappings to and from the normalised value, then the text
 * conversions, and last any flags chained on the end.
 */
#include "product/dsp/ParameterTemplates.h"

using namespace Zenket::DSP;

namespace
{
    FloatParameterAttributes makeFloat (float min, float max, int32_t unit)
    {
        return FloatParameterAttributes (min, max, unit).withValueKind (ValueKind::continuous);
    }

    // Both functions are taken by value, so the moves empty local copies only and the same
    // conversion can be handed to several records.
    FloatParameterAttributes withTexts (const FloatParameterAttributes& attributes, ValueToTextFunction toText,
                                        TextToValueFunction fromText)
    {
        return attributes.withValueToText (std::move (toText)).withTextToValue (std::move (fromText));
    }

    // The two functions have to undo each other, or a value would shift on its way to the
    // normalised range and back. The callers below therefore give the same skew number to both,
    // and use the bipolar form of both where the range runs evenly to either side of zero.
    FloatParameterAttributes withMappings (const FloatParameterAttributes& attributes, BlockFunction from,
                                           BlockFunction to)
    {
        return withToNormalised (withFromNormalised (attributes, std::move (from)), std::move (to));
    }

    // The value kind decides whether the switch ramps (continuous) or jumps (discrete), so it is
    // asked for here rather than left at a default.
    BoolParameterAttributes makeSwitch (int32_t valueKind)
    {
        return BoolParameterAttributes().withValueKind (valueKind);
    }
} // namespace

// Members are initialised in the order of their declaration, not of this list. The shared
// conversions are declared ahead of the records that copy them and must stay there, or a record
// would copy a function that does not exist yet. The text pair has to fit the stored range:
// unitPercentTemplate stores 0.25 for a shown -50%, while bipolarPercentTemplate stores -0.5 for
// the same text. Swapping their parsers would make a typed 0% land on 0.5 in the second, halfway
// up instead of at the centre.
ParameterTemplates::ParameterTemplates()
    : bipolarPercentToText ([] (float value, int) { return formatBipolarPercent (value); }),
      signedPercentToText ([] (float value, int) { return formatPercent (value); }),
      bipolarPercentFromText (parseBipolarPercent),
      timeOffsetTemplate (withTexts (makeFloat (-1.0f / 3.0f, 1.0f / 3.0f, UnitType::percent), percentToText,
                                     percentFromText)
                              .withRampTime (0.0f)),
      unitPercentTemplate (withTexts (makeFloat (0.0f, 1.0f, UnitType::percent), bipolarPercentToText,
                                      bipolarPercentFromText)),
      // The value itself is shown, so typed text is read the same way: "0%" is the centre.
      bipolarPercentTemplate (withTexts (makeFloat (-1.0f, 1.0f, UnitType::percent), signedPercentToText,
                                         percentFromText)),
      lfoRateTemplate (withMappings (makeFloat (0.015625f, 40.0f, UnitType::rate),
                                     skewFromNormalised (3.0f), makeSkewFunction (3.0f, false))),
      curveTemplate (makeFloat (-0.99f, 0.99f, UnitType::none).withValueToText (makeNumberToText (2, "", true))),
      shifterFrequencyTemplate (withMappings (makeFloat (-1000.0f, 1000.0f, UnitType::frequency),
                                              bipolarSkewFromNormalised (3.0f), makeSkewFunction (3.0f, true))),
      cascadeShifterTemplate (withMappings (makeFloat (-2000.0f, 2000.0f, UnitType::frequency),
                                            bipolarSkewFromNormalised (3.0f), makeSkewFunction (3.0f, true))
                                  .withModulatable (false)
                                  .withRandomisable (false)),
      cascadeShifterSwitchTemplate (makeSwitch (ValueKind::continuous).withModulatable (false).withRandomisable (false)),
      dustDensityTemplate (withTexts (withMappings (makeFloat (0.0f, 1.0f, UnitType::none),
                                                    skewFromNormalised (3.0f), makeSkewFunction (3.0f, false)),
                                      percentToText, percentFromText)),
      dustGainTemplate (withMappings (makeFloat (-50.0f, 0.0f, UnitType::decibels),
                                      skewFromNormalised (2.0f), makeSkewFunction (2.0f, false))),
      downsampleTemplate (IntParameterAttributes (1, 64, UnitType::none)
                              .withValueKind (ValueKind::continuous)
                              .withValueToText (makeNumberToText (0, "x", false))),
      ringFrequencyTemplate (withMappings (makeFloat (1.0f, 10000.0f, UnitType::frequency),
                                           skewFromNormalised (5.0f), makeSkewFunction (5.0f, false))),
      distortionAmountTemplate (withTexts (withMappings (makeFloat (0.0f, 1.0f, UnitType::percent),
                                                         skewFromNormalised (1.5f), makeSkewFunction (1.5f, false)),
                                           percentToText, percentFromText)),
      continuousSwitchTemplate (makeSwitch (ValueKind::continuous).withRandomisable (false)),
      filterSwitchTemplate (makeSwitch (ValueKind::discrete).withRandomisable (false)),
      feedbackTemplate (withTexts (makeFloat (0.0f, 1.25f, UnitType::percent), percentToText, percentFromText)),
      feedbackDelayFeedbackTemplate (withTexts (makeFloat (0.0f, 0.75f, UnitType::percent), percentToText,
                                                percentFromText))
{
}
