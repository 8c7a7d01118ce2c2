#pragma once

#include "framework/processor/PluginProcessor.h"

/** The product's processor: the product's design and DSP core in the framework processor. */
class VarneProcessor final : public Zenket::DSP::PluginProcessor
{
public:
    VarneProcessor();
    ~VarneProcessor() override;

    /** The product's editor. */
    juce::AudioProcessorEditor* createEditor() override;
};
