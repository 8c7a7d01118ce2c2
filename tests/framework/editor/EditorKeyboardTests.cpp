/*
 * Checks MIDI in both directions between an editor that has an on-screen keyboard and the
 * processor below it. Keys and wheels used on the editor wait there until a block is processed,
 * and KeyboardProcessor then notes what reaches the audio side. Notes relayed the other way light
 * keys at the next frame pass and must not come back as output. The tests process blocks on their
 * own thread and move the frame clock by hand, so each result depends on the order of the calls
 * alone.
 */
#include "tests/framework/editor/EditorTestSupport.h"

#include "product/dsp/VarneParameterList.h"
#include "product/dsp/VarneProperties.h"
#include "product/editor/VarneDesign.h"

namespace
{
using namespace Zenket;

/** The product's parameters and design, with properties that ask for an on-screen
    keyboard, and the MIDI each audio piece receives recorded. */
class KeyboardProcessor final : public DSP::PluginProcessor
{
public:
    struct Core final : DSP::DSPCore
    {
        Core() : DSP::DSPCore (std::make_shared<VarneParameterList>(), withKeyboard()) {}
        void processCore (std::size_t, std::size_t) override {}
        DSP::BufferRequirements getBufferRequirements() const override { return { 0, 0 }; }

        // Static because it runs as an argument of the base constructor, before any Core exists.
        // It changes one flag on a copy and leaves the product's other properties as they are.
        static PluginProperties withKeyboard()
        {
            PluginProperties properties = VarneProperties();
            properties.midi = true;
            return properties;
        }
    };

    KeyboardProcessor()
        : DSP::PluginProcessor (std::make_unique<Core>(), std::make_unique<VarneDesign>(), { "Keyboard test", "1.0.0" },
                                nullptr)
    {
    }

    // Records before handing on, so the list holds the events as they arrive here. It grows across
    // blocks until a test clears it, and it leaves out sample positions: tests can compare order
    // but not timing.
    void processWithMidiData (juce::AudioBuffer<float>& buffer, std::vector<DSP::MidiData>& midi, std::size_t n,
                              std::size_t start) override
    {
        for (const auto& event : midi)
            received.push_back ({ event.getStatus(), event.getData1(), event.getData2() });

        DSP::PluginProcessor::processWithMidiData (buffer, midi, n, start);
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    std::vector<std::array<int, 3>> received;
};

struct EditorKeyboard : testing::Test
{
    EditorKeyboard()
    {
        processor.enableAllBuses();
        processor.prepareToPlay (48000.0, 64);
    }

    // The returned editor refers to the fixture's processor. Tests hold it in a local, which goes
    // before the fixture does.
    std::unique_ptr<UI::PluginEditor> makeEditor()
    {
        UI::PluginEditor::Options options;
        options.openUrl = [] (const juce::String&) {};
        options.openGL = false;
        return std::make_unique<UI::PluginEditor> (processor, nullptr, nullptr, options);
    }

    // The host's MIDI buffer is empty here, so anything that shows up in received came from the
    // editor.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    UI::FrameClock::Manual frames { 0.0 };
    KeyboardProcessor processor;
};

TEST_F (EditorKeyboard, KeysPlayedOnTheEditorReachTheAudioAsThreeByteMessages)
{
    auto editor = makeEditor();
    ASSERT_NE (editor->getKeyboard(), nullptr);

    editor->getKeyboard()->getKeyboard().noteOn (60);
    editor->getKeyboard()->getKeyboard().noteOff (60);
    editor->pitchWheelMoved (8192.0f);
    editor->modWheelMoved (127.0f);
    playBlock();

    // Note 60 is 0x3C, and a key without a given velocity sends 0x64, which is 100. The wheel's
    // 8192 splits into seven-bit halves, low first: 8192 = 64 * 128 + 0 gives 0x00, 0x40. The
    // modulation wheel is controller 1.
    const std::vector<std::array<int, 3>> expected { { 0x90, 0x3C, 0x64 }, { 0x80, 0x3C, 0x00 }, { 0xE0, 0x00, 0x40 },
                                                     { 0xB0, 0x01, 0x7F } };
    EXPECT_EQ (processor.received, expected);
}

TEST_F (EditorKeyboard, HostEventsAndTheEditorsKeysReachTheAudioInOrderAndOnlyOnce)
{
    // The host's events at sample 0 come first, then the editor's, then the host's later
    // ones; a block with host events alone passes them on; a block without any passes none.
    auto editor = makeEditor();
    editor->getKeyboard()->getKeyboard().noteOn (60);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // Added out of time order on purpose: the buffer sorts by sample position, so note 50 at
    // sample 0 comes before note 40 at sample 10.
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 80), 0);
    processor.processBlock (buffer, midi);

    const std::vector<std::array<int, 3>> first { { 0x90, 50, 80 }, { 0x90, 0x3C, 0x64 }, { 0x90, 40, 90 } };
    EXPECT_EQ (processor.received, first);

    processor.received.clear();
    juce::MidiBuffer hostOnly;
    // A note-on with velocity 0 must arrive as it is, not rewritten as a note-off.
    hostOnly.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 0), 5);
    processor.processBlock (buffer, hostOnly);
    EXPECT_EQ (processor.received, (std::vector<std::array<int, 3>> { { 0x90, 40, 0 } }));

    processor.received.clear();
    playBlock();
    EXPECT_TRUE (processor.received.empty()) << "nothing of an earlier block again";
}

TEST_F (EditorKeyboard, IncomingNotesLightTheirKeysAndQueueNothing)
{
    auto editor = makeEditor();
    // The first pass starts the layout wait and the second, 300 ms later, is past its 200 ms. The
    // bounds compared at the end need that layout.
    frames.advanceTo (0.0);
    frames.advanceTo (300.0); // laid out

    const auto& key = *editor->getKeyboard()->getKeyboard().getKeys()[60];
    EXPECT_FALSE (key.isPressed());

    editor->noteOnReceived (60); // as the audio thread relays it
    editor->noteOnReceived (500); // outside the keys: ignored
    EXPECT_FALSE (key.isPressed()) << "shown at the next pass, on the message thread";
    frames.advanceBy (20.0);
    EXPECT_TRUE (key.isPressed());

    editor->noteOffReceived (60);
    frames.advanceBy (20.0);
    EXPECT_FALSE (key.isPressed());

    // No host events follow, so a recorded message could only be an echo of the relayed notes.
    processor.received.clear();
    playBlock();
    EXPECT_TRUE (processor.received.empty()) << "nothing sent back";

    // The keyboard sits above the footer and the content ends above it.
    EXPECT_EQ (editor->getKeyboard()->getBottom(), editor->getFooter().getY());
    EXPECT_EQ (editor->getContent().getBottom(), editor->getKeyboard()->getY());
}

TEST_F (EditorKeyboard, TheProductsEditorHasNoKeyboard)
{
    // Declared before the editor, so it is destroyed after the editor that refers to it.
    VarneProcessor product;
    UI::PluginEditor::Options options;
    options.openGL = false;
    UI::PluginEditor editor (product, nullptr, nullptr, options);
    EXPECT_EQ (editor.getKeyboard(), nullptr);
    editor.noteOnReceived (60); // nothing to show it: ignored
}
} // namespace
