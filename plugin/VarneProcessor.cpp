/*
 * Builds the framework processor from a DSP core and a design made anew for each instance, and
 * opens the framework's own editor on it with the placeholder icon.
 */
#include "plugin/VarneProcessor.h"

#include "framework/editor/Artwork.h"
#include "framework/editor/PluginEditor.h"
#include "product/dsp/VarneDSPCore.h"
#include "product/editor/VarneDesign.h"

VarneProcessor::VarneProcessor()
    : PluginProcessor (std::make_unique<VarneDSPCore>(), std::make_unique<VarneDesign>(),
                       { JucePlugin_Name, JucePlugin_VersionString })
{
}

VarneProcessor::~VarneProcessor() = default;

juce::AudioProcessorEditor* VarneProcessor::createEditor()
{
    return new Zenket::UI::PluginEditor (*this, Zenket::UI::Artwork::placeholderAppIconSvg);
}
