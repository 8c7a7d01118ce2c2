#pragma once

#include "framework/ui/Icon.h"

#include <cstdint>

namespace Zenket::UI
{

//==============================================================================
// Waveform pictures, drawn between 15 % and 85 % of the width and 25 % and 75 % of the
// height of their area.

class WaveIcons : public Icon
{
public:
    explicit WaveIcons (bool twoCyclesIn = false) : twoCycles (twoCyclesIn) {}

    juce::Path getStrokePath (const IconArea& request) const override;

    bool twoCycles;

protected:
    /** The wave in coordinates relative to the area; yHigh lies above yLow. */
    virtual juce::Path createWavePath (float x0, float x1, float yLow, float yHigh,
                                       juce::Rectangle<float> area) const = 0;
};

#define ZENKET_WAVE_ICON(Name)                                                                                       \
    class Name : public WaveIcons                                                                                    \
    {                                                                                                                \
    public:                                                                                                          \
        using WaveIcons::WaveIcons;                                                                                  \
                                                                                                                     \
    protected:                                                                                                       \
        juce::Path createWavePath (float x0, float x1, float yLow, float yHigh, juce::Rectangle<float> area) const \
            override;                                                                                                \
    };

ZENKET_WAVE_ICON (SineWaveIcon)
ZENKET_WAVE_ICON (TriWaveIcon)
ZENKET_WAVE_ICON (SawWaveIcon)
ZENKET_WAVE_ICON (InvertedSawWaveIcon)
ZENKET_WAVE_ICON (SquareWaveIcon)
ZENKET_WAVE_ICON (RandomWaveIcon)

#undef ZENKET_WAVE_ICON

//==============================================================================
// Small pictures on buttons.

class ButtonIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;

protected:
    virtual juce::Path createButtonPath (float left, float right, float top, float bottom, float width,
                                         float height) const = 0;
};

#define ZENKET_BUTTON_ICON(Name)                                                                                  \
    class Name : public ButtonIcon                                                                                \
    {                                                                                                             \
    protected:                                                                                                    \
        juce::Path createButtonPath (float left, float right, float top, float bottom, float width, float height) \
            const override;                                                                                       \
    };

ZENKET_BUTTON_ICON (MonoIcon)
ZENKET_BUTTON_ICON (StereoIcon)
ZENKET_BUTTON_ICON (RightArrow)
ZENKET_BUTTON_ICON (DoubleArrowIcon)

#undef ZENKET_BUTTON_ICON

/** Five dots, filled. */
class DiceIcon : public Icon
{
public:
    juce::Path getFillPath (const IconArea& request) const override;
    juce::Path createPath (float x, float y, float width, float height) const;
};

/** An arrowhead and a half circle turning back. */
class UndoIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
    juce::Path createPath (float x, float y, float width, float height) const;
};

/** The undo picture mirrored left to right. */
class RedoIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
    juce::Path createPath (float x, float y, float width, float height) const;
};

//==============================================================================
// Transfer curves drawn in a box of 0.3 x the smaller side, centred, one point per pixel;
// they follow the value given (a knob's value).

class TanhCurveIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
};

class ExpCurveIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
};

class PowCurveIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
};

class SigmoidCurveIcon : public Icon
{
public:
    explicit SigmoidCurveIcon (bool bipolarIn) : bipolar (bipolarIn) {}
    juce::Path getStrokePath (const IconArea& request) const override;

    bool bipolar;
};

/** The curve of the distortion mode: 0 tanh, 1 exponential, 2 power; any other type
    draws nothing. */
class DistorsionCurveIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;

    std::int32_t curveType = 2;

private:
    TanhCurveIcon tanhCurve;
    ExpCurveIcon expCurve;
    PowCurveIcon powCurve;
};

/** Three diagonal strokes in the bottom-right corner; the value is their spacing. */
class ResizeIcon : public Icon
{
public:
    juce::Path getStrokePath (const IconArea& request) const override;
};

//==============================================================================
class LfoWaveformIconSet : public IconSet
{
public:
    LfoWaveformIconSet();
};

/** Mono, stereo. */
class SpatializationIconSet : public IconSet
{
public:
    SpatializationIconSet();
};

/** Both ways, one way. */
class PolarityArrowIconSet : public IconSet
{
public:
    PolarityArrowIconSet();
};

} // namespace Zenket::UI
