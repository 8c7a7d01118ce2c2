#include "framework/ui/SkinUser.h"

#include "tests/support/MessagePump.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace Zenket::UI
{
namespace
{

/** Logs its name at every skinChanged, into a log shared by a tree of them. */
class LoggingUser : public SkinUser
{
public:
    LoggingUser (std::string nameIn, std::vector<std::string>& logIn) : name (std::move (nameIn)), log (logIn) {}

protected:
    void skinChanged() override { log.push_back (name); }

private:
    std::string name;
    std::vector<std::string>& log;
};

struct SkinTree : testing::Test
{
    std::vector<std::string> log;
    LoggingUser root { "root", log };
    LoggingUser child { "child", log };
    LoggingUser grandChild { "grandChild", log };
    Testing::RecordingSkin first;
    Testing::RecordingSkin second;

    void SetUp() override
    {
        root.addSkinUser (&child);
        child.addSkinUser (&grandChild);
    }
};

TEST_F (SkinTree, SetSkinHandsDownDepthFirstThenNotifiesItself)
{
    root.setSkin (&first);

    EXPECT_EQ (log, (std::vector<std::string> { "grandChild", "child", "root" }));
    EXPECT_EQ (grandChild.getSkin(), &first);
}

TEST_F (SkinTree, EqualSkinNotifiesNobody)
{
    root.setSkin (&first);
    log.clear();

    root.setSkin (&first);
    EXPECT_TRUE (log.empty());

    root.setSkin (&second);
    EXPECT_EQ (log.size(), 3u);
    EXPECT_EQ (child.getSkin(), &second);
}

TEST_F (SkinTree, UserAddedLaterReceivesTheCurrentSkin)
{
    root.setSkin (&first);
    log.clear();

    LoggingUser late { "late", log };
    child.addSkinUser (&late);

    EXPECT_EQ (late.getSkin(), &first);
    EXPECT_EQ (log, (std::vector<std::string> { "late" }));

    // Adding it again registers it once: the next change reaches it once.
    child.addSkinUser (&late);
    log.clear();
    root.setSkin (&second);
    EXPECT_EQ (log, (std::vector<std::string> { "grandChild", "late", "child", "root" }));
}

TEST_F (SkinTree, RemovedUserIsNoLongerReached)
{
    {
        LoggingUser shortLived { "shortLived", log };
        root.addSkinUser (&shortLived);
        root.removeSkinUser (&shortLived);
    }

    root.setSkin (&first);
    EXPECT_EQ (log, (std::vector<std::string> { "grandChild", "child", "root" }));
}

//==============================================================================
TEST (SkinUserOnScreen, ChangingTheSkinRepaintsTheComponentAndAnEqualSkinDoesNot)
{
    if (std::getenv ("DISPLAY") == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no X display (DISPLAY is not set)";

    struct Window : juce::Component, SkinUser
    {
        void paint (juce::Graphics&) override { ++paints; }
        int paints = 0;
    };

    // The other on-screen tests run at the same time on the same display and open their
    // windows near the top left; an expose from one of them overlapping ours would count
    // as a repaint, so this window sits in the bottom-right corner, clear of them.
    Window window;
    window.setBounds (1820, 1020, 80, 40);
    window.setOpaque (true);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    ASSERT_NE (window.getPeer(), nullptr);
    Testing::MessagePump::runUntil ([&] { return window.paints > 0; });
    Testing::MessagePump::runUntilIdle();

    Testing::RecordingSkin first;
    window.paints = 0;
    window.setSkin (&first);
    EXPECT_TRUE (Testing::MessagePump::runUntil ([&] { return window.paints > 0; }));

    // A slow run (the sanitizer tree) can still have the window's first expose on its way:
    // wait until the window has been quiet for a while before counting again.
    for (int quiet = 0; quiet < 20; ++quiet)
    {
        window.paints = 0;
        Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (150));

        if (window.paints == 0)
            break;
    }

    window.paints = 0;
    window.setSkin (&first);
    Testing::MessagePump::runUntil ([] { return false; }, std::chrono::milliseconds (100));
    EXPECT_EQ (window.paints, 0);
    window.removeFromDesktop();
}

} // namespace
} // namespace Zenket::UI
