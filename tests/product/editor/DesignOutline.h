/*
 * Turns a tree of design containers into indented text. Calling a Printer starts print(), which
 * writes one line for a node through describe() and then descends into its switched children,
 * pages and lines; printLine() does the same for a line and hands its children back to print().
 * The other methods build the fragments describe() joins together. A Printer changes no state of
 * its own: the text grows in a string passed down by reference. Properties at their usual value
 * are mostly left out, so a short line means an ordinary node.
 */
#pragma once

#include "framework/design/Design.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

/*  A text outline of a design tree, one node per line, so that a whole layout can be
    compared with a hand-written expectation and a difference points at the node.

    node:  <kind> ["title"] [hidden] [w=] [nolayout] [margins] [paths] [#colour] [block=]
           [order=] [activation=] [active=] [visible=] [<ControlType> <bindings>]
           [switch= table=] [page=] [rows|columns sum=]
    then, one level deeper: its switched children (prefixed "alt "), its pages, and its
    lines ("line [w=] sum=") with their children one level deeper still.
    Parameters print as name(index), the name taken from the given lookup.
*/

namespace DesignOutline
{
using namespace Zenket::UI;

using ParameterNamer = std::function<std::string (std::uint64_t)>;
using TypeNamer = std::function<std::string (const ControlTypeObject*)>;

// %g keeps six significant digits and drops trailing zeros: 1.0 prints as 1, 0.25 as 0.25 and a
// third as 0.333333. Values that differ beyond the sixth digit look the same in the outline.
inline std::string number (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

inline std::string colourName (const Color& colour)
{
    // The names are matched to the palette by position, so they must follow its order and cover
    // its length. A colour added to the palette needs its name at the same place here.
    static const char* const names[] = { "lightGrey", "white",  "darkGrey", "amber",     "black", "grey",
                                         "coral",     "purple", "orange",   "skyBlue",   "nearBlack", "green" };

    for (std::size_t i = 0; i < Colors::palette.size(); ++i)
        if (*Colors::palette[i] == colour)
            return names[i];

    // A colour outside the palette prints as eight hexadecimal digits, alpha first.
    char text[16];
    std::snprintf (text, sizeof (text), "%08X", (unsigned) colour.toArgb());
    return text;
}

inline std::string kindName (ContainerKind kind)
{
    switch (kind)
    {
        case ContainerKind::page: return "page";
        case ContainerKind::section: return "section";
        case ContainerKind::draggable: return "draggable";
        case ContainerKind::box: return "box";
        case ContainerKind::control: return "control";
        case ContainerKind::placeholder: return "placeholder";
    }

    // Reached for a value that is none of the named kinds; its number keeps the outline readable.
    return "kind" + std::to_string ((int) kind);
}

struct Printer
{
    // Held by reference, so the registry has to outlive the Printer.
    const ControlTypeHelper& registry;
    ParameterNamer parameterName;
    TypeNamer typeName;

    std::string parameter (const OptionalIndex& index) const
    {
        if (! index.has_value())
            return "none";

        return parameterName (*index) + "(" + std::to_string (*index) + ")";
    }

    std::string condition (const VisibilityCondition& c) const
    {
        auto text = parameter (c.parameterIndex);

        // A list of values counts for equal and notEqual alone, and then replaces the single
        // value: "name(3) in{1,2}". With another comparison the list is ignored and the single
        // value printed, as in "name(3)>0.5".
        if (! c.values.empty() && (c.comparison == ConditionComparison::equal || c.comparison == ConditionComparison::notEqual))
        {
            text += c.comparison == ConditionComparison::equal ? " in{" : " notin{";

            for (std::size_t i = 0; i < c.values.size(); ++i)
            {
                if (i > 0)
                    text += ",";

                text += number (c.values[i]);
            }

            return text + "}";
        }

        static const char* const operators[] = { "==", "!=", ">", "<" };
        const auto op = (std::size_t) c.comparison;
        return text + (op < 4 ? operators[op] : "??") + number (c.value);
    }

    // Joins the terms with & or |, single conditions first and nested groups after them in
    // brackets, for example "a(1)==1&(b(2)==2|c(3)==3)". A group with one term shows no joiner, so
    // all and any look alike there.
    std::string group (const VisibilityConditionGroup& g) const
    {
        std::string text;
        const char* const joiner = g.combination == ConditionCombination::all ? "&" : "|";

        const auto append = [&] (const std::string& term)
        {
            if (! text.empty())
                text += joiner;

            text += term;
        };

        for (const auto& c : g.conditions)
            append (condition (c));

        for (const auto& nested : g.groups)
            append ("(" + group (nested) + ")");

        // An empty group still prints something, which keeps a condition that is set but has no
        // terms visible in the outline.
        return text.empty() ? std::string (g.combination == ConditionCombination::all ? "all{}" : "any{}") : text;
    }

    std::string bindingMap (const ParameterBindingMap& map) const
    {
        std::string text;
        // Counts entries rather than slots. After a gap the following entries are therefore
        // labelled too: slots 0, 2, 3 print as "{a(1), slot 2: b(4), slot 3: c(5)}".
        std::uint64_t expectedSlot = 0;

        for (const auto& [slot, index] : map)
        {
            if (! text.empty())
                text += ", ";

            // Slots are expected to run 0, 1, 2...; anything else shows its slot.
            if (slot != OptionalIndex (expectedSlot))
                text += "slot " + (slot.has_value() ? std::to_string (*slot) : std::string ("none")) + ": ";

            text += parameter (index);
            ++expectedSlot;
        }

        return "{" + text + "}";
    }

    std::string describe (const Container& node) const
    {
        auto text = kindName (node.kind);

        if (! node.title.empty())
            text += " \"" + node.title + "\"";

        if (! node.showTitle)
            text += " hidden";

        if (node.weight != 1.0f)
            text += " w=" + number (node.weight);

        if (! node.inLayout)
            text += " nolayout";

        const bool l = node.leftMargin, r = node.rightMargin, t = node.topMargin, b = node.bottomMargin;

        // Full margins print nothing, and two common patterns have words of their own. Any other
        // mix shows four places in the order left, right, top, bottom: without the top margin
        // alone it reads "margins=LR-B".
        if (! l && ! r && ! t && ! b)
            text += " nomargins";
        else if (l && r && t && ! b)
            text += " nobottom";
        else if (! (l && r && t && b))
            text += std::string (" margins=") + (l ? "L" : "-") + (r ? "R" : "-") + (t ? "T" : "-") + (b ? "B" : "-");

        // The two flags give four results: both set, the subtree flag alone (marked "-only"), the
        // title flag alone, and neither, which prints nothing.
        if (node.outOfPaths)
            text += node.titleOutOfPaths ? " subtreeoutofpaths" : " subtreeoutofpaths-only";
        else if (node.titleOutOfPaths)
            text += " outofpaths";

        if (node.color.isSet())
            text += " #" + colourName (node.color);

        if (node.blockIndex.has_value())
            text += " block=" + std::to_string (*node.blockIndex);

        if (node.orderParameter.has_value())
            text += " order=" + parameter (node.orderParameter);

        if (node.activationParameter.has_value())
            text += " activation=" + parameter (node.activationParameter);

        if (node.activeCondition.isSet)
            text += " active=" + group (node.activeCondition);

        if (node.visibleCondition.isSet)
            text += " visible=" + group (node.visibleCondition);

        if (node.controlType.has_value())
            text += " " + typeName (registry.getType (*node.controlType));

        // The usual case, one map with one entry in slot 0, prints without braces as "name(3)". A
        // lone entry in slot 1 takes the other branch and prints "{slot 1: name(3)}". The count()
        // test comes first because at() would throw for a missing key.
        if (node.bindings.size() == 1 && node.bindings[0].size() == 1 && node.bindings[0].count (OptionalIndex (0)) == 1)
            text += " " + parameter (node.bindings[0].at (OptionalIndex (0)));
        else
            for (const auto& map : node.bindings)
                text += " " + bindingMap (map);

        // Switched children without a switch parameter are still reported, as "switch=none".
        if (node.switchParameter.has_value() || ! node.switchedChildren.empty())
        {
            text += " switch=" + parameter (node.switchParameter) + " table={";

            for (std::size_t i = 0; i < node.switchTable.size(); ++i)
            {
                if (i > 0)
                    text += ",";

                text += std::to_string (node.switchTable[i]);
            }

            text += "}";
        }

        if (node.pageParameter.has_value())
            text += " page=" + std::to_string (*node.pageParameter);

        // The orientation is mentioned just for nodes that have lines. The sum is the stored one,
        // not added up here, so a wrong stored value shows as a difference.
        if (! node.lines.empty())
            text += std::string (node.lineOrientation == LineOrientation::rows ? " rows" : " columns")
                  + " sum=" + number (node.weightSum);

        return text;
    }

    // Writes the node before its descendants, two spaces per level. The prefix applies to this
    // node's own line and is not passed on, so "alt " marks the switched child and not what lies
    // inside it.
    void print (const Container& node, int depth, const std::string& prefix, std::string& out) const
    {
        const std::string indent ((std::size_t) depth * 2, ' ');
        out += indent + prefix + describe (node) + "\n";

        for (const auto& alternative : node.switchedChildren)
            print (alternative, depth + 1, "alt ", out);

        for (const auto& page : node.pages)
            print (page, depth + 1, "", out);

        for (const auto& line : node.lines)
            printLine (line, depth + 1, out);
    }

    // Takes its children first and nested lines second, whatever their order on screen, both one
    // level deeper.
    void printLine (const Container::Line& line, int depth, std::string& out) const
    {
        const std::string indent ((std::size_t) depth * 2, ' ');
        auto text = indent + "line";

        if (line.weight != 1.0f)
            text += " w=" + number (line.weight);

        if (! line.inLayout)
            text += " nolayout";

        out += text + " sum=" + number (line.weightSum) + "\n";

        for (const auto& child : line.children)
            print (child, depth + 1, "", out);

        for (const auto& nested : line.lines)
            printLine (nested, depth + 1, out);
    }

    // The result ends with a newline after the last node, which an expected text has to include. A
    // depth above 0 indents the whole outline.
    std::string operator() (const Container& node, int depth = 0) const
    {
        std::string out;
        print (node, depth, "", out);
        return out;
    }
};

} // namespace DesignOutline
