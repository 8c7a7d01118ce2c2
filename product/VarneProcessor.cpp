#include "product/VarneProcessor.h"

#include "product/dsp/VarneDSPCore.h"
#include "product/editor/VarneDesign.h"
#include "product/editor/VarneEditor.h"

namespace
{
    // The design is constant once built and numbered, so the instances of a process share
    // one: built by the first, on whatever thread creates it (the static's initialisation
    // is thread-safe), and kept until the module unloads.
    std::shared_ptr<Zenket::UI::Design> sharedDesign()
    {
        static const std::shared_ptr<Zenket::UI::Design> design = []
        {
            auto built = std::make_shared<VarneDesign>();
            built->getPageGroups();
            return built;
        }();

        return design;
    }
}

VarneProcessor::VarneProcessor()
    : PluginProcessor (std::make_unique<VarneDSPCore>(), sharedDesign(),
                       { JucePlugin_Name, JucePlugin_VersionString })
{
}

VarneProcessor::~VarneProcessor() = default;

juce::AudioProcessorEditor* VarneProcessor::createEditor()
{
    return new VarneEditor (*this);
}
