/*
 * Drives animators frame by frame with hand-set times and checks which values and completions come
 * out. An animation takes its start from the fixture's manual clock, and an update reports the
 * share of the duration gone by, up to 1. The first tests pass times straight to an
 * AnimatorUpdater and leave the clock still; the last ones advance the clock, which ticks the
 * VBlank classes. Three of them destroy or replace an object from inside a callback it is running.
 */
#include "framework/ui/FrameClock.h"
#include "framework/ui/juce8/VBlankAnimatorUpdater.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using Zenket::UI::FrameClock;

struct AnimatorTest : testing::Test
{
    // Starts at 1000 ms, which is why the times below begin there: a 100 ms animation started now
    // and updated at 1010 reports (1010 - 1000) / 100 = 0.1.
    FrameClock::Manual clock { 1000.0 };
    std::vector<float> values;
    int completions = 0;

    // Linear easing makes each reported value equal to the elapsed share of the duration, so
    // expectations can be exact. The callbacks write to the fixture, so animators made here share
    // one list of values and one counter.
    juce::Animator makeLinear (double durationMs)
    {
        return juce::ValueAnimatorBuilder {}
            .withDurationMs (durationMs)
            .withEasing (juce::Easings::createLinear())
            .withValueChangedCallback ([this] (float v) { values.push_back (v); })
            .withOnCompleteCallback ([this] { ++completions; })
            .build();
    }
};

TEST_F (AnimatorTest, RunsFromItsStartTimeToExactlyOneThenCompletesOnce)
{
    juce::AnimatorUpdater updater;
    const auto animator = makeLinear (100.0);
    updater.addAnimator (animator);
    animator.start();

    for (auto t : { 1000.0, 1025.0, 1050.0, 1100.0, 1150.0 })
        updater.update (t);

    EXPECT_EQ (values, (std::vector<float> { 0.0f, 0.25f, 0.5f, 1.0f }));
    EXPECT_EQ (completions, 1);
    EXPECT_TRUE (animator.isComplete());
    // The animator is still held here, so its removal comes from completion and not from a dropped
    // handle.
    EXPECT_EQ (updater.getNumAnimators(), 0u);
}

TEST_F (AnimatorTest, NotStartedDoesNothingAndCompleteJumpsToTheEnd)
{
    juce::AnimatorUpdater updater;
    const auto animator = makeLinear (100.0);
    updater.addAnimator (animator);
    updater.update (1050.0);
    EXPECT_TRUE (values.empty());
    EXPECT_EQ (animator.getStatus(), juce::Animator::Status::idle);

    animator.start();
    // Works without an update in between: the end value 1 and the completion are reported at once,
    // and the second call adds nothing.
    animator.complete();
    animator.complete();
    EXPECT_EQ (values, (std::vector<float> { 1.0f }));
    EXPECT_EQ (completions, 1);
}

TEST_F (AnimatorTest, BuilderDefaultsToThreeHundredMilliseconds)
{
    std::vector<float> progress;
    juce::AnimatorUpdater updater;
    const auto animator = juce::ValueAnimatorBuilder {}.withValueChangedCallback ([&] (float v) { progress.push_back (v); }).build();
    updater.addAnimator (animator);
    animator.start();
    updater.update (1299.0);
    EXPECT_FALSE (animator.isComplete());
    updater.update (1300.0);
    EXPECT_TRUE (animator.isComplete());
    EXPECT_EQ (progress.back(), 1.0f);
}

TEST_F (AnimatorTest, UpdaterHoldsAnimatorsWeakly)
{
    juce::AnimatorUpdater updater;
    auto animator = makeLinear (100.0);
    updater.addAnimator (animator);
    // Adding the same animator twice registers it once; otherwise each update would report its
    // value twice.
    updater.addAnimator (animator);
    EXPECT_EQ (updater.getNumAnimators(), 1u);
    animator.start();
    updater.update (1010.0);

    // Drops the last handle while the animation is unfinished, so the next update removes the
    // entry instead of reporting 0.2.
    animator = {};
    updater.update (1020.0);

    EXPECT_EQ (values, (std::vector<float> { 0.1f }));
    EXPECT_EQ (updater.getNumAnimators(), 0u);
}

TEST_F (AnimatorTest, AnimatorReplacedDuringAnUpdateIsNeverCalledAgain)
{
    juce::AnimatorUpdater updater;
    juce::Animator held;
    int oldCalls = 0;
    int newCalls = 0;

    held = juce::ValueAnimatorBuilder {}
               .withDurationMs (100.0)
               .withValueChangedCallback (
                   [&] (float)
                   {
                       ++oldCalls;
                       // The owner replaces its animation from inside the old one's callback.
                       held = juce::ValueAnimatorBuilder {}.withDurationMs (100.0).withValueChangedCallback ([&] (float) { ++newCalls; }).build();
                       updater.addAnimator (held);
                       held.start();
                   })
               .build();
    updater.addAnimator (held);
    held.start();

    updater.update (1010.0);
    updater.update (1020.0);
    updater.update (1030.0);

    // The old one runs at 1010 only. The new one joins during that pass but is first called at
    // 1020, then at 1030, hence 2.
    EXPECT_EQ (oldCalls, 1);
    EXPECT_EQ (newCalls, 2);
}

TEST_F (AnimatorTest, UpdaterDestroyedDuringAnUpdateStopsAtOnce)
{
    auto updater = std::make_unique<juce::AnimatorUpdater>();
    int secondCalls = 0;

    // Order matters: this one is added first, so the updater is gone before the turn of the
    // second.
    const auto first = juce::ValueAnimatorBuilder {}.withDurationMs (100.0).withValueChangedCallback ([&] (float) { updater.reset(); }).build();
    const auto second = juce::ValueAnimatorBuilder {}.withDurationMs (100.0).withValueChangedCallback ([&] (float) { ++secondCalls; }).build();
    updater->addAnimator (first);
    updater->addAnimator (second);
    first.start();
    second.start();

    updater->update (1010.0);

    EXPECT_EQ (updater, nullptr);
    EXPECT_EQ (secondCalls, 0);
}

TEST_F (AnimatorTest, VBlankUpdaterTicksAtEachAdvanceOfTheFrameClock)
{
    juce::Component component;
    auto updater = std::make_unique<juce::VBlankAnimatorUpdater> (&component);
    const auto animator = makeLinear (40.0);
    updater->addAnimator (animator);
    animator.start();

    clock.advanceBy (10.0);
    clock.advanceBy (10.0);
    EXPECT_EQ (values, (std::vector<float> { 0.25f, 0.5f }));

    updater.reset();
    clock.advanceBy (10.0);
    EXPECT_EQ (values.size(), 2u);
    EXPECT_EQ (FrameClock::now(), 1030.0);
}

// Ticked only while it holds an animator: an editor keeps hundreds of updaters at rest.
TEST_F (AnimatorTest, VBlankUpdaterTicksOnlyWhileItHoldsAnAnimator)
{
    juce::Component component;
    juce::VBlankAnimatorUpdater updater (&component);
    EXPECT_FALSE (updater.isTicking());

    const auto animator = makeLinear (40.0);
    updater.addAnimator (animator);
    animator.start();
    EXPECT_TRUE (updater.isTicking());

    // The fourth step, at 1040, ends the 40 ms animation; the fifth runs with nothing left to
    // tick.
    for (int i = 0; i < 5; ++i)
        clock.advanceBy (10.0);

    EXPECT_EQ (values.back(), 1.0f);
    EXPECT_FALSE (updater.isTicking()) << "finished, nothing is held";
    EXPECT_EQ (updater.getNumAnimators(), 0u);

    // A new animation ticks it again, and so does one released and replaced.
    const auto next = makeLinear (40.0);
    updater.addAnimator (next);
    next.start();
    EXPECT_TRUE (updater.isTicking());
    clock.advanceBy (10.0);
    EXPECT_EQ (values.back(), 0.25f);
    updater.removeAnimator (next);
    EXPECT_FALSE (updater.isTicking());
}

TEST_F (AnimatorTest, AttachmentMayDestroyItselfInItsCallback)
{
    juce::Component component;
    std::unique_ptr<Zenket::UI::TimestampedVBlankAttachment> attachment;
    std::vector<double> stamps;
    int otherTicks = 0;
    attachment = std::make_unique<Zenket::UI::TimestampedVBlankAttachment> (&component,
                                                                             [&] (double t)
                                                                             {
                                                                                 stamps.push_back (t);
                                                                                 // Comes after the stamp is stored, because it
                                                                                 // destroys the attachment that is calling this
                                                                                 // function.
                                                                                 attachment.reset();
                                                                             });
    Zenket::UI::TimestampedVBlankAttachment other (&component, [&] (double) { ++otherTicks; });

    clock.advanceTo (1016.0);
    clock.advanceTo (1032.0);

    EXPECT_EQ (stamps, (std::vector<double> { 1016.0 }));
    // Registered after the one that vanished, it is still reached in that same frame and again in
    // the next.
    EXPECT_EQ (otherTicks, 2);
}

} // namespace
