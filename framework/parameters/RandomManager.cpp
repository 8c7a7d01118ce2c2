/*
 * Draws new values for a parameter list. A full pass takes the string arrays first, then the
 * single parameters, and tells the listener once at the end. For both kinds, a call that returns
 * true replaces the built-in draw, and entries not marked randomisable are left untouched.
 */
#include "framework/parameters/RandomManager.h"

#include "framework/dsp/Random.h"

#include <algorithm>
#include <utility>

namespace Zenket::DSP
{

RandomManager::RandomManager (std::shared_ptr<ParameterList> parametersToUse)
    : parameters (std::move (parametersToUse))
{
    setParameterList (parameters);
}

bool RandomManager::randomChance (float percent) noexcept
{
    // The comparison is strict, so 0 percent fails even when the draw is 0.
    return percent > randomUniform() * 100.0f;
}

int RandomManager::randomInt (int a, int b) noexcept
{
    // Both ends are included: 2 and 5 give a remainder modulo 4 added to 2. An empty or reversed
    // range returns a without drawing.
    return a < b ? a + Random::next() % (b - a + 1) : a;
}

float RandomManager::randomUniform() noexcept
{
    return Random::uniform();
}

void RandomManager::randomiseAll()
{
    if (parameters == nullptr)
        return;

    for (auto* array : parameters->getStringArrayParameters())
        if (array->randomisable && ! randomiseArrayParameter (*array))
            randomiseArray (*array);

    for (auto* parameter : parameters->getParameters())
        randomiseOne (*parameter);

    if (listener != nullptr)
        listener->stateChanged (true, false);
}

void RandomManager::randomiseOne (Parameter& p)
{
    if (! p.randomisable || randomiseParameter (p))
        return;

    // Failing this test resets the parameter to its default; it does not keep its current value.
    if (! shouldRandomise (p))
    {
        p.setValue (p.defaultValue);
        return;
    }

    // A range with no width (or a list with no entry) leaves nothing to draw from: such a
    // parameter keeps its lowest value instead of dividing by zero.
    const auto span = [] (float count) { return std::max (0, (int) count); };

    if (auto* floating = dynamic_cast<FloatParameter*> (&p))
    {
        auto u = randomUniform();

        // A range with its own mapping converts u in place; otherwise the mapping is linear, so
        // 0.25 between 20 and 220 gives 70.
        if (floating->fromNormalised)
            floating->fromNormalised (p.minValue, p.maxValue, &u, 1);
        else
            u = (p.maxValue - p.minValue) * u + p.minValue;

        p.setValue (u);
    }
    else if (dynamic_cast<BoolParameter*> (&p) != nullptr)
    {
        p.setValue (Random::next() % 1000 > 500 ? 1.0f : 0.0f);
    }
    else if (dynamic_cast<IntParameter*> (&p) != nullptr)
    {
        // The maximum itself is never drawn.
        const auto count = span (p.maxValue - p.minValue);
        p.setValue (count > 0 ? (float) (Random::next() % count) + p.minValue : p.minValue);
    }
    else if (dynamic_cast<DestinationParameter*> (&p) != nullptr)
    {
        // Any destination but "none" (entry 0).
        const auto count = span (p.maxValue);
        p.setValue (count > 0 ? (float) (Random::next() % count + 1) : 0.0f);
    }
    else if (dynamic_cast<ChoiceParameter*> (&p) != nullptr)
    {
        // The added 1 makes the last entry reachable and keeps the divisor above zero: a maximum
        // of 3 draws from 0 to 3.
        p.setValue ((float) (Random::next() % (span (p.maxValue) + 1)));
    }
    else
    {
        p.setValue ((p.maxValue - p.minValue) * randomUniform() + p.minValue);
    }
}

void RandomManager::randomiseArray (StringArrayParameter& a)
{
    // The selectable list ends with one empty item, which is never drawn.
    auto choices = a.getItemsWithNewItem();
    choices.pop_back();

    const auto slots = a.getNumSlots();
    // Zero items is a possible result; with 4 slots the count runs from 0 to 4.
    auto count = slots > 0 ? (std::size_t) Random::next() % (slots + 1) : 0;
    count = std::min (count, choices.size());

    std::vector<StringArrayParameter::Item> drawn;
    drawn.reserve (count);

    // Each pick leaves the pool, so no entry is drawn twice. The cap on count keeps the pool from
    // running empty, which would make the modulo divide by zero.
    while (drawn.size() < count)
    {
        const auto position = (std::size_t) Random::next() % choices.size();
        drawn.push_back (choices[position]);
        choices.erase (choices.begin() + (std::ptrdiff_t) position);
    }

    a.setItems (std::move (drawn));
}

} // namespace Zenket::DSP
