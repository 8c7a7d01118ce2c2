#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Zenket::UI
{

/** What a control hands its right-button presses to: the editor's control editor.

    Controls bound to a host-exposed numeric parameter register it as a mouse listener of
    themselves and their children, so a right-click anywhere on them reaches it. The
    editor shell provides the real one; a control set up without one simply has none.
*/
class ControlEditorManager : public juce::MouseListener
{
public:
    ~ControlEditorManager() override = default;
};

} // namespace Zenket::UI
