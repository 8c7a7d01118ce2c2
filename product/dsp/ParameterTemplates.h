#pragma once

#include "framework/parameters/AttributeTemplates.h"

/*  The product's ready-made attribute records, on top of the framework's. The parameter
    list keeps one set and builds most of its parameters from these records and the
    framework's; a parameter copies its record, and no record here keeps shared storage,
    so parameters and templates may be used from any thread.
*/

class ParameterTemplates : public Zenket::DSP::ParameterAttributesTemplates
{
public:
    ParameterTemplates();
    ~ParameterTemplates() override = default;

    // Conversions the records below share.
    const Zenket::DSP::ValueToTextFunction bipolarPercentToText;    // 0..1 shown as -100%..100%
    const Zenket::DSP::ValueToTextFunction signedPercentToText;     // -1..1 shown as -100%..100%
    const Zenket::DSP::TextToValueFunction bipolarPercentFromText;  // -100..100 typed, 0..1 stored

    Zenket::DSP::FloatParameterAttributes timeOffsetTemplate;              // -1/3..1/3 of the delay time, %
    Zenket::DSP::FloatParameterAttributes unitPercentTemplate;             // 0..1 shown as -100%..100%
    Zenket::DSP::FloatParameterAttributes bipolarPercentTemplate;          // -1..1 shown as -100%..100%
    Zenket::DSP::FloatParameterAttributes lfoRateTemplate;                 // 1/64..40 Hz shown as a period
    Zenket::DSP::FloatParameterAttributes curveTemplate;                   // -0.99..0.99, ".50"
    Zenket::DSP::FloatParameterAttributes shifterFrequencyTemplate;        // -1000..1000 Hz
    Zenket::DSP::FloatParameterAttributes cascadeShifterTemplate;          // -2000..2000 Hz, never modulated
    Zenket::DSP::BoolParameterAttributes cascadeShifterSwitchTemplate;     // crossfading switch, never modulated
    Zenket::DSP::FloatParameterAttributes dustDensityTemplate;             // 0..1 shown in %
    Zenket::DSP::FloatParameterAttributes dustGainTemplate;                // -50..0 dB
    Zenket::DSP::IntParameterAttributes downsampleTemplate;                // 1x..64x
    Zenket::DSP::FloatParameterAttributes ringFrequencyTemplate;           // 1..10000 Hz
    Zenket::DSP::FloatParameterAttributes distortionAmountTemplate;        // 0..1 shown in %
    Zenket::DSP::BoolParameterAttributes continuousSwitchTemplate;         // a ramping switch
    Zenket::DSP::BoolParameterAttributes filterSwitchTemplate;             // a switch that jumps
    Zenket::DSP::FloatParameterAttributes feedbackTemplate;                // 0..1.25 shown in %
    Zenket::DSP::FloatParameterAttributes feedbackDelayFeedbackTemplate;   // 0..0.75 shown in %
};
