/*
 * Checks the product's layout without building components: the design tree is printed as an
 * indented outline and compared with expected text assembled from tables of titles, colours,
 * weights and parameter indices. The fixture numbers the page groups first, because those numbers
 * are part of the outline. Further tests walk the tree directly to check colours, switched
 * children, conditions, control type tags and that the layout uses the whole parameter list. Most
 * helpers depend on the tree's fixed shape, so moving a node means changing both the expected text
 * and the positions used in the tests.
 */
#include "product/editor/VarneDesign.h"

#include "framework/parameters/Parameter.h"
#include "product/dsp/VarneParameterList.h"
#include "tests/product/editor/DesignOutline.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

using namespace Zenket::UI;

namespace
{

// Built on the first call and kept until the program ends, so the references and table entries
// handed out stay valid in every test.
const VarneParameterList& parameterList()
{
    static const VarneParameterList list;
    return list;
}

// Turns an index into the name printed in the outline. A bad index gives a marker text and no
// crash, so the mistake shows up as a readable difference between the outlines: 337 gives
// OUT_OF_RANGE with a table of 337 entries.
std::string parameterName (std::uint64_t index)
{
    const auto& table = parameterList().getParametersByIndex();

    if (index >= table.size())
        return "OUT_OF_RANGE";

    return table[(std::size_t) index] != nullptr ? table[(std::size_t) index]->name : std::string ("EMPTY");
}

// Names a control type by its exact dynamic type, so a class derived from a listed one counts as
// unknown until it gets its own entry. The null test has to come first, because typeid on a
// dereferenced null pointer throws.
std::string typeName (const ControlTypeObject* type)
{
    static const std::map<std::type_index, std::string> names {
        { typeid (ControlType::Knob), "Knob" },
        { typeid (ControlType::VerticalSlider), "VerticalSlider" },
        { typeid (ControlType::HorizontalSlider), "HorizontalSlider" },
        { typeid (ControlType::ToggleButton), "ToggleButton" },
        { typeid (ControlType::TriggerButton), "TriggerButton" },
        { typeid (ControlType::IncrementButton), "IncrementButton" },
        { typeid (ControlType::HorizontalRadioButton), "HorizontalRadioButton" },
        { typeid (ControlType::VerticalRadioButton), "VerticalRadioButton" },
        { typeid (ControlType::DropdownList), "DropdownList" },
        { typeid (ControlType::ParameterDropdownList), "ParameterDropdownList" },
        { typeid (ControlType::Filter), "Filter" },
        { typeid (ControlType::Spectrogram), "Spectrogram" },
        { typeid (ControlType::ValueVisualizer), "ValueVisualizer" },
        { typeid (CascadeVisualizer), "CascadeVisualizer" },
    };

    if (type == nullptr)
        return "UNREGISTERED";

    const auto found = names.find (typeid (*type));
    return found != names.end() ? found->second : std::string ("UNKNOWN_TAG");
}

// Prints the node and its subtree as text. The printer gets the two functions above as callbacks,
// so parameter names and type names in the outline come from them.
std::string outline (const VarneDesign& design, const Container& node, int depth = 0)
{
    const DesignOutline::Printer printer { design, parameterName, typeName };
    return printer (node, depth);
}

/** The lines of text, each indented by depth levels of two blanks. */
std::string indented (const std::string& text, int depth)
{
    std::istringstream in (text);
    std::string result, line;

    // Empty lines are dropped, which removes the line break that opens each raw string literal
    // here. The others keep their own indentation behind the added blanks, so depth 3 puts six
    // blanks in front of a whole block, and the result ends with a line break.
    while (std::getline (in, line))
        if (! line.empty())
            result += std::string ((std::size_t) depth * 2, ' ') + line + "\n";

    return result;
}

// Visits a node before its descendants: first its switched alternatives, then its pages, then the
// children of its lines. Placeholders are visited too. Several tests compare lists collected in
// this order, so changing it changes their expected values.
void forEachNode (const Container& node, const std::function<void (const Container&)>& visit)
{
    visit (node);

    for (const auto& alternative : node.switchedChildren)
        forEachNode (alternative, visit);

    for (const auto& page : node.pages)
        forEachNode (page, visit);

    // A std::function held by name, since the lambda must call itself for lines nested in lines.
    std::function<void (const Container::Line&)> visitLine = [&] (const Container::Line& line)
    {
        for (const auto& child : line.children)
            forEachNode (child, visit);

        for (const auto& nested : line.lines)
            visitLine (nested);
    };

    for (const auto& line : node.lines)
        visitLine (line);
}

// Walks the conditions of a group and of its nested groups. An unset index is passed on as it is,
// so the caller can notice it.
void forEachConditionIndex (const VisibilityConditionGroup& group, const std::function<void (OptionalIndex)>& visit)
{
    for (const auto& condition : group.conditions)
        visit (condition.parameterIndex);

    for (const auto& nested : group.groups)
        forEachConditionIndex (nested, visit);
}

/** The node whose first binding's slot 0 is the parameter; the first one found. */
const Container* findControl (const Container& root, std::uint64_t parameter)
{
    const Container* found = nullptr;

    forEachNode (root, [&] (const Container& node)
    {
        // Only the first binding map and its slot 0 count, and the first match in walk order is
        // kept. InputHighPassFrequency therefore finds the Filter control and not the knob, since
        // the filter stands on the earlier line. The result is null when nothing matches.
        if (found == nullptr && ! node.bindings.empty() && node.bindings[0].count (OptionalIndex (0)) == 1
            && node.bindings[0].at (OptionalIndex (0)) == OptionalIndex (parameter))
            found = &node;
    });

    return found;
}

// The root has a single line whose first child is the main page group and whose second is the
// modulation group. Using at() makes a changed shape throw rather than read out of bounds.
const Container& mainPageGroup (VarneDesign& design) { return design.getRootContainer().lines.at (0).children.at (0); }
const Container& modulationPageGroup (VarneDesign& design) { return design.getRootContainer().lines.at (0).children.at (1); }

//==============================================================================
// The expected layout, written from the product's layout tables.

const char* const mixOutline = R"(
section "Mix" hidden w=1.7 #lightGrey rows sum=1
  line sum=3
    placeholder w=0.5 #lightGrey
    control hidden nomargins #lightGrey columns sum=1
      line sum=1.2
        control #lightGrey VerticalSlider Feedback(19)
        control hidden w=0.2 #skyBlue ToggleButton Freeze(11)
    control hidden nomargins #lightGrey columns sum=1
      line sum=1.2
        control "Dry/Wet" #lightGrey VerticalSlider DryWet(20)
        control hidden w=0.2 #coral TriggerButton Kill(12)
    placeholder w=0.5 #lightGrey
)";

// The outline of a block with a filter display over two knobs. The state argument is the index of
// the block's state parameter; frequency and resonance follow directly behind it, so 44 with the
// prefix HighPass gives HighPassState(44), HighPassFrequency(45) and HighPassResonance(46). The
// block argument is the number in the effect order and no parameter index.
std::string filterBlockOutline (const std::string& title, int block, const std::string& prefix, int state)
{
    const auto p = [&] (const std::string& property, int offset)
    { return prefix + property + "(" + std::to_string (state + offset) + ")"; };

    return "draggable \"" + title + "\" nolayout #skyBlue block=" + std::to_string (block) + " activation=" + p ("State", 0)
         + " active=" + p ("State", 0) + "==1 rows sum=1.6\n"
         + "  line sum=1\n"
         + "    control hidden #skyBlue Filter {" + p ("Frequency", 1) + ", " + p ("Resonance", 2) + "}\n"
         + "  line w=0.6 sum=2\n"
         + "    control \"Freq\" #skyBlue Knob " + p ("Frequency", 1) + "\n"
         + "    control \"Res\" #skyBlue Knob " + p ("Resonance", 2) + "\n";
}

std::string expectedMainPageGroup()
{
    // The line sum of 9.2 is 0.6 + 1.9 + 5 for the three sections here plus 1.7 for the Mix
    // section, which is appended separately when the page is put together.
    const std::string delayPage = R"(
page "Delay" hidden nobottom outofpaths rows sum=1
  line sum=9.2
    section "Input Gain" w=0.6 #green rows sum=1
      line sum=1.2
        placeholder w=0.1 #green
        control hidden #green VerticalSlider InputGain(0)
        placeholder w=0.1 #green
    section "Input Filter" w=1.9 #green active=InputFilterState(1)==1 rows sum=2.5
      line w=1.5 sum=1
        control hidden #green Filter {InputHighPassFrequency(2), InputHighPassResonance(3)} {InputLowPassFrequency(4), InputLowPassResonance(5)}
      line sum=2
        box "High Pass Filter" hidden outofpaths #green rows sum=1
          line sum=2
            control "Freq" #green Knob InputHighPassFrequency(2)
            control "Res" #green Knob InputHighPassResonance(3)
        box "Low Pass Filter" hidden outofpaths #green rows sum=1
          line sum=2
            control "Freq" #green Knob InputLowPassFrequency(4)
            control "Res" #green Knob InputLowPassResonance(5)
    section "Delay" hidden w=5 #skyBlue columns sum=1
      line sum=2.2
        box hidden w=1.2 #skyBlue rows sum=1
          line sum=1
            control hidden nomargins #skyBlue CascadeVisualizer {CascadeShifter(17), CascadeShifterOnOff(18)}
        control hidden nomargins #skyBlue rows sum=1
          line sum=3.5
            box "Inertia" outofpaths #skyBlue rows sum=1
              line sum=2.3
                control hidden #skyBlue VerticalRadioButton InterpolationMode(16)
                control hidden w=1.3 #skyBlue Knob Inertia(7)
            box "Time" w=1.5 outofpaths #skyBlue rows sum=1
              line sum=3.5
                control hidden #skyBlue VerticalRadioButton SyncMode(6)
                control hidden w=1.5 #skyBlue Knob FreeTime(8) switch=SyncMode(6) table={}
                  alt control hidden #skyBlue Knob SyncTime(9)
                control "Offset" #skyBlue Knob TimeOffset(10)
            box "Ping Pong" outofpaths #skyBlue activation=PingPongState(13) active=PingPongState(13)==1 rows sum=1
              line sum=2.3
                control hidden #skyBlue VerticalRadioButton PingPongMode(14)
                control hidden w=1.3 #skyBlue Knob PingPongStereo(15)
)";

    // The blocks stand in the order of the tree, which is not the order of their block numbers.
    // The first five lack nolayout, and these alone make up the row's sum of 5.
    const std::string blocks = R"(
draggable "Bitcrush" #orange block=3 activation=BitcrushState(35) active=BitcrushState(35)==1 columns sum=1
  line sum=1.66
    control "Downsample" w=0.66 #orange Knob BitcrushDownsample(37)
    control "Bit Depth" #orange Knob BitcrushBitDepth(36)
draggable "Distortion" #coral block=0 activation=DistortionState(32) active=DistortionState(32)==1 columns sum=1
  line sum=1.3
    control hidden w=0.3 #coral DropdownList DistortionType(33)
    control hidden #coral Knob DistortionAmount(34)
draggable "Dust" #green block=1 activation=DustState(21) active=DustState(21)==1 rows sum=1
  line sum=2.6
    placeholder w=0.3 #green
    control "Density" #green VerticalSlider DustDensity(22)
    control "Gain" #green VerticalSlider DustGain(23)
    placeholder w=0.3 #green
draggable "Frequency Shifter" #amber block=4 activation=ShifterFrequencyState(24) active=ShifterFrequencyState(24)==1 rows sum=1
  line sum=2
    placeholder w=0.5 #amber
    control hidden #amber VerticalSlider ShifterFrequency(25)
    placeholder w=0.5 #amber
draggable "Pitch Shifter" #amber block=5 activation=PitchShifterState(26) active=PitchShifterState(26)==1 columns sum=1
  line sum=1.66
    control "Grain Size" w=0.66 #amber Knob PitchShifterGrainSize(27)
    control "Pitch" #amber Knob PitchShifterPitch(28)
draggable "Ring Modulator" nolayout #purple block=6 activation=RingModulatorState(29) active=RingModulatorState(29)==1 rows sum=1
  line sum=2.6
    placeholder w=0.3 #purple
    control "Frequency" #purple VerticalSlider RingModulatorFrequency(30)
    control "Amount" #purple VerticalSlider RingModulatorAmount(31)
    placeholder w=0.3 #purple
draggable "Delay" nolayout #purple block=7 activation=FeedbackDelayState(38) active=FeedbackDelayState(38)==1 rows sum=2
  line sum=4
    control hidden nomargins #purple columns sum=1
      line sum=2
        control hidden #purple VerticalRadioButton FeedbackDelaySyncMode(39)
        placeholder #purple
    control "Time" w=2 #purple Knob FeedbackDelayFreeTime(40) switch=FeedbackDelaySyncMode(39) table={}
      alt control "Time" #purple Knob FeedbackDelaySyncTime(41)
    placeholder #purple
  line sum=2
    control "Feedback" #purple Knob FeedbackDelayFeedback(42)
    control "Dry/Wet" #purple Knob FeedbackDelayDryWet(43)
draggable "Gate" nolayout #green block=2 activation=FeedbackGateState(57) active=FeedbackGateState(57)==1 rows sum=1
  line sum=1.3
    placeholder hidden w=0.15 #green
    control hidden #green columns sum=1
      line sum=2
        control "Threshold" #green Knob FeedbackGateThreshold(60)
        control #green rows sum=1
          line sum=2
            control "Attack" #green Knob FeedbackGateAttack(58)
            control "Release" #green Knob FeedbackGateRelease(59)
    control hidden w=0.15 #green ValueVisualizer FeedbackGateVisualizer(61)
draggable "Utility" nolayout #lightGrey block=8 activation=FeedbackUtilityState(62) active=FeedbackUtilityState(62)==1 columns sum=1
  line sum=1.66
    control "Pan" w=0.66 #lightGrey Knob FeedbackUtilityPan(63)
    control "Gain" #lightGrey Knob FeedbackUtilityGain(64)
)" + filterBlockOutline ("High Pass Filter", 9, "HighPass", 44)
        + filterBlockOutline ("Low Pass Filter", 10, "LowPass", 47)
        + filterBlockOutline ("Band Pass Filter", 11, "BandPass", 50)
        + R"(
draggable "Peak Filter" nolayout #skyBlue block=12 activation=PeakFilterState(53) active=PeakFilterState(53)==1 rows sum=1.6
  line sum=1
    control hidden #skyBlue Filter {PeakFilterFrequency(54), PeakFilterResonance(55), PeakFilterGain(56)}
  line w=0.6 sum=3
    control "Freq" #skyBlue Knob PeakFilterFrequency(54)
    control "Res" #skyBlue Knob PeakFilterResonance(55)
    control "Gain" #skyBlue Knob PeakFilterGain(56)
)";

    // The depths passed to indented nest the pieces. A page at depth 1 has its line at depth 2, so
    // sections go to depth 3. The effect row sits at depth 3 with its line at 4, which puts the
    // blocks at 5. The second Mix copy is also at 5, because an extra section wraps it on this
    // page.
    return "page \"Varne\" hidden w=1.5 nomargins outofpaths page=0\n"
         + indented (delayPage, 1)
         + indented (mixOutline, 3)
         + indented ("page \"Feedback FXs\" hidden nobottom rows sum=1\n"
                     "  line sum=9.2\n"
                     "    control hidden w=7.5 nomargins order=FeedbackEffects(65) rows sum=1\n"
                     "      line sum=5\n", 1)
         + indented (blocks, 5)
         + indented ("section hidden w=1.7 nomargins subtreeoutofpaths rows sum=1\n"
                     "  line sum=1.7\n", 3)
         + indented (mixOutline, 5);
}

//==============================================================================
/** One modulation source as the layout tables give it. */
struct Source
{
    // Also the start of the title of the source's slots section, as in "Lfo 1 destinations", by
    // which a test finds it.
    const char* title;
    const char* colour;
    // Joined with a property name to form a parameter name: Lfo1 and Waveform give Lfo1Waveform.
    const char* prefix;
    int own;                                        // the source's first own parameter
    int destination, amount, curve, polarity, stereo, multiplier, visualizer;  // slot 1
};

// The rows must keep their order, since expectedModulationPageGroup picks them by position: three
// LFOs, two envelope followers, the gate, two macros. The ranges join without gaps: Lfo 1 owns 124
// to 133, its four slots of seven take 134 to 161, and Lfo 2 starts at 162.
const std::vector<Source>& sources()
{
    static const std::vector<Source> table {
        { "Lfo 1", "purple", "Lfo1", 124, 140, 134, 135, 136, 137, 138, 139 },
        { "Lfo 2", "skyBlue", "Lfo2", 162, 178, 172, 173, 174, 175, 176, 177 },
        { "Lfo 3", "green", "Lfo3", 200, 216, 210, 211, 212, 213, 214, 215 },
        { "Env 1", "amber", "EnvelopeFollower1", 238, 249, 243, 244, 245, 246, 247, 248 },
        { "Env 2", "coral", "EnvelopeFollower2", 271, 282, 276, 277, 278, 279, 280, 281 },
        { "Gate", "lightGrey", "GateModulator", 304, 315, 309, 310, 311, 312, 313, 314 },
        { "Macro 1", "skyBlue", "Macro1", 66, 73, 67, 68, 69, 70, 71, 72 },
        { "Macro 2", "green", "Macro2", 95, 102, 96, 97, 98, 99, 100, 101 },
    };

    return table;
}

// Writes a parameter the way the outline prints it, for example Macro1(66).
std::string named (const std::string& name, int index)
{
    return name + "(" + std::to_string (index) + ")";
}

// The section with the four destination pages of a source. The weight text is inserted as it is,
// so it must be empty or begin with a blank, as " w=2.8" does.
std::string expectedSlots (const Source& s, const std::string& weight)
{
    const std::string c = std::string ("#") + s.colour;
    auto text = "section \"" + std::string (s.title) + " destinations\" hidden" + weight + " outofpaths " + c + "\n";

    for (int i = 0; i < 4; ++i)
    {
        const auto n = std::to_string (i + 1);
        // Slots lie seven indices apart and the table gives those of slot 1. For slot 3 of Lfo 1,
        // i is 2, so Amount becomes 134 + 14 = 148 and the text Lfo1Amount3(148).
        const auto p = [&] (const char* property, int first) { return named (s.prefix + std::string (property) + n, first + 7 * i); };

        // The condition on the destination sits on the container beside the list, so the other
        // controls go inactive at destination 0 while the list itself can still be used. The
        // weights 2.8 + 1 + 0.8 + 0.4 make the inner sum of 5.
        text += "  page \"" + n + "\" hidden " + c + " rows sum=1\n"
              + "    line sum=3.6\n"
              + "      control \"Destination\" w=1.4 " + c + " ParameterDropdownList " + p ("Destination", s.destination) + "\n"
              + "      control hidden w=2.2 nomargins " + c + " active=" + p ("Destination", s.destination) + "!=0 rows sum=1\n"
              + "        line sum=5\n"
              + "          control \"Amount\" w=2.8 " + c + " Knob " + p ("Amount", s.amount) + "\n"
              + "          control hidden nomargins " + c + " columns sum=1\n"
              + "            line sum=3\n"
              + "              control hidden " + c + " ToggleButton " + p ("Multiplier", s.multiplier) + "\n"
              + "              control hidden " + c + " IncrementButton " + p ("Stereo", s.stereo) + "\n"
              + "              control hidden " + c + " IncrementButton " + p ("Polarity", s.polarity) + "\n"
              + "          control hidden w=0.8 " + c + " VerticalSlider " + p ("Curve", s.curve) + "\n"
              + "          control hidden w=0.4 " + c + " ValueVisualizer " + p ("Visualizer", s.visualizer) + "\n";
    }

    return text;
}

// The panel of an LFO with its ten own parameters, given as offsets 0 to 9 from the first one. For
// Lfo 2, which starts at 162, SyncMode at offset 8 is index 170.
std::string expectedLfoPanel (const Source& s)
{
    const std::string c = std::string ("#") + s.colour;
    const auto p = [&] (const char* property, int offset) { return named (s.prefix + std::string (property), s.own + offset); };

    // The alternative rate knob is printed under the one it replaces and adds nothing to the line
    // sum: 0.4 + 1.4 + four knobs of weight 1 is 5.8. The table {0,1,1} selects it for the sync
    // modes 1 and 2, the same two values for which the triplet button is active.
    return "section \"" + std::string (s.title) + "\" hidden w=1.5 outofpaths " + c + " columns sum=1.035\n"
         + "  line w=0.035 sum=1\n"
         + "    control hidden " + c + " ValueVisualizer " + p ("Visualizer", 0) + "\n"
         + "  line sum=1.35\n"
         + "    control hidden w=0.35 " + c + " HorizontalRadioButton " + p ("Waveform", 7) + "\n"
         + "    box hidden " + c + " rows sum=1\n"
         + "      line sum=5.8\n"
         + "        control hidden w=0.4 " + c + " VerticalSlider " + p ("Curve", 3) + "\n"
         + "        control hidden w=1.4 " + c + " columns sum=1\n"
         + "          line sum=1.75\n"
         + "            control hidden " + c + " HorizontalRadioButton " + p ("SyncMode", 8) + "\n"
         + "            control hidden w=0.75 " + c + " active=" + p ("SyncMode", 8) + " in{1,2} ToggleButton " + p ("NoTriplets", 9) + "\n"
         + "        control \"Free Rate\" " + c + " Knob " + p ("FreeRate", 1) + " switch=" + p ("SyncMode", 8) + " table={0,1,1}\n"
         + "          alt control \"Sync Rate\" " + c + " Knob " + p ("SyncRate", 2) + "\n"
         + "        control \"Phase\" " + c + " Knob " + p ("Phase", 4) + "\n"
         + "        control \"Offset\" " + c + " Knob " + p ("TimeOffset", 5) + "\n"
         + "        control \"Smooth\" " + c + " Knob " + p ("Smooth", 6) + "\n";
}

// An envelope follower has five own parameters at offsets 0 to 4. The title of the source is not
// printed in the panel; it appears only on the page around it and on its slots section.
std::string expectedEnvelopePanel (const Source& s)
{
    const std::string c = std::string ("#") + s.colour;
    const auto p = [&] (const char* property, int offset) { return named (s.prefix + std::string (property), s.own + offset); };

    // The closing placeholder has the width of the curve slider, 0.24, so the three knobs stand
    // centred and the sum is 3 + 2 * 0.24 = 3.48.
    return "section hidden w=1.5 " + c + " rows sum=1\n"
         + "  line sum=1.035\n"
         + "    control hidden w=0.035 " + c + " ValueVisualizer " + p ("Visualizer", 0) + "\n"
         + "    box \"Envelope Follower\" outofpaths " + c + " rows sum=1\n"
         + "      line sum=3.48\n"
         + "        control hidden w=0.24 " + c + " VerticalSlider " + p ("Curve", 2) + "\n"
         + "        control \"Gain\" " + c + " Knob " + p ("Gain", 1) + "\n"
         + "        control \"Attack\" " + c + " Knob " + p ("Attack", 3) + "\n"
         + "        control \"Release\" " + c + " Knob " + p ("Release", 4) + "\n"
         + "        placeholder w=0.24 " + c + "\n";
}

// Laid out like the envelope panel, but the narrow first column holds a toggle between two
// placeholders, which gives the button the middle third of the height.
std::string expectedGatePanel (const Source& s)
{
    const std::string c = std::string ("#") + s.colour;
    const auto p = [&] (const char* property, int offset) { return named (s.prefix + std::string (property), s.own + offset); };

    return "section hidden w=1.5 " + c + " rows sum=1\n"
         + "  line sum=1.035\n"
         + "    control hidden w=0.035 " + c + " ValueVisualizer " + p ("Visualizer", 0) + "\n"
         + "    box \"Gate\" outofpaths " + c + " rows sum=1\n"
         + "      line sum=3.48\n"
         + "        control hidden w=0.24 " + c + " columns sum=1\n"
         + "          line sum=3\n"
         + "            placeholder " + c + "\n"
         + "            control hidden " + c + " ToggleButton " + p ("Flip", 2) + "\n"
         + "            placeholder " + c + "\n"
         + "        control \"Threshold\" " + c + " Knob " + p ("Threshold", 1) + "\n"
         + "        control \"Attack\" " + c + " Knob " + p ("Attack", 3) + "\n"
         + "        control \"Release\" " + c + " Knob " + p ("Release", 4) + "\n"
         + "        placeholder w=0.24 " + c + "\n";
}

// Inserts the group number at the end of the first line and leaves the rest alone: a first line
// ending in "#purple" ends in "#purple page=2" for group 2. The text must contain a line break;
// without one the final substr would throw.
std::string withPageNumber (std::string sectionLine, int group)
{
    // The slots section's first line ends with its colour; its group number follows.
    const auto end = sectionLine.find ('\n');
    return sectionLine.substr (0, end) + " page=" + std::to_string (group) + sectionLine.substr (end);
}

// The panel has weight 1.5 and the slots section the default of 1, hence the sum of 2.5. Both are
// children of the page's line, so they go two levels in.
std::string expectedSourcePage (const Source& s, const std::string& panel, int group)
{
    return "page \"" + std::string (s.title) + "\" hidden #" + s.colour + " rows sum=1\n"
         + "  line sum=2.5\n"
         + indented (panel, 2)
         + indented (withPageNumber (expectedSlots (s, ""), group), 2);
}

// A macro has a single own parameter, shown as one knob beside its slots. The slots section takes
// 2.8 against 1 for the knob, which makes 3.8.
std::string expectedMacroBlock (const Source& s, int group)
{
    const std::string c = std::string ("#") + s.colour;

    return "control \"" + std::string (s.title) + "\" hidden nomargins " + c + " rows sum=1\n"
         + "  line sum=3.8\n"
         + "    section hidden " + c + " rows sum=1\n"
         + "      line sum=1\n"
         + "        control " + c + " Knob " + named (s.prefix, s.own) + "\n"
         + indented (withPageNumber (expectedSlots (s, " w=2.8"), group), 2);
}

// Numbers 0 and 1 belong to the main and modulation groups, so the slot sections take 2 to 9: one
// for each source page, then the two macros. The macros share the last page and sit two levels
// deeper than the pages, below its line.
std::string expectedModulationPageGroup()
{
    const auto& s = sources();

    return "page \"Modulations\" hidden nomargins page=1\n"
         + indented (expectedSourcePage (s[0], expectedLfoPanel (s[0]), 2), 1)
         + indented (expectedSourcePage (s[1], expectedLfoPanel (s[1]), 3), 1)
         + indented (expectedSourcePage (s[2], expectedLfoPanel (s[2]), 4), 1)
         + indented (expectedSourcePage (s[3], expectedEnvelopePanel (s[3]), 5), 1)
         + indented (expectedSourcePage (s[4], expectedEnvelopePanel (s[4]), 6), 1)
         + indented (expectedSourcePage (s[5], expectedGatePanel (s[5]), 7), 1)
         + indented ("page \"Macros\" hidden outofpaths rows sum=1\n"
                     "  line sum=2\n", 1)
         + indented (expectedMacroBlock (s[6], 8), 3)
         + indented (expectedMacroBlock (s[7], 9), 3);
}

//==============================================================================
class VarneDesignTest : public ::testing::Test
{
protected:
    VarneDesignTest()
    {
        // Numbering writes the group numbers into the design, so it must happen before a test
        // prints an outline; without it the page= entries would not match.
        groups = numberPageGroups (design);
    }

    // Each test gets a new design, so nothing a test does to it carries over to the next.
    VarneDesign design;
    std::vector<PageGroup> groups;
};

TEST_F (VarneDesignTest, SizeAndPanelWeights)
{
    const auto size = design.getDesignSize();
    EXPECT_EQ (size.width, 1200);
    EXPECT_EQ (size.height, 640);
    EXPECT_FLOAT_EQ (size.minimumScale, 0.5f);
    EXPECT_FLOAT_EQ (size.maximumScale, 2.0f);

    // The expected outlines spell out the same figures, 1.7 for the Mix section and 0.6 for the
    // knob line of the filter blocks, so a changed weight must be changed there too.
    EXPECT_FLOAT_EQ (design.widePanelWeight, 1.7f);
    EXPECT_FLOAT_EQ (design.knobLineWeight, 0.6f);
}

TEST_F (VarneDesignTest, TenPageGroupsWithTheirChoices)
{
    // The eight slot sections share these page titles: six belong to the LFOs, envelopes and gate,
    // two to the macros.
    const std::vector<std::string> slots { "1", "2", "3", "4" };
    const std::vector<std::vector<std::string>> expected {
        { "Delay", "Feedback FXs" },
        { "Lfo 1", "Lfo 2", "Lfo 3", "Env 1", "Env 2", "Gate", "Macros" },
        slots, slots, slots, slots, slots, slots, slots, slots,
    };

    ASSERT_EQ (groups.size(), expected.size());

    for (std::size_t i = 0; i < groups.size(); ++i)
    {
        // A group's number equals its position in the list.
        EXPECT_EQ (groups[i].number, i);
        EXPECT_EQ (groups[i].titles, expected[i]) << "group " << i;
    }

    // Ten groups use the numbers 0 to 9, so the next free one is 10.
    EXPECT_EQ (design.nextPageParameter, OptionalIndex (10));

    auto& root = design.getRootContainer();
    // The root is printed as a page but does not switch between pages itself, so it must not use
    // up a group number.
    EXPECT_FALSE (root.hasPages());
    EXPECT_FALSE (root.pageParameter.has_value());
    ASSERT_EQ (root.lines.size(), 1u);
    EXPECT_FLOAT_EQ (root.lines[0].weightSum, 2.5f);   // main group 1.5 over the modulation group 1
}

TEST (VarneDesignShared, PageGroupsAskedOnTwoThreadsAtOnceAreNumberedOnceAndTheSameForBoth)
{
    // The processors of a process share one design: whichever asks first numbers it, and
    // every caller, on any thread, gets the groups numberPageGroups gives a fresh design.
    VarneDesign shared;
    // Each thread writes its own element, so the array needs no lock.
    const std::vector<PageGroup>* seen[2] {};
    std::thread first ([&] { seen[0] = &shared.getPageGroups(); });
    std::thread second ([&] { seen[1] = &shared.getPageGroups(); });
    // Both joins have to come before seen is read; they make the threads' writes visible here.
    first.join();
    second.join();

    // Equal addresses show that both threads were given the same vector and not two equal ones.
    EXPECT_EQ (seen[0], seen[1]);

    VarneDesign fresh;
    // The reference is numbered by a direct call on one thread, so it does not depend on the
    // shared path under test.
    const auto expected = numberPageGroups (fresh);
    ASSERT_EQ (seen[0]->size(), expected.size());

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ ((*seen[0])[i].number, expected[i].number);
        EXPECT_EQ ((*seen[0])[i].titles, expected[i].titles);
    }

    EXPECT_EQ (outline (shared, shared.getRootContainer()), outline (fresh, fresh.getRootContainer()))
        << "the shared tree carries the same page numbers as a freshly numbered one";
    // A later call must hand out the same list again and not number the tree a second time.
    EXPECT_EQ (&shared.getPageGroups(), seen[0]);
}

TEST_F (VarneDesignTest, RootIsAnUntitledPageOverTheTwoPageGroups)
{
    const auto& root = design.getRootContainer();
    const auto text = outline (design, root);
    // Only the first line is compared, since the two tests that follow cover what lies below the
    // root.
    EXPECT_EQ (text.substr (0, text.find ('\n')), "page hidden nomargins columns sum=1");
    ASSERT_EQ (root.lines[0].children.size(), 2u);
    EXPECT_EQ (root.lines[0].children[0].title, "Varne");
    EXPECT_EQ (root.lines[0].children[1].title, "Modulations");
}

TEST_F (VarneDesignTest, MainPageGroupMatchesTheLayout)
{
    // The whole subtree is compared as one text, so a changed title, weight, colour, condition or
    // parameter index appears as a differing line.
    EXPECT_EQ (outline (design, mainPageGroup (design)), expectedMainPageGroup());
}

TEST_F (VarneDesignTest, ModulationPageGroupMatchesTheLayout)
{
    // Starts at depth 0 like the expected text; both sides must use the same starting depth or
    // each line would differ.
    EXPECT_EQ (outline (design, modulationPageGroup (design)), expectedModulationPageGroup());
}

TEST_F (VarneDesignTest, EffectSlotRowHoldsFiveSlotsOfThirteenBlocks)
{
    // Page 1 is the Feedback FXs page, and the first child of its line is the slot row.
    const auto& feedbackPage = mainPageGroup (design).pages.at (1);
    const auto& row = feedbackPage.lines.at (0).children.at (0);

    EXPECT_EQ (row.orderParameter, OptionalIndex (VarneParamEnum::FeedbackEffects));
    EXPECT_FLOAT_EQ (row.weight, 7.5f);
    ASSERT_EQ (row.lines.size(), 1u);
    EXPECT_FLOAT_EQ (row.lines[0].weightSum, 5.0f);

    // Block numbers in tree order, the same sequence as the block= entries of the outline. Tree
    // position and block number are different things: Gate is the eighth child but block 2.
    const std::vector<std::int64_t> blockOrder { 3, 0, 1, 4, 5, 6, 7, 2, 8, 9, 10, 11, 12 };
    const auto& blocks = row.lines[0].children;
    ASSERT_EQ (blocks.size(), blockOrder.size());

    std::set<std::int64_t> seen;
    std::size_t slots = 0;

    for (std::size_t i = 0; i < blocks.size(); ++i)
    {
        EXPECT_EQ (blocks[i].kind, ContainerKind::draggable);
        EXPECT_EQ (blocks[i].blockIndex, std::optional<std::int64_t> (blockOrder[i]));
        // The first five children stand in the row's layout; the other eight are in the tree
        // without taking up room there.
        EXPECT_EQ (blocks[i].inLayout, i < 5) << blocks[i].title;
        // Blocks outside the layout have the same weight of 1 in 5, so any of them fits a slot
        // without changing its width.
        EXPECT_FLOAT_EQ (blocks[i].weight / row.lines[0].weightSum, 0.2f);
        seen.insert (*blocks[i].blockIndex);
        slots += blocks[i].inLayout ? 1u : 0u;
    }

    EXPECT_EQ (slots, 5u);
    // Thirteen different numbers in thirteen children means that none is used twice.
    EXPECT_EQ (seen.size(), 13u);

    // Both page rows add up to the same weight, so the Mix section is equally wide on both.
    EXPECT_FLOAT_EQ (feedbackPage.lines[0].weightSum, mainPageGroup (design).pages[0].lines[0].weightSum);
}

TEST_F (VarneDesignTest, ColoursInheritedBelowExplicitOnes)
{
    const auto& delayPage = mainPageGroup (design).pages.at (0);
    // The Mix section is the fourth child, behind Input Gain, Input Filter and Delay.
    const auto& mix = delayPage.lines.at (0).children.at (3);

    std::map<std::uint32_t, int> mixColours;
    forEachNode (mix, [&] (const Container& node) { ++mixColours[node.color.toArgb()]; });

    // The section, its two placeholders, the two column groups and the two sliders make seven
    // light grey nodes. Freeze and Kill set their own colours, which gives the other two entries.
    // The size is checked first because operator[] would add a missing key.
    EXPECT_EQ (mixColours.size(), 3u);
    EXPECT_EQ (mixColours[Colors::lightGrey.toArgb()], 7);
    EXPECT_EQ (findControl (mix, VarneParamEnum::Freeze)->color, Colors::skyBlue);
    EXPECT_EQ (findControl (mix, VarneParamEnum::Kill)->color, Colors::coral);

    // The pages, the page groups and the effect-slot row have no colour of their own.
    const auto& feedbackPage = mainPageGroup (design).pages.at (1);
    EXPECT_FALSE (design.getRootContainer().color.isSet());
    EXPECT_FALSE (mainPageGroup (design).color.isSet());
    EXPECT_FALSE (modulationPageGroup (design).color.isSet());
    EXPECT_FALSE (delayPage.color.isSet());
    EXPECT_FALSE (feedbackPage.color.isSet());
    EXPECT_FALSE (feedbackPage.lines[0].children[0].color.isSet());
    // Page 6 is the Macros page, where the colours begin only at the two macro blocks.
    EXPECT_FALSE (modulationPageGroup (design).pages.at (6).color.isSet());

    // A switched child takes the colour of the node it stands in for.
    EXPECT_EQ (findControl (delayPage, VarneParamEnum::FreeTime)->switchedChildren.at (0).color, Colors::skyBlue);
    EXPECT_EQ (findControl (modulationPageGroup (design), VarneParamEnum::Lfo2FreeRate)->switchedChildren.at (0).color,
               Colors::skyBlue);
}

TEST_F (VarneDesignTest, SwitchedChildrenFollowTheirTables)
{
    struct Case
    {
        std::uint64_t shown;        // the node's own parameter
        std::uint64_t alternative;  // its switched child's
        std::uint64_t switchParameter;
        // Position 0 is the node itself and 1 its switched child. The vector index is the value of
        // the switch parameter, so { 0, 1, 1 } shows the child for the values 1 and 2.
        std::vector<std::size_t> positionForValue;   // value 0, 1, 2...
    };

    using namespace VarneParamEnum;
    // The first two nodes have an empty table in the outline, and their position then equals the
    // switch value. The LFOs need a table because their sync mode has a third value that must lead
    // to the same child.
    const std::vector<Case> cases {
        { FreeTime, SyncTime, SyncMode, { 0, 1 } },
        { FeedbackDelayFreeTime, FeedbackDelaySyncTime, FeedbackDelaySyncMode, { 0, 1 } },
        { Lfo1FreeRate, Lfo1SyncRate, Lfo1SyncMode, { 0, 1, 1 } },
        { Lfo2FreeRate, Lfo2SyncRate, Lfo2SyncMode, { 0, 1, 1 } },
        { Lfo3FreeRate, Lfo3SyncRate, Lfo3SyncMode, { 0, 1, 1 } },
    };

    // Counting the switching nodes of the whole tree makes this list complete: a new one fails
    // here until a case is added for it.
    std::size_t switching = 0;
    forEachNode (design.getRootContainer(), [&] (const Container& node) { switching += node.hasSwitchedChildren() ? 1u : 0u; });
    EXPECT_EQ (switching, cases.size());

    for (const auto& c : cases)
    {
        const auto* node = findControl (design.getRootContainer(), c.shown);
        ASSERT_NE (node, nullptr);
        ASSERT_TRUE (node->hasSwitchedChildren());
        ASSERT_EQ (node->switchedChildren.size(), 1u);
        EXPECT_EQ (node->switchParameter, OptionalIndex (c.switchParameter));
        EXPECT_EQ (node->switchedChildren[0].bindings.at (0).at (OptionalIndex (0)), OptionalIndex (c.alternative));

        for (std::size_t value = 0; value < c.positionForValue.size(); ++value)
            EXPECT_EQ (node->selectAlternative ((float) value, 99), c.positionForValue[value])
                << parameterName (c.shown) << " at " << value;
    }
}

TEST_F (VarneDesignTest, EveryParameterIndexNamesAParameterOfTheList)
{
    // A set, because many parameters are bound more than once; a filter display, for instance,
    // shares frequency and resonance with the knobs below it.
    std::set<std::uint64_t> used;
    bool allSet = true;

    const auto use = [&] (OptionalIndex index)
    {
        // An unset index is only remembered here and reported once after the walk.
        allSet = allSet && index.has_value();

        if (index.has_value())
            used.insert (*index);
    };

    forEachNode (design.getRootContainer(), [&] (const Container& node)
    {
        for (const auto& map : node.bindings)
            for (const auto& [slot, index] : map)
                use (index);

        // A node may lack these three parameters, so they are tested first; passing an unset one
        // to use would wrongly clear allSet. Indices in bindings and conditions go in unchecked,
        // because there an unset one is a mistake.
        if (node.activationParameter.has_value())
            use (node.activationParameter);

        if (node.switchParameter.has_value())
            use (node.switchParameter);

        if (node.orderParameter.has_value())
            use (node.orderParameter);

        forEachConditionIndex (node.activeCondition, use);
        forEachConditionIndex (node.visibleCondition, use);
    });

    EXPECT_TRUE (allSet);

    const auto& table = parameterList().getParametersByIndex();
    // The size must be right before the loop indexes the table with the numbers it found.
    ASSERT_EQ (table.size(), 337u);

    for (auto index : used)
    {
        ASSERT_LT (index, 337u);
        EXPECT_NE (table[(std::size_t) index], nullptr) << index;
        EXPECT_EQ (table[(std::size_t) index]->id.index, (std::int64_t) index);
    }

    // The layout reaches every parameter of the product, and nothing else.
    EXPECT_EQ (used.size(), 337u);
    // Together with the size this shows full coverage: 337 different integers between 0 and 336
    // leave no gap.
    EXPECT_EQ (*used.begin(), 0u);
    EXPECT_EQ (*used.rbegin(), 336u);
}

TEST_F (VarneDesignTest, ModulationSlotsStepBySevenFromTheirBase)
{
    const auto& group = modulationPageGroup (design);

    for (const auto& source : sources())
    {
        const Container* slots = nullptr;
        // The section is found by its title, which only the source's own slots section carries.
        forEachNode (group, [&] (const Container& node)
        {
            if (node.title == std::string (source.title) + " destinations")
                slots = &node;
        });

        ASSERT_NE (slots, nullptr) << source.title;
        ASSERT_EQ (slots->pages.size(), 4u);

        for (int i = 0; i < 4; ++i)
        {
            const auto& page = slots->pages[(std::size_t) i];
            EXPECT_EQ (page.title, std::to_string (i + 1));

            // Listed in the order in which the walk meets the controls on a page, which is not the
            // order of the indices.
            const std::vector<int> expected { source.destination, source.amount, source.multiplier, source.stereo,
                                              source.polarity, source.curve, source.visualizer };
            std::vector<int> bound;
            // Taking off 7 * i brings each slot back to slot 1. In slot 3 of Env 1 the destination
            // is 263, and 263 - 14 = 249 is the figure in the table.
            forEachNode (page, [&] (const Container& node)
            {
                for (const auto& map : node.bindings)
                    for (const auto& [slot, index] : map)
                        bound.push_back ((int) index.value() - 7 * i);
            });

            EXPECT_EQ (bound, expected) << source.title << " slot " << i + 1;
        }
    }

    // The gate modulator's last slot is the end of the parameter list.
    const auto& lastGateSlot = group.pages.at (5).lines.at (0).children.at (1).pages.at (3);
    std::vector<std::uint64_t> bound;
    // Nodes without bindings add a 0, so the list also shows where the containers stand: the page
    // itself, the group beside the list and the column of buttons.
    forEachNode (lastGateSlot, [&] (const Container& node) { bound.push_back (node.bindings.empty() ? 0 : *node.bindings[0].at (0)); });
    // Each index is the gate's slot 1 value plus 21, so the destination is 315 + 21 = 336 and the
    // amount 309 + 21 = 330.
    EXPECT_EQ (bound, (std::vector<std::uint64_t> { 0, 336, 0, 330, 0, 334, 333, 332, 331, 335 }));
}

TEST_F (VarneDesignTest, RegistryHoldsOneTagPerControlNode)
{
    std::map<std::uint64_t, const Container*> byTag;
    std::map<std::string, int> perType;

    forEachNode (design.getRootContainer(), [&] (const Container& node)
    {
        if (! node.controlType.has_value())
            return;

        // emplace keeps the node that came first, so a repeated tag is compared with the original
        // and does not raise the count of its type.
        const auto [entry, isNew] = byTag.emplace (*node.controlType, &node);

        // The Mix section appears twice: its copy shares the tags of the original.
        if (! isNew)
            EXPECT_EQ (entry->second->bindings, node.bindings);
        else
            ++perType[typeName (design.getType (*node.controlType))];
    });

    // One past the last tag must give null and not an entry.
    EXPECT_EQ (design.getType (design.size()), nullptr);
    EXPECT_EQ (byTag.size(), design.size());
    // As many different tags as registered types, with the highest at size - 1, means that the
    // tags run from 0 without gaps and none is left unused.
    EXPECT_EQ (byTag.rbegin()->first, design.size() - 1);

    // Per slot: a destination list, an amount knob, a multiplier toggle, stereo and polarity
    // increments, a curve slider and a visualiser; 32 slots in all.
    EXPECT_EQ (perType["ParameterDropdownList"], 32);
    // Two for each of the 32 slots.
    EXPECT_EQ (perType["IncrementButton"], 64);
    EXPECT_EQ (perType["ToggleButton"], 32 + 3 + 1 + 1);       // slots, no-triplets, gate flip, Freeze
    EXPECT_EQ (perType["CascadeVisualizer"], 1);
    // The input filter on the delay page and the high pass, low pass, band pass and peak blocks.
    EXPECT_EQ (perType["Filter"], 5);
    // The Kill button stands in both Mix copies but counts once, because the copies share a tag.
    EXPECT_EQ (perType["TriggerButton"], 1);
    EXPECT_EQ (perType["DropdownList"], 1);
    // A waveform and a sync mode selector for each of the three LFOs.
    EXPECT_EQ (perType["HorizontalRadioButton"], 6);
    // Interpolation mode, delay sync mode, ping pong mode and the sync mode of the feedback delay
    // block.
    EXPECT_EQ (perType["VerticalRadioButton"], 4);
    EXPECT_EQ (perType["UNREGISTERED"] + perType["UNKNOWN_TAG"], 0);

    // Tags are registered in construction order: the delay page's controls come first.
    EXPECT_EQ (byTag.begin()->second->bindings.at (0), (ParameterBindingMap { { 0, VarneParamEnum::InputHighPassFrequency },
                                                                              { 1, VarneParamEnum::InputHighPassResonance } }));
}

TEST_F (VarneDesignTest, ConditionsOfSlotsTripletsAndInputFilter)
{
    using namespace VarneParamEnum;

    const auto* destination = findControl (design.getRootContainer(), Lfo3Destination2);
    ASSERT_NE (destination, nullptr);
    EXPECT_FALSE (destination->activeCondition.isSet);   // the list stays usable without a destination

    const auto* triplets = findControl (design.getRootContainer(), Lfo1NoTriplets);
    ASSERT_NE (triplets, nullptr);
    ASSERT_EQ (triplets->activeCondition.conditions.size(), 1u);
    const auto& condition = triplets->activeCondition.conditions[0];
    // With several values, equal holds when the parameter matches one of them; the outline prints
    // this as in{1,2}.
    EXPECT_EQ (condition.comparison, ConditionComparison::equal);
    EXPECT_EQ (condition.values, (std::vector<float> { 1.0f, 2.0f }));

    const auto& inputFilter = mainPageGroup (design).pages.at (0).lines.at (0).children.at (1);
    EXPECT_EQ (inputFilter.title, "Input Filter");
    // The section still goes inactive with its state parameter, through the condition checked
    // below; it only lacks the activation entry that the effect blocks have.
    EXPECT_FALSE (inputFilter.activationParameter.has_value());   // no on/off button of its own
    EXPECT_TRUE (inputFilter.activeCondition.isSet);
}

} // namespace
