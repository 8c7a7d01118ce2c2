/*
 * Checks a freshly built VarneParameterList against a table of expected values, one row per
 * parameter index. The table gives identity, range, unit, ramp and flags, while a second list of
 * index ranges gives the order in which the host sees the parameters. Small helpers turn a row or
 * a live parameter into comparable values, and the Look helpers work out separately which midpoint
 * and default text a row should lead to. The first test checks the table and the order list
 * themselves, because the later tests index and count by them. Every other test builds its own
 * list, so the tests share just constant data and can run in any order.
 */
#include "product/dsp/VarneParameterList.h"

#include "framework/parameters/Parameter.h"
#include "framework/parameters/StringArrayParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace Zenket::DSP;

namespace
{

// The class a row expects, turned into a C++ type by typeOf. The enumerators must stay contiguous
// with Float first and StringArray last, because the counting test walks from one to the other as
// plain integers. A kind added after StringArray would be left out of that walk.
enum Kind
{
    Float,
    Bool,
    Choice,
    Fraction,
    Int,
    UI,
    Destination,
    StringArray
};

// Each flag is its own bit, so a row can combine them with | and a whole set can be compared in
// one go. E | S | M is 7 and ESMR is 15. No row sets Meta, so a numeric parameter that reports
// isMeta fails the flag comparison.
constexpr unsigned E = 1, S = 2, M = 4, R = 8, Meta = 16;   // exposed, saved, modulatable, randomisable, meta
constexpr unsigned ESMR = E | S | M | R;
// Compared directly with a parameter's valueKind. The choice also decides whether a parameter can
// appear in the modulation destinations, where cont is required. It does not follow from the kind:
// Freeze and Kill are switches marked cont, while PingPongState is a switch marked disc.
constexpr int32_t disc = 0, cont = 1;
// These numbers are compared directly with unitType, so they must stay equal to the values the
// parameters report. unitTextOf also switches on them to pick a text format.
constexpr int32_t none = 0, pct = 1, ms = 3, rate = 4, Hz = 5, st = 6, dB = 7;

// One expected parameter. It is an aggregate filled by position, so the field order must match the
// rows. Fields that a row leaves out take the defaults given here, which is why a UI row can stop
// after its kind.
struct Golden
{
    // Must equal the row's position in the table, because golden looks rows up by position.
    // TheTableItselfIsComplete checks this for each row.
    int64_t index;
    // Two rows, 20 and 31, carry a "VarneParamEnum::" prefix here. Use nameOf when comparing with
    // a parameter's name, since the live name has no prefix.
    const char* id;
    Kind kind;
    // For a choice or a fraction this is a position in its list and not the value behind it.
    // SyncTime has 6, which stands for the fraction 3/16.
    float defaultValue = 0.0f;
    float min = 0.0f;
    // For a list-like kind this is the last position, so one less than the number of entries.
    // DistortionType has three names and a maximum of 2, and SyncTime has thirteen fractions and a
    // maximum of 12.
    float max = 0.0f;
    int32_t unit = none;
    int32_t valueKind = disc;
    float rampTime = 0.0f;       // what the value object reports: 0 for a value that jumps
    // Compared as a whole with flagsOf, so a flag too many fails just as a missing one does.
    unsigned flags = 0;
    // Set for Choice rows and null for all others, which EveryParameterMatchesTheTable also
    // checks. Destination rows leave it null too, because the names they offer are worked out in
    // the destination test.
    const char* choices = nullptr;   // "A|B|C" for choice parameters
};

// Every parameter of the product, in index order. Destination choosers end with all 137
// modulation destinations, so their range runs to 137.
const std::vector<Golden>& goldenTable()
{
    // Built once, on the first call, and kept until the program ends, so the references handed out
    // by goldenTable and golden stay valid. The row order matters: a new parameter in the middle
    // shifts every later index, and with it the ranges in registrationOrder and the fixed numbers
    // in the tests.
    static const std::vector<Golden> table {
        { 0, "InputGain", Float, 0.0f, -48.0f, 6.0f, dB, cont, 0.02f, ESMR },
        { 1, "InputFilterState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, E | S | M },
        { 2, "InputHighPassFrequency", Float, 30.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 3, "InputHighPassResonance", Float, -3.0f, -24.0f, 24.0f, dB, cont, 0.02f, ESMR },
        { 4, "InputLowPassFrequency", Float, 10000.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 5, "InputLowPassResonance", Float, -3.0f, -24.0f, 24.0f, dB, cont, 0.02f, ESMR },
        { 6, "SyncMode", Choice, 1.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Free|Sync" },
        { 7, "Inertia", Float, 20.0f, 0.0f, 500.0f, ms, cont, 0.02f, ESMR },
        { 8, "FreeTime", Float, 250.0f, 1.0f, 2000.0f, ms, cont, 0.0f, ESMR },
        { 9, "SyncTime", Fraction, 6.0f, 0.0f, 12.0f, none, cont, 0.0f, ESMR },
        { 10, "TimeOffset", Float, 0.0f, -0.33333334f, 0.33333334f, pct, cont, 0.0f, ESMR },
        { 11, "Freeze", Bool, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, E | S | M },
        { 12, "Kill", Bool, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, E | S | M },
        { 13, "PingPongState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 14, "PingPongMode", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Classic|Symmetric" },
        { 15, "PingPongStereo", Float, 0.9f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 16, "InterpolationMode", Choice, 1.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Crossfade|Tape" },
        { 17, "CascadeShifter", Float, 0.0f, -2000.0f, 2000.0f, Hz, cont, 0.02f, E | S },
        { 18, "CascadeShifterOnOff", Bool, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, E | S },
        { 19, "Feedback", Float, 0.3f, 0.0f, 1.25f, pct, cont, 0.02f, ESMR },
        { 20, "VarneParamEnum::DryWet", Float, 0.5f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 21, "DustState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 22, "DustDensity", Float, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, ESMR },
        { 23, "DustGain", Float, 0.0f, -50.0f, 0.0f, dB, cont, 0.02f, ESMR },
        { 24, "ShifterFrequencyState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 25, "ShifterFrequency", Float, 0.0f, -1000.0f, 1000.0f, Hz, cont, 0.02f, ESMR },
        { 26, "PitchShifterState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 27, "PitchShifterGrainSize", Float, 100.0f, 15.0f, 200.0f, ms, cont, 0.02f, ESMR },
        { 28, "PitchShifterPitch", Int, 0.0f, -12.0f, 12.0f, st, cont, 0.02f, ESMR },
        { 29, "RingModulatorState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 30, "RingModulatorFrequency", Float, 1.0f, 1.0f, 10000.0f, Hz, cont, 0.02f, ESMR },
        { 31, "VarneParamEnum::RingModulatorAmount", Float, 0.0f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 32, "DistortionState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 33, "DistortionType", Choice, 0.0f, 0.0f, 2.0f, none, disc, 0.0f, ESMR, "TanH|Exp|Pow" },
        { 34, "DistortionAmount", Float, 0.0f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 35, "BitcrushState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 36, "BitcrushBitDepth", Float, 16.0f, 1.0f, 16.0f, none, cont, 0.02f, ESMR },
        { 37, "BitcrushDownsample", Int, 1.0f, 1.0f, 64.0f, none, cont, 0.02f, ESMR },
        { 38, "FeedbackDelayState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 39, "FeedbackDelaySyncMode", Choice, 1.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Free|Sync" },
        { 40, "FeedbackDelayFreeTime", Float, 250.0f, 1.0f, 2000.0f, ms, cont, 0.0f, ESMR },
        { 41, "FeedbackDelaySyncTime", Fraction, 4.0f, 0.0f, 12.0f, none, cont, 0.0f, ESMR },
        { 42, "FeedbackDelayFeedback", Float, 0.3f, 0.0f, 0.75f, pct, cont, 0.02f, ESMR },
        { 43, "FeedbackDelayDryWet", Float, 0.5f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 44, "HighPassState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 45, "HighPassFrequency", Float, 1000.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 46, "HighPassResonance", Float, -3.0f, -12.0f, 12.0f, dB, cont, 0.02f, ESMR },
        { 47, "LowPassState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 48, "LowPassFrequency", Float, 1000.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 49, "LowPassResonance", Float, -3.0f, -12.0f, 12.0f, dB, cont, 0.02f, ESMR },
        { 50, "BandPassState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 51, "BandPassFrequency", Float, 1000.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 52, "BandPassResonance", Float, 0.0f, -12.0f, 12.0f, dB, cont, 0.02f, ESMR },
        { 53, "PeakFilterState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 54, "PeakFilterFrequency", Float, 1000.0f, 20.0f, 20000.0f, Hz, cont, 0.02f, ESMR },
        { 55, "PeakFilterResonance", Float, 0.0f, -12.0f, 12.0f, dB, cont, 0.02f, ESMR },
        { 56, "PeakFilterGain", Float, 0.0f, -12.0f, 12.0f, dB, cont, 0.02f, ESMR },
        { 57, "FeedbackGateState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 58, "FeedbackGateAttack", Float, 20.0f, 1.0f, 200.0f, ms, cont, 0.02f, ESMR },
        { 59, "FeedbackGateRelease", Float, 100.0f, 10.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 60, "FeedbackGateThreshold", Float, -10.0f, -90.0f, 0.0f, dB, cont, 0.02f, ESMR },
        { 61, "FeedbackGateVisualizer", UI },
        { 62, "FeedbackUtilityState", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 63, "FeedbackUtilityPan", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 64, "FeedbackUtilityGain", Float, 0.0f, -48.0f, 6.0f, dB, cont, 0.02f, ESMR },
        { 65, "FeedbackEffects", StringArray },
        { 66, "Macro1", Float, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, ESMR },
        { 67, "Macro1Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 68, "Macro1Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 69, "Macro1Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 70, "Macro1Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 71, "Macro1Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 72, "Macro1Visualizer1", UI },
        { 73, "Macro1Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 74, "Macro1Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 75, "Macro1Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 76, "Macro1Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 77, "Macro1Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 78, "Macro1Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 79, "Macro1Visualizer2", UI },
        { 80, "Macro1Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 81, "Macro1Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 82, "Macro1Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 83, "Macro1Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 84, "Macro1Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 85, "Macro1Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 86, "Macro1Visualizer3", UI },
        { 87, "Macro1Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 88, "Macro1Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 89, "Macro1Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 90, "Macro1Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 91, "Macro1Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 92, "Macro1Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 93, "Macro1Visualizer4", UI },
        { 94, "Macro1Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 95, "Macro2", Float, 0.0f, 0.0f, 1.0f, none, cont, 0.02f, ESMR },
        { 96, "Macro2Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 97, "Macro2Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 98, "Macro2Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 99, "Macro2Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 100, "Macro2Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 101, "Macro2Visualizer1", UI },
        { 102, "Macro2Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 103, "Macro2Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 104, "Macro2Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 105, "Macro2Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 106, "Macro2Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 107, "Macro2Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 108, "Macro2Visualizer2", UI },
        { 109, "Macro2Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 110, "Macro2Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 111, "Macro2Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 112, "Macro2Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 113, "Macro2Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 114, "Macro2Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 115, "Macro2Visualizer3", UI },
        { 116, "Macro2Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 117, "Macro2Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 118, "Macro2Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 119, "Macro2Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 120, "Macro2Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 121, "Macro2Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 122, "Macro2Visualizer4", UI },
        { 123, "Macro2Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 124, "Lfo1Visualizer", UI },
        { 125, "Lfo1FreeRate", Float, 1.0f, 0.015625f, 40.0f, rate, cont, 0.02f, ESMR },
        { 126, "Lfo1SyncRate", Fraction, 8.0f, 0.0f, 20.0f, none, cont, 0.0f, ESMR },
        { 127, "Lfo1Curve", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 128, "Lfo1Phase", Float, 0.0f, -0.5f, 0.5f, pct, cont, 0.02f, ESMR },
        { 129, "Lfo1TimeOffset", Float, 0.0f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 130, "Lfo1Smooth", Float, 0.0f, 0.0f, 500.0f, ms, cont, 0.02f, ESMR },
        { 131, "Lfo1Waveform", Choice, 0.0f, 0.0f, 5.0f, none, disc, 0.0f, ESMR, "Cos|Tri|Saw|iSaw|Square|Random" },
        { 132, "Lfo1SyncMode", Choice, 0.0f, 0.0f, 2.0f, none, disc, 0.0f, ESMR, "Free|Sync|Beat" },
        { 133, "Lfo1NoTriplets", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 134, "Lfo1Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 135, "Lfo1Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 136, "Lfo1Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 137, "Lfo1Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 138, "Lfo1Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 139, "Lfo1Visualizer1", UI },
        { 140, "Lfo1Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 141, "Lfo1Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 142, "Lfo1Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 143, "Lfo1Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 144, "Lfo1Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 145, "Lfo1Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 146, "Lfo1Visualizer2", UI },
        { 147, "Lfo1Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 148, "Lfo1Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 149, "Lfo1Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 150, "Lfo1Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 151, "Lfo1Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 152, "Lfo1Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 153, "Lfo1Visualizer3", UI },
        { 154, "Lfo1Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 155, "Lfo1Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 156, "Lfo1Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 157, "Lfo1Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 158, "Lfo1Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 159, "Lfo1Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 160, "Lfo1Visualizer4", UI },
        { 161, "Lfo1Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 162, "Lfo2Visualizer", UI },
        { 163, "Lfo2FreeRate", Float, 1.0f, 0.015625f, 40.0f, rate, cont, 0.02f, ESMR },
        { 164, "Lfo2SyncRate", Fraction, 8.0f, 0.0f, 20.0f, none, cont, 0.0f, ESMR },
        { 165, "Lfo2Curve", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 166, "Lfo2Phase", Float, 0.0f, -0.5f, 0.5f, pct, cont, 0.02f, ESMR },
        { 167, "Lfo2TimeOffset", Float, 0.0f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 168, "Lfo2Smooth", Float, 0.0f, 0.0f, 500.0f, ms, cont, 0.02f, ESMR },
        { 169, "Lfo2Waveform", Choice, 0.0f, 0.0f, 5.0f, none, disc, 0.0f, ESMR, "Cos|Tri|Saw|iSaw|Square|Random" },
        { 170, "Lfo2SyncMode", Choice, 0.0f, 0.0f, 2.0f, none, disc, 0.0f, ESMR, "Free|Sync|Beat" },
        { 171, "Lfo2NoTriplets", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 172, "Lfo2Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 173, "Lfo2Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 174, "Lfo2Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 175, "Lfo2Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 176, "Lfo2Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 177, "Lfo2Visualizer1", UI },
        { 178, "Lfo2Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 179, "Lfo2Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 180, "Lfo2Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 181, "Lfo2Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 182, "Lfo2Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 183, "Lfo2Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 184, "Lfo2Visualizer2", UI },
        { 185, "Lfo2Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 186, "Lfo2Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 187, "Lfo2Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 188, "Lfo2Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 189, "Lfo2Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 190, "Lfo2Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 191, "Lfo2Visualizer3", UI },
        { 192, "Lfo2Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 193, "Lfo2Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 194, "Lfo2Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 195, "Lfo2Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 196, "Lfo2Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 197, "Lfo2Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 198, "Lfo2Visualizer4", UI },
        { 199, "Lfo2Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 200, "Lfo3Visualizer", UI },
        { 201, "Lfo3FreeRate", Float, 1.0f, 0.015625f, 40.0f, rate, cont, 0.02f, ESMR },
        { 202, "Lfo3SyncRate", Fraction, 8.0f, 0.0f, 20.0f, none, cont, 0.0f, ESMR },
        { 203, "Lfo3Curve", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 204, "Lfo3Phase", Float, 0.0f, -0.5f, 0.5f, pct, cont, 0.02f, ESMR },
        { 205, "Lfo3TimeOffset", Float, 0.0f, 0.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 206, "Lfo3Smooth", Float, 0.0f, 0.0f, 500.0f, ms, cont, 0.02f, ESMR },
        { 207, "Lfo3Waveform", Choice, 0.0f, 0.0f, 5.0f, none, disc, 0.0f, ESMR, "Cos|Tri|Saw|iSaw|Square|Random" },
        { 208, "Lfo3SyncMode", Choice, 0.0f, 0.0f, 2.0f, none, disc, 0.0f, ESMR, "Free|Sync|Beat" },
        { 209, "Lfo3NoTriplets", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 210, "Lfo3Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 211, "Lfo3Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 212, "Lfo3Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 213, "Lfo3Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 214, "Lfo3Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 215, "Lfo3Visualizer1", UI },
        { 216, "Lfo3Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 217, "Lfo3Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 218, "Lfo3Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 219, "Lfo3Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 220, "Lfo3Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 221, "Lfo3Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 222, "Lfo3Visualizer2", UI },
        { 223, "Lfo3Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 224, "Lfo3Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 225, "Lfo3Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 226, "Lfo3Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 227, "Lfo3Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 228, "Lfo3Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 229, "Lfo3Visualizer3", UI },
        { 230, "Lfo3Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 231, "Lfo3Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 232, "Lfo3Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 233, "Lfo3Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 234, "Lfo3Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 235, "Lfo3Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 236, "Lfo3Visualizer4", UI },
        { 237, "Lfo3Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 238, "EnvelopeFollower1Visualizer", UI },
        { 239, "EnvelopeFollower1Gain", Float, 0.0f, -24.0f, 24.0f, dB, cont, 0.02f, ESMR },
        { 240, "EnvelopeFollower1Curve", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 241, "EnvelopeFollower1Attack", Float, 20.0f, 1.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 242, "EnvelopeFollower1Release", Float, 200.0f, 50.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 243, "EnvelopeFollower1Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 244, "EnvelopeFollower1Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 245, "EnvelopeFollower1Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 246, "EnvelopeFollower1Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 247, "EnvelopeFollower1Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 248, "EnvelopeFollower1Visualizer1", UI },
        { 249, "EnvelopeFollower1Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 250, "EnvelopeFollower1Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 251, "EnvelopeFollower1Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 252, "EnvelopeFollower1Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 253, "EnvelopeFollower1Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 254, "EnvelopeFollower1Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 255, "EnvelopeFollower1Visualizer2", UI },
        { 256, "EnvelopeFollower1Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 257, "EnvelopeFollower1Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 258, "EnvelopeFollower1Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 259, "EnvelopeFollower1Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 260, "EnvelopeFollower1Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 261, "EnvelopeFollower1Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 262, "EnvelopeFollower1Visualizer3", UI },
        { 263, "EnvelopeFollower1Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 264, "EnvelopeFollower1Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 265, "EnvelopeFollower1Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 266, "EnvelopeFollower1Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 267, "EnvelopeFollower1Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 268, "EnvelopeFollower1Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 269, "EnvelopeFollower1Visualizer4", UI },
        { 270, "EnvelopeFollower1Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 271, "EnvelopeFollower2Visualizer", UI },
        { 272, "EnvelopeFollower2Gain", Float, 0.0f, -24.0f, 24.0f, dB, cont, 0.02f, ESMR },
        { 273, "EnvelopeFollower2Curve", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 274, "EnvelopeFollower2Attack", Float, 20.0f, 1.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 275, "EnvelopeFollower2Release", Float, 200.0f, 50.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 276, "EnvelopeFollower2Amount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 277, "EnvelopeFollower2Curve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 278, "EnvelopeFollower2Polarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 279, "EnvelopeFollower2Stereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 280, "EnvelopeFollower2Multiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 281, "EnvelopeFollower2Visualizer1", UI },
        { 282, "EnvelopeFollower2Destination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 283, "EnvelopeFollower2Amount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 284, "EnvelopeFollower2Curve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 285, "EnvelopeFollower2Polarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 286, "EnvelopeFollower2Stereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 287, "EnvelopeFollower2Multiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 288, "EnvelopeFollower2Visualizer2", UI },
        { 289, "EnvelopeFollower2Destination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 290, "EnvelopeFollower2Amount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 291, "EnvelopeFollower2Curve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 292, "EnvelopeFollower2Polarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 293, "EnvelopeFollower2Stereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 294, "EnvelopeFollower2Multiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 295, "EnvelopeFollower2Visualizer3", UI },
        { 296, "EnvelopeFollower2Destination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 297, "EnvelopeFollower2Amount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 298, "EnvelopeFollower2Curve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 299, "EnvelopeFollower2Polarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 300, "EnvelopeFollower2Stereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 301, "EnvelopeFollower2Multiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 302, "EnvelopeFollower2Visualizer4", UI },
        { 303, "EnvelopeFollower2Destination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 304, "GateModulatorVisualizer", UI },
        { 305, "GateModulatorThreshold", Float, 0.0f, -90.0f, 0.0f, dB, cont, 0.02f, ESMR },
        { 306, "GateModulatorFlip", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 307, "GateModulatorAttack", Float, 20.0f, 1.0f, 1000.0f, ms, cont, 0.02f, ESMR },
        { 308, "GateModulatorRelease", Float, 200.0f, 50.0f, 5000.0f, ms, cont, 0.02f, ESMR },
        { 309, "GateModulatorAmount1", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 310, "GateModulatorCurve1", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 311, "GateModulatorPolarity1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 312, "GateModulatorStereo1", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 313, "GateModulatorMultiplier1", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 314, "GateModulatorVisualizer1", UI },
        { 315, "GateModulatorDestination1", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 316, "GateModulatorAmount2", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 317, "GateModulatorCurve2", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 318, "GateModulatorPolarity2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 319, "GateModulatorStereo2", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 320, "GateModulatorMultiplier2", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 321, "GateModulatorVisualizer2", UI },
        { 322, "GateModulatorDestination2", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 323, "GateModulatorAmount3", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 324, "GateModulatorCurve3", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 325, "GateModulatorPolarity3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 326, "GateModulatorStereo3", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 327, "GateModulatorMultiplier3", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 328, "GateModulatorVisualizer3", UI },
        { 329, "GateModulatorDestination3", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
        { 330, "GateModulatorAmount4", Float, 0.0f, -1.0f, 1.0f, pct, cont, 0.02f, ESMR },
        { 331, "GateModulatorCurve4", Float, 0.0f, -0.99f, 0.99f, none, cont, 0.02f, ESMR },
        { 332, "GateModulatorPolarity4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Bipolar|Unipolar" },
        { 333, "GateModulatorStereo4", Choice, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR, "Mono|Stereo" },
        { 334, "GateModulatorMultiplier4", Bool, 0.0f, 0.0f, 1.0f, none, disc, 0.0f, ESMR },
        { 335, "GateModulatorVisualizer4", UI },
        { 336, "GateModulatorDestination4", Destination, 0.0f, 0.0f, 137.0f, none, disc, 0.0f, ESMR },
    };

    // Returned by reference to const, so the tests read one shared table without copying 337 rows
    // and none of them can alter it for the next.
    return table;
}

// The order in which the host lists the parameters, as inclusive index ranges.
std::vector<int64_t> registrationOrder()
{
    // Together the ranges must name each index from 0 to 336 exactly once. A pair with equal ends
    // stands for a single parameter, so { 17, 17 } places index 17 right after 0 to 5. Displays
    // and the effect order are listed as well, and callers that want what the host sees filter
    // them out with isNumeric.
    static const std::vector<std::pair<int64_t, int64_t>> ranges {
        { 0, 5 }, { 17, 17 }, { 18, 18 }, { 16, 16 }, { 7, 7 }, { 6, 6 }, { 8, 10 }, { 13, 15 }, { 19, 19 },
        { 20, 20 }, { 11, 11 }, { 12, 12 }, { 32, 34 }, { 21, 23 }, { 35, 35 }, { 37, 37 }, { 36, 36 },
        { 24, 31 }, { 38, 43 }, { 57, 57 }, { 60, 60 }, { 58, 58 }, { 59, 59 }, { 61, 64 }, { 44, 56 },
        { 66, 123 }, { 132, 132 }, { 131, 131 }, { 133, 133 }, { 125, 125 }, { 126, 126 }, { 130, 130 },
        { 127, 129 }, { 124, 124 }, { 134, 161 }, { 170, 170 }, { 169, 169 }, { 171, 171 }, { 163, 163 },
        { 164, 164 }, { 168, 168 }, { 165, 167 }, { 162, 162 }, { 172, 199 }, { 208, 208 }, { 207, 207 },
        { 209, 209 }, { 201, 201 }, { 202, 202 }, { 206, 206 }, { 203, 205 }, { 200, 200 }, { 210, 237 },
        { 239, 242 }, { 238, 238 }, { 243, 270 }, { 272, 275 }, { 271, 271 }, { 276, 303 }, { 305, 308 },
        { 304, 304 }, { 309, 336 }, { 65, 65 }
    };

    // A fresh vector on each call, so a caller may change its copy. The completeness test relies
    // on this when it sorts the result.
    std::vector<int64_t> order;

    // Both ends count, so { 8, 10 } adds 8, 9 and 10. With an exclusive end the single-index pairs
    // would add nothing.
    for (const auto& [first, last] : ranges)
        for (auto i = first; i <= last; ++i)
            order.push_back (i);

    return order;
}

// Finds a row by position, which works because each row's index equals its position. There is no
// bounds check, so the index must be from 0 to 336. The callers here pass indices from
// registrationOrder, whose range the first test checks.
const Golden& golden (int64_t index)
{
    return goldenTable()[static_cast<std::size_t> (index)];
}

// Tells which kinds have a value, a range and a text to compare. The 39 displays and the one
// string array have none, which leaves 337 - 39 - 1 = 297 numeric parameters. Destination counts
// as numeric, since its value is a position in the list of targets.
bool isNumeric (Kind kind)
{
    return kind != UI && kind != StringArray;
}

// Gives the exact class expected for a kind, to be compared with typeid of a live object. The
// comparison is for the exact dynamic type, so an object of a class derived from the expected one
// does not match.
const std::type_info& typeOf (Kind kind)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // out a new Kind that lacks a case.
    switch (kind)
    {
        case Float:       return typeid (FloatParameter);
        case Bool:        return typeid (BoolParameter);
        case Choice:      return typeid (ChoiceParameter);
        case Fraction:    return typeid (FractionParameter);
        case Int:         return typeid (IntParameter);
        case UI:          return typeid (UIParameter);
        case Destination: return typeid (DestinationParameter);
        case StringArray: return typeid (StringArrayParameter);
    }

    // Reached just for a value that is none of the enumerators. No object has type void, so the
    // comparison in the caller then fails instead of matching by accident.
    return typeid (void);
}

// Packs the five booleans of a live parameter into the same bits the table uses, so one comparison
// covers them all. A parameter that is exposed and saved but neither modulatable, randomisable nor
// meta gives 1 | 2 = 3, as expected for CascadeShifter.
unsigned flagsOf (const Parameter& p)
{
    return (p.exposed ? E : 0u) | (p.savedInPresets ? S : 0u) | (p.modulatable ? M : 0u)
         | (p.randomisable ? R : 0u) | (p.isMeta ? Meta : 0u);
}

// Cuts a row's choices at each '|', so "TanH|Exp|Pow" gives three strings in the same order. The
// text must not be null, and callers make sure of that by calling it for Choice rows alone. Empty
// text gives an empty vector.
std::vector<std::string> split (const char* text)
{
    std::vector<std::string> parts;
    std::stringstream stream (text);

    // getline drops the separator and reports failure once nothing is left to read, which ends the
    // loop. A '|' at the very end would therefore add no empty last entry.
    for (std::string part; std::getline (stream, part, '|');)
        parts.push_back (part);

    return parts;
}

// Gives the name a parameter should report, which is the id without its scope. For
// "VarneParamEnum::DryWet" the "::" is found at position 14, so the name starts at 16 and reads
// "DryWet". An id without "::" comes back unchanged.
std::string nameOf (const Golden& g)
{
    const std::string id = g.id;
    const auto scope = id.find ("::");
    return scope == std::string::npos ? id : id.substr (scope + 2);
}

//==============================================================================
TEST (VarneParameterList, TheTableItselfIsComplete)
{
    // Checks the expectations before the product. The other tests look up rows by position and
    // trust the order list to be complete, so a slip in either would show up there as a misleading
    // failure of the parameter list.
    const auto& table = goldenTable();
    ASSERT_EQ (table.size(), 337u);

    std::map<Kind, int> counts;

    for (std::size_t i = 0; i < table.size(); ++i)
    {
        // Compares position with index, which also rules out duplicate and missing rows: with 337
        // rows, the indices can only be 0 to 336, once each.
        EXPECT_EQ (table[i].index, static_cast<int64_t> (i));
        ++counts[table[i].kind];
    }

    // The eight counts add up to 129 + 54 + 75 + 5 + 2 + 39 + 32 + 1 = 337, the size of the table.
    // They change together with the same numbers in CountsAndHostVisibleParameters when a
    // parameter is added.
    EXPECT_EQ (counts[Float], 129);
    EXPECT_EQ (counts[Bool], 54);
    EXPECT_EQ (counts[Choice], 75);
    EXPECT_EQ (counts[Fraction], 5);
    EXPECT_EQ (counts[Int], 2);
    EXPECT_EQ (counts[UI], 39);
    EXPECT_EQ (counts[Destination], 32);
    EXPECT_EQ (counts[StringArray], 1);

    // Shows that the order list is a permutation of all indices. It has 337 entries, no two are
    // equal, the smallest is 0 and the largest is 336, so no index can be missing.
    auto order = registrationOrder();
    ASSERT_EQ (order.size(), 337u);
    // Sorting has to come first, because adjacent_find notices equal values just when they stand
    // next to each other. It also puts the smallest and largest index at the ends for the two
    // checks that follow.
    std::sort (order.begin(), order.end());
    EXPECT_EQ (std::adjacent_find (order.begin(), order.end()), order.end());
    EXPECT_EQ (order.front(), 0);
    EXPECT_EQ (order.back(), 336);
}

TEST (VarneParameterList, EveryParameterMatchesTheTable)
{
    // Walks the table and compares each row with the live parameter at the same index, first as
    // the base object found by position and then, for numeric kinds, through the typed lookup. A
    // failing ASSERT ends the whole test, so rows after it go unchecked in that run.
    const VarneParameterList list;
    const auto& byIndex = list.getParametersByIndex();
    // Has to stop the test on a mismatch, since the loop below indexes this container with the
    // table's indices and does no bounds check of its own.
    ASSERT_EQ (byIndex.size(), 337u);
    EXPECT_EQ (list.getCount(), 337u);

    for (const auto& g : goldenTable())
    {
        // Adds the index and id to each failure message inside the loop, without which a failure
        // would not show which of the 337 rows it belongs to.
        SCOPED_TRACE (std::to_string (g.index) + " " + g.id);

        const auto* base = byIndex[static_cast<std::size_t> (g.index)].get();
        // Must come before the typeid below, which throws std::bad_typeid when it is applied to a
        // dereferenced null pointer.
        ASSERT_NE (base, nullptr);
        EXPECT_EQ (typeid (*base), typeOf (g.kind));
        EXPECT_EQ (base->id, ParameterId::of (g.index));
        EXPECT_EQ (base->name, nameOf (g));
        // Looking up by name must lead back to the same object, compared by address. This also
        // shows that no two parameters share a name, since a shared name could lead to just one of
        // them.
        EXPECT_EQ (list.getParameter (base->name), base);

        // Displays and the string array can be found by position and by name, but the typed lookup
        // by id gives null for them. Their rows hold no range or flags, so the loop moves on
        // before those default zeros are compared with anything.
        if (! isNumeric (g.kind))
        {
            EXPECT_TRUE (base->randomisable);
            EXPECT_EQ (list.getParameter (ParameterId::of (g.index)), nullptr);
            continue;
        }

        const auto* p = list.getParameter (ParameterId::of (g.index));
        // Stops the test when the two lookups disagree, which also keeps a null pointer from being
        // used in the lines below.
        ASSERT_EQ (p, base);
        // Exact comparison is intended for the default, the range and the starting value: the
        // table's numbers are floats, and the parameter is expected to hold the very same ones.
        EXPECT_EQ (p->defaultValue, g.defaultValue);
        EXPECT_EQ (p->minValue, g.min);
        EXPECT_EQ (p->maxValue, g.max);
        EXPECT_EQ (p->unitType, g.unit);
        EXPECT_EQ (p->valueKind, g.valueKind);
        // Allows the few units of rounding that EXPECT_FLOAT_EQ accepts, unlike the exact checks
        // around it. A row with 0 expects a value that jumps, such as FreeTime, while most
        // continuous floats expect 0.02.
        EXPECT_FLOAT_EQ (p->getRampTime(), g.rampTime);
        EXPECT_EQ (flagsOf (*p), g.flags);
        EXPECT_FALSE (p->isSystem);

        // Every value starts at its default, a fraction's too (its value object holds the
        // fraction's value, and getValue gives the position back).
        EXPECT_EQ (p->getValue(), g.defaultValue);

        if (g.kind == Choice)
        {
            const auto* choice = dynamic_cast<const ChoiceParameter*> (p);
            ASSERT_NE (choice, nullptr);
            // Compares whole vectors, so the number of names, their spelling and their order all
            // count. The order matters because a choice's value is a position: SyncMode's default
            // of 1 means "Sync" just as long as "Free" comes first.
            EXPECT_EQ (choice->choices, split (g.choices));
        }
        else
        {
            // Checks the table and not the product: a row of another kind that carries choices
            // would otherwise have them silently ignored.
            EXPECT_EQ (g.choices, nullptr);
        }
    }
}

//==============================================================================
/** How a parameter maps the host's normalised range and shows its value, as the product's
    templates define it. Written from the templates' formulas, apart from the code. */
struct Look
{
    // The shape of the curve from the host's 0 to 1 range to the parameter's own range. Its effect
    // is checked at one point, n = 0.5, for which expectedMidpoint holds the closed formulas.
    enum Mapping
    {
        linear,
        skew,         // min + (max - min) * n^exponent
        bipolarSkew,  // sign (2n - 1) * |2n - 1|^exponent * max
        noteSpace     // equal steps in pitch: the midpoint is the geometric mean
    };

    // The way a value is written out. It is separate from the mapping, since the two vary
    // independently: DustDensity is skewed and shown as a percentage, while DustGain is skewed and
    // shown in its unit.
    enum Text
    {
        unitText,       // the unit's own format
        percent,        // value * 100, whole, "%"
        bipolarPercent, // (2 value - 1) * 100, whole, "%"
        degrees,        // cycles * 360, whole, degree sign
        twoDecimals,    // two decimals without the leading zero
        onOff,
        times           // whole, "x"
    };

    // The defaults describe a plain parameter, with a linear range and its unit's own format.
    // lookOf returns them untouched for rows that no rule matches, such as InputGain or Macro1.
    Mapping mapping = linear;
    // Read for the skew mapping alone. At the midpoint of a bipolar skew and of a note space the
    // result does not depend on it.
    float exponent = 1.0f;
    Text text = unitText;
};

// The length test has to come first, because the sizes are unsigned and the subtraction would wrap
// round for a text shorter than the ending. For "Macro1Amount1" and "Amount1" it compares the 7
// characters from position 6.
bool endsWith (const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
}

// Matches the four numbered slots that each modulator has, so "Lfo2Curve3" fits the word "Curve"
// but "Lfo2Curve" does not. Names without a slot number need a separate endsWith test, as lookOf
// does for "Curve".
bool endsWithNumbered (const std::string& text, const std::string& word)
{
    for (int k = 1; k <= 4; ++k)
        if (endsWith (text, word + std::to_string (k)))
            return true;

    return false;
}

// Picks the expected mapping and text of a row from its kind and name. It applies to Float, Bool
// and Int rows, the ones the midpoint test passes in. A new parameter whose name happens to end
// like one of the patterns takes on that look without any change here.
Look lookOf (const Golden& g)
{
    const auto name = nameOf (g);
    Look look;

    // The first match wins, so exact names stand before the endings that would also catch them.
    // RingModulatorFrequency and ShifterFrequency must be tested before the general "Frequency"
    // ending, or they would be expected to use note space. ShifterFrequency runs from -1000 to
    // 1000, for which a geometric mean makes no sense.
    if (g.kind == Bool)
        look.text = Look::onOff;
    else if (name == "BitcrushDownsample")
        look.text = Look::times;
    else if (name == "RingModulatorFrequency")
        look = { Look::skew, 5.0f, Look::unitText };
    else if (name == "ShifterFrequency" || name == "CascadeShifter")
        look = { Look::bipolarSkew, 3.0f, Look::unitText };
    else if (endsWith (name, "Frequency"))
        look = { Look::noteSpace, 1.0f, Look::unitText };
    else if (endsWith (name, "FreeRate"))
        look = { Look::skew, 3.0f, Look::unitText };
    else if (name == "DustDensity")
        look = { Look::skew, 3.0f, Look::percent };
    else if (name == "DustGain")
        look = { Look::skew, 2.0f, Look::unitText };
    else if (name == "DistortionAmount")
        look = { Look::skew, 1.5f, Look::percent };
    else if (name == "PingPongStereo")
        look.text = Look::bipolarPercent;
    else if (endsWith (name, "Curve") || endsWithNumbered (name, "Curve"))
        look.text = Look::twoDecimals;
    else if (endsWith (name, "Phase"))
        look.text = Look::degrees;
    else if (endsWithNumbered (name, "Amount") || endsWith (name, "TimeOffset") || endsWith (name, "DryWet")
             || endsWith (name, "Feedback") || name == "RingModulatorAmount" || name == "FeedbackUtilityPan")
        look.text = Look::percent;

    return look;
}

// Writes a number with a fixed count of decimals, for example 1.5 with one decimal as "1.5" and
// 250 with none as "250". The other expected texts are built from it.
std::string fixed (double value, int decimals)
{
    std::ostringstream stream;
    // Fixes the decimal point and leaves out digit grouping. A stream otherwise takes the global
    // locale, and the expected texts would then depend on the settings of the machine.
    stream.imbue (std::locale::classic());
    stream << std::fixed << std::setprecision (decimals) << value;
    auto text = stream.str();

    // "-0" for a value that rounds to zero from below reads as "0".
    if (text.find_first_not_of ("-0.") == std::string::npos && text[0] == '-')
        text.erase (0, 1);

    return text;
}

// Writes a value in the format of its unit, with v in the parameter's own scale. It does not
// multiply percentages by 100: 0.3 with pct would read "0%". Parameters shown as a percentage of 1
// go through Look::percent instead, which gives "30%".
std::string unitTextOf (double v, int32_t unit)
{
    // Switches from whole milliseconds to seconds with one decimal at 1000, so 250 reads "250ms"
    // and 1500 reads "1.5s". The limit is tested before rounding, so 999.6 still reads "1000ms".
    const auto milliseconds = [] (double t) { return t >= 1000.0 ? fixed (t / 1000.0, 1) + "s" : fixed (t, 0) + "ms"; };

    switch (unit)
    {
        case ms:   return milliseconds (v);
        // A rate is shown as the length of one cycle: 1 gives 1000 ms and reads "1.0s", and 40
        // gives "25ms". Zero is caught first to avoid the division and reads "0ms".
        case rate: return milliseconds (v != 0.0 ? 1000.0 / v : 0.0);
        // The limit is tested on the absolute value, because the frequency shifters go below zero.
        // -2000 reads "-2.0kHz", where a plain comparison would give "-2000Hz".
        case Hz:   return std::fabs (v) >= 1000.0 ? fixed (v / 1000.0, 1) + "kHz" : fixed (v, 0) + "Hz";
        case dB:   return fixed (v, 0) + "dB";
        case pct:  return fixed (v, 0) + "%";
        case st:   return fixed (v, 0) + "st";
        // A value without a unit gets one decimal, so the default bit depth reads "16.0" and an
        // untouched macro reads "0.0".
        default:   return fixed (v, 1);
    }
}

// Gives the text a parameter should show for its default value. The look decides first, and the
// unit counts only when the look is unitText.
std::string expectedDefaultText (const Golden& g, const Look& look)
{
    const double v = g.defaultValue;

    switch (look.text)
    {
        case Look::percent:        return fixed (v * 100.0, 0) + "%";
        // Maps 0 to 1 onto -100 to 100, so 0.5 is the centre and reads "0%". The default of
        // PingPongStereo, 0.9, gives (1.8 - 1) * 100 and reads "80%".
        case Look::bipolarPercent: return fixed ((2.0 * v - 1.0) * 100.0, 0) + "%";
        // The two bytes are the UTF-8 form of the degree sign, spelled out so that the result does
        // not depend on the encoding of the source file.
        case Look::degrees:        return fixed (v * 360.0, 0) + "\xC2\xB0";
        case Look::onOff:          return v >= 0.5 ? "On" : "Off";
        case Look::times:          return fixed (v, 0) + "x";
        case Look::twoDecimals:
        {
            auto text = fixed (v, 2);
            // Removes the zero before the decimal point: "0.50" becomes ".50", "-0.50" becomes
            // "-.50" and the usual default reads ".00". The position test protects numbers such as
            // "10.50", where "0." is also found at position 1 but follows a digit and not a minus
            // sign.
            const auto zero = text.find ("0.");

            if (zero == 0 || (zero == 1 && text[0] == '-'))
                text.erase (zero, 1);

            return text;
        }
        case Look::unitText:
        default:
            // Integers are written without decimals, which unitTextOf would add for a value
            // without a unit. BitcrushDownsample has its own look, so of the two integer
            // parameters just PitchShifterPitch gets here, and its default reads "0st".
            return g.kind == Int ? fixed (v, 0) + (g.unit == st ? "st" : "") : unitTextOf (v, g.unit);
    }
}

// Gives the value that the host position 0.5 should stand for. One point is enough to tell the
// mappings apart for most ranges: from 20 to 20000 the linear middle is 10010, while the
// note-space middle is about 632.
double expectedMidpoint (const Golden& g, const Look& look)
{
    const double min = g.min, max = g.max;

    switch (look.mapping)
    {
        // For RingModulatorFrequency this is 1 + 9999 * 0.5^5 = 313.47, and for DustGain it is -50
        // + 50 * 0.25 = -37.5. The formula starts at the minimum, so it also works for ranges
        // below zero.
        case Look::skew:        return min + (max - min) * std::pow (0.5, (double) look.exponent);
        // At n = 0.5 the term 2n - 1 is zero, so the result is zero for any exponent and any
        // maximum.
        case Look::bipolarSkew: return 0.0;
        // Needs a range above zero. The rows that use note space start at 20, so the product is
        // positive.
        case Look::noteSpace:   return std::sqrt (min * max);
        case Look::linear:
        default:                return 0.5 * (min + max);
    }
}

// Compares the mapping and the default text of each Float, Bool and Int parameter with what the
// Look helpers work out. The expectation comes from lookOf and not from the parameter, so a
// product change to a curve or format has to be repeated there.
TEST (VarneParameterList, NormalisedMidpointAndDefaultTextFollowTheTemplates)
{
    const VarneParameterList list;
    int checked = 0;

    for (const auto& g : goldenTable())
    {
        // Choices, destinations and fractions show entries from a list and not a formatted number.
        // Other tests cover their names and texts. Displays and the string array have no value to
        // map.
        if (g.kind != Float && g.kind != Bool && g.kind != Int)
            continue;

        SCOPED_TRACE (std::to_string (g.index) + " " + g.id);
        const auto* p = list.getParameter (ParameterId::of (g.index));
        ASSERT_NE (p, nullptr);
        const auto look = lookOf (g);

        // Switches and integers for which the cast gives null skip the range check but still have
        // their text checked below.
        if (const auto* f = dynamic_cast<const FloatParameter*> (p))
        {
            // Without a mapping the host's range is the plain one.
            float half = 0.5f;

            // Converts in place: the buffer goes in holding the normalised 0.5 and comes back
            // holding the parameter's value. The last argument is the number of values, one here.
            if (f->fromNormalised)
                f->fromNormalised (f->minValue, f->maxValue, &half, 1);
            else
                half = f->minValue + 0.5f * (f->maxValue - f->minValue);

            // Checks that a mapping function is present exactly when the look is not linear.
            // Without this, a parameter with a needless linear function would pass the midpoint
            // check unnoticed.
            EXPECT_EQ ((bool) f->fromNormalised, look.mapping != Look::linear);
            // The tolerance is relative for large results and absolute for small ones. Around 632
            // it allows about 0.06, while for DustDensity, whose midpoint is 0.125, it stays at
            // 0.0001.
            EXPECT_NEAR (half, expectedMidpoint (g, look), 1.0e-4 * std::max (1.0, std::fabs (expectedMidpoint (g, look))));
        }

        // Stops the test when no text function is set, since the next line calls it.
        ASSERT_TRUE ((bool) p->valueToText);
        EXPECT_EQ (p->valueToText (g.defaultValue, -1), expectedDefaultText (g, look));
        // Counts the rows that got through every step. With the present table it reaches 129 + 54
        // + 2 = 185, so the lower limit after the loop guards against a filter that skips nearly
        // everything.
        ++checked;
    }

    // Every float, switch and integer parameter of the product.
    EXPECT_GT (checked, 150);
}

TEST (VarneParameterList, CountsAndHostVisibleParameters)
{
    // Counts the classes from the live list alone, without using the table's rows, and then checks
    // the sizes of the groups the list hands out.
    const VarneParameterList list;

    std::map<Kind, int> counts;
    // Compares each entry with all eight kinds by exact type, so an object adds to the count of
    // its own class and not to that of a base class. The null test stands before typeid, which
    // would throw for an empty entry.
    for (const auto& entry : list.getParametersByIndex())
        for (int k = Float; k <= StringArray; ++k)
            if (entry != nullptr && typeid (*entry) == typeOf (static_cast<Kind> (k)))
                ++counts[static_cast<Kind> (k)];

    EXPECT_EQ (counts[Float], 129);
    EXPECT_EQ (counts[Bool], 54);
    EXPECT_EQ (counts[Choice], 75);
    EXPECT_EQ (counts[Fraction], 5);
    EXPECT_EQ (counts[Int], 2);
    EXPECT_EQ (counts[UI], 39);
    EXPECT_EQ (counts[Destination], 32);
    EXPECT_EQ (counts[StringArray], 1);

    // Every numeric parameter is exposed: the host sees all but the displays and the order.
    EXPECT_EQ (list.getParameters().size(), 297u);
    // The same 297 as all numeric parameters, which fits with the next check that none is hidden.
    // The 32 destination choosers are part of this number and also have a group of their own.
    EXPECT_EQ (list.getExposedParameters().size(), 297u);
    EXPECT_TRUE (list.getHiddenParameters().empty());
    // The effect order is kept in its own group and is not part of the 297, as it has no numeric
    // value.
    EXPECT_EQ (list.getStringArrayParameters().size(), 1u);
    EXPECT_TRUE (list.getStringParameters().empty());
    EXPECT_EQ (list.getDestinationParameters().size(), 32u);
    EXPECT_TRUE (list.getSystemParameters().empty());
}

TEST (VarneParameterList, RegistrationOrder)
{
    // Checks that parameters reach the host in the expected order, which differs from the index
    // order. CascadeShifter, for example, has index 17 but comes seventh.
    const VarneParameterList list;

    std::vector<int64_t> expected;
    // Drops the displays and the effect order from the full order list but keeps the sequence of
    // the rest, which leaves the 297 indices that the host should see.
    for (const auto index : registrationOrder())
        if (isNumeric (golden (index).kind))
            expected.push_back (index);

    // Turns a list of parameters into their indices, so a failed comparison prints readable
    // numbers and not addresses.
    auto indicesOf = [] (const std::vector<Parameter*>& parameters)
    {
        std::vector<int64_t> indices;
        for (const auto* p : parameters)
            indices.push_back (p->id.index);
        return indices;
    };

    EXPECT_EQ (indicesOf (list.getParameters()), expected);
    // With nothing hidden, the exposed list must be identical to the full one, order included.
    EXPECT_EQ (indicesOf (list.getExposedParameters()), expected);

    // The cascade shifter follows the six input parameters, before the interpolation mode.
    const auto& exposed = list.getExposedParameters();
    // Protects the three fixed positions read below, the highest of which is 8.
    ASSERT_GE (exposed.size(), 9u);
    EXPECT_EQ (exposed[6]->name, "CascadeShifter");
    EXPECT_EQ (exposed[7]->name, "CascadeShifterOnOff");
    EXPECT_EQ (exposed[8]->name, "InterpolationMode");
}

TEST (VarneParameterList, DestinationChoosersOfferEveryModulatableContinuousParameter)
{
    // Works out the list of modulation targets from the table and checks it against both the
    // list's own targets and each of the 32 choosers.
    const VarneParameterList list;

    // The entry for no target takes position 0, so a chooser's default of 0 means no modulation,
    // and value v stands for target v - 1. The targets follow in registration order and not in
    // index order.
    std::vector<std::string> expected { "- None -" };
    for (const auto index : registrationOrder())
    {
        const auto& g = golden (index);
        // Three conditions decide: exposed, modulatable and continuous. InputFilterState is
        // modulatable but discrete and stays out, CascadeShifter is continuous but not modulatable
        // and stays out, and Freeze is a switch but continuous and gets in.
        if (isNumeric (g.kind) && (g.flags & E) && (g.flags & M) && g.valueKind == cont)
            expected.push_back (nameOf (g));
    }

    // 137 targets plus the entry for none. It also keeps the later comparison from running on an
    // empty or shortened expectation.
    ASSERT_EQ (expected.size(), 138u);

    std::vector<std::string> destinationNames;
    for (const auto* p : list.getModulationDestinations())
        destinationNames.push_back (p->name);
    // Skips the first expected entry, because the list of targets holds parameters alone and has
    // no object for "- None -".
    EXPECT_EQ (destinationNames, std::vector<std::string> (expected.begin() + 1, expected.end()));

    for (const auto* chooser : list.getDestinationParameters())
    {
        SCOPED_TRACE (chooser->name);
        EXPECT_EQ (chooser->choices, expected);
        // The highest position in a list of 138 entries. It must grow along with the number of
        // targets, and so must the 137 in each Destination row of the table.
        EXPECT_EQ (chooser->maxValue, 137.0f);
    }

    const std::set<std::string> offered (expected.begin(), expected.end());
    // Names from each reason for exclusion: the cascade pair is not modulatable, and the other two
    // are discrete.
    for (const auto* name : { "CascadeShifter", "CascadeShifterOnOff", "InputFilterState", "SyncMode" })
        EXPECT_EQ (offered.count (name), 0u) << name;
    // Covers the less obvious targets, such as two continuous switches, a fraction and an integer.
    // DryWet is looked for under its bare name, since the scope of its id is not part of the name.
    for (const auto* name : { "Freeze", "Kill", "SyncTime", "PitchShifterPitch", "DryWet", "Macro2" })
        EXPECT_EQ (offered.count (name), 1u) << name;
}

TEST (VarneParameterList, LookupsAndNames)
{
    // Checks the ways to find a parameter and what each does when nothing fits: an unknown name
    // gives null, while an index past the end throws.
    const VarneParameterList list;

    const auto* lfo2Destination3 = list.getParameter (ParameterId::of (192));
    ASSERT_NE (lfo2Destination3, nullptr);
    EXPECT_EQ (lfo2Destination3->name, "Lfo2Destination3");
    // Ties the enumerators to the table's numbering, one in the middle and one near the end. An
    // entry inserted before either of them in the enum would shift its value and fail here.
    EXPECT_EQ (VarneParamEnum::Lfo2Destination3, 192);
    EXPECT_EQ (VarneParamEnum::GateModulatorAmount4, 330);

    // The scoped ids keep their scope out of the name but in nothing else.
    for (const auto& [index, name] : { std::pair { VarneParamEnum::DryWet, "DryWet" },
                                       std::pair { VarneParamEnum::RingModulatorAmount, "RingModulatorAmount" } })
    {
        // Finds the parameter by its enumerator first, then by its bare name, and expects the same
        // object from both. The id with its scope in front must not work as a name.
        const auto* p = list.getParameter (ParameterId::of (index));
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->name, name);
        EXPECT_EQ (list.getParameter (std::string (name)), p);
        EXPECT_EQ (list.getParameter ("VarneParamEnum::" + std::string (name)), nullptr);
    }

    // The readable name puts a space before each capital and before each number, so
    // "Macro1Amount1" reads "Macro 1 Amount 1".
    EXPECT_EQ (list.getParameter (ParameterId::of (VarneParamEnum::DryWet))->displayName, "Dry Wet");
    EXPECT_EQ (list.getParameter (ParameterId::of (VarneParamEnum::InputHighPassFrequency))->displayName,
               "Input High Pass Frequency");
    EXPECT_EQ (list.getParameter (ParameterId::of (VarneParamEnum::Macro1Amount1))->displayName, "Macro 1 Amount 1");
    EXPECT_EQ (list.getParameter ("NoSuchParameter"), nullptr);
    // 337 is the first index past the end, since the last parameter has index 336. This differs
    // from an index inside the range that belongs to a display, for which the same lookup gives
    // null.
    EXPECT_THROW (list.getParameter (ParameterId::of (337)), std::out_of_range);
}

TEST (VarneParameterList, TempoListsAndTheirDefaults)
{
    // Checks the fraction lists behind the five tempo parameters. The parameter's value is a
    // position in the list, so the length, the first entry and the default entry are checked along
    // with what that position stands for.
    const VarneParameterList list;

    struct Case
    {
        int64_t index;
        // One more than the parameter's maximum in the table, as positions start at 0: 13 entries
        // for a maximum of 12, and 21 for a maximum of 20.
        std::size_t length;
        int32_t numerator, denominator;     // the default fraction
        // Pins the start of the list, and with it the direction: the delay lists begin with a
        // short 1/32, the LFO lists with a long 128/1.
        int32_t firstNumerator, firstDenominator;
    };

    const std::vector<Case> cases {
        { VarneParamEnum::SyncTime, 13, 3, 16, 1, 32 },
        { VarneParamEnum::FeedbackDelaySyncTime, 13, 1, 8, 1, 32 },
        { VarneParamEnum::Lfo1SyncRate, 21, 1, 2, 128, 1 },
        { VarneParamEnum::Lfo2SyncRate, 21, 1, 2, 128, 1 },
        { VarneParamEnum::Lfo3SyncRate, 21, 1, 2, 128, 1 },
    };

    for (const auto& c : cases)
    {
        // The cast gives null for a parameter of another class, so the check has to come before
        // the name is read for the trace.
        const auto* p = dynamic_cast<const FractionParameter*> (list.getParameter (ParameterId::of (c.index)));
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (p->name);
        ASSERT_EQ (p->fractions.size(), c.length);
        EXPECT_EQ (p->fractions.front().numerator, c.firstNumerator);
        EXPECT_EQ (p->fractions.front().denominator, c.firstDenominator);

        // The default is stored as a float position and is converted to an index here. For
        // SyncTime, 6 leads to 3/16. at throws for a position outside the list, so a wrong default
        // cannot read past its end.
        const auto& atDefault = p->fractions.at (static_cast<std::size_t> (p->defaultValue));
        EXPECT_EQ (atDefault.numerator, c.numerator);
        EXPECT_EQ (atDefault.denominator, c.denominator);
        // The shown text is the fraction itself and not its position, so the default of SyncTime
        // reads "3/16".
        EXPECT_EQ (p->valueToText (p->defaultValue, 100),
                   std::to_string (c.numerator) + "/" + std::to_string (c.denominator));

        // The blocks read the fraction itself, in bars.
        EXPECT_FLOAT_EQ (p->getValueObject()->getTargetValue(),
                         static_cast<float> (c.numerator) / static_cast<float> (c.denominator));
    }
}

TEST (VarneParameterList, DisplayAndEntryOfTemplateParameters)
{
    // Checks a selection of formats with fixed strings, at values other than the defaults, and
    // reads some texts back. It does not use the Look helpers, so a mistake shared by them and the
    // product would still show here.
    const VarneParameterList list;
    auto text = [&list] (int64_t index, float value)
    {
        // The pointer is used without a check, so the index must belong to a numeric parameter.
        // For a display or the effect order this lookup gives null.
        const auto* p = list.getParameter (ParameterId::of (index));
        return p->valueToText (value, 100);
    };
    auto parse = [&list] (int64_t index, const std::string& t)
    {
        return list.getParameter (ParameterId::of (index))->getValueForText (t);
    };

    EXPECT_EQ (text (VarneParamEnum::PingPongStereo, 0.9f), "80%");
    // Typing is the inverse of showing and needs no percent sign: 80 becomes (80 / 100 + 1) / 2 =
    // 0.9. A plain percentage would give 0.8 instead.
    EXPECT_FLOAT_EQ (parse (VarneParamEnum::PingPongStereo, "80"), 0.9f);
    // The pan already runs from -1 to 1, so it is just multiplied by 100. PingPongStereo runs from
    // 0 to 1 and has to be spread over the same display range.
    EXPECT_EQ (text (VarneParamEnum::FeedbackUtilityPan, -1.0f), "-100%");
    EXPECT_EQ (text (VarneParamEnum::FeedbackUtilityPan, 0.0f), "0%");
    EXPECT_FLOAT_EQ (parse (VarneParamEnum::FeedbackUtilityPan, "0"), 0.0f);
    EXPECT_FLOAT_EQ (parse (VarneParamEnum::FeedbackUtilityPan, "100"), 1.0f);
    EXPECT_EQ (text (VarneParamEnum::BitcrushDownsample, 8.0f), "8x");
    EXPECT_EQ (text (VarneParamEnum::Lfo3Curve, 0.5f), ".50");
    EXPECT_EQ (text (VarneParamEnum::PitchShifterPitch, -7.0f), "-7st");
    EXPECT_EQ (text (VarneParamEnum::FreeTime, 1500.0f), "1.5s");
    EXPECT_EQ (text (VarneParamEnum::BitcrushBitDepth, 12.0f), "12.0");
    EXPECT_EQ (text (VarneParamEnum::InputGain, -6.0f), "-6dB");
    EXPECT_EQ (text (VarneParamEnum::Lfo1Phase, 0.25f), "90\xC2\xB0");
    EXPECT_EQ (text (VarneParamEnum::Kill, 1.0f), "On");

    // A curve takes no typed text: entry leaves the value alone instead of failing.
    EXPECT_EQ (parse (VarneParamEnum::GateModulatorCurve4, "0.3"), 0.0f);
}

TEST (VarneParameterList, CascadeOrderStartsWithTheFirstFiveBlocks)
{
    // Checks the parameter that holds the order of the effects: the 13 blocks on offer, the five
    // it starts with, and that its defaults survive a change of the current order.
    const VarneParameterList list;
    auto* order = list.getStringArrayParameter (ParameterId::of (VarneParamEnum::FeedbackEffects));
    ASSERT_NE (order, nullptr);
    EXPECT_EQ (order->name, "FeedbackEffects");
    ASSERT_EQ (list.getStringArrayParameters().size(), 1u);
    EXPECT_EQ (list.getStringArrayParameters().front(), order);

    // Listed in tag order, so the position in this vector is the tag expected for each block. The
    // first five are also the starting order.
    const std::vector<std::string> names { "FeedbackDistortion", "FeedbackDust", "FeedbackGate", "FeedbackBitcrush",
                                           "FeedbackFrequencyShifter", "FeedbackPitchShifter", "FeedbackRingModulator",
                                           "FeedbackDelay", "FeedbackUtility", "FeedbackHighPass", "FeedbackLowPass",
                                           "FeedbackBandPass", "FeedbackPeakFilter" };

    const auto& available = order->getAvailableItems();
    // Stops the test on a different count, because the loop reads names at each position and the
    // reset below uses available[12].
    ASSERT_EQ (available.size(), 13u);
    for (std::size_t i = 0; i < available.size(); ++i)
    {
        EXPECT_EQ (available[i].tag, std::optional<int64_t> (static_cast<int64_t> (i)));
        EXPECT_EQ (available[i].text, names[i]);
    }

    // Used before the change and after the reset, so both are held to the same expectation. The
    // ASSERT inside leaves just this lambda when it fails, and the test itself carries on with its
    // next line.
    auto expectFirstFive = [&names] (const std::vector<StringArrayParameter::Item>& items)
    {
        ASSERT_EQ (items.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (items[i].tag, std::optional<int64_t> (static_cast<int64_t> (i)));
            EXPECT_EQ (items[i].text, names[i]);
        }
    };

    // What the cascade plays before any order arrives.
    expectFirstFive (order->getItems());
    // The plain texts must agree with the items, in the same order and without the tags.
    EXPECT_EQ (order->getTexts(), std::vector<std::string> (names.begin(), names.begin() + 5));

    // And what a reset to the defaults restores.
    order->setItems ({ available[12], available[7] });
    // Confirms that the change took effect. Without this, the reset that follows could pass even
    // if setItems did nothing.
    ASSERT_EQ (order->getItems()[0].text, "FeedbackPeakFilter");
    // Asks for the defaults after the current items were replaced, which shows that the two are
    // kept apart and that setting one does not alter the other.
    order->setItems (order->getDefaultItems());
    expectFirstFive (order->getItems());
    EXPECT_EQ (order->getTexts(), std::vector<std::string> (names.begin(), names.begin() + 5));
}

} // namespace
