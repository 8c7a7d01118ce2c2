#include "framework/ui/FrameClock.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Zenket::UI
{
namespace
{

struct ClockState
{
    bool manual = false;
    double manualTime = 0.0;
    std::vector<TimestampedVBlankAttachment*> attachments;
    std::vector<TimestampedVBlankAttachment*> ticking;   // storage for a pass's snapshot
};

// Message thread only, like everything that draws.
ClockState& clockState()
{
    static ClockState state;
    return state;
}

} // namespace

double FrameClock::now()
{
    const auto& state = clockState();
    return state.manual ? state.manualTime : juce::Time::getMillisecondCounterHiRes();
}

bool FrameClock::isManual() noexcept
{
    return clockState().manual;
}

FrameClock::Manual::Manual (double startMs) : timeMs (startMs)
{
    auto& state = clockState();
    jassert (! state.manual);
    state.manual = true;
    state.manualTime = startMs;
}

FrameClock::Manual::~Manual()
{
    clockState().manual = false;
}

void FrameClock::Manual::advanceTo (double newTimeMs)
{
    timeMs = newTimeMs;
    auto& state = clockState();
    state.manualTime = newTimeMs;

    // A callback may add or remove attachments (destroying its owner, say): each one
    // still registered when its turn comes is ticked once. The snapshot reuses its storage
    // from pass to pass, so a test can tell what the passes themselves allocate.
    std::vector<TimestampedVBlankAttachment*> snapshot;
    std::swap (snapshot, state.ticking);
    snapshot.assign (state.attachments.begin(), state.attachments.end());

    for (auto* attachment : snapshot)
        if (std::find (state.attachments.begin(), state.attachments.end(), attachment) != state.attachments.end())
            attachment->tick();

    std::swap (snapshot, state.ticking);
}

//==============================================================================
TimestampedVBlankAttachment::TimestampedVBlankAttachment (juce::Component* component,
                                                          std::function<void (double)> callbackIn)
    : callback (std::move (callbackIn)),
      vblank (component,
              [this]
              {
                  if (! FrameClock::isManual())
                      tick();
              })
{
    clockState().attachments.push_back (this);
}

TimestampedVBlankAttachment::~TimestampedVBlankAttachment()
{
    auto& attachments = clockState().attachments;
    attachments.erase (std::remove (attachments.begin(), attachments.end(), this), attachments.end());
}

std::size_t TimestampedVBlankAttachment::getCount() noexcept
{
    return clockState().attachments.size();
}

void TimestampedVBlankAttachment::tick()
{
    // A copy, as the callback may destroy this attachment.
    if (auto call = callback)
        call (FrameClock::now());
}

} // namespace Zenket::UI
