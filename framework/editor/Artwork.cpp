#include "framework/editor/Artwork.h"

namespace Zenket::UI::Artwork
{

// A ring with a slanted bar: readable at header size, nothing borrowed.
const char* const logoSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<circle cx="50" cy="50" r="40" fill="none" stroke="#F8F8F8" stroke-width="10"/>
<path d="M30 30 L70 30 L30 70 L70 70" fill="none" stroke="#00B8F8" stroke-width="10" stroke-linejoin="round"/>
</svg>)";

// Three echoes fading out.
const char* const placeholderAppIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<rect x="5" y="5" width="90" height="90" rx="18" fill="#2E2E2E"/>
<circle cx="30" cy="50" r="14" fill="#FFCC00"/>
<circle cx="58" cy="50" r="10" fill="#FFCC00" fill-opacity="0.6"/>
<circle cx="80" cy="50" r="6" fill="#FFCC00" fill-opacity="0.3"/>
</svg>)";

} // namespace Zenket::UI::Artwork
