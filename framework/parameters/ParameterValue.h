#pragma once

#include "framework/parameters/ParameterId.h"

#include <atomic>

/*  The value object a numeric parameter keeps its current value in.

    The target is written by whichever thread makes a change and read by the audio thread,
    so it is atomic. Smoothing, per-sample buffers and per-channel modulation values build
    on these classes.
*/

namespace Zenket::DSP
{

class ParameterValue
{
public:
    virtual ~ParameterValue() = default;

    /** Callable from any thread. */
    virtual void setValue (float newValue) = 0;

    /** The last value set, not a smoothed one. */
    virtual float getTargetValue() const = 0;

    /** Seconds a change takes to arrive; 0 for a value that jumps. */
    virtual float getRampTime() const = 0;
};

//==============================================================================
/** A value that jumps. */
class DiscreteParameterValue : public ParameterValue
{
public:
    explicit DiscreteParameterValue (float initialValue) noexcept : value (initialValue) {}

    void setValue (float newValue) override { value.store (newValue); }
    float getTargetValue() const override { return value.load(); }
    float getRampTime() const override { return 0.0f; }

private:
    std::atomic<float> value;
};

//==============================================================================
/** A value that ramps to each new target over its ramp time. */
class ContinuousParameterValue : public ParameterValue
{
public:
    ContinuousParameterValue (ParameterId idToUse, float initialValue, float rampTimeSeconds) noexcept
        : id (idToUse), target (initialValue), rampTime (rampTimeSeconds)
    {
    }

    void setValue (float newValue) override { target.store (newValue); }
    float getTargetValue() const override { return target.load(); }
    float getRampTime() const override { return rampTime; }

    ParameterId getParameterId() const noexcept { return id; }

private:
    ParameterId id;
    std::atomic<float> target;
    float rampTime;
};

} // namespace Zenket::DSP
