/*
 * Freezes the size bases at the first positive, finite height and derives later sizes from the
 * current one. SizeReferenceComponent feeds it from its own resize.
 */
#include "framework/ui/SizeReference.h"

namespace Zenket::UI
{

void SizeReference::layout (float height) noexcept
{
    currentHeight = height;

    // The negated comparison rejects NaN as well. currentHeight is stored already, so height 0
    // after the first usable layout gives ratio 0.
    if (initialised || ! (height > 0.0f) || ! std::isfinite (height))
        return;

    initialHeight = height;
    initialised = true;

    const auto unit = height / 360.0f;
    lineBase = unit * 1.5f;
    pointBase = unit * 7.0f;
    textBase = unit * 12.0f;
    cornerBase = unit * 4.0f;
    marginBase = unit + unit;
}

float SizeReference::getSizeRatio() const noexcept
{
    if (! initialised)
        return 0.0f;

    return currentHeight / initialHeight * scaleFactor;
}

float SizeReference::scaleWithLowerBound (float base) const noexcept
{
    return atLeastOne (static_cast<double> (getSizeRatio() * base));
}

float SizeReference::scale (float base) const noexcept
{
    return getSizeRatio() * base;
}

float SizeReference::getHalfLineThickness() const noexcept
{
    // The thickness is bounded already and its half is bounded again: a line of 3 gives 1.5, one
    // of 1.5 gives 1.
    return atLeastOne (0.5 * static_cast<double> (getLineThickness()));
}

//==============================================================================
SizeReferenceComponent::SizeReferenceComponent()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

void SizeReferenceComponent::resized()
{
    layout (static_cast<float> (getHeight()));
}

} // namespace Zenket::UI
