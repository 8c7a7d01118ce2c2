#include "tests/framework/editor/EditorTestSupport.h"
#include "tests/support/SkipOrFail.h"

#include "framework/parameters/ParameterList.h"
#include "product/dsp/VarneParamEnum.h"

#include <functional>
#include <iostream>
#include <map>
#include <set>

namespace
{
using namespace Zenket;
using Testing::EditorFixture;
using Testing::EditorOnScreenFixture;
using Testing::MessagePump;

using EditorOnScreen = EditorOnScreenFixture;

UI::UIContainer* findCascade (UI::PluginEditor& editor)
{
    for (const auto& list : editor.getFactory().getConditionLists())
        for (auto* container : list)
            if (container->getNode().orderParameter.has_value())
                return container;

    return nullptr;
}

// The processor's replay sends no string arrays: the editor queues them itself, so the
// stored order shows from the first paint.
TEST_F (EditorOnScreen, AStoredCascadeOrderShowsAfterTheFirstPaint)
{
    auto* order = processor.getDSPCore().getParameters()->getStringArrayParameter (
        DSP::ParameterId::of (VarneParamEnum::FeedbackEffects));
    ASSERT_NE (order, nullptr);

    const auto item = [&] (std::int64_t tag)
    {
        for (const auto& candidate : order->getAvailableItems())
            if (candidate.tag == tag)
                return candidate;

        throw std::runtime_error ("no block " + std::to_string (tag));
    };

    const auto empty = order->makeEmptyItem();
    order->setItems ({ item (3), empty, item (7), empty, empty }); // bitcrush, -, delay, -, -

    auto editor = makeEditor();
    auto* cascade = findCascade (*editor);
    ASSERT_NE (cascade, nullptr);

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    juce::Graphics g (image);
    editor->paintEntireComponent (g, false);

    std::vector<std::int64_t> shown;

    for (const auto& slot : cascade->getSlots())
        shown.push_back (slot->getBlock() != nullptr ? (std::int64_t) slot->getBlock()->getNode().blockIndex.value_or (-1) : -1);

    EXPECT_EQ (shown, (std::vector<std::int64_t> { 3, -1, 7, -1, -1 }));
}

/** The share of pixels inside area that differ from the bare background. */
double differingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    std::int64_t differing = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const auto distance = std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen())
                                  + std::abs (p.getBlue() - q.getBlue());
            differing += distance > 24 ? 1 : 0;
        }
    }

    return area.isEmpty() ? 0.0 : (double) differing / (double) area.getWidth() / (double) area.getHeight();
}

// The whole editor, on a window with OpenGL off, at the design size and at half of it:
// header, content and footer each draw over more than 5 % of their area.
TEST_F (EditorOnScreen, ScreenshotsAtTheDesignSizeAndHalfOfItShowHeaderContentAndFooter)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display: run these under Xvfb (DISPLAY set)";

    for (const auto size : { juce::Point<int> (1200, 640), juce::Point<int> (600, 320) })
    {
        processor.lastEditorBounds = { 0, 0, size.x, size.y };
        auto editor = makeEditor();
        ASSERT_EQ (editor->getWidth(), size.x);
        editor->setTopLeftPosition (20, 20);
        editor->addToDesktop (0);
        editor->setVisible (true);

        editor->newVersionAvailable ("1.2.8", "1.3.0");
        editor->runHousekeeping();
        frames.advanceBy (20.0);
        frames.advanceBy (300.0);
        ASSERT_GE (editor->getLayoutCount(), 1);
        MessagePump::runUntilIdle();

        auto& background = editor->getBackground();
        const auto shot = background.createComponentSnapshot (background.getLocalBounds(), true, 1.0f);

        juce::Image bare (juce::Image::ARGB, size.x, size.y, true);
        {
            juce::Graphics g (bare);
            editor->getDefaultSkin().drawEditorBackground (g, bare.getBounds().toFloat());
        }

        const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile (
            "editor-" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, stream));

        const auto relative = [&] (juce::Component& part) { return background.getLocalArea (part.getParentComponent(), part.getBounds()); };

        EXPECT_GT (differingShare (shot, bare, relative (editor->getHeader())), 0.05) << size.x;
        EXPECT_GT (differingShare (shot, bare, relative (editor->getContent())), 0.05) << size.x;
        EXPECT_GT (differingShare (shot, bare, relative (editor->getFooter())), 0.05) << size.x;

        editor->removeFromDesktop();
    }
}

// The open browser covers the content: the content is disabled and its controls wait,
// while the header stays usable in front, with the keyboard focus.
TEST_F (EditorOnScreen, AnOpenPresetBrowserDisablesAndPausesTheContentAndFocusesTheHeader)
{
    auto editor = makeEditor();
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (0);
    editor->setVisible (true);
    frames.advanceBy (20.0);
    frames.advanceBy (300.0);
    MessagePump::runUntilIdle();

    auto& content = editor->getContent();
    auto& header = editor->getHeader();
    auto& browser = editor->getPresetBrowser();
    ASSERT_FALSE (browser.isVisible());
    ASSERT_TRUE (content.isEnabled());

    const auto passesUpdatingControls = [&]
    {
        const auto before = editor->controlUpdates;

        for (int i = 0; i < 3; ++i)
            frames.advanceBy (20.0);

        return editor->controlUpdates - before;
    };

    EXPECT_EQ (passesUpdatingControls(), 3);

    // The header's preset button, clicked.
    header.getCurrentPreset().getButton().triggerClick();
    MessagePump::runUntilIdle();
    ASSERT_TRUE (browser.isVisible());
    EXPECT_FALSE (content.isEnabled());
    EXPECT_TRUE (content.isVisible()) << "it stays underneath";
    EXPECT_TRUE (header.isEnabled());
    EXPECT_EQ (header.getParentComponent()->getChildren().getLast(), &header) << "the header is in front";
    EXPECT_TRUE (header.hasKeyboardFocus (true));
    EXPECT_EQ (passesUpdatingControls(), 0) << "the covered controls are not updated";

    header.getCurrentPreset().getButton().triggerClick();
    MessagePump::runUntilIdle();
    ASSERT_FALSE (browser.isVisible());
    EXPECT_TRUE (content.isEnabled());
    EXPECT_EQ (passesUpdatingControls(), 3);
    editor->removeFromDesktop();
}
} // namespace

namespace
{
/** Every cached renderer of the editor with its render count. */
std::map<const UI::CachedRenderer*, std::uint32_t> renderCounts (juce::Component& root)
{
    std::map<const UI::CachedRenderer*, std::uint32_t> counts;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* renderer = dynamic_cast<UI::CachedRenderer*> (&c))
            counts[renderer] = renderer->getRenderCount();

        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return counts;
}

std::set<const UI::CachedRenderer*> renderedSince (const std::map<const UI::CachedRenderer*, std::uint32_t>& before,
                                                   juce::Component& root, std::uint32_t* total = nullptr)
{
    std::set<const UI::CachedRenderer*> rendered;
    std::uint32_t sum = 0;

    for (const auto& [renderer, count] : renderCounts (root))
    {
        const auto was = before.count (renderer) != 0 ? before.at (renderer) : 0u;

        if (count != was)
            rendered.insert (renderer);

        sum += count - was;
    }

    if (total != nullptr)
        *total = sum;

    return rendered;
}

struct EditorCost : EditorOnScreenFixture
{
    /** One frame: a vertical-blank pass at the next 60 Hz time, then the background
        painted as the window would. */
    void frame (UI::PluginEditor& editor)
    {
        frames.advanceBy (1000.0 / 60.0);
        auto& background = editor.getBackground();
        juce::Image image (juce::Image::RGB, background.getWidth(), background.getHeight(), true);
        juce::Graphics g (image);
        background.paintEntireComponent (g, true);
    }
};

// Counted, not timed: an idle editor re-renders nothing, a host change re-renders only
// the moved control, a resize every cache once.
TEST_F (EditorCost, IdleFramesRenderNothingAndAHostChangeOnlyItsControl)
{
    auto editor = makeEditor();
    auto& root = editor->getBackground();
    const auto start = renderCounts (root);

    // The pointer rests outside the window: one over it starts a control's hover
    // animation whenever the slow display's crossing event happens to arrive, and its
    // renders would be counted against the frames.
    juce::Desktop::setMousePosition ({ 1900, 1060 });
    editor->setTopLeftPosition (30, 30);
    editor->addToDesktop (0);
    editor->setVisible (true);
    frames.advanceBy (20.0);
    frames.advanceBy (300.0);
    MessagePump::runUntilIdle();
    ASSERT_FALSE (editor->getScreenBounds().contains (juce::Desktop::getMousePosition()))
        << juce::Desktop::getMousePosition().toString();
    frame (*editor);
    std::uint32_t first = 0;
    const auto firstRendered = renderedSince (start, root, &first);
    EXPECT_GT (firstRendered.size(), 50u) << "the first frame renders every cache";
    MessagePump::runUntilIdle();

    for (int i = 0; i < 3; ++i)
        frame (*editor);

    auto before = renderCounts (root);
    std::uint32_t total = 0;
    std::uint32_t painted = 0;

    for (int i = 0; i < 100; ++i)
        frame (*editor);

    const auto idle = renderedSince (before, root, &total);
    std::string idleNames;

    for (const auto* renderer : idle)
        idleNames += std::string (" ") + typeid (*renderer).name() + " " + renderer->getTitle().toStdString() + " "
                     + renderer->getBounds().toString().toStdString() + ";";

    EXPECT_TRUE (idle.empty()) << total << " renders over 100 idle frames:" << idleNames;

    // Which controls show the feedback amount.
    const auto id = dynamic_cast<DSP::ModulatableParameter&> (host ("Feedback")).getFrameworkParameter()->id;
    std::set<const UI::CachedRenderer*> feedbackControls;

    for (auto* control : editor->getFactory().getControlLists()[(std::size_t) id.index])
        if (control->isShowing())
            feedbackControls.insert (control);

    ASSERT_FALSE (feedbackControls.empty());

    before = renderCounts (root);
    host ("Feedback").setValueNotifyingHost (0.8f);
    MessagePump::runUntilIdle();
    frame (*editor);
    const auto moved = renderedSince (before, root, &painted);

    // Besides the control, only the header's undo button and preset name may follow: the
    // change entered the undo history.
    for (const auto* renderer : moved)
        EXPECT_TRUE (feedbackControls.count (renderer) != 0 || editor->getHeader().isParentOf (renderer))
            << "an unrelated cache re-rendered: "
                                                              << renderer->getTitle() << " " << renderer->getName();

    EXPECT_TRUE (std::any_of (moved.begin(), moved.end(), [&] (auto* r) { return feedbackControls.count (r) != 0; }));

    // What hangs on the change (the header's undo button and preset name) may follow a few
    // passes later on a loaded machine: it settles before the resize is counted.
    for (int i = 0; i < 5; ++i)
        frame (*editor);

    MessagePump::runUntilIdle();
    frame (*editor);

    // A resize: every cache renders once more, and only once (containers that cache
    // nothing never render).
    before = renderCounts (root);
    editor->setSize (900, 480);
    frames.advanceBy (20.0);
    frames.advanceBy (300.0);

    for (int i = 0; i < 5; ++i)
        frame (*editor);

    MessagePump::runUntilIdle();
    frame (*editor);

    for (const auto& [renderer, count] : renderCounts (root))
    {
        if (renderer->isShowing() && firstRendered.count (renderer) != 0)
        {
            EXPECT_EQ (count - (before.count (renderer) != 0 ? before.at (renderer) : 0u), 1u)
                << typeid (*renderer).name() << " " << renderer->getTitle() << " " << renderer->getBounds().toString();
        }
    }

    std::cout << "first frame: " << first << " renders; host change: " << painted << "\n";
    editor->removeFromDesktop();
}
} // namespace
