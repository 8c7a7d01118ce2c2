#pragma once

namespace Zenket::UI::Artwork
{

/** The maker's logo: an in-house placeholder of simple vector shapes, square view box. */
extern const char* const logoSvg;

/** The framework's placeholder application icon, until a product brings its own. */
extern const char* const placeholderAppIconSvg;

} // namespace Zenket::UI::Artwork
