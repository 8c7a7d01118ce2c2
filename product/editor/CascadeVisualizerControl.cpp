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
    // The unit outline's vertices lie at multiples of 45 degrees, so its edges face 22.5 +
    // k x 45 degrees, at cos (22.5 degrees) from the centre. A fragment in the first
    // quadrant (both offsets taken absolute) is inside when it lies within that distance
    // along the two edge normals of that quadrant. A hard edge covers exactly the pixels
    // whose centres the fan would have covered.
    const char* const discVertexShader = R"(#version 120
uniform float pixelScale;
uniform float edgeWidth;
varying vec4 discColour;
varying float radiusPixels;
varying float spanPixels;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * vec4 (gl_Vertex.xy, 0.0, 1.0);
    // A negative radius (a deep ripple under the pointer) draws the same disc.
    radiusPixels = abs (gl_Vertex.z) * pixelScale;
    // The octagon's vertices touch the square of its diameter; a rasteriser may round the
    // square's edges to the pixel grid, and a faded edge needs its width more on each side.
    spanPixels = 2.0 * (radiusPixels + edgeWidth) + 1.0;
    gl_PointSize = spanPixels;
    discColour = gl_Color;
}
)";

    const char* const discFragmentShader = R"(#version 120
uniform float edgeWidth;
varying vec4 discColour;
varying float radiusPixels;
varying float spanPixels;

void main()
{
    vec2 offset = abs ((gl_PointCoord - vec2 (0.5)) * spanPixels);
    float alongNormals = max (dot (offset, vec2 (0.9238795, 0.3826834)), dot (offset, vec2 (0.3826834, 0.9238795)));
    float inside = radiusPixels * 0.9238795 - alongNormals;
    float coverage = edgeWidth > 0.0 ? clamp (inside / edgeWidth + 0.5, 0.0, 1.0) : (inside > 0.0 ? 1.0 : 0.0);

    if (coverage <= 0.0)
        discard;

    gl_FragColor = vec4 (discColour.rgb, discColour.a * coverage);
}
)";
} // namespace

static_assert (CascadeVisualizerControl::segments == 8, "the disc shader fills an octagon");

void CascadeVisualizerControl::glContextCreated()
{
    auto* context = juce::OpenGLContext::getCurrentContext();

    if (context == nullptr)
        return;

    auto program = std::make_unique<juce::OpenGLShaderProgram> (*context);

    if (! program->addVertexShader (discVertexShader) || ! program->addFragmentShader (discFragmentShader)
        || ! program->link())
    {
        // Every renderer the context runs has shaders (the cached image is drawn with one):
        // a failure here is a driver's, and the field stays empty rather than wrong.
        jassertfalse;
        return;
    }

    GLint sampleBuffers = 0;
    glGetIntegerv (GL_SAMPLE_BUFFERS, &sampleBuffers);
    edgeWidth = sampleBuffers > 0 ? 1.0f : 0.0f;
    discProgram = std::move (program);

    // A field's worth, allocated once: a frame only refills it.
    discVertices.reserve (CascadeVisualizerModel::cellCount);
    GLuint buffer = 0;
    glGenBuffers (1, &buffer);
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) (CascadeVisualizerModel::cellCount * sizeof (DiscVertex)), nullptr,
                  GL_STREAM_DRAW);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    vertexBuffer = buffer;
}

void CascadeVisualizerControl::glContextClosing()
{
    GLuint buffer = vertexBuffer.exchange (0);

    if (buffer != 0)
        glDeleteBuffers (1, &buffer);

    discProgram.reset();
}

void CascadeVisualizerControl::renderGL()
{
    const GLuint buffer = vertexBuffer.load();

    if (buffer == 0 || discProgram == nullptr)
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
                         {
                             const auto c = discColour (record, control, dryColour);
                             discVertices.push_back ({ record.x, record.y, record.radius, c.getRed(), c.getGreen(),
                                                       c.getBlue(), c.getAlpha() });
                         }
                     });

    // Nothing laid out yet (and an empty projection is a GL error).
    if (fieldWidth < 1.0f || fieldHeight < 1.0f || discVertices.empty())
        return;

    GLint viewport[4] {};
    glGetIntegerv (GL_VIEWPORT, viewport);

    glEnable (GL_MULTISAMPLE);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable (GL_POINT_SPRITE);
    glEnable (GL_VERTEX_PROGRAM_POINT_SIZE);

    glMatrixMode (GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Pixel coordinates, y downward, in the size the records were laid out for.
    glOrtho (0.0, (double) fieldWidth, (double) fieldHeight, 0.0, -1.0, 1.0);
    glMatrixMode (GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    discProgram->use();
    // The viewport is the field at the context's rendering scale: radii in its pixels.
    discProgram->setUniform ("pixelScale", (GLfloat) viewport[2] / fieldWidth);
    discProgram->setUniform ("edgeWidth", edgeWidth);

    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferSubData (GL_ARRAY_BUFFER, 0, (GLsizeiptr) (discVertices.size() * sizeof (DiscVertex)), discVertices.data());
    glEnableClientState (GL_VERTEX_ARRAY);
    glEnableClientState (GL_COLOR_ARRAY);
    static_assert (offsetof (DiscVertex, x) == 0);
    glVertexPointer (3, GL_FLOAT, sizeof (DiscVertex), nullptr);
    glColorPointer (4, GL_UNSIGNED_BYTE, sizeof (DiscVertex), reinterpret_cast<const void*> (offsetof (DiscVertex, red)));
    glDrawArrays (GL_POINTS, 0, (GLsizei) discVertices.size());
    glDisableClientState (GL_COLOR_ARRAY);
    glDisableClientState (GL_VERTEX_ARRAY);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glUseProgram (0);

    glMatrixMode (GL_PROJECTION);
    glPopMatrix();
    glMatrixMode (GL_MODELVIEW);
    glPopMatrix();

    glDisable (GL_VERTEX_PROGRAM_POINT_SIZE);
    glDisable (GL_POINT_SPRITE);
    glDisable (GL_BLEND);
}
