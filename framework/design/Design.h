#pragma once

#include "framework/design/Container.h"
#include "framework/design/ControlType.h"

#include <cstdint>
#include <mutex>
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

/** A group of sub-pages: its number and its pages' titles in order. */
struct PageGroup
{
    std::uint64_t number = 0;
    std::vector<std::string> titles;
};

//==============================================================================
/** A product's design object: the tree, its size and the control-type tags its nodes use.

    Built completely in the product's constructor; afterwards only the page-group numbering
    writes to it, once (getPageGroups), so one design can serve every instance of a process
    and be read from any thread once a processor holds it.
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

    /** Numbers the page groups the first time it is called (numberPageGroups) and returns
        them; later calls, from any thread, return the same groups without writing. */
    const std::vector<PageGroup>& getPageGroups();

private:
    std::once_flag pagesNumbered;
    std::vector<PageGroup> pageGroups;
};

/** Numbers the page groups of the design depth first from the root, starting at 0.

    A node with pages receives the next number as its pageParameter and then its pages
    are walked (its lines are not); a node without pages walks the children of its lines.
    Nested lines and switched children are not walked, so pages inside them stay unnumbered.
    Returns one group per numbered node, in numbering order.
*/
std::vector<PageGroup> numberPageGroups (Design& design);

} // namespace Zenket::UI
