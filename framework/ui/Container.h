#pragma once

#include "framework/ui/Color.h"
#include "framework/ui/ControlType.h"
#include "framework/parameters/VisibilityCondition.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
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

        Line withWeight (float newWeight);

        /** Appends the children; those in the layout add their weight, unset ones take the
            line's colour. */
        Line addChildren (std::vector<Container> newChildren);

        /** Passes the colour to unset children, then to unset nested lines. */
        void colorChanged (const Color& newColor) override;

        std::vector<Container> children;
        std::vector<Line> lines;
        LineOrientation lineOrientation = LineOrientation::columns;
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
    Container withTitle (std::string newTitle);
    Container hideTitle();
    Container withHiddenTitle (std::string newTitle);

    /** Leaves the title out of the descendants' parameter paths, and with subtreeToo the
        whole subtree. */
    Container withoutParameterPath (bool subtreeToo);

    /** A node that already has a colour keeps it; otherwise the colour reaches every unset
        page, line and switched child below, and so on down. */
    Container withColor (const Color& newColor);

    Container withWeight (float newWeight);
    Container withoutLayoutWeight();
    Container withoutMargins();
    Container withoutBottomMargin();

    Container addLines (std::vector<Line> newLines, LineOrientation orientation);
    Container withRow (std::vector<Container> newChildren);
    Container withColumn (std::vector<Container> newChildren);
    Container withRows (std::vector<Line> newLines);
    Container withColumns (std::vector<Line> newLines);

    Container withOrderParameter (OptionalIndex parameter);

    /** The parameter is shown as the node's on/off button and becomes its only active
        condition (parameter equal to 1). */
    Container withActivationParameter (OptionalIndex parameter);

    /** Replaces the active condition by a set group holding only this condition. */
    Container withActiveCondition (VisibilityCondition condition);

    Container withSwitchedChildren (std::vector<Container> children, OptionalIndex parameter,
                                    std::vector<std::uint64_t> table);

    /** Pages added here are not coloured by an earlier withColor. */
    Container withPages (std::vector<Container> newPages);

    /** Binds the next slot of the last binding map, making the first map when there is none. */
    Container bindParameter (OptionalIndex parameter);

    Container setKindIfUnset (ContainerKind newKind);

    /** Registers a tag of class T for this node (once) and makes it a control node. */
    template <typename T>
    Container setControlType (ControlTypeHelper& design)
    {
        static_assert (std::is_base_of_v<ControlTypeObject, T>);

        if (! controlType.has_value())
            controlType = design.registerType (std::make_unique<T>());

        // The kind value changes, but a kind chosen by a constructor stays marked chosen.
        kind = ContainerKind::control;
        return *this;
    }

    /** A control of type T bound to one parameter in the next slot. */
    template <typename T>
    Container control (ControlTypeHelper& design, OptionalIndex parameter)
    {
        setControlType<T> (design);
        return bindParameter (parameter);
    }

    /** A control of type T that binds a whole map (filter points, for example). */
    template <typename T>
    Container control (ControlTypeHelper& design, ParameterBindingMap map)
    {
        setControlType<T> (design);
        bindings.push_back (std::move (map));
        return *this;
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
