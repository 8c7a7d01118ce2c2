#pragma once

#include "framework/platform/JuceText.h"

namespace Zenket::UI
{

// The toolkit and the editor convert their texts as the processor does.
using Platform::fromUtf8;

} // namespace Zenket::UI
