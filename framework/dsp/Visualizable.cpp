#include "framework/dsp/Visualizable.h"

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

void Visualizable::setNumValues (std::size_t n)
{
    if (data.postedValues.size() < n)
    {
        data.lastValues.resize (n, 0.0f);
        data.postedValues.resize (n, 0.0f);
        data.handedOverValues.resize (n, 0.0f);
    }

    data.numValues.exchange ((std::int64_t) n);
}

void Visualizable::postValue (std::size_t slot, float value) noexcept
{
    if (slot >= data.postedValues.size())
        return;

    // Written so that NaN, which equals nothing, always counts as a change.
    if (! (value == data.lastValues[slot]))
    {
        data.changed.exchange (1);
        data.lastValues[slot] = value;
        data.postedValues[slot] = value;
    }
}

void Visualizable::startVisualizing() noexcept
{
    if (! parameterId.isValid())
        return;

    data.state.exchange (VisualizableState::active);

    if (auto* registry = listener.load())
        registry->addVisualizable (this);
}

VisualizableState Visualizable::stopVisualizing() noexcept
{
    auto previous = data.state.load();

    while (previous != VisualizableState::inactive
           && ! data.state.compare_exchange_weak (previous, VisualizableState::stopRequested))
    {
    }

    return previous;
}

VisualizableState Visualizable::handleStopRequest() noexcept
{
    const auto found = data.state.load();

    if (found != VisualizableState::stopRequested)
        return found;

    auto* registry = listener.load();

    if (registry != nullptr)
        registry->removeVisualizable (this);

    // Only a stop request goes back to 0: a start that came in after the read above has
    // already set 1, and overwriting it would lose that display.
    auto expected = VisualizableState::stopRequested;
    if (data.state.compare_exchange_strong (expected, VisualizableState::inactive))
        return expected;

    // That start may have registered before the removal above undid it: register again.
    if (expected == VisualizableState::active && registry != nullptr)
        registry->addVisualizable (this);

    return expected;
}

//==============================================================================
void VisualizableRegistry::registerVisualizable (Visualizable& visualizable)
{
    if (std::find (registered.begin(), registered.end(), &visualizable) == registered.end())
        registered.push_back (&visualizable);
}

} // namespace Zenket::DSP
