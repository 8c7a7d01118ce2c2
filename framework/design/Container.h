#pragma once

#include "framework/design/Color.h"
#include "framework/design/ControlType.h"
#include "framework/parameters/VisibilityCondition.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/*  The design tree: the declarative description of an editor layout.

    Nodes are plain values arranged in weighted lines. A product builds its tree once, as
    chains of modifiers that each change the node and return a copy of it, and the tree is
    read afterwards (the processor numbers its page groups, the control factory and the UI
    containers turn it into components, the DSP core evaluates its conditions). Nothing
    here draws or knows of components.
*/

namespace Zenket::UI
{

/** What a child contributes to its parent's layout. */
class WeightedChild
{
public:
    float weight = 1.0f;
    bool inLayout = true;       // adds weight to the parent's sum when added
    bool leftMargin = true;
    bool rightMargin = true;
    bool topMargin = true;
    bool bottomMargin = true;
};

/** Something that holds weighted members. The sum only grows, at add time. */
template <typename T>
class Weighted : public WeightedChild
{
public:
    Weighted() = default;
    virtual ~Weighted() = default;
    Weighted (const Weighted&) = default;
    Weighted& operator= (const Weighted&) = default;
    Weighted (Weighted&&) = default;
    Weighted& operator= (Weighted&&) = default;

    float weightSum = 0.0f;
};

template <typename T>
class Titled
{
public:
    Titled() = default;
    virtual ~Titled() = default;
    Titled (const Titled&) = default;
    Titled& operator= (const Titled&) = default;
    Titled (Titled&&) = default;
    Titled& operator= (Titled&&) = default;

    bool showTitle = true;
    std::string title;
    bool titleOutOfPaths = false;   // the title is not part of the descendants' parameter paths
    bool outOfPaths = false;        // the whole subtree adds nothing to the parameter paths
};

/** Colours flow down into members whose colour is unset. */
template <typename T>
class Colored
{
public:
    Colored() = default;
    virtual ~Colored() = default;
    Colored (const Colored&) = default;
    Colored& operator= (const Colored&) = default;
    Colored (Colored&&) = default;
    Colored& operator= (Colored&&) = default;

    /** Runs after this object's colour was stored; passes it on to unset members. */
    virtual void colorChanged (const Color&) {}

    /** An object that already has a colour keeps it. */
    void setColorIfUnset (const Color& newColor)
    {
        if (color.isSet())
            return;

        color = newColor;
        colorChanged (newColor);
    }

    Color color;
};

template <typename T>
class VisibilityChangeable
{
public:
    VisibilityChangeable() = default;
    virtual ~VisibilityChangeable() = default;
    VisibilityChangeable (const VisibilityChangeable&) = default;
    VisibilityChangeable& operator= (const VisibilityChangeable&) = default;
    VisibilityChangeable (VisibilityChangeable&&) = default;
    VisibilityChangeable& operator= (VisibilityChangeable&&) = default;

    VisibilityConditionGroup activeCondition;
    VisibilityConditionGroup visibleCondition;
};

//==============================================================================
enum class ContainerKind : std::int32_t
{
    page = 0,
    section = 1,
    draggable = 2,
    box = 3,
    control = 4,
    placeholder = 5     // takes its share of the line but gets no component
};

/** rows: the owner's lines are stacked top to bottom and each line's members sit side by
    side; columns: the lines sit side by side and each line's members are stacked. */
enum class LineOrientation : std::int32_t
{
    rows = 0,
    columns = 1
};

/** One bound element of a control: slot to parameter index, in slot order. */
using ParameterBindingMap = std::map<OptionalIndex, OptionalIndex>;

/** The members of a line or a list of pages written in braces. An initializer_list holds
    its members as constants, so a vector made from one copies every subtree; this list
    moves the temporaries written in the braces (a named node is still copied) and takes a
    ready vector as it is. */
template <typename T>
class MovedList
{
public:
    class Item
    {
    public:
        Item (T&& v) : value (std::move (v)) {}
        Item (const T& v) : value (v) {}
        mutable T value;
    };

    MovedList (std::initializer_list<Item> items)
    {
        values.reserve (items.size());

        for (const auto& item : items)
            values.push_back (std::move (item.value));
    }

    MovedList (std::vector<T> ready) : values (std::move (ready)) {}

    std::vector<T> values;
};

//==============================================================================
/** A node of the design tree. */
class Container : public Weighted<Container>,
                  public Titled<Container>,
                  public Colored<Container>,
                  public VisibilityChangeable<Container>
{
public:
    /** A weighted band of a node's content. */
    class Line : public Weighted<Line>,
                 public Colored<Line>
    {
    public:
        Line();
        ~Line() override;
        Line (const Line&);
        Line& operator= (const Line&);
        Line (Line&&) noexcept;
        Line& operator= (Line&&) noexcept;

        // Each builder changes the line; a named line hands back a copy, a temporary
        // moves itself into the result.
        Line withWeight (float newWeight) &;
        Line withWeight (float newWeight) &&;

        /** Appends the children; those in the layout add their weight, unset ones take the
            line's colour. */
        Line addChildren (MovedList<Container> newChildren) &;
        Line addChildren (MovedList<Container> newChildren) &&;

        /** Passes the colour to unset children, then to unset nested lines. */
        void colorChanged (const Color& newColor) override;

        std::vector<Container> children;
        std::vector<Line> lines;
        LineOrientation lineOrientation = LineOrientation::columns;

    private:
        Line& setWeight (float newWeight);
        Line& appendChildren (std::vector<Container> newChildren);
    };

    Container();
    ~Container() override;
    Container (const Container&);
    Container& operator= (const Container&);

    // Declared copies would leave a node without moves, and the builder chains and vectors
    // of children would copy whole subtrees at every step.
    Container (Container&&) noexcept;
    Container& operator= (Container&&) noexcept;

    //==============================================================================
    // Each builder changes the node. Called on a named node it hands back a copy; called on
    // a temporary (the chains that build a tree) it moves the node into the result, so no
    // step of a chain copies the subtree built so far.

    Container withTitle (std::string newTitle) & { return setTitle (std::move (newTitle)); }
    Container withTitle (std::string newTitle) && { return std::move (setTitle (std::move (newTitle))); }
    Container hideTitle() & { return setTitleHidden(); }
    Container hideTitle() && { return std::move (setTitleHidden()); }
    Container withHiddenTitle (std::string newTitle) & { return setTitleHidden().setTitle (std::move (newTitle)); }
    Container withHiddenTitle (std::string newTitle) && { return std::move (setTitleHidden().setTitle (std::move (newTitle))); }

    /** Leaves the title out of the descendants' parameter paths, and with subtreeToo the
        whole subtree. */
    Container withoutParameterPath (bool subtreeToo) & { return setOutOfPaths (subtreeToo); }
    Container withoutParameterPath (bool subtreeToo) && { return std::move (setOutOfPaths (subtreeToo)); }

    /** A node that already has a colour keeps it; otherwise the colour reaches every unset
        page, line and switched child below, and so on down. */
    Container withColor (const Color& newColor) & { return setColor (newColor); }
    Container withColor (const Color& newColor) && { return std::move (setColor (newColor)); }

    Container withWeight (float newWeight) & { return setWeight (newWeight); }
    Container withWeight (float newWeight) && { return std::move (setWeight (newWeight)); }
    Container withoutLayoutWeight() & { return setOutOfLayout(); }
    Container withoutLayoutWeight() && { return std::move (setOutOfLayout()); }
    Container withoutMargins() & { return setMargins (false, false); }
    Container withoutMargins() && { return std::move (setMargins (false, false)); }
    Container withoutBottomMargin() & { return setMargins (true, false); }
    Container withoutBottomMargin() && { return std::move (setMargins (true, false)); }

    Container addLines (MovedList<Line> newLines, LineOrientation orientation) & { return appendLines (std::move (newLines.values), orientation); }
    Container addLines (MovedList<Line> newLines, LineOrientation orientation) && { return std::move (appendLines (std::move (newLines.values), orientation)); }
    Container withRow (MovedList<Container> newChildren) & { return appendLine (std::move (newChildren.values), LineOrientation::rows); }
    Container withRow (MovedList<Container> newChildren) && { return std::move (appendLine (std::move (newChildren.values), LineOrientation::rows)); }
    Container withColumn (MovedList<Container> newChildren) & { return appendLine (std::move (newChildren.values), LineOrientation::columns); }
    Container withColumn (MovedList<Container> newChildren) && { return std::move (appendLine (std::move (newChildren.values), LineOrientation::columns)); }
    Container withRows (MovedList<Line> newLines) & { return appendLines (std::move (newLines.values), LineOrientation::rows); }
    Container withRows (MovedList<Line> newLines) && { return std::move (appendLines (std::move (newLines.values), LineOrientation::rows)); }
    Container withColumns (MovedList<Line> newLines) & { return appendLines (std::move (newLines.values), LineOrientation::columns); }
    Container withColumns (MovedList<Line> newLines) && { return std::move (appendLines (std::move (newLines.values), LineOrientation::columns)); }

    Container withOrderParameter (OptionalIndex parameter) & { return setOrderParameter (parameter); }
    Container withOrderParameter (OptionalIndex parameter) && { return std::move (setOrderParameter (parameter)); }

    /** The parameter is shown as the node's on/off button and becomes its only active
        condition (parameter equal to 1). */
    Container withActivationParameter (OptionalIndex parameter) & { return setActivationParameter (parameter); }
    Container withActivationParameter (OptionalIndex parameter) && { return std::move (setActivationParameter (parameter)); }

    /** Replaces the active condition by a set group holding only this condition. */
    Container withActiveCondition (VisibilityCondition condition) & { return setActiveCondition (std::move (condition)); }
    Container withActiveCondition (VisibilityCondition condition) && { return std::move (setActiveCondition (std::move (condition))); }

    Container withSwitchedChildren (MovedList<Container> children, OptionalIndex parameter, std::vector<std::uint64_t> table) &
    {
        return setSwitchedChildren (std::move (children.values), parameter, std::move (table));
    }
    Container withSwitchedChildren (MovedList<Container> children, OptionalIndex parameter, std::vector<std::uint64_t> table) &&
    {
        return std::move (setSwitchedChildren (std::move (children.values), parameter, std::move (table)));
    }

    /** Pages added here are not coloured by an earlier withColor. */
    Container withPages (MovedList<Container> newPages) & { return setPages (std::move (newPages.values)); }
    Container withPages (MovedList<Container> newPages) && { return std::move (setPages (std::move (newPages.values))); }

    /** Binds the next slot of the last binding map, making the first map when there is none. */
    Container bindParameter (OptionalIndex parameter) & { return appendBinding (parameter); }
    Container bindParameter (OptionalIndex parameter) && { return std::move (appendBinding (parameter)); }

    Container setKindIfUnset (ContainerKind newKind) & { return chooseKind (newKind); }
    Container setKindIfUnset (ContainerKind newKind) && { return std::move (chooseKind (newKind)); }

    /** Registers a tag of class T for this node (once) and makes it a control node. */
    template <typename T>
    Container setControlType (ControlTypeHelper& design) &
    {
        return makeControl<T> (design);
    }
    template <typename T>
    Container setControlType (ControlTypeHelper& design) &&
    {
        return std::move (makeControl<T> (design));
    }

    /** A control of type T bound to one parameter in the next slot. */
    template <typename T>
    Container control (ControlTypeHelper& design, OptionalIndex parameter) &
    {
        return makeControl<T> (design).appendBinding (parameter);
    }
    template <typename T>
    Container control (ControlTypeHelper& design, OptionalIndex parameter) &&
    {
        return std::move (makeControl<T> (design).appendBinding (parameter));
    }

    /** A control of type T that binds a whole map (filter points, for example). */
    template <typename T>
    Container control (ControlTypeHelper& design, ParameterBindingMap map) &
    {
        return makeControl<T> (design).appendBindingMap (std::move (map));
    }
    template <typename T>
    Container control (ControlTypeHelper& design, ParameterBindingMap map) &&
    {
        return std::move (makeControl<T> (design).appendBindingMap (std::move (map)));
    }

    bool hasPages() const noexcept { return ! pages.empty(); }
    bool hasSwitchedChildren() const noexcept { return switchParameter.has_value() && ! switchedChildren.empty(); }

    /** The alternative to show for a value of the switch parameter: 0 the node itself, 1..n
        its switched children. The rounded value goes through the switch table when it
        indexes it; a position outside the alternatives (or a value that is not a number)
        keeps current, so a stray value never selects past the list. */
    std::size_t selectAlternative (float value, std::size_t current) const noexcept;

    /** The page to show for a value of the page parameter; a position outside the pages
        keeps current. */
    std::size_t selectPage (float value, std::size_t current) const noexcept;

    /** Passes the colour to unset pages, then lines, then switched children. */
    void colorChanged (const Color& newColor) override;

    //==============================================================================
    OptionalIndex orderParameter;
    std::optional<std::int64_t> blockIndex;
    std::vector<Line> lines;
    LineOrientation lineOrientation = LineOrientation::columns;
    std::vector<Container> switchedChildren;
    OptionalIndex switchParameter;
    std::vector<std::uint64_t> switchTable;
    std::vector<Container> pages;
    OptionalIndex pageParameter;
    std::vector<ParameterBindingMap> bindings;
    OptionalIndex controlType;
    OptionalIndex activationParameter;
    ContainerKind kind = ContainerKind::control;
    bool kindFixed = false;

protected:
    // The changes the builders make, in place (the node kinds' constructors choose theirs).
    Container& setTitle (std::string newTitle);
    Container& setTitleHidden();
    Container& setOutOfPaths (bool subtreeToo);
    Container& setColor (const Color& newColor);
    Container& setWeight (float newWeight);
    Container& setOutOfLayout();
    Container& setMargins (bool sidesAndTop, bool bottom);
    Container& appendLines (std::vector<Line> newLines, LineOrientation orientation);
    Container& appendLine (std::vector<Container> newChildren, LineOrientation orientation);
    Container& setOrderParameter (OptionalIndex parameter);
    Container& setActivationParameter (OptionalIndex parameter);
    Container& setActiveCondition (VisibilityCondition condition);
    Container& setSwitchedChildren (std::vector<Container> children, OptionalIndex parameter,
                                    std::vector<std::uint64_t> table);
    Container& setPages (std::vector<Container> newPages);
    Container& appendBinding (OptionalIndex parameter);
    Container& appendBindingMap (ParameterBindingMap map);
    Container& chooseKind (ContainerKind newKind);

    template <typename T>
    Container& makeControl (ControlTypeHelper& design)
    {
        static_assert (std::is_base_of_v<ControlTypeObject, T>);

        if (! controlType.has_value())
            controlType = design.registerType (std::make_unique<T>());

        // The kind value changes, but a kind chosen by a constructor stays marked chosen.
        kind = ContainerKind::control;
        return *this;
    }
};

//==============================================================================
/*  The node kinds. Each only chooses the kind; assigning any node to one copies that
    node's fields, its kind value included, while the object keeps its own class. */

class Page : public Container
{
public:
    Page();
    using Container::operator=;
};

class Section : public Container
{
public:
    Section();
    using Container::operator=;
};

class Draggable : public Container
{
public:
    explicit Draggable (std::optional<std::int64_t> effectBlockIndex);
    using Container::operator=;
};

class Box : public Container
{
public:
    Box();
    using Container::operator=;
};

class Placeholder : public Container
{
public:
    Placeholder();
    using Container::operator=;
};

} // namespace Zenket::UI
