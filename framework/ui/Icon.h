#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace Zenket::UI
{

/** Where an icon is drawn and the value it shows (0 when the caller has none). */
struct IconArea
{
    juce::Rectangle<float> area;
    float value = 0.0f;
};

/** A vector picture: a path to stroke and a path to fill for an area and a value.

    Icons carry no colour or thickness; the skin strokes and fills them with its own, so
    one icon serves at any size. They are shared by pointer between the controls that
    show them and build their paths anew at every request.
*/
class Icon
{
public:
    virtual ~Icon() = default;

    /** The lines to stroke; empty unless the icon draws lines. */
    virtual juce::Path getStrokePath (const IconArea& request) const;

    /** The shapes to fill; empty unless the icon draws shapes. */
    virtual juce::Path getFillPath (const IconArea& request) const;
};

using IconPtr = std::shared_ptr<Icon>;

/** Icons a control shows by state or by item, in order. */
class IconSet
{
public:
    virtual ~IconSet() = default;

    /** A copy of the list; the icons themselves are shared. */
    virtual std::vector<IconPtr> getIcons() const { return icons; }

protected:
    std::vector<IconPtr> icons;
};

} // namespace Zenket::UI
