#pragma once

#include "framework/dsp/StateListener.h"
#include "framework/parameters/ParameterList.h"
#include "framework/parameters/ParameterListUser.h"

#include <memory>

/*  The randomiser: gives every randomisable parameter of the list a new value in one run,
    for the editor's dice button and the processor's randomise request. A product adds its
    own rules through the three virtual operations.

    Draws come from the per-thread generator (0 to 32767): a run happens on the message
    thread and never disturbs the audio thread's sequence.
*/

namespace Zenket::DSP
{

class RandomManager : public ParameterListUser
{
public:
    explicit RandomManager (std::shared_ptr<ParameterList> parametersToUse);
    ~RandomManager() override = default;

    /** A product's own rule for a string-array parameter; true when it handled it. */
    virtual bool randomiseArrayParameter (StringArrayParameter&) { return false; }

    /** A product's own rule for a numeric parameter; true when it handled it. */
    virtual bool randomiseParameter (Parameter&) { return false; }

    /** False makes a run reset the parameter to its default. */
    virtual bool shouldRandomise (Parameter&) { return true; }

    void setListener (StateListener* listenerToUse) noexcept { listener = listenerToUse; }
    StateListener* getListener() const noexcept { return listener; }

    /** One run over the string-array parameters, then the numeric ones in registration
        order; then tells the listener that values were replaced (no preset change). Every
        value goes through the parameter's setValue, so the caller's undo transaction holds
        the whole run. */
    void randomiseAll();

    //==============================================================================
    /** True when percent > a uniform draw x 100: 0 is never, 100 almost always. */
    static bool randomChance (float percent) noexcept;

    /** a + a draw modulo (b - a + 1) when a < b, else a. */
    static int randomInt (int a, int b) noexcept;

    /** 0 to 1, both ends possible. */
    static float randomUniform() noexcept;

    /** A uniform value in [a, b], both ends possible. */
    static float randomUniform (float a, float b) noexcept { return randomUniform() * (b - a) + a; }

protected:
    const std::shared_ptr<ParameterList>& getParameters() const noexcept { return parameters; }

private:
    void randomiseOne (Parameter& parameter);
    void randomiseArray (StringArrayParameter& parameter);

    std::shared_ptr<ParameterList> parameters;
    StateListener* listener = nullptr;
};

} // namespace Zenket::DSP
