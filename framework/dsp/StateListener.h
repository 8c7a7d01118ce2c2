#pragma once

namespace Zenket::DSP
{

/** Told when values were replaced as a whole (a preset load, an undo, a randomise run) so
    that the host parameters and the editor can catch up. Called on the thread that made
    the change. */
class StateListener
{
public:
    virtual ~StateListener() = default;

    virtual void stateChanged (bool valuesReplaced, bool presetChanged) = 0;
};

} // namespace Zenket::DSP
