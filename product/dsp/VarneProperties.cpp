#include "product/dsp/VarneProperties.h"

VarneProperties::VarneProperties()
{
    productCode = "znktvarne";
    shortCode = "znktvrx";
    presetCategories = {};

    // The same buses as the framework's defaults, stated here so that the product's
    // layout does not change if those defaults ever do.
    inputs = { Bus { "Input", 1, { 0, 1 } } };
    outputs = { Bus { "Output", 1, { 0, 1 } } };

    mainBusesMustMatch = true;
    flatOutputs = false;
}
