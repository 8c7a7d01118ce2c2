/*
 * Walks a design's container tree to number its page groups, writing each number into its node,
 * and caches the resulting list on first request.
 */
#include "framework/design/Design.h"

namespace Zenket::UI
{

namespace
{
    void numberPageGroupsBelow (Container& node, OptionalIndex& next, std::vector<PageGroup>& groups)
    {
        if (node.hasPages())
        {
            PageGroup group;
            group.number = next.value_or (0);

            for (const auto& page : node.pages)
                group.titles.push_back (page.title);

            node.pageParameter = group.number;
            // Advanced before the pages are walked, so nested groups number after their parent: a
            // root with pages is 0, a group inside its first page 1.
            next = group.number + 1;
            groups.push_back (std::move (group));

            for (auto& page : node.pages)
                numberPageGroupsBelow (page, next, groups);

            return;
        }

        for (auto& line : node.lines)
            for (auto& child : line.children)
                numberPageGroupsBelow (child, next, groups);
    }
} // namespace

const std::vector<PageGroup>& Design::getPageGroups()
{
    // Concurrent callers wait here until the list is complete; if numbering throws, the next call
    // runs it again.
    std::call_once (pagesNumbered, [this] { pageGroups = numberPageGroups (*this); });
    return pageGroups;
}

std::vector<PageGroup> numberPageGroups (Design& design)
{
    // Restarting at 0 makes a repeated run over an unchanged tree give the same numbers.
    design.nextPageParameter = 0;

    std::vector<PageGroup> groups;
    numberPageGroupsBelow (design.getRootContainer(), design.nextPageParameter, groups);
    return groups;
}

} // namespace Zenket::UI
