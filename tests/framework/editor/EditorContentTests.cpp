#include "tests/framework/editor/EditorTestSupport.h"
#include "tests/support/SkipOrFail.h"

#include "framework/parameters/ParameterList.h"
#include "product/dsp/VarneParamEnum.h"

namespace
{
using namespace Zenket;
using Testing::EditorFixture;
using Testing::MessagePump;

using EditorOnScreen = EditorFixture;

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
} // namespace
