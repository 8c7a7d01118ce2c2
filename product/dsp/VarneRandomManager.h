#pragma once

#include "framework/parameters/RandomManager.h"

#include <memory>

/** The product's dice: every effect block on, filter frequencies from parts of their
    ranges (the input low-pass above the input high-pass), feedback and mix within usable
    ranges, and only some modulation slots and curves set, mostly the first slots. */
class VarneRandomManager final : public Zenket::DSP::RandomManager
{
public:
    explicit VarneRandomManager (std::shared_ptr<Zenket::DSP::ParameterList> parameters);

    /** The cascade order follows the framework's rule. */
    bool randomiseArrayParameter (Zenket::DSP::StringArrayParameter&) override { return false; }

    bool randomiseParameter (Zenket::DSP::Parameter& parameter) override;
    bool shouldRandomise (Zenket::DSP::Parameter& parameter) override;
};
