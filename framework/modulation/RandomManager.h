#pragma once

#include "framework/dsp/StateListener.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"

#include <memory>
#include <utility>

/*  The randomiser, so far as the DSP core builds on it: constructed over the parameter
    list, with the core as its state listener and the three rules a product may override.
    Drawing the values comes with the randomiser itself; a run here only reports that
    values were replaced.
*/

namespace Zenket::DSP
{

class RandomManager : public ParameterListUser
{
public:
    explicit RandomManager (std::shared_ptr<ParameterList> parametersToUse)
        : parameters (std::move (parametersToUse))
    {
        setParameterList (parameters);
    }

    ~RandomManager() override = default;

    /** A product's own rule for a string-array parameter; true when it handled it. */
    virtual bool randomiseArrayParameter (StringArrayParameter&) { return false; }

    /** A product's own rule for a numeric parameter; true when it handled it. */
    virtual bool randomiseParameter (Parameter&) { return false; }

    /** False makes a run reset the parameter to its default. */
    virtual bool shouldRandomise (Parameter&) { return true; }

    void setListener (StateListener* listenerToUse) noexcept { listener = listenerToUse; }
    StateListener* getListener() const noexcept { return listener; }

    /** One run; tells the listener that values were replaced (no preset change). */
    void randomiseAll()
    {
        if (listener != nullptr)
            listener->stateChanged (true, false);
    }

protected:
    const std::shared_ptr<ParameterList>& getParameters() const noexcept { return parameters; }

private:
    std::shared_ptr<ParameterList> parameters;
    StateListener* listener = nullptr;
};

} // namespace Zenket::DSP
