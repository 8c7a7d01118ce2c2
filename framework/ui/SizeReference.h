#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::UI
{

/** The editor height that every size of the toolkit derives from.

    The first usable layout fixes the design scale: bases of 1/360 of that height (line
    1.5, point 7, text 12, margin 2, corner 4). Afterwards only the current height changes,
    and every size is its base times the size ratio S = current / initial height x scale
    factor, so a resize needs no notification beyond the components' own layout.
*/
class SizeReference
{
public:
    SizeReference() = default;
    virtual ~SizeReference() = default;

    /** Records a layout at the given height. The first one with a positive height sets the
        bases; a layout at height 0 (a host that lays out an editor before it sizes it)
        would otherwise make every ratio infinite or NaN for ever. */
    void layout (float height) noexcept;

    /** current / initial height x scale factor; 0 before the first usable layout, so no
        size is ever NaN (the bounded ones are then 1, text and corner 0). */
    float getSizeRatio() const noexcept;

    /** max (1, S x base), taken in double on the float product; a NaN product gives 1. */
    float scaleWithLowerBound (float base) const noexcept;

    /** S x base, without a lower bound (text and corner sizes). */
    float scale (float base) const noexcept;

    float getLineThickness() const noexcept { return scaleWithLowerBound (lineBase); }
    float getHalfLineThickness() const noexcept;
    float getMargin() const noexcept { return scaleWithLowerBound (marginBase); }
    float getPointSize() const noexcept { return scaleWithLowerBound (pointBase); }
    float getTextSize() const noexcept { return scale (textBase); }
    float getCornerSize() const noexcept { return scale (cornerBase); }

    float currentHeight = 0.0f;
    float initialHeight = 0.0f;
    float lineBase = 0.0f;
    float pointBase = 0.0f;
    float textBase = 0.0f;
    float marginBase = 0.0f;
    float cornerBase = 0.0f;
    /** The display scale while a component paints into its cached image, else 1. */
    float scaleFactor = 1.0f;
    bool initialised = false;
};

/** max (1, value) where a NaN value gives the bound. */
inline float atLeastOne (double value) noexcept
{
    return static_cast<float> (value > 1.0 ? value : 1.0);
}

//==============================================================================
/** The editor's invisible child covering its whole area; its layout is the editor's. */
class SizeReferenceComponent : public juce::Component,
                               public SizeReference
{
public:
    SizeReferenceComponent();
    void resized() override;
};

//==============================================================================
/** Holds the size reference an object scales by (not owned). */
class SizeReferenceUser
{
public:
    explicit SizeReferenceUser (SizeReference* reference = nullptr) noexcept : sizeReference (reference) {}
    virtual ~SizeReferenceUser() = default;

    SizeReference* getSizeReference() const noexcept { return sizeReference; }
    void setSizeReference (SizeReference* reference) noexcept { sizeReference = reference; }

protected:
    SizeReference* sizeReference = nullptr;
};

} // namespace Zenket::UI
