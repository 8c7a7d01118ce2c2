#include "product/editor/CascadeVisualizerControl.h"

#include "framework/ui/OpenGLContextHolder.h"
#include "framework/units/Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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
    setWantsVBlankUpdates (true);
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
namespace
{
    struct Outline
    {
        Outline()
        {
            const auto angleStep = juce::MathConstants<float>::twoPi / (float) CascadeVisualizerControl::segments;

            for (int j = 0; j <= CascadeVisualizerControl::segments; ++j)
            {
                x[j] = std::cos ((float) j * angleStep);
                y[j] = std::sin ((float) j * angleStep);
            }
        }

        float x[CascadeVisualizerControl::segments + 1] {};
        float y[CascadeVisualizerControl::segments + 1] {};
    };

    // The closed outline of a unit octagon, the first point repeated last.
    const Outline& unitOutline()
    {
        static const Outline outline;
        return outline;
    }
} // namespace

void CascadeVisualizerControl::glContextCreated()
{
    (void) unitOutline();
    GLuint buffer = 0;
    glGenBuffers (1, &buffer);
    vertexBuffer = buffer;
    // A field's worth, so a frame only fills it.
    discVertices.reserve (CascadeVisualizerModel::cellCount * (std::size_t) verticesPerDisc);
}

void CascadeVisualizerControl::glContextClosing()
{
    GLuint buffer = vertexBuffer.exchange (0);

    if (buffer != 0)
        glDeleteBuffers (1, &buffer);
}

void CascadeVisualizerControl::appendDisc (const DiscRecord& record, juce::Colour discColourToUse)
{
    // The triangles the fan over the outline would draw (pivot at its first point), so
    // every disc of a frame goes to the rasteriser in one call: a call per disc cost a
    // software renderer most of its frame.
    const auto& outline = unitOutline();
    const DiscVertex pivot { record.x + record.radius * outline.x[0], record.y + record.radius * outline.y[0],
                             discColourToUse.getRed(), discColourToUse.getGreen(), discColourToUse.getBlue(),
                             discColourToUse.getAlpha() };

    for (int j = 1; j < segments; ++j)
    {
        discVertices.push_back (pivot);

        for (int k = j; k <= j + 1; ++k)
        {
            auto vertex = pivot;
            vertex.x = record.x + record.radius * outline.x[k];
            vertex.y = record.y + record.radius * outline.y[k];
            discVertices.push_back (vertex);
        }
    }
}

void CascadeVisualizerControl::renderGL()
{
    const GLuint buffer = vertexBuffer.load();

    if (buffer == 0)
        return;

    const auto control = juce::Colour (controlColour.load());
    discVertices.clear();
    float fieldWidth = 0.0f, fieldHeight = 0.0f;

    // Copied out under the model's lock, drawn after it.
    model.readField ([&] (const DiscField& field)
                     {
                         fieldWidth = field.width;
                         fieldHeight = field.height;

                         for (const auto& record : field.records)
                             appendDisc (record, discColour (record, control, dryColour));
                     });

    // Nothing laid out yet (and an empty projection is a GL error).
    if (fieldWidth < 1.0f || fieldHeight < 1.0f || discVertices.empty())
        return;

    // The cached image's copy leaves its shader in use; the discs are fixed-function.
    glUseProgram (0);
    glEnable (GL_MULTISAMPLE);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glMatrixMode (GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Pixel coordinates, y downward, in the size the records were laid out for.
    glOrtho (0.0, (double) fieldWidth, (double) fieldHeight, 0.0, -1.0, 1.0);
    glMatrixMode (GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) (discVertices.size() * sizeof (DiscVertex)), discVertices.data(),
                  GL_STREAM_DRAW);
    glEnableClientState (GL_VERTEX_ARRAY);
    glEnableClientState (GL_COLOR_ARRAY);
    static_assert (offsetof (DiscVertex, x) == 0);
    glVertexPointer (2, GL_FLOAT, sizeof (DiscVertex), nullptr);
    glColorPointer (4, GL_UNSIGNED_BYTE, sizeof (DiscVertex), reinterpret_cast<const void*> (offsetof (DiscVertex, red)));
    glDrawArrays (GL_TRIANGLES, 0, (GLsizei) discVertices.size());
    glDisableClientState (GL_COLOR_ARRAY);
    glDisableClientState (GL_VERTEX_ARRAY);
    glBindBuffer (GL_ARRAY_BUFFER, 0);

    glMatrixMode (GL_PROJECTION);
    glPopMatrix();
    glMatrixMode (GL_MODELVIEW);
    glPopMatrix();

    glDisable (GL_BLEND);
}
