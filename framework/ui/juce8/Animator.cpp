/*
 * Drives a value from 0 to 1 over a set time and reports it through callbacks. The builder's
 * settings are copied into a state block that the resulting animator shares with its copies. The
 * animation stays idle until start() stamps the time. From then on update() turns elapsed time
 * into progress, and reaching the end, by time or through complete(), runs the completion
 * callback.
 */
#include "framework/ui/juce8/Animator.h"

#include "framework/ui/FrameClock.h"

#include <algorithm>

namespace juce
{

struct AnimatorImpl
{
    ValueAnimatorBuilder::ValueChangedCallback onValueChanged;
    std::function<void()> onStart;
    std::function<void()> onComplete;
    double durationMs = 300.0;
    std::function<float (float)> easing;

    Animator::Status status = Animator::Status::idle;
    double startTimeMs = 0.0;

    void valueChanged (float progress) const
    {
        // Without an easing function the linear progress is passed on unchanged.
        if (onValueChanged)
            onValueChanged (easing ? easing (progress) : progress);
    }

    void finish()
    {
        // Set before the callback runs, so a completion callback that calls start() again is not
        // overwritten with finished.
        status = Animator::Status::finished;

        if (onComplete)
            onComplete();
    }
};

void Animator::start() const
{
    if (impl == nullptr)
        return;

    // Both fields are written before the start callback, which therefore already sees a running
    // animation.
    impl->status = Status::inProgress;
    impl->startTimeMs = Zenket::UI::FrameClock::now();

    if (impl->onStart)
        impl->onStart();
}

void Animator::complete() const
{
    if (impl == nullptr || impl->status == Status::finished)
        return;

    // Kept alive through the callbacks, which may drop the owner's handle.
    const auto keep = impl;
    keep->valueChanged (1.0f);
    keep->finish();
}

bool Animator::isComplete() const noexcept
{
    return impl == nullptr || impl->status == Status::finished;
}

Animator::Status Animator::getStatus() const noexcept
{
    return impl == nullptr ? Status::finished : impl->status;
}

Animator::Status Animator::update (double timestampMs) const
{
    if (impl == nullptr)
        return Status::finished;

    const auto keep = impl;

    if (keep->status != Status::inProgress)
        return keep->status;

    const auto elapsed = timestampMs - keep->startTimeMs;
    // With a start at 1000 and a duration of 300, a timestamp of 1150 gives 0.5. Earlier
    // timestamps clamp to 0, and a duration of zero or less ends at once instead of dividing by
    // it.
    const auto progress = keep->durationMs > 0.0 ? std::clamp (elapsed / keep->durationMs, 0.0, 1.0) : 1.0;

    keep->valueChanged (static_cast<float> (progress));

    // The value callback may itself have called complete(); checking the status again keeps the
    // completion callback from running twice.
    if (progress >= 1.0 && keep->status == Status::inProgress)
        keep->finish();

    return keep->status;
}

//==============================================================================
ValueAnimatorBuilder ValueAnimatorBuilder::withValueChangedCallback (ValueChangedCallback callback) const
{
    // Changes a copy and leaves this builder as it was, so the result of the call must be used.
    auto copy = *this;
    copy.onValueChanged = std::move (callback);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withOnStartCallback (std::function<void()> callback) const
{
    auto copy = *this;
    copy.onStart = std::move (callback);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withOnCompleteCallback (std::function<void()> callback) const
{
    auto copy = *this;
    copy.onComplete = std::move (callback);
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withDurationMs (double newDurationMs) const
{
    auto copy = *this;
    copy.durationMs = newDurationMs;
    return copy;
}

ValueAnimatorBuilder ValueAnimatorBuilder::withEasing (std::function<float (float)> newEasing) const
{
    auto copy = *this;
    copy.easing = std::move (newEasing);
    return copy;
}

Animator ValueAnimatorBuilder::build() const
{
    // Each build gets its own state block, so animators from one builder run independently.
    auto impl = std::make_shared<AnimatorImpl>();
    impl->onValueChanged = onValueChanged;
    impl->onStart = onStart;
    impl->onComplete = onComplete;
    impl->durationMs = durationMs;
    impl->easing = easing;
    return Animator (std::move (impl));
}

} // namespace juce
