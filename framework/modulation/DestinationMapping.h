#pragma once

#include "framework/parameters/NormalisedMapping.h"
#include "framework/parameters/Parameter.h"

namespace Zenket::DSP
{

/** How the values of one destination parameter convert to and from 0..1, so that one
    source can move parameters of any range and scale. It owns copies of the parameter's
    functions; an empty function is skipped. */
struct DestinationMapping
{
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool isBool = false;

    /** The destination's own ramp time in ms; 0 for a value that jumps. */
    float rampTimeMs = 0.0f;

    /** Linear by default; both leave the buffer alone for the range 0..1. */
    BlockFunction fromNormalised = linearFromNormalised;
    BlockFunction toNormalised = linearToNormalised;

    BlockFunction snapToLegalValue;

    /** An integer destination's positions to the values its value object holds (a fraction
        list's values), and back. */
    BlockFunction valueToStored;
    BlockFunction storedToValue;
};

/** The mapping of a float, int (fraction included) or bool parameter; any other kind maps
    linearly over its range. */
DestinationMapping captureDestinationMapping (const Parameter& parameter);

} // namespace Zenket::DSP
