/*
 * Changes design-tree nodes in place for the header's builders, and works out which alternative or
 * page a parameter value selects. Appending a member moves it into its owner, adds its weight to
 * the owner's running sum and offers it the owner's colour. Colour then travels down as
 * setColorIfUnset and colorChanged call each other level by level, stopping at members that
 * already have one. Weights are read only at the moment of appending, so a member's weight and
 * layout flag must be set before it is added.
 */
#include "framework/design/Container.h"

#include <cmath>
#include <utility>

namespace Zenket::UI
{

namespace
{
    /** round (value) as a position, or none when it is negative, not a number or too large. */
    std::optional<std::size_t> roundedPosition (float value) noexcept
    {
        // Rounded to the nearest integer, halves away from zero.
        const auto rounded = std::round ((double) value);

        // Written as a negated comparison so that NaN, for which every ordered comparison is
        // false, is rejected too. The upper bound also stops infinity and keeps the cast below in
        // range. A value of -0.4 rounds to negative zero, which passes and gives position 0.
        if (! (rounded >= 0.0) || rounded >= 9.0e15)
            return std::nullopt;

        return (std::size_t) rounded;
    }
} // namespace

//==============================================================================
Container::Line::Line() = default;
// Defaulted here and not in the class body, because Line holds vectors of Container, which is
// still incomplete at that point in the header.
Container::Line::~Line() = default;
Container::Line::Line (const Line&) = default;
Container::Line& Container::Line::operator= (const Line&) = default;
// noexcept matters: a growing std::vector moves its elements only if that cannot throw, and
// otherwise copies them, here with their whole subtrees.
Container::Line::Line (Line&&) noexcept = default;
Container::Line& Container::Line::operator= (Line&&) noexcept = default;

Container::Line Container::Line::withWeight (float newWeight) & { return setWeight (newWeight); }
// setWeight returns an lvalue reference, so without std::move the result would be a copy of the
// line and its children.
Container::Line Container::Line::withWeight (float newWeight) && { return std::move (setWeight (newWeight)); }

Container::Line Container::Line::addChildren (MovedList<Container> newChildren) &
{
    return appendChildren (std::move (newChildren.values));
}

Container::Line Container::Line::addChildren (MovedList<Container> newChildren) &&
{
    return std::move (appendChildren (std::move (newChildren.values)));
}

Container::Line& Container::Line::setWeight (float newWeight)
{
    weight = newWeight;
    return *this;
}

Container::Line& Container::Line::appendChildren (std::vector<Container> newChildren)
{
    children.reserve (children.size() + newChildren.size());

    for (auto& child : newChildren)
    {
        // Children of weight 1 and 2 plus one of weight 1 outside the layout give a sum of 3, yet
        // all three are stored.
        if (child.inLayout)
            weightSum += child.weight;

        // The line's colour goes with its set flag, so nothing changes while it is unset.
        child.setColorIfUnset (color);
        children.push_back (std::move (child));
    }

    return *this;
}

void Container::Line::colorChanged (const Color& newColor)
{
    for (auto& child : children)
        child.setColorIfUnset (newColor);

    for (auto& line : lines)
        line.setColorIfUnset (newColor);
}

//==============================================================================
Container::Container() = default;
Container::~Container() = default;
Container::Container (const Container&) = default;
Container& Container::operator= (const Container&) = default;
Container::Container (Container&&) noexcept = default;
Container& Container::operator= (Container&&) noexcept = default;

Container& Container::setTitle (std::string newTitle)
{
    title = std::move (newTitle);
    return *this;
}

Container& Container::setTitleHidden()
{
    showTitle = false;
    return *this;
}

Container& Container::setOutOfPaths (bool subtreeToo)
{
    titleOutOfPaths = true;
    outOfPaths = subtreeToo;
    return *this;
}

Container& Container::setColor (const Color& newColor)
{
    setColorIfUnset (newColor);
    return *this;
}

Container& Container::setWeight (float newWeight)
{
    weight = newWeight;
    return *this;
}

Container& Container::setOutOfLayout()
{
    inLayout = false;
    return *this;
}

Container& Container::setMargins (bool sidesAndTop, bool bottom)
{
    leftMargin = rightMargin = topMargin = sidesAndTop;
    bottomMargin = bottom;
    return *this;
}

Container& Container::appendLines (std::vector<Line> newLines, LineOrientation orientation)
{
    // The orientation belongs to the node, not to the added lines, so the latest call also decides
    // for lines added earlier.
    lineOrientation = orientation;
    lines.reserve (lines.size() + newLines.size());

    for (auto& line : newLines)
    {
        if (line.inLayout)
            weightSum += line.weight;

        // A line filled before it had a colour passes this one on to its unset children here.
        line.setColorIfUnset (color);
        lines.push_back (std::move (line));
    }

    return *this;
}

Container& Container::appendLine (std::vector<Container> newChildren, LineOrientation orientation)
{
    std::vector<Line> one;
    one.push_back (Line().addChildren (std::move (newChildren)));
    return appendLines (std::move (one), orientation);
}

Container& Container::setOrderParameter (OptionalIndex parameter)
{
    orderParameter = parameter;
    return *this;
}

Container& Container::setActivationParameter (OptionalIndex parameter)
{
    // Kept apart from the condition: a later setActiveCondition replaces the condition but leaves
    // this parameter in place.
    activationParameter = parameter;
    return setActiveCondition (VisibilityCondition (parameter, 1.0f, ConditionComparison::equal));
}

Container& Container::setActiveCondition (VisibilityCondition condition)
{
    activeCondition = VisibilityConditionGroup().withCondition (std::move (condition));
    return *this;
}

Container& Container::setSwitchedChildren (std::vector<Container> children, OptionalIndex parameter,
                                           std::vector<std::uint64_t> table)
{
    // Replaces any earlier alternatives. They add nothing to weightSum and do not receive a colour
    // the node already has.
    switchedChildren = std::move (children);
    switchParameter = parameter;
    switchTable = std::move (table);
    return *this;
}

Container& Container::setPages (std::vector<Container> newPages)
{
    pages = std::move (newPages);
    return *this;
}

Container& Container::appendBinding (OptionalIndex parameter)
{
    if (bindings.empty())
        bindings.emplace_back();

    auto& map = bindings.back();
    // The size is the next free slot only while the map's slots run from 0 without gaps: slots 0
    // and 1 give 2.
    const auto slot = (std::uint64_t) map.size();
    map[slot] = parameter;
    return *this;
}

Container& Container::appendBindingMap (ParameterBindingMap map)
{
    // The new map becomes the last one, so a following appendBinding continues in it.
    bindings.push_back (std::move (map));
    return *this;
}

Container& Container::chooseKind (ContainerKind newKind)
{
    // The first choice wins. The node kinds choose in their constructors, so later calls leave
    // them unchanged.
    if (! kindFixed)
    {
        kind = newKind;
        kindFixed = true;
    }

    return *this;
}

std::size_t Container::selectAlternative (float value, std::size_t current) const noexcept
{
    auto position = roundedPosition (value);

    if (! position.has_value())
        return current;

    // With two children and the table {0, 2, 1}, 1.2 rounds to 1 and maps to 2, the second child.
    // A value of 5 lies past the table, is used directly and, being above 2, keeps current.
    if (*position < switchTable.size())
    {
        const auto mapped = switchTable[*position];

        // Compared at 64 bits before the cast, so a large entry cannot be narrowed into a valid
        // position.
        if (mapped > (std::uint64_t) switchedChildren.size())
            return current;

        position = (std::size_t) mapped;
    }

    // The bound is inclusive because 0 stands for the node itself, which puts child i at position
    // i + 1.
    return *position <= switchedChildren.size() ? *position : current;
}

std::size_t Container::selectPage (float value, std::size_t current) const noexcept
{
    const auto position = roundedPosition (value);
    // Pages count from 0, so the bound is exclusive: with three pages 2.4 selects page 2, while
    // 2.5 rounds to 3 and keeps current.
    return position.has_value() && *position < pages.size() ? *position : current;
}

void Container::colorChanged (const Color& newColor)
{
    for (auto& page : pages)
        page.setColorIfUnset (newColor);

    for (auto& line : lines)
        line.setColorIfUnset (newColor);

    for (auto& child : switchedChildren)
        child.setColorIfUnset (newColor);
}

//==============================================================================
Page::Page()
{
    chooseKind (ContainerKind::page);
    showTitle = false;
}

Section::Section()
{
    chooseKind (ContainerKind::section);
}

Draggable::Draggable (std::optional<std::int64_t> effectBlockIndex)
{
    chooseKind (ContainerKind::draggable);
    blockIndex = effectBlockIndex;
}

Box::Box()
{
    chooseKind (ContainerKind::box);
}

Placeholder::Placeholder()
{
    // Weight and layout flag keep their defaults, so an unmodified placeholder adds 1 to its
    // line's sum.
    chooseKind (ContainerKind::placeholder);
}

} // namespace Zenket::UI
