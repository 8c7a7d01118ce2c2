#include "product/VarneProcessor.h"

// Entry point that JUCE's format wrappers call to create the processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarneProcessor();
}
