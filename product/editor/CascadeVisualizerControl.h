#pragma once

#include "framework/ui/controls/UIControl.h"
#include "product/editor/CascadeVisualizerModel.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Zenket::DSP
{
class Spectrogram;
}

//==============================================================================
/** The product's display of the dry input and wet output spectra, and a momentary pad for
    the cascade shifter.

    Pressing switches the shifter on and sets its frequency from the pointer's x (left edge
    the parameter's negative extreme, centre 0, right edge its maximum); releasing switches
    it off and sets 0. A press begins a new undo transaction like every control, and each
    of the two parameters sees one host gesture from press to release, so a host records
    the performance.

    Drawn only with OpenGL, on the context holder's render thread, from the records the
    model last swapped in: every disc one point of its record's centre, radius and colour,
    all of them in one vertex buffer and one call, and a small shader fills each point's
    square only inside the octagon of that radius. A software rasteriser spent most of its
    frame setting up the seven triangles of every disc's fan; a point is one primitive.
*/
class CascadeVisualizerControl : public Zenket::UI::UIControl
{
public:
    static constexpr int segments = 8;

    CascadeVisualizerControl();
    ~CascadeVisualizerControl() override;

    /** The analysers whose displays feed the field: the dry input and the wet output. Only
        this control reads their displays (each analyser has one reader). */
    void setSources (Zenket::DSP::Spectrogram* dry, Zenket::DSP::Spectrogram* wet) noexcept;

    /** Slot 0 the shifter frequency, slot 1 its on/off switch. */
    void attachParameters (const Zenket::UI::Container& node, const Zenket::DSP::ParametersData& data) override;

    /** Once per frame: the model's phase, pulse and update timer. */
    void vblankUpdate (double elapsedSeconds) override;

    bool usesOpenGL() const override { return true; }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void resized() override;

    const CascadeVisualizerModel& getModel() const noexcept { return model; }
    juce::AudioParameterFloat* getShifterParameter() const noexcept { return shifterParameter; }
    juce::AudioParameterBool* getOnOffParameter() const noexcept { return onOffParameter; }
    bool isPressed() const noexcept { return pressed; }

    /** GL thread: the name of the discs' vertex buffer, 0 when none exists. */
    unsigned int getVertexBuffer() const noexcept { return vertexBuffer.load(); }

    /** The colour a disc is drawn in: the dry colour or the control colour where lit (by
        which spectrum dominates), the control colour at two thirds otherwise; its alpha
        the record's. */
    static juce::Colour discColour (const DiscRecord& record, juce::Colour controlColour, juce::Colour dryColour) noexcept;

    /** The shifter value a pointer at x over a control w wide asks for, given the
        parameter's range end. */
    static float shifterValueAt (float x, float w, float rangeEnd) noexcept;

protected:
    void controlMouseDown (const juce::MouseEvent& event) override;
    void controlMouseDrag (const juce::MouseEvent& event) override;
    void controlMouseUp (const juce::MouseEvent& event) override;
    void controlColourChanged (const juce::Colour& newColour) override;

    void glContextCreated() override;
    void glContextClosing() override;
    void renderGL() override;

private:
    /** One disc: its centre, its radius in the third coordinate, its colour. */
    struct DiscVertex
    {
        float x, y, radius;
        juce::uint8 red, green, blue, alpha;
    };

    void setShifterFromPointer (float x);
    void endGestures();
    static CascadeVisualizerModel::Point pointOf (const juce::MouseEvent& event) noexcept;

    juce::AudioParameterFloat* shifterParameter = nullptr;
    juce::AudioParameterBool* onOffParameter = nullptr;
    CascadeVisualizerModel model;
    Zenket::DSP::Spectrogram* drySource = nullptr;
    Zenket::DSP::Spectrogram* wetSource = nullptr;
    bool hover = false;
    bool pressed = false;
    bool inGesture = false;
    const juce::Colour dryColour { 0xffeee2df };

    // Read by the render thread.
    std::atomic<juce::uint32> controlColour { 0 };
    std::atomic<unsigned int> vertexBuffer { 0 };

    // GL thread only: the frame's discs, reused, and the shader that draws them.
    std::vector<DiscVertex> discVertices;
    std::unique_ptr<juce::OpenGLShaderProgram> discProgram;
    /** Pixels over which a disc's edge fades: 1 with multisampling, whose edges the fan's
        samples would have smoothed; 0, a hard edge as the fan's, without. */
    float edgeWidth = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CascadeVisualizerControl)
};
