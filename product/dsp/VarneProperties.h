#pragma once

#include "framework/dsp/PluginProperties.h"

/** The product's identity for the framework: its codes, one stereo input and one stereo
    output bus that may both be mono, and no MIDI (the product is an effect, so the DSP core
    never splits a block at note events). */
class VarneProperties : public Zenket::PluginProperties
{
public:
    VarneProperties();
    ~VarneProperties() override = default;

    VarneProperties (const VarneProperties&) = default;
    VarneProperties& operator= (const VarneProperties&) = default;
};
