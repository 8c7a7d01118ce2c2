/*
 * Builds the plug-in editor's tree of pages, sections and controls, binding each control to a
 * parameter by its index. The constructor runs the builders in a fixed order, since each one
 * stores containers in members that a later one places inside its own: the delay page makes the
 * mix section that the feedback page shows again, and the effect blocks exist before the row that
 * holds them. The make functions return containers instead and serve the parts that repeat, such
 * as filter blocks, modulation sources and their destination slots. Those slots are found by
 * arithmetic on parameter indices, so the layout depends on the order of the parameter enum as
 * well as on its names.
 */
#include "product/editor/VarneDesign.h"

#include "product/dsp/VarneParamEnum.h"

#include <vector>

using namespace Zenket::UI;
using namespace VarneParamEnum;

namespace
{
    using Knob = ControlType::Knob;
    using VerticalSlider = ControlType::VerticalSlider;
    using ToggleButton = ControlType::ToggleButton;
    using TriggerButton = ControlType::TriggerButton;
    using IncrementButton = ControlType::IncrementButton;
    using HorizontalRadioButton = ControlType::HorizontalRadioButton;
    using VerticalRadioButton = ControlType::VerticalRadioButton;
    using DropdownList = ControlType::DropdownList;
    using ParameterDropdownList = ControlType::ParameterDropdownList;
    using Filter = ControlType::Filter;
    using ValueVisualizer = ControlType::ValueVisualizer;

    using Line = Container::Line;

    // Turns an enum value into the index type the controls and conditions take. The cast to
    // unsigned wraps modulo 2^64, so a negative index does not come out as an absent one: -1 would
    // become 18446744073709551615. Pass only real parameter indices.
    OptionalIndex param (std::int64_t index)
    {
        return static_cast<std::uint64_t> (index);
    }

    /** Slot 0, 1, ... bound to the given parameters in order. */
    ParameterBindingMap bindingMap (std::initializer_list<std::int64_t> parameters)
    {
        ParameterBindingMap map;
        // Slots count from 0 by position in the list, so the order of the arguments carries the
        // meaning: { HighPassFrequency, HighPassResonance } gives slot 0 the frequency and slot 1
        // the resonance. makeFilterBlock titles its knobs by the same order.
        std::uint64_t slot = 0;

        // The slot, not the parameter, is the key, so a parameter listed twice would take two
        // slots, and an empty list gives an empty map.
        for (auto index : parameters)
            map[slot++] = param (index);

        return map;
    }

    // Holds while the parameter equals exactly 1, the value a switch has when on. It suits
    // two-state parameters; a mode with more values needs a condition that lists them, as
    // makeLfoPanel does for its triplets button.
    VisibilityCondition isOn (std::int64_t index)
    {
        return { param (index), 1.0f, ConditionComparison::equal };
    }

    // One weighted strip of a withRows or withColumns layout. The weight is the strip's share
    // against its sibling strips: lines of 1.5 and 1.0 split the space 60 to 40. The children are
    // taken by value and moved on, so a braced list and a vector built beforehand both work;
    // makeFilterBlock passes one of each.
    Line line (float weight, MovedList<Container> children)
    {
        return Line().withWeight (weight).addChildren (std::move (children));
    }

    // Consecutive modulation slots of one source are this many indices apart.
    constexpr std::int64_t slotStride = 7;
    // Slots are numbered 0 to 3 in the code and shown as 1 to 4. A larger count would need the
    // enum to hold another run of slotStride indices for each source, or the extra page would bind
    // to parameters that belong to something else.
    constexpr int slotsPerSource = 4;

    // The builders below lay the parameters out by these offsets from a source's first index.
    static_assert (Macro1Amount2 == Macro1Amount1 + slotStride);
    // Checks the far end of the range: the fourth slot lies 3 * 7 = 21 indices after the first.
    // These two checks sample one macro parameter and one gate parameter, while the other sources
    // depend on the same spacing, so an entry added to the enum has to keep it for them too.
    static_assert (GateModulatorDestination4 == GateModulatorDestination1 + 3 * slotStride);
} // namespace

//==============================================================================
VarneDesign::VarneDesign()
{
    // The first two builders can change places, but both have to come before the feedback page,
    // which takes the mix section from one and the thirteen effect blocks from the other. Run
    // earlier, it would lay out containers that have not been filled yet.
    buildDelayPage();
    buildEffectBlocks();
    buildFeedbackEffectsPage();

    // Needs both pages finished, as they are handed over here. withoutParameterPath (false) is a
    // double negative: this level does stay in the parameter paths, even though its title is
    // hidden. The same pair of calls appears on many containers below.
    mainPageGroup = Page()
                        .withHiddenTitle ("Varne")
                        .withoutParameterPath (false)
                        .withWeight (1.5f)
                        .withoutMargins()
                        .withPages ({ delayPage.withoutBottomMargin(), feedbackEffectsPage.withoutBottomMargin() });

    // Fills modulationPageGroup, which the root takes next. It uses nothing from the delay or
    // feedback pages, so its only fixed place is before the root.
    buildModulationPages();

    // The root comes last because it takes in both finished groups, the main pages above the
    // modulation pages. A change made to either member after this line should not be counted on to
    // reach the tree.
    root = Page().hideTitle().withoutMargins().withColumn ({ mainPageGroup, modulationPageGroup.withoutMargins() });
}

VarneDesign::~VarneDesign() = default;

//==============================================================================
void VarneDesign::buildDelayPage()
{
    // Each frequency and resonance is bound twice, once to a filter curve and once to a knob, so
    // the two controls edit one parameter. A single container carries both Filter controls, which
    // puts the high pass and the low pass curve in the same area. The curve line has 1.5 of the
    // total weight of 2.5, or 60 percent of the height, and the knobs the other 40.
    inputFilter = Section()
                      .withTitle ("Input Filter")
                      .withActiveCondition (isOn (InputFilterState))
                      .withColor (Colors::green)
                      .withRows ({
                          line (1.5f, { Container()
                                            .hideTitle()
                                            .control<Filter> (*this, bindingMap ({ InputHighPassFrequency, InputHighPassResonance }))
                                            .control<Filter> (*this, bindingMap ({ InputLowPassFrequency, InputLowPassResonance })) }),
                          line (1.0f, { Box()
                                            .withHiddenTitle ("High Pass Filter")
                                            .withoutParameterPath (false)
                                            .withRow ({ Container().withTitle ("Freq").control<Knob> (*this, param (InputHighPassFrequency)),
                                                        Container().withTitle ("Res").control<Knob> (*this, param (InputHighPassResonance)) }),
                                        Box()
                                            .withHiddenTitle ("Low Pass Filter")
                                            .withoutParameterPath (false)
                                            .withRow ({ Container().withTitle ("Freq").control<Knob> (*this, param (InputLowPassFrequency)),
                                                        Container().withTitle ("Res").control<Knob> (*this, param (InputLowPassResonance)) }) }),
                      });

    // The visualiser sits above the row of controls and takes two parameters, CascadeShifter in
    // slot 0 and CascadeShifterOnOff in slot 1. In the Time box, SyncMode is used twice: its radio
    // button sets it, and the switched children read it to pick the knob on show. That knob and
    // its replacement are bound to different parameters, so changing the mode leaves the value of
    // the hidden one alone.
    delay = Section()
                .withHiddenTitle ("Delay")
                .withColor (Colors::skyBlue)
                .withColumn ({
                    Box().hideTitle().withWeight (1.2f).withRow ({
                        Container()
                            .hideTitle()
                            .withoutMargins()
                            .control<CascadeVisualizer> (*this, bindingMap ({ CascadeShifter, CascadeShifterOnOff })),
                    }),
                    Container().hideTitle().withoutMargins().withRow ({
                        Box()
                            .withTitle ("Inertia")
                            .withoutParameterPath (false)
                            .withRow ({ Container().hideTitle().control<VerticalRadioButton> (*this, param (InterpolationMode)),
                                        Container().hideTitle().withWeight (1.3f).control<Knob> (*this, param (Inertia)) }),
                        Box()
                            .withTitle ("Time")
                            .withoutParameterPath (false)
                            .withWeight (1.5f)
                            .withRow ({
                                Container().hideTitle().control<VerticalRadioButton> (*this, param (SyncMode)),
                                // Free shows the free time, Sync the sync time, at the same place.
                                Container()
                                    .hideTitle()
                                    .withWeight (1.5f)
                                    .control<Knob> (*this, param (FreeTime))
                                    .withSwitchedChildren ({ Container().hideTitle().control<Knob> (*this, param (SyncTime)) },
                                                           param (SyncMode), {}),
                                Container().withTitle ("Offset").control<Knob> (*this, param (TimeOffset)),
                            }),
                        Box()
                            .withTitle ("Ping Pong")
                            .withoutParameterPath (false)
                            .withActivationParameter (param (PingPongState))
                            .withRow ({ Container().hideTitle().control<VerticalRadioButton> (*this, param (PingPongMode)),
                                        Container().hideTitle().withWeight (1.3f).control<Knob> (*this, param (PingPongStereo)) }),
                    }),
                });

    // The two buttons keep their own colours inside the grey section.
    mix = Section()
              .withColor (Colors::lightGrey)
              .withHiddenTitle ("Mix")
              .withRow ({
                  Placeholder().withWeight (0.5f),
                  Container().hideTitle().withoutMargins().withColumn ({
                      Container().control<VerticalSlider> (*this, param (Feedback)),
                      Container().hideTitle().withWeight (0.2f).withColor (Colors::skyBlue).control<ToggleButton> (*this, param (Freeze)),
                  }),
                  Container().hideTitle().withoutMargins().withColumn ({
                      Container().withTitle ("Dry/Wet").control<VerticalSlider> (*this, param (VarneParamEnum::DryWet)),
                      Container().hideTitle().withWeight (0.2f).withColor (Colors::coral).control<TriggerButton> (*this, param (Kill)),
                  }),
                  Placeholder().withWeight (0.5f),
              });

    // Equal placeholders on both sides keep the slider in the middle of the panel; a change to one
    // needs the same change to the other. The mix section and several effect blocks are centred in
    // the same way.
    inputGain = Section()
                    .withTitle ("Input Gain")
                    .withColor (Colors::green)
                    .withRow ({ Placeholder().withWeight (0.1f),
                                Container().hideTitle().control<VerticalSlider> (*this, param (InputGain)),
                                Placeholder().withWeight (0.1f) });

    // The first three weights add up to 0.6 + 1.9 + 5.0 = 7.5, which is also the weight of the
    // effect row on the feedback page. The mix has widePanelWeight on both pages, so it takes the
    // same share of the width on each and stays in place when the user changes page. Change one of
    // these weights and another has to make up for it.
    delayPage = Page()
                    .withHiddenTitle ("Delay")
                    .withoutParameterPath (false)
                    .withRow ({ inputGain.withWeight (0.6f),
                                inputFilter.withWeight (1.9f),
                                delay.withWeight (5.0f),
                                mix.withWeight (widePanelWeight) });
}

//==============================================================================
Container VarneDesign::makeFilterBlock (std::int64_t blockIndex, const std::string& title, std::int64_t state,
                                        const ParameterBindingMap& filterMap)
{
    // One knob per filter point parameter, under the curve, in slot order.
    static const char* const knobTitles[] = { "Freq", "Res", "Gain" };

    // The curve gets the whole map while each knob below gets one entry of it, so a curve and its
    // knobs cannot end up on different parameters.
    auto curve = Container().hideTitle().control<Filter> (*this, filterMap);

    std::vector<Container> knobs;

    // The argument is built before push_back adds it, so knobs.size() is the index of the knob
    // being made: 0 gives Freq, 1 gives Res, 2 gives Gain. A map of two entries therefore stops at
    // Res. The map must not have more than three, since knobTitles would be read past its end.
    // entry.second is already in the form control takes and needs no param().
    for (const auto& entry : filterMap)
        knobs.push_back (Container().withTitle (knobTitles[knobs.size()]).control<Knob> (*this, entry.second));

    // The curve and the knobs are moved into the block, so neither local may be used after this.
    // The block number ties the block to the cascade, while the title is only for display.
    return Draggable (blockIndex)
        .withTitle (title)
        .withActivationParameter (param (state))
        .withColor (Colors::skyBlue)
        .withRows ({ line (1.0f, { std::move (curve) }), line (knobLineWeight, std::move (knobs)) });
}

// Makes the thirteen blocks, numbered 0 to 12 with each number used once. Since a block is known
// by its number, the order in which they are made here has no effect, but a changed or repeated
// number would tie a block to the wrong effect. Each one also names the state parameter that
// switches it on.
void VarneDesign::buildEffectBlocks()
{
    // Block indices are the cascade's effect-block numbers.
    frequencyShifterBlock = Draggable (4)
                                .withTitle ("Frequency Shifter")
                                .withActivationParameter (param (ShifterFrequencyState))
                                .withColor (Colors::amber)
                                .withRow ({ Placeholder().withWeight (0.5f),
                                            Container().hideTitle().control<VerticalSlider> (*this, param (ShifterFrequency)),
                                            Placeholder().withWeight (0.5f) });

    // The two sliders share the middle, with 0.3 of padding on either side. The ring modulator
    // block has the same layout.
    dustBlock = Draggable (1)
                    .withTitle ("Dust")
                    .withActivationParameter (param (DustState))
                    .withColor (Colors::green)
                    .withRow ({ Placeholder().withWeight (0.3f),
                                Container().withTitle ("Density").control<VerticalSlider> (*this, param (DustDensity)),
                                Container().withTitle ("Gain").control<VerticalSlider> (*this, param (DustGain)),
                                Placeholder().withWeight (0.3f) });

    // The placeholder of 0.15 on the left balances the visualiser of 0.15 on the right, so the
    // knobs stay centred. These are the FeedbackGate parameters of the effect in the feedback
    // path; the gate on the modulation pages has its own GateModulator set.
    gateBlock = Draggable (2)
                    .withTitle ("Gate")
                    .withActivationParameter (param (FeedbackGateState))
                    .withColor (Colors::green)
                    .withRow ({
                        Placeholder().hideTitle().withWeight (0.15f),
                        Container().hideTitle().withColumn ({
                            Container().withTitle ("Threshold").control<Knob> (*this, param (FeedbackGateThreshold)),
                            // No control of its own: an empty title band over the two knobs.
                            Container().withRow ({ Container().withTitle ("Attack").control<Knob> (*this, param (FeedbackGateAttack)),
                                                   Container().withTitle ("Release").control<Knob> (*this, param (FeedbackGateRelease)) }),
                        }),
                        Container().hideTitle().withWeight (0.15f).control<ValueVisualizer> (*this, param (FeedbackGateVisualizer)),
                    });

    // The upper knob's weight of 0.66 is the same in the bitcrush and pitch shifter blocks, so all
    // three divide their height alike when they stand next to each other.
    utilityBlock = Draggable (8)
                       .withTitle ("Utility")
                       .withActivationParameter (param (FeedbackUtilityState))
                       .withColor (Colors::lightGrey)
                       .withColumn ({ Container().withTitle ("Pan").withWeight (0.66f).control<Knob> (*this, param (FeedbackUtilityPan)),
                                      Container().withTitle ("Gain").control<Knob> (*this, param (FeedbackUtilityGain)) });

    // Frequency must come first and resonance second, because makeFilterBlock titles the knobs by
    // position. Swapped, the block would still compile but show each value under the other's
    // title.
    highPassBlock = makeFilterBlock (9, "High Pass Filter", HighPassState, bindingMap ({ HighPassFrequency, HighPassResonance }));
    lowPassBlock = makeFilterBlock (10, "Low Pass Filter", LowPassState, bindingMap ({ LowPassFrequency, LowPassResonance }));
    bandPassBlock = makeFilterBlock (11, "Band Pass Filter", BandPassState, bindingMap ({ BandPassFrequency, BandPassResonance }));
    // The one filter with a third binding: slot 2 holds the gain, so this block gets a Gain knob
    // where the other three end with Res.
    peakFilterBlock = makeFilterBlock (12, "Peak Filter", PeakFilterState,
                                       bindingMap ({ PeakFilterFrequency, PeakFilterResonance, PeakFilterGain }));

    // Block number 0 is a real effect here and does not stand for an absent block, so code that
    // handles these numbers must not treat 0 as empty.
    distortionBlock = Draggable (0)
                          .withTitle ("Distortion")
                          .withActivationParameter (param (DistortionState))
                          .withColor (Colors::coral)
                          .withColumn ({ Container().hideTitle().withWeight (0.3f).control<DropdownList> (*this, param (DistortionType)),
                                         Container().hideTitle().control<Knob> (*this, param (DistortionAmount)) });

    bitcrushBlock = Draggable (3)
                        .withTitle ("Bitcrush")
                        .withActivationParameter (param (BitcrushState))
                        .withColor (Colors::orange)
                        .withColumn ({ Container().withTitle ("Downsample").withWeight (0.66f).control<Knob> (*this, param (BitcrushDownsample)),
                                       Container().withTitle ("Bit Depth").control<Knob> (*this, param (BitcrushBitDepth)) });

    pitchShifterBlock = Draggable (5)
                            .withTitle ("Pitch Shifter")
                            .withActivationParameter (param (PitchShifterState))
                            .withColor (Colors::amber)
                            .withColumn ({ Container().withTitle ("Grain Size").withWeight (0.66f).control<Knob> (*this, param (PitchShifterGrainSize)),
                                           Container().withTitle ("Pitch").control<Knob> (*this, param (PitchShifterPitch)) });

    // RingModulatorAmount is written with its namespace, as DryWet is in the mix section, so that
    // the lookup goes straight to the parameter enum. Both namespaces are opened at the top of the
    // file, and an unqualified name could also match something in the user interface one.
    ringModulatorBlock = Draggable (6)
                             .withTitle ("Ring Modulator")
                             .withActivationParameter (param (RingModulatorState))
                             .withColor (Colors::purple)
                             .withRow ({ Placeholder().withWeight (0.3f),
                                         Container().withTitle ("Frequency").control<VerticalSlider> (*this, param (RingModulatorFrequency)),
                                         Container().withTitle ("Amount").control<VerticalSlider> (*this, param (VarneParamEnum::RingModulatorAmount)),
                                         Placeholder().withWeight (0.3f) });

    // Works like the Time box of the main delay, with the sync mode choosing between a free and a
    // synced knob. The switched child repeats the title Time because it replaces the whole
    // container, title included; without it the heading would change with the mode. The
    // placeholder under the radio buttons keeps them in the upper half of their column.
    delayBlock = Draggable (7)
                     .withTitle ("Delay")
                     .withActivationParameter (param (FeedbackDelayState))
                     .withColor (Colors::purple)
                     .withRows ({
                         line (1.0f, { Container().hideTitle().withoutMargins().withColumn ({
                                           Container().hideTitle().control<VerticalRadioButton> (*this, param (FeedbackDelaySyncMode)),
                                           Placeholder(),
                                       }),
                                       Container()
                                           .withTitle ("Time")
                                           .withWeight (2.0f)
                                           .control<Knob> (*this, param (FeedbackDelayFreeTime))
                                           .withSwitchedChildren ({ Container().withTitle ("Time").control<Knob> (*this, param (FeedbackDelaySyncTime)) },
                                                                  param (FeedbackDelaySyncMode), {}),
                                       Placeholder() }),
                         line (1.0f, { Container().withTitle ("Feedback").control<Knob> (*this, param (FeedbackDelayFeedback)),
                                       Container().withTitle ("Dry/Wet").control<Knob> (*this, param (FeedbackDelayDryWet)) }),
                     });
}

// Places all thirteen blocks in one row, five with weight and eight without. Container (block)
// makes a new container first, so the weight is removed from that one and the member keeps its
// own. A block added without this step would count as a sixth share, and each slot would shrink
// from a fifth of the row to a sixth.
void VarneDesign::buildFeedbackEffectsPage()
{
    // Only the five blocks in the layout add to the row's weight, so the row always holds
    // five cascade slots of equal width; the order parameter decides which blocks fill them.
    const auto effectSlotRow = Container()
                                   .hideTitle()
                                   .withoutMargins()
                                   .withOrderParameter (param (FeedbackEffects))
                                   .withWeight (7.5f)
                                   .withRow ({ bitcrushBlock,
                                               distortionBlock,
                                               dustBlock,
                                               frequencyShifterBlock,
                                               pitchShifterBlock,
                                               Container (ringModulatorBlock).withoutLayoutWeight(),
                                               Container (delayBlock).withoutLayoutWeight(),
                                               Container (gateBlock).withoutLayoutWeight(),
                                               Container (utilityBlock).withoutLayoutWeight(),
                                               Container (highPassBlock).withoutLayoutWeight(),
                                               Container (lowPassBlock).withoutLayoutWeight(),
                                               Container (bandPassBlock).withoutLayoutWeight(),
                                               Container (peakFilterBlock).withoutLayoutWeight() });

    // The second Mix is left out of the parameter paths so that its parameters are
    // collected once, from the delay page.
    const auto mixWrapper = Section()
                                .hideTitle()
                                .withoutParameterPath (true)
                                .withoutMargins()
                                .withWeight (widePanelWeight)
                                .withRow ({ mix });

    // The effect row's 7.5 stands against widePanelWeight, the same ratio as on the delay page,
    // which is what lines the two mix panels up.
    feedbackEffectsPage = Page().withHiddenTitle ("Feedback FXs").withRow ({ effectSlotRow, mixWrapper });
}

//==============================================================================
Container VarneDesign::makeSlotPage (int slot, const SlotParameters& first)
{
    // The slot is zero-based and the struct holds the indices of the first slot, so slot 0 adds
    // nothing and slot 2 adds 7 * 2 = 14. One offset serves all seven parameters of a slot, which
    // works because each of them recurs at the same stride.
    const auto offset = slotStride * slot;
    // Kept in a local because it is used twice, as the list's binding and as the condition that
    // enables the rest of the page. Both have to mean the same slot. The value 0 is the list's
    // entry for no destination.
    const auto destination = param (first.destination + offset);

    // The title counts from 1 for the user, so slot 0 shows as 1.
    return Page()
        .withTitle (std::to_string (slot + 1))
        .withRow ({
            Container().withTitle ("Destination").withWeight (1.4f).control<ParameterDropdownList> (*this, destination),
            // Everything but the destination list waits for a destination to be chosen.
            Container()
                .hideTitle()
                .withActiveCondition ({ destination, 0.0f, ConditionComparison::notEqual })
                .withWeight (2.2f)
                .withoutMargins()
                .withRow ({
                    Container().withTitle ("Amount").withWeight (2.8f).control<Knob> (*this, param (first.amount + offset)),
                    Container().hideTitle().withoutMargins().withColumn ({
                        Container().hideTitle().control<ToggleButton> (*this, param (first.multiplier + offset)),
                        Container().hideTitle().control<IncrementButton> (*this, param (first.stereo + offset)),
                        Container().hideTitle().control<IncrementButton> (*this, param (first.polarity + offset)),
                    }),
                    Container().hideTitle().withWeight (0.8f).control<VerticalSlider> (*this, param (first.curve + offset)),
                    Container().hideTitle().withWeight (0.4f).control<ValueVisualizer> (*this, param (first.visualizer + offset)),
                }),
        });
}

// Gives one source its four destination pages. They are titled 1 to 4 for every source, so the
// section's own title, such as "Macro 1 destinations", carries the source's name; it is hidden on
// screen but kept in the parameter paths.
Container VarneDesign::makeSlots (const std::string& sourceTitle, const SlotParameters& first)
{
    std::vector<Container> slotPages;

    // The first slot's indices are passed unchanged each time and makeSlotPage adds 0, 7, 14 and
    // 21. Adding an offset here as well would count it twice.
    for (int slot = 0; slot < slotsPerSource; ++slot)
        slotPages.push_back (makeSlotPage (slot, first));

    return Section()
        .withoutParameterPath (false)
        .withHiddenTitle (sourceTitle + " destinations")
        .withPages (std::move (slotPages));
}

Container VarneDesign::makeLfoPanel (const std::string& title, const LfoParameters& lfo)
{
    return Section()
        .withHiddenTitle (title)
        .withoutParameterPath (false)
        .withWeight (1.5f)
        .withColumns ({
            line (0.035f, { Container().hideTitle().control<ValueVisualizer> (*this, param (lfo.visualizer)) }),
            line (1.0f, {
                Container().hideTitle().withWeight (0.35f).control<HorizontalRadioButton> (*this, param (lfo.waveform)),
                Box().hideTitle().withRow ({
                    Container().hideTitle().withWeight (0.4f).control<VerticalSlider> (*this, param (lfo.curve)),
                    Container().hideTitle().withWeight (1.4f).withColumn ({
                        Container().hideTitle().control<HorizontalRadioButton> (*this, param (lfo.syncMode)),
                        // Triplets only matter to the tempo-synced modes (Sync and Beat).
                        Container()
                            .hideTitle()
                            .withWeight (0.75f)
                            .control<ToggleButton> (*this, param (lfo.noTriplets))
                            .withActiveCondition ({ param (lfo.syncMode), { 1.0f, 2.0f } }),
                    }),
                    // Free shows the free rate; Sync and Beat both show the sync rate.
                    Container()
                        .withTitle ("Free Rate")
                        .control<Knob> (*this, param (lfo.freeRate))
                        .withSwitchedChildren ({ Container().withTitle ("Sync Rate").control<Knob> (*this, param (lfo.syncRate)) },
                                               param (lfo.syncMode), { 0, 1, 1 }),
                    Container().withTitle ("Phase").control<Knob> (*this, param (lfo.phase)),
                    Container().withTitle ("Offset").control<Knob> (*this, param (lfo.timeOffset)),
                    Container().withTitle ("Smooth").control<Knob> (*this, param (lfo.smooth)),
                }),
            }),
        });
}

// Uses the same 0.035 strip as the LFO panel, so the visualisers match from page to page. The
// curve slider's 0.24 on the left is balanced by a placeholder of 0.24 on the right, which keeps
// the three knobs centred in the box.
Container VarneDesign::makeEnvelopePanel (const EnvelopeParameters& envelope)
{
    return Section().hideTitle().withWeight (1.5f).withRow ({
        Container().hideTitle().withWeight (0.035f).control<ValueVisualizer> (*this, param (envelope.visualizer)),
        Box()
            .withTitle ("Envelope Follower")
            .withoutParameterPath (false)
            .withRow ({
                Container().hideTitle().withWeight (0.24f).control<VerticalSlider> (*this, param (envelope.curve)),
                Container().withTitle ("Gain").control<Knob> (*this, param (envelope.gain)),
                Container().withTitle ("Attack").control<Knob> (*this, param (envelope.attack)),
                Container().withTitle ("Release").control<Knob> (*this, param (envelope.release)),
                Placeholder().withWeight (0.24f),
            }),
    });
}

// Has the shape of the envelope panel, with the flip button where the curve slider was.
// Placeholders above and below hold the button to the middle third of its column, and the column's
// 0.24 is again balanced on the right.
Container VarneDesign::makeGatePanel (const GateParameters& gate)
{
    return Section().hideTitle().withWeight (1.5f).withRow ({
        Container().hideTitle().withWeight (0.035f).control<ValueVisualizer> (*this, param (gate.visualizer)),
        Box()
            .withTitle ("Gate")
            .withoutParameterPath (false)
            .withRow ({
                Container().hideTitle().withWeight (0.24f).withColumn ({
                    Placeholder(),
                    Container().hideTitle().control<ToggleButton> (*this, param (gate.flip)),
                    Placeholder(),
                }),
                Container().withTitle ("Threshold").control<Knob> (*this, param (gate.threshold)),
                Container().withTitle ("Attack").control<Knob> (*this, param (gate.attack)),
                Container().withTitle ("Release").control<Knob> (*this, param (gate.release)),
                Placeholder().withWeight (0.24f),
            }),
    });
}

// Pairs a source's panel with its slots, 1.5 to 1.0, so the panel gets 60 percent of the width.
// The weight set here replaces the one the panel was made with, so this is the place to change the
// split. The title goes to the page and also into the name of the slots section.
Container VarneDesign::makeSourcePage (const std::string& title, Container panel, const SlotParameters& first)
{
    return Page().withHiddenTitle (title).withRow ({ std::move (panel).withWeight (1.5f), makeSlots (title, first).withWeight (1.0f) });
}

// The macros' counterpart to makeSourcePage. A macro has one knob and no panel, so it returns a
// block in place of a page and two of them fit side by side. The colour is passed in because the
// two blocks share a page and have to differ.
Container VarneDesign::makeMacroBlock (const std::string& title, const Color& colour, std::int64_t macro,
                                       const SlotParameters& first)
{
    // The knob's title is left empty so that it shows the macro parameter's name.
    return Container()
        .withHiddenTitle (title)
        .withColor (colour)
        .withRow ({ Section().hideTitle().withRow ({ Container().control<Knob> (*this, param (macro)) }),
                    makeSlots (title, first).withWeight (2.8f) });
}

void VarneDesign::buildModulationPages()
{
    // The braced lists fill SlotParameters by position: destination, amount, curve, polarity,
    // stereo, multiplier, visualizer. All the entries are parameter indices, so two in the wrong
    // order would compile and bind the controls to each other's parameters. Each list names only
    // slot 1; the other three slots are worked out from it.
    macrosPage = Page()
                     .withoutParameterPath (false)
                     .withHiddenTitle ("Macros")
                     .withRow ({
                         makeMacroBlock ("Macro 1", Colors::skyBlue, Macro1,
                                         { Macro1Destination1, Macro1Amount1, Macro1Curve1, Macro1Polarity1, Macro1Stereo1,
                                           Macro1Multiplier1, Macro1Visualizer1 })
                             .withoutMargins(),
                         makeMacroBlock ("Macro 2", Colors::green, Macro2,
                                         { Macro2Destination1, Macro2Amount1, Macro2Curve1, Macro2Polarity1, Macro2Stereo1,
                                           Macro2Multiplier1, Macro2Visualizer1 })
                             .withoutMargins(),
                     });

    // Two similar sets of names meet here. Lfo1Curve and Lfo1Visualizer belong to the LFO itself
    // and go to its panel, while Lfo1Curve1 and Lfo1Visualizer1, with the digit at the end, belong
    // to its first destination slot. The same holds for the other LFOs and the envelope followers.
    lfo1Page = makeSourcePage ("Lfo 1",
                               makeLfoPanel ("Lfo 1", { Lfo1Visualizer, Lfo1FreeRate, Lfo1SyncRate, Lfo1Curve, Lfo1Phase,
                                                        Lfo1TimeOffset, Lfo1Smooth, Lfo1Waveform, Lfo1SyncMode, Lfo1NoTriplets }),
                               { Lfo1Destination1, Lfo1Amount1, Lfo1Curve1, Lfo1Polarity1, Lfo1Stereo1, Lfo1Multiplier1,
                                 Lfo1Visualizer1 });

    lfo2Page = makeSourcePage ("Lfo 2",
                               makeLfoPanel ("Lfo 2", { Lfo2Visualizer, Lfo2FreeRate, Lfo2SyncRate, Lfo2Curve, Lfo2Phase,
                                                        Lfo2TimeOffset, Lfo2Smooth, Lfo2Waveform, Lfo2SyncMode, Lfo2NoTriplets }),
                               { Lfo2Destination1, Lfo2Amount1, Lfo2Curve1, Lfo2Polarity1, Lfo2Stereo1, Lfo2Multiplier1,
                                 Lfo2Visualizer1 });

    lfo3Page = makeSourcePage ("Lfo 3",
                               makeLfoPanel ("Lfo 3", { Lfo3Visualizer, Lfo3FreeRate, Lfo3SyncRate, Lfo3Curve, Lfo3Phase,
                                                        Lfo3TimeOffset, Lfo3Smooth, Lfo3Waveform, Lfo3SyncMode, Lfo3NoTriplets }),
                               { Lfo3Destination1, Lfo3Amount1, Lfo3Curve1, Lfo3Polarity1, Lfo3Stereo1, Lfo3Multiplier1,
                                 Lfo3Visualizer1 });

    // The panel's list runs visualizer, gain, curve, attack, release, which is not the order the
    // controls appear in on screen, where the curve comes before the gain.
    envelope1Page = makeSourcePage ("Env 1",
                                    makeEnvelopePanel ({ EnvelopeFollower1Visualizer, EnvelopeFollower1Gain, EnvelopeFollower1Curve,
                                                         EnvelopeFollower1Attack, EnvelopeFollower1Release }),
                                    { EnvelopeFollower1Destination1, EnvelopeFollower1Amount1, EnvelopeFollower1Curve1,
                                      EnvelopeFollower1Polarity1, EnvelopeFollower1Stereo1, EnvelopeFollower1Multiplier1,
                                      EnvelopeFollower1Visualizer1 });

    envelope2Page = makeSourcePage ("Env 2",
                                    makeEnvelopePanel ({ EnvelopeFollower2Visualizer, EnvelopeFollower2Gain, EnvelopeFollower2Curve,
                                                         EnvelopeFollower2Attack, EnvelopeFollower2Release }),
                                    { EnvelopeFollower2Destination1, EnvelopeFollower2Amount1, EnvelopeFollower2Curve1,
                                      EnvelopeFollower2Polarity1, EnvelopeFollower2Stereo1, EnvelopeFollower2Multiplier1,
                                      EnvelopeFollower2Visualizer1 });

    // The panel's list has flip third, between threshold and attack, so it cannot be copied from
    // an envelope's list, where the third entry is the curve. The pages can be built in any
    // sequence as long as all seven are ready before the group below takes them; the order the
    // user sees is set there, with the macros last.
    gatePage = makeSourcePage ("Gate",
                               makeGatePanel ({ GateModulatorVisualizer, GateModulatorThreshold, GateModulatorFlip,
                                                GateModulatorAttack, GateModulatorRelease }),
                               { GateModulatorDestination1, GateModulatorAmount1, GateModulatorCurve1, GateModulatorPolarity1,
                                 GateModulatorStereo1, GateModulatorMultiplier1, GateModulatorVisualizer1 });

    // Each source page takes its colour once it is complete, so the colour reaches the whole
    // page; the macros page stays uncoloured and its blocks carry their own colours.
    modulationPageGroup = Page()
                              .withHiddenTitle ("Modulations")
                              .withPages ({ lfo1Page.withColor (Colors::purple),
                                            lfo2Page.withColor (Colors::skyBlue),
                                            lfo3Page.withColor (Colors::green),
                                            envelope1Page.withColor (Colors::amber),
                                            envelope2Page.withColor (Colors::coral),
                                            gatePage.withColor (Colors::lightGrey),
                                            macrosPage });
}
