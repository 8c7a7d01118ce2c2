#include "plugin/VarneProcessor.h"

#include "product/dsp/VarneDSPCore.h"
#include "product/editor/VarneDesign.h"
#include "product/editor/VarneEditor.h"

VarneProcessor::VarneProcessor()
    : PluginProcessor (std::make_unique<VarneDSPCore>(), std::make_unique<VarneDesign>(),
                       { JucePlugin_Name, JucePlugin_VersionString })
{
}

VarneProcessor::~VarneProcessor() = default;

juce::AudioProcessorEditor* VarneProcessor::createEditor()
{
    return new VarneEditor (*this);
}
