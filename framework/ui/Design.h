#pragma once

#include "framework/ui/Container.h"
#include "framework/ui/ControlType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** The editor's opening size and its resize limits (as factors of that size). */
struct DesignSize
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    float minimumScale = 1.0f;
    float maximumScale = 1.0f;
};

//==============================================================================
/** A product's design object: the tree, its size and the control-type tags its nodes use.

    Built completely in the product's constructor; afterwards only the page-group numbering
    writes to it, once, while the processor is built.
*/
class Design : public ControlTypeHelper
{
public:
    Design() = default;
    ~Design() override = default;

    virtual Container& getRootContainer() = 0;
    /** The tree as the editor reads it. */
    virtual const Container& getRootContainer() const = 0;
    virtual DesignSize getDesignSize() const = 0;

    /** The number the next page group receives. */
    OptionalIndex nextPageParameter = 0;
};

//==============================================================================
/** A group of sub-pages: its number and its pages' titles in order. */
struct PageGroup
{
    std::uint64_t number = 0;
    std::vector<std::string> titles;
};

/** Numbers the page groups of the design depth first from the root, starting at 0.

    A node with pages receives the next number as its pageParameter and then its pages
    are walked (its lines are not); a node without pages walks the children of its lines.
    Nested lines and switched children are not walked, so pages inside them stay unnumbered.
    Returns one group per numbered node, in numbering order.
*/
std::vector<PageGroup> numberPageGroups (Design& design);

} // namespace Zenket::UI
