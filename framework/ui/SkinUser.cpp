/*
 * Passes one skin pointer down a tree of users that hold their children as plain pointers,
 * stopping at a user that already has it.
 */
#include "framework/ui/SkinUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace Zenket::UI
{

void SkinUser::setSkin (Skin* newSkin)
{
    if (newSkin == skin)
        return;

    // Stored before the hand-down, so a call that comes back here with the same skin returns at
    // once.
    skin = newSkin;

    for (auto* child : children)
        child->setSkin (newSkin);

    skinChanged();

    if (auto* component = dynamic_cast<juce::Component*> (this))
        component->repaint();
}

void SkinUser::addSkinUser (SkinUser* child)
{
    if (child == nullptr || child == this)
        return;

    if (std::find (children.begin(), children.end(), child) == children.end())
        children.push_back (child);

    child->setSkin (skin);
}

void SkinUser::removeSkinUser (SkinUser* child)
{
    children.erase (std::remove (children.begin(), children.end(), child), children.end());
}

} // namespace Zenket::UI
