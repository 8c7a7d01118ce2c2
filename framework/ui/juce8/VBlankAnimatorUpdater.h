#pragma once

#include "framework/ui/FrameClock.h"
#include "framework/ui/juce8/Animator.h"

#include <memory>
#include <vector>

namespace juce
{

/** Advances a set of animators, held weakly, and drops those that finished or whose last
    handle has gone. An animator's callback may replace animators or destroy this updater
    safely. */
class AnimatorUpdater
{
public:
    AnimatorUpdater() = default;
    virtual ~AnimatorUpdater();

    AnimatorUpdater (const AnimatorUpdater&) = delete;
    AnimatorUpdater& operator= (const AnimatorUpdater&) = delete;

    /** Adds an animator (once); it is advanced until it finishes or is released. */
    void addAnimator (const Animator& animator);
    void removeAnimator (const Animator& animator);

    /** Advances every animator to the given time. */
    void update (double timestampMs);

    /** Advances every animator to the frame clock's time. */
    void update() { update (Zenket::UI::FrameClock::now()); }

    /** The animators still held (for tests). */
    std::size_t getNumAnimators() const noexcept { return animators.size(); }

protected:
    /** The set went from empty to held, or back. */
    virtual void heldChanged (bool anyHeld) { (void) anyHeld; }

private:
    std::vector<Animator::Weak> animators;
    std::vector<Animator::Weak> updating;   // storage for an update's snapshot
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

/** An updater ticked at every vertical blank of the component's display, with the frame
    clock's time in milliseconds (under a manual clock, at every advance), while it holds an
    animator: an editor keeps hundreds of these, and one ticked with nothing to do costs a
    call at every vertical blank all the same. */
class VBlankAnimatorUpdater : public AnimatorUpdater
{
public:
    explicit VBlankAnimatorUpdater (Component* component);

    /** Whether it is ticked now (for tests). */
    bool isTicking() const noexcept { return attachment != nullptr; }

private:
    void heldChanged (bool anyHeld) override;

    Component* component;
    std::unique_ptr<Zenket::UI::TimestampedVBlankAttachment> attachment;
};

} // namespace juce
