#pragma once

#include <vector>

namespace Zenket::UI
{

class Skin;

/** Holds the skin an object draws with and hands it down to the skin users below it.

    Owners register their skinned children with addSkinUser; the editor builds its tree
    and then sets its skin once, and each user passes it on. Setting the skin already set
    does nothing, so a repeated hand-down neither notifies nor repaints.
*/
class SkinUser
{
public:
    SkinUser() = default;
    virtual ~SkinUser() = default;

    SkinUser (const SkinUser&) = delete;
    SkinUser& operator= (const SkinUser&) = delete;

    /** Stores the skin, hands it to every child in order, calls skinChanged and, for a
        component, repaints it. Nothing happens when the skin is the one already set. */
    void setSkin (Skin* newSkin);

    /** Registers a child and gives it this object's skin at once. A child lives at least
        as long as its owner, or is removed before it goes. */
    void addSkinUser (SkinUser* child);

    /** Forgets a child (for owners that destroy a child before themselves). */
    void removeSkinUser (SkinUser* child);

    Skin* getSkin() const noexcept { return skin; }

protected:
    /** Called by setSkin after a change. */
    virtual void skinChanged() {}

private:
    Skin* skin = nullptr;
    std::vector<SkinUser*> children;
};

} // namespace Zenket::UI
