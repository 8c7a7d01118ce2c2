#include "framework/dsp/Visualizable.h"

#include <cassert>

namespace Zenket::DSP
{

void Visualizable::setListener (Listener* listenerToUse) noexcept
{
    if (parameterId.isValid())
        listener.store (listenerToUse);
}

void Visualizable::setRange (float minimum, float maximum, float centre) noexcept
{
    data.minimum.exchange (minimum);
    data.maximum.exchange (maximum);
    data.centre.exchange (centre);
}

void Visualizable::growValues (std::size_t n)
{
    data.lastValues.resize (n, 0.0f);
    data.postedValues.resize (n, 0.0f);
    data.handedOverValues.resize (n, 0.0f);
}

namespace
{
    void assertRegistered (const Visualizable&)
    {
        assert (false && "a display was started that no registry hands over");
    }

    std::atomic<Visualizable::UnregisteredStartHandler> unregisteredStartHandler { nullptr };
} // namespace

void Visualizable::setUnregisteredStartHandler (UnregisteredStartHandler handler) noexcept
{
    unregisteredStartHandler.store (handler);
}

void Visualizable::reportUnregisteredStart (const Visualizable& visualizable) noexcept
{
    if (auto* handler = unregisteredStartHandler.load())
        handler (visualizable);
    else
        assertRegistered (visualizable);
}

void Visualizable::startVisualizing() noexcept
{
    if (! parameterId.isValid())
        return;

    data.state.exchange (VisualizableState::active);

    // A start hands the last posted values over even if none changed since: a display
    // opened on a steady value (an editor reopened) would otherwise stay empty.
    data.changed.exchange (1);

    if (auto* registry = listener.load())
    {
        registry->visualizableStarted (this);
        registry->addVisualizable (this);
    }
    else
    {
        reportUnregisteredStart (*this);
    }
}

VisualizableState Visualizable::stopVisualizing() noexcept
{
    auto previous = data.state.load();

    // Only an active object asks to stop: one already asked (or already reported) keeps
    // its state, so a stop is reported once.
    while (previous == VisualizableState::active
           && ! data.state.compare_exchange_weak (previous, VisualizableState::stopRequested))
    {
    }

    if (previous != VisualizableState::inactive)
    {
        // Both told after the state, so whoever acts on them finds the request.
        if (auto* registry = listener.load())
            registry->visualizableStopRequested (this);

        if (stopNotice != nullptr)
            stopNotice->store (true, std::memory_order_release);
    }

    return previous;
}

VisualizableState Visualizable::completeStopRequest() noexcept
{
    auto* registry = listener.load();

    if (registry != nullptr)
        registry->removeVisualizable (this);

    data.reachStopPoint (VisualizerData::StopPoint::removed);

    // Only a stop request goes back to 0: a start that came in after handleStopRequest read
    // the state has already set 1, and overwriting it would lose that display.
    auto expected = VisualizableState::stopReported;
    if (data.state.compare_exchange_strong (expected, VisualizableState::inactive))
        return expected;

    // That start may have registered before the removal above undid it: register again.
    if (expected == VisualizableState::active && registry != nullptr)
    {
        registry->visualizableStarted (this);
        registry->addVisualizable (this);
    }

    return expected;
}

//==============================================================================
VisualizableRegistry::VisualizableRegistry (std::size_t capacityToUse)
    : capacity (capacityToUse),
      slots (std::make_unique<std::atomic<Visualizable*>[]> (capacityToUse)),
      numMarkWords ((capacityToUse + 63) / 64),
      marks (std::make_unique<std::atomic<std::uint64_t>[]> (numMarkWords))
{
    for (std::size_t i = 0; i < capacity; ++i)
        slots[i].store (nullptr);

    for (std::size_t w = 0; w < numMarkWords; ++w)
        marks[w].store (0);
}

void VisualizableRegistry::mark (std::size_t slot) noexcept
{
    if (slot < capacity)
        marks[slot / 64].fetch_or (std::uint64_t { 1 } << (slot % 64));
}

void VisualizableRegistry::visualizableStarted (Visualizable* visualizable)
{
    // A member not registered yet is marked when it registers, which its start does next.
    if (visualizable != nullptr)
        mark (findSlot (visualizable));

    starts.fetch_add (1, std::memory_order_acq_rel);
}

VisualizableRegistry::~VisualizableRegistry() = default;

std::size_t VisualizableRegistry::findSlot (const Visualizable* visualizable) const noexcept
{
    const auto end = used.load (std::memory_order_acquire);

    for (std::size_t i = 0; i < end; ++i)
        if (slots[i].load (std::memory_order_acquire) == visualizable)
            return i;

    return capacity;
}

bool VisualizableRegistry::registerVisualizable (Visualizable& visualizable)
{
    // Lock-free, as a start on the audio thread may register: an empty slot is claimed
    // with a compare-exchange, a never-used one by moving the end of the walk.
    for (;;)
    {
        if (isRegistered (visualizable))
            return true;

        auto slot = findSlot (nullptr);
        Visualizable* expected = nullptr;

        if (slot == capacity)
        {
            auto end = used.load (std::memory_order_acquire);

            while (end < capacity && ! used.compare_exchange_weak (end, end + 1, std::memory_order_acq_rel))
            {
            }

            if (end >= capacity)
            {
                Visualizable::reportUnregisteredStart (visualizable);
                return false;
            }

            slot = end;
        }

        if (! slots[slot].compare_exchange_strong (expected, &visualizable, std::memory_order_acq_rel))
            continue;

        // A member may arrive already displaying.
        mark (slot);
        starts.fetch_add (1, std::memory_order_acq_rel);

        // Two threads registering the same object at once: the lower slot keeps it.
        for (std::size_t i = 0; i < slot; ++i)
        {
            if (slots[i].load (std::memory_order_acquire) == &visualizable)
            {
                slots[slot].store (nullptr, std::memory_order_release);
                break;
            }
        }

        return true;
    }
}

bool VisualizableRegistry::unregisterVisualizable (Visualizable& visualizable)
{
    const auto end = used.load (std::memory_order_acquire);
    bool found = false;

    for (std::size_t i = 0; i < end; ++i)
    {
        auto* expected = &visualizable;
        found = slots[i].compare_exchange_strong (expected, nullptr, std::memory_order_acq_rel) || found;
    }

    return found;
}

void VisualizableRegistry::addVisualizable (Visualizable* visualizable)
{
    if (visualizable != nullptr && ! isRegistered (*visualizable))
        registerVisualizable (*visualizable);
}

bool VisualizableRegistry::isRegistered (const Visualizable& visualizable) const noexcept
{
    return findSlot (&visualizable) < capacity;
}

std::vector<Visualizable*> VisualizableRegistry::getRegistered() const
{
    std::vector<Visualizable*> members;
    const auto end = used.load (std::memory_order_acquire);

    for (std::size_t i = 0; i < end; ++i)
        if (auto* visualizable = slots[i].load (std::memory_order_acquire))
            members.push_back (visualizable);

    return members;
}

} // namespace Zenket::DSP
