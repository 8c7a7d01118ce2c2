/*
 * Implements the modifiers that build the design tree and the selectors that read it later. Weight
 * and colour are passed on when a member is added: addChildren and addLines add its weight to the
 * owner's sum, hand down the owner's colour and then move it in. Changing the weight of a stored
 * member afterwards does not reach the sum. A colour set later still spreads, because
 * setColorIfUnset and colorChanged call each other down the tree until they meet a member with its
 * own colour.
 */
#include "framework/ui/Container.h"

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

        // The negated comparison also turns away NaN, for which every ordering test is false. It
        // comes before the cast because converting a double outside the target's range is
        // undefined. A value of -0.4 rounds to negative zero and passes as position 0, while -0.5
        // rounds to -1 and gives none.
        if (! (rounded >= 0.0) || rounded >= 9.0e15)
            return std::nullopt;

        return (std::size_t) rounded;
    }
} // namespace

//==============================================================================
Container::Line::Line() = default;
Container::Line::~Line() = default;
Container::Line::Line (const Line&) = default;
Container::Line& Container::Line::operator= (const Line&) = default;
// With noexcept a growing vector moves its lines; a copyable type whose move might throw would be
// copied, subtree and all.
Container::Line::Line (Line&&) noexcept = default;
Container::Line& Container::Line::operator= (Line&&) noexcept = default;

Container::Line Container::Line::withWeight (float newWeight)
{
    weight = newWeight;
    return *this;
}

Container::Line Container::Line::addChildren (std::vector<Container> newChildren)
{
    for (auto& child : newChildren)
    {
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

Container Container::withTitle (std::string newTitle)
{
    title = std::move (newTitle);
    return *this;
}

Container Container::hideTitle()
{
    showTitle = false;
    return *this;
}

Container Container::withHiddenTitle (std::string newTitle)
{
    title = std::move (newTitle);
    showTitle = false;
    return *this;
}

Container Container::withoutParameterPath (bool subtreeToo)
{
    titleOutOfPaths = true;
    outOfPaths = subtreeToo;
    return *this;
}

Container Container::withColor (const Color& newColor)
{
    setColorIfUnset (newColor);
    return *this;
}

Container Container::withWeight (float newWeight)
{
    weight = newWeight;
    return *this;
}

Container Container::withoutLayoutWeight()
{
    inLayout = false;
    return *this;
}

Container Container::withoutMargins()
{
    leftMargin = rightMargin = topMargin = bottomMargin = false;
    return *this;
}

Container Container::withoutBottomMargin()
{
    // Switches the other three on again, so a call after withoutMargins leaves only the bottom
    // margin off.
    leftMargin = rightMargin = topMargin = true;
    bottomMargin = false;
    return *this;
}

Container Container::addLines (std::vector<Line> newLines, LineOrientation orientation)
{
    // One orientation serves the whole node, so after withRow and then withColumn both lines count
    // as columns.
    lineOrientation = orientation;

    for (auto& line : newLines)
    {
        if (line.inLayout)
            weightSum += line.weight;

        line.setColorIfUnset (color);
        lines.push_back (std::move (line));
    }

    return *this;
}

Container Container::withRow (std::vector<Container> newChildren)
{
    return addLines ({ Line().addChildren (std::move (newChildren)) }, LineOrientation::rows);
}

Container Container::withColumn (std::vector<Container> newChildren)
{
    return addLines ({ Line().addChildren (std::move (newChildren)) }, LineOrientation::columns);
}

Container Container::withRows (std::vector<Line> newLines)
{
    return addLines (std::move (newLines), LineOrientation::rows);
}

Container Container::withColumns (std::vector<Line> newLines)
{
    return addLines (std::move (newLines), LineOrientation::columns);
}

Container Container::withOrderParameter (OptionalIndex parameter)
{
    orderParameter = parameter;
    return *this;
}

Container Container::withActivationParameter (OptionalIndex parameter)
{
    activationParameter = parameter;
    return withActiveCondition (VisibilityCondition (parameter, 1.0f, ConditionComparison::equal));
}

Container Container::withActiveCondition (VisibilityCondition condition)
{
    activeCondition = VisibilityConditionGroup().withCondition (std::move (condition));
    return *this;
}

Container Container::withSwitchedChildren (std::vector<Container> children, OptionalIndex parameter,
                                           std::vector<std::uint64_t> table)
{
    // The alternatives add nothing to weightSum and are not given the node's colour here; only a
    // later withColor can reach them.
    switchedChildren = std::move (children);
    switchParameter = parameter;
    switchTable = std::move (table);
    return *this;
}

Container Container::withPages (std::vector<Container> newPages)
{
    pages = std::move (newPages);
    return *this;
}

Container Container::bindParameter (OptionalIndex parameter)
{
    if (bindings.empty())
        bindings.emplace_back();

    auto& map = bindings.back();
    // The next slot is the map's size, so three calls fill slots 0, 1 and 2. This relies on the
    // slots of the last map running from 0 without gaps.
    const auto slot = (std::uint64_t) map.size();
    map[slot] = parameter;
    return *this;
}

Container Container::setKindIfUnset (ContainerKind newKind)
{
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

    // With two switched children and the table {0, 2, 1}, a value of 1.2 rounds to 1 and selects
    // alternative 2. A value of 3 lies past the table and is taken as it is, but it exceeds the
    // two children, so current stays.
    if (*position < switchTable.size())
    {
        const auto mapped = switchTable[*position];

        // Compared in 64 bits, before narrowing to size_t could turn a large entry into a valid
        // position.
        if (mapped > (std::uint64_t) switchedChildren.size())
            return current;

        position = (std::size_t) mapped;
    }

    return *position <= switchedChildren.size() ? *position : current;
}

std::size_t Container::selectPage (float value, std::size_t current) const noexcept
{
    const auto position = roundedPosition (value);
    // Pages count from 0 with no position for the node itself, hence the strict comparison: of
    // three pages, 2.4 selects 2 and 2.6 keeps current.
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
    setKindIfUnset (ContainerKind::page);
    // withTitle leaves this flag alone, so a page given a title that way still does not show it.
    showTitle = false;
}

Section::Section()
{
    setKindIfUnset (ContainerKind::section);
}

Draggable::Draggable (std::optional<std::int64_t> effectBlockIndex)
{
    setKindIfUnset (ContainerKind::draggable);
    blockIndex = effectBlockIndex;
}

Box::Box()
{
    setKindIfUnset (ContainerKind::box);
}

Placeholder::Placeholder()
{
    setKindIfUnset (ContainerKind::placeholder);
}

} // namespace Zenket::UI
