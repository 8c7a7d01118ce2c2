#include "framework/ui/juce8/VBlankAnimatorUpdater.h"

#include <algorithm>
#include <utility>

namespace juce
{

AnimatorUpdater::~AnimatorUpdater()
{
    *alive = false;
}

void AnimatorUpdater::addAnimator (const Animator& animator)
{
    if (animator.isEmpty())
        return;

    for (const auto& held : animators)
        if (held.refersTo (animator))
            return;

    animators.emplace_back (animator);

    if (animators.size() == 1)
        heldChanged (true);
}

void AnimatorUpdater::removeAnimator (const Animator& animator)
{
    const auto wasHeld = ! animators.empty();
    animators.erase (std::remove_if (animators.begin(), animators.end(),
                                     [&] (const auto& held) { return held.refersTo (animator); }),
                     animators.end());

    if (wasHeld && animators.empty())
        heldChanged (false);
}

void AnimatorUpdater::update (double timestampMs)
{
    // Callbacks may add, replace or release animators, or destroy this updater: work on
    // a copy of the list and stop as soon as this object is gone. The copy reuses its
    // storage from update to update: this runs at every vertical blank.
    const auto stillAlive = alive;
    std::vector<Animator::Weak> snapshot;
    std::swap (snapshot, updating);
    snapshot.assign (animators.begin(), animators.end());

    for (const auto& held : snapshot)
    {
        if (const auto animator = held.lock(); ! animator.isEmpty())
            animator.update (timestampMs);

        if (! *stillAlive)
            return;
    }

    snapshot.clear();
    std::swap (snapshot, updating);

    // Drop the finished and released ones, and any whose handle expired meanwhile.
    const auto wasHeld = ! animators.empty();
    animators.erase (std::remove_if (animators.begin(), animators.end(),
                                     [&] (const auto& held)
                                     {
                                         const auto animator = held.lock();
                                         return animator.isEmpty() || animator.isComplete();
                                     }),
                     animators.end());

    // May end the tick that called this.
    if (wasHeld && animators.empty())
        heldChanged (false);
}

//==============================================================================
VBlankAnimatorUpdater::VBlankAnimatorUpdater (Component* componentToUse) : component (componentToUse) {}

void VBlankAnimatorUpdater::heldChanged (bool anyHeld)
{
    if (! anyHeld)
        attachment.reset();
    else if (attachment == nullptr)
        attachment = std::make_unique<Zenket::UI::TimestampedVBlankAttachment> (
            component, [this] (double timestampMs) { update (timestampMs); });
}

} // namespace juce
