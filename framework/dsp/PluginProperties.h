#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Zenket
{

/** What the framework must know about a product before anything is built: its codes, its
    host buses and a few switches. The product fills one; the DSP core keeps a copy and
    everything else reads that copy.

    Channel-set codes: 0 mono, 1 stereo, 2 quadraphonic, 3 5.0, 4 5.1, 5 6.0, 6 7.0, 7 7.1,
    8 7.1.2, 9 7.0.4, 10 7.1.4.
*/
class PluginProperties
{
public:
    /** One host bus: its name, the layout it starts with and the layouts a host may choose. */
    struct Bus
    {
        std::string name;
        int defaultLayout = 1;
        std::vector<int> allowedLayouts;

        /** An empty allowed list accepts nothing. */
        bool allowsLayout (int channelSetCode) const
        {
            for (const auto code : allowedLayouts)
                if (code == channelSetCode)
                    return true;

            return false;
        }
    };

    PluginProperties() = default;
    virtual ~PluginProperties() = default;

    PluginProperties (const PluginProperties&) = default;
    PluginProperties& operator= (const PluginProperties&) = default;

    /** Whether a host may choose these bus layouts, given as one channel-set code per
        proposed bus (use -1 for a channel set that has no code). Every proposed bus needs a
        description that allows its layout; with mainBusesMustMatch the first input and the
        first output must also carry the same layout. */
    bool isLayoutAccepted (const std::vector<int>& inputLayouts, const std::vector<int>& outputLayouts) const
    {
        if (! busesAccept (inputs, inputLayouts) || ! busesAccept (outputs, outputLayouts))
            return false;

        if (mainBusesMustMatch)
            return firstOf (inputLayouts) == firstOf (outputLayouts);

        return true;
    }

    std::string productCode;
    std::string shortCode;
    std::vector<std::string> presetCategories;
    bool option1 = false;
    bool option2 = false;
    bool midi = false;
    bool option4 = false;
    std::vector<Bus> inputs { Bus { "Input", 1, { 0, 1 } } };
    std::vector<Bus> outputs { Bus { "Output", 1, { 0, 1 } } };
    bool mainBusesMustMatch = true;
    bool flatOutputs = false;

private:
    static bool busesAccept (const std::vector<Bus>& descriptions, const std::vector<int>& layouts)
    {
        // A proposed bus without a description has nothing that could allow it.
        if (layouts.size() > descriptions.size())
            return false;

        for (std::size_t i = 0; i < layouts.size(); ++i)
            if (! descriptions[i].allowsLayout (layouts[i]))
                return false;

        return true;
    }

    static std::optional<int> firstOf (const std::vector<int>& layouts)
    {
        if (layouts.empty())
            return std::nullopt;

        return layouts.front();
    }
};

} // namespace Zenket
