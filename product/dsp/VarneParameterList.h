#pragma once

#include "framework/parameters/ParameterList.h"
#include "product/dsp/ParameterTemplates.h"
#include "product/dsp/VarneParamEnum.h"

#include <cstddef>
#include <string>
#include <vector>

/*  The product's parameters: every setting of the delay, the cascade blocks, the
    modulation sources and their slots, indexed by VarneParamEnum.

    The constructor registers the parameters in the order the host lists them, which
    follows the product's blocks rather than the indices.
*/

class VarneParameterList : public Zenket::DSP::ParameterList
{
public:
    VarneParameterList();
    ~VarneParameterList() override = default;

    /** The records the parameters were built from; kept for as long as the list lives. */
    const ParameterTemplates templates;

    /** The cascade order's slot count: at most this many effect blocks run at once. */
    static constexpr std::size_t maxActiveEffects = 5;

private:
    void addInputParameters();
    void addDelayParameters();
    void addCascadeBlockParameters();
    void addMacro (const std::string& prefix, int64_t first);
    void addLfo (const std::string& prefix, int64_t first);
    void addEnvelopeFollower (const std::string& prefix, int64_t first);
    void addGateModulator();
    void addModulationSlots (const std::string& prefix, int64_t firstSlot);
    void addCascadeOrder();

    void addFloat (int64_t index, const std::string& idString, float defaultValue,
                   const Zenket::DSP::FloatParameterAttributes& attributes);
    void addFloat (int64_t index, const std::string& idString, float defaultValue, float min, float max,
                   int32_t unit, float rampTime = 0.02f);
    void addInt (int64_t index, const std::string& idString, int defaultValue,
                 const Zenket::DSP::IntParameterAttributes& attributes);
    void addBool (int64_t index, const std::string& idString,
                  const Zenket::DSP::BoolParameterAttributes& attributes = {});
    void addChoice (int64_t index, const std::string& idString, int defaultIndex, std::vector<std::string> choices);
    void addFraction (int64_t index, const std::string& idString, Zenket::DSP::Fraction defaultFraction,
                      const Zenket::DSP::FractionParameterAttributes& attributes);
    void addUI (int64_t index, const std::string& idString);
    void addDestination (int64_t index, const std::string& idString);
};
