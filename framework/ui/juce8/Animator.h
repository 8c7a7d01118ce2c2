#pragma once

#include "framework/ui/juce8/Easings.h"

#include <functional>
#include <memory>

namespace juce
{

/** A running value animation, shared by handle.

    Copies of an Animator refer to one animation. Updaters hold animators weakly: when the
    last handle goes (its owner replaced it or was destroyed), the animation ends and is
    never called again.
*/
class Animator
{
public:
    enum class Status
    {
        idle,
        inProgress,
        finished
    };

    /** Starts (or restarts) the animation from the frame clock's current time. */
    void start() const;

    /** Jumps to the end: the value callback gets 1, then the completion callback runs. */
    void complete() const;

    bool isComplete() const noexcept;
    Status getStatus() const noexcept;

    /** Advances to the given time; updaters call this once per frame. */
    Status update (double timestampMs) const;

    bool operator== (const Animator& other) const noexcept { return impl == other.impl; }
    bool operator!= (const Animator& other) const noexcept { return impl != other.impl; }

    /** A handle that does not keep the animation alive. */
    class Weak
    {
    public:
        Weak() = default;
        explicit Weak (const Animator& animator) : impl (animator.impl) {}

        /** The animator while a handle to it lives, else an empty animator. */
        Animator lock() const { return Animator (impl.lock()); }
        bool refersTo (const Animator& animator) const { return ! impl.owner_before (animator.impl) && ! animator.impl.owner_before (impl); }

    private:
        std::weak_ptr<struct AnimatorImpl> impl;
    };

    /** An empty animator: every operation does nothing. */
    Animator() = default;
    bool isEmpty() const noexcept { return impl == nullptr; }

private:
    friend class ValueAnimatorBuilder;
    explicit Animator (std::shared_ptr<struct AnimatorImpl> implIn) : impl (std::move (implIn)) {}

    std::shared_ptr<struct AnimatorImpl> impl;
};

//==============================================================================
/** Builds an Animator that calls back with the eased progress 0..1 at every update. */
class ValueAnimatorBuilder
{
public:
    using ValueChangedCallback = std::function<void (float)>;

    /** Called with the eased progress at every update, ending with exactly 1. */
    ValueAnimatorBuilder withValueChangedCallback (ValueChangedCallback callback) const;
    ValueAnimatorBuilder withOnStartCallback (std::function<void()> callback) const;
    ValueAnimatorBuilder withOnCompleteCallback (std::function<void()> callback) const;
    /** 300 ms by default. */
    ValueAnimatorBuilder withDurationMs (double durationMs) const;
    /** Easings::createEase by default. */
    ValueAnimatorBuilder withEasing (std::function<float (float)> easing) const;

    Animator build() const;

private:
    ValueChangedCallback onValueChanged;
    std::function<void()> onStart;
    std::function<void()> onComplete;
    double durationMs = 300.0;
    std::function<float (float)> easing = Easings::createEase();
};

} // namespace juce
