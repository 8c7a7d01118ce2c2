/*
 * Both defaults return an empty path, so a subclass overrides just the one it draws.
 */
#include "framework/ui/Icon.h"

namespace Zenket::UI
{

juce::Path Icon::getStrokePath (const IconArea&) const
{
    return {};
}

juce::Path Icon::getFillPath (const IconArea&) const
{
    return {};
}

} // namespace Zenket::UI
