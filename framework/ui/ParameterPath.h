#pragma once

#include "framework/ui/Color.h"

#include <set>
#include <string>
#include <vector>

namespace Zenket::UI
{

/** One step of the way to a control in the design: a titled node and its colour. */
struct ParameterPathElement
{
    std::string title;
    Color colour;

    /** Paths are told apart by their titles alone: of two paths with the same titles the
        first one kept stands. */
    friend bool operator< (const ParameterPathElement& a, const ParameterPathElement& b) noexcept
    {
        return a.title < b.title;
    }
};

using ParameterPath = std::vector<ParameterPathElement>;

/** The places a parameter's controls sit at, outermost title first. */
using ParameterPathSet = std::set<ParameterPath>;

} // namespace Zenket::UI
