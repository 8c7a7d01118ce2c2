#pragma once

#include "framework/parameters/ParameterAttributes.h"

/*  Ready-made attribute records for the kinds of parameter every product has. A product
    derives its own set from this class, and its list builder copies a record, adjusts the
    copy if needed and builds a parameter from it.
*/

namespace Zenket::DSP
{

class ParameterAttributesTemplates
{
public:
    ParameterAttributesTemplates();
    virtual ~ParameterAttributesTemplates() = default;

    /** The inverse of skewFromNormalised (exponent), or with `bipolar` of
        bipolarSkewFromNormalised (exponent). The returned function keeps no shared storage,
        so any number of callers may use it at once. */
    BlockFunction makeSkewFunction (float exponent, bool bipolar) const;

    // Conversions the records below share.
    const BlockFunction frequencyFromNormalised;
    const BlockFunction frequencyToNormalised;
    const ValueToTextFunction percentToText;
    const TextToValueFunction percentFromText;
    const ValueToTextFunction degreesToText;
    const TextToValueFunction degreesFromText;

    FloatParameterAttributes normalisedTemplate;            // 0..1, one decimal
    FloatParameterAttributes percentRangeTemplate;          // 0..100 %
    FloatParameterAttributes bipolarPercentRangeTemplate;   // -100..100 %
    FloatParameterAttributes percentTemplate;               // 0..1 shown in %
    FloatParameterAttributes signedPercentTemplate;         // -1..1 shown in %
    FloatParameterAttributes phaseTemplate;                 // 0..1 cycles shown in degrees
    FloatParameterAttributes signedPhaseTemplate;           // -0.5..0.5 cycles shown in degrees
    FloatParameterAttributes frequencyTemplate;             // 20..20000 Hz, mapped in note space
    BoolParameterAttributes smoothSwitchTemplate;           // a switch whose value ramps
    FloatParameterAttributes rateTemplate;                  // 1/64..40 Hz shown as a period, cubic skew
    FloatParameterAttributes shapeTemplate;                 // -0.99..0.99, ".50"
};

} // namespace Zenket::DSP
