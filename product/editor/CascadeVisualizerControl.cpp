#include "product/editor/CascadeVisualizerControl.h"

#include "framework/ui/OpenGLContextHolder.h"
#include "framework/units/Spectrogram.h"

#include <algorithm>
#include <cmath>

using namespace juce::gl;

namespace
{

/** The host parameter bound to the first map's slot with this index, or null. */
juce::RangedAudioParameter* findSlotParameter (const Zenket::DSP::ParametersData& data, std::int64_t slot)
{
    if (data.bindingMaps.empty())
        return nullptr;

    for (const auto& [key, binding] : data.bindingMaps.front())
        if (key.index == slot && binding.hostParameter != nullptr)
            return binding.tree != nullptr ? binding.tree->getParameter (binding.hostParameter->getParameterID())
                                           : binding.hostParameter;

    return nullptr;
}

} // namespace

CascadeVisualizerControl::CascadeVisualizerControl()
{
    setControlEditorMode (noControlEditor);
    setOpaque (false);
}

CascadeVisualizerControl::~CascadeVisualizerControl()
{
    // The GL thread may be inside renderGL: leave the holder before any member goes.
    detachFromContextHolder();

    // Taken away mid-press (the editor closed): the host's gestures still end.
    endGestures();
}

void CascadeVisualizerControl::setSources (Zenket::DSP::Spectrogram* dry, Zenket::DSP::Spectrogram* wet) noexcept
{
    drySource = dry;
    wetSource = wet;
}

void CascadeVisualizerControl::attachParameters (const Zenket::UI::Container&, const Zenket::DSP::ParametersData& data)
{
    shifterParameter = dynamic_cast<juce::AudioParameterFloat*> (findSlotParameter (data, 0));
    onOffParameter = dynamic_cast<juce::AudioParameterBool*> (findSlotParameter (data, 1));
    jassert (shifterParameter != nullptr && onOffParameter != nullptr);   // the design binds both
}

//==============================================================================
void CascadeVisualizerControl::vblankUpdate (double elapsedSeconds)
{
    if (! model.advance (elapsedSeconds))
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (w < 1.0f || h < 1.0f)
        return;

    const auto dry = drySource != nullptr ? drySource->getDisplay() : Zenket::DSP::SpectrogramDisplay {};
    const auto wet = wetSource != nullptr ? wetSource->getDisplay() : Zenket::DSP::SpectrogramDisplay {};

    // A frame only for a field that changed: at rest, without audio, the discs stand still.
    if (model.update (dry, wet, w, h, pressed, hover))
        if (auto* holder = getContextHolder())
            holder->requestFrame();
}

void CascadeVisualizerControl::resized()
{
    model.resized();
}

//==============================================================================
CascadeVisualizerModel::Point CascadeVisualizerControl::pointOf (const juce::MouseEvent& event) noexcept
{
    return { event.position.x, event.position.y };
}

// The pointer changes only the model: its next update draws it. The component layer holds
// nothing of this control, so no component paint is asked for.
void CascadeVisualizerControl::mouseEnter (const juce::MouseEvent& event)
{
    hover = true;
    model.hoverAt (pointOf (event));
}

void CascadeVisualizerControl::mouseMove (const juce::MouseEvent& event)
{
    model.hoverAt (pointOf (event));
}

void CascadeVisualizerControl::mouseExit (const juce::MouseEvent&)
{
    hover = false;
}

void CascadeVisualizerControl::controlMouseDown (const juce::MouseEvent& event)
{
    // Like every control: this press is an undo step of its own, not part of the last one.
    beginNewTransaction();

    pressed = true;

    if (! inGesture)
    {
        inGesture = true;

        if (onOffParameter != nullptr)
            onOffParameter->beginChangeGesture();
        if (shifterParameter != nullptr)
            shifterParameter->beginChangeGesture();
    }

    if (onOffParameter != nullptr && onOffParameter->get() == false)
        *onOffParameter = true;

    setShifterFromPointer (event.position.x);
    model.press (pointOf (event));
}

void CascadeVisualizerControl::controlMouseDrag (const juce::MouseEvent& event)
{
    setShifterFromPointer (event.position.x);
    model.drag (pointOf (event));
}

void CascadeVisualizerControl::controlMouseUp (const juce::MouseEvent&)
{
    if (onOffParameter != nullptr && onOffParameter->get())
        *onOffParameter = false;

    if (shifterParameter != nullptr)
        *shifterParameter = 0.0f;

    pressed = false;
    endGestures();
}

void CascadeVisualizerControl::endGestures()
{
    if (! inGesture)
        return;

    inGesture = false;

    if (shifterParameter != nullptr)
        shifterParameter->endChangeGesture();
    if (onOffParameter != nullptr)
        onOffParameter->endChangeGesture();
}

float CascadeVisualizerControl::shifterValueAt (float x, float w, float rangeEnd) noexcept
{
    if (! (w > 0.0f))
        return 0.0f;

    const auto u = std::clamp ((x - w * 0.5f) * 2.0f / w, -1.0f, 1.0f);
    return u * rangeEnd;
}

void CascadeVisualizerControl::setShifterFromPointer (float x)
{
    if (shifterParameter == nullptr)
        return;

    // The assignment tells the host only when the value changes.
    *shifterParameter = shifterValueAt (x, (float) getWidth(), shifterParameter->range.end);
}

//==============================================================================
void CascadeVisualizerControl::controlColourChanged (const juce::Colour& newColour)
{
    controlColour = newColour.getARGB();
}

juce::Colour CascadeVisualizerControl::discColour (const DiscRecord& record, juce::Colour control, juce::Colour dry) noexcept
{
    auto colour = control;

    if (record.level > 0.0f)
    {
        if (record.dryDominant)
            colour = dry;
    }
    else
    {
        colour = juce::Colour ((juce::uint8) (control.getRed() * 2 / 3), (juce::uint8) (control.getGreen() * 2 / 3),
                               (juce::uint8) (control.getBlue() * 2 / 3), control.getAlpha());
    }

    const auto alpha = record.alpha <= 0.0f ? 0 : record.alpha >= 1.0f ? 255 : (int) std::lround (record.alpha * 255.0f);
    return colour.withAlpha ((juce::uint8) alpha);
}

//==============================================================================
void CascadeVisualizerControl::glContextCreated()
{
    GLfloat outline[2 * (segments + 1)];
    const auto angleStep = juce::MathConstants<float>::twoPi / (float) segments;

    for (int j = 0; j <= segments; ++j)
    {
        outline[2 * j] = std::cos ((float) j * angleStep);
        outline[2 * j + 1] = std::sin ((float) j * angleStep);
    }

    GLuint buffer = 0;
    glGenBuffers (1, &buffer);
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferData (GL_ARRAY_BUFFER, sizeof (outline), outline, GL_STATIC_DRAW);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    vertexBuffer = buffer;
}

void CascadeVisualizerControl::glContextClosing()
{
    GLuint buffer = vertexBuffer.exchange (0);

    if (buffer != 0)
        glDeleteBuffers (1, &buffer);
}

void CascadeVisualizerControl::renderGL()
{
    const GLuint buffer = vertexBuffer.load();

    if (buffer == 0)
        return;

    const auto control = juce::Colour (controlColour.load());

    // The cached image's copy leaves its shader in use; the discs are fixed-function.
    glUseProgram (0);
    glEnable (GL_MULTISAMPLE);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glEnableClientState (GL_VERTEX_ARRAY);
    glVertexPointer (2, GL_FLOAT, 0, nullptr);

    glMatrixMode (GL_PROJECTION);
    glPushMatrix();
    glMatrixMode (GL_MODELVIEW);
    glPushMatrix();

    model.readField ([&] (const DiscField& field)
                     {
                         // Nothing laid out yet (and an empty projection is a GL error).
                         if (field.width < 1.0f || field.height < 1.0f)
                             return;

                         glMatrixMode (GL_PROJECTION);
                         glLoadIdentity();
                         // Pixel coordinates, y downward, in the size the records were laid out for.
                         glOrtho (0.0, (double) field.width, (double) field.height, 0.0, -1.0, 1.0);
                         glMatrixMode (GL_MODELVIEW);

                         for (const auto& record : field.records)
                         {
                             const auto c = discColour (record, control, dryColour);
                             glColor4f (c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha());
                             glLoadIdentity();
                             glTranslatef (record.x, record.y, 0.0f);
                             // A negative radius draws the same disc, point-mirrored.
                             glScalef (record.radius, record.radius, 1.0f);
                             glDrawArrays (GL_TRIANGLE_FAN, 0, segments + 1);
                         }
                     });

    glMatrixMode (GL_PROJECTION);
    glPopMatrix();
    glMatrixMode (GL_MODELVIEW);
    glPopMatrix();

    glDisableClientState (GL_VERTEX_ARRAY);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glDisable (GL_BLEND);
}
