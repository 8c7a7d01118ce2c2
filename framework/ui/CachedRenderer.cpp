#include "framework/ui/CachedRenderer.h"

#include "framework/ui/OpenGLContextHolder.h"
#include "framework/ui/WindowState.h"

#include <algorithm>

namespace Zenket::UI
{

CachedRenderer::CachedRenderer()
{
    setOpaque (true);
}

CachedRenderer::~CachedRenderer()
{
    // Subclasses with GL content have detached already; this covers the others.
    detachFromContextHolder();
    releaseTexture();

    // The component tree owns the renderers, in whatever order it deletes them.
    if (parentRenderer != nullptr)
    {
        auto& siblings = parentRenderer->childRenderers;
        siblings.erase (std::remove (siblings.begin(), siblings.end(), this), siblings.end());
    }

    for (auto* child : childRenderers)
        child->parentRenderer = nullptr;
}

void CachedRenderer::addChildRenderer (CachedRenderer* child)
{
    if (child == nullptr)
        return;

    childRenderers.push_back (child);
    child->parentRenderer = this;
    child->attachToContextHolder (contextHolder);
}

void CachedRenderer::attachToContextHolder (OpenGLContextHolder* holder)
{
    if (contextHolder != nullptr || holder == nullptr)
        return;

    contextHolder = holder;

    for (auto* child : childRenderers)
        child->attachToContextHolder (holder);

    if (usesOpenGL() && registeredHolder == nullptr)
    {
        registeredHolder = holder;
        holder->registerRenderer (this);
    }
}

void CachedRenderer::detachFromContextHolder()
{
    if (auto* holder = std::exchange (registeredHolder, nullptr))
        holder->deregisterRenderer (this);
}

void CachedRenderer::invalidate (bool force)
{
    if (force || ! isOpaque() || cachedImage.getWidth() != getWidth() || cachedImage.getHeight() != getHeight())
        dropCache();

    invalidateChildren();
    dirty = true;
}

void CachedRenderer::skinChanged()
{
    dropCache();
    invalidateChildren();
    dirty = true;
}

void CachedRenderer::dropCache() noexcept
{
    cachedImage = {};
}

void CachedRenderer::invalidateChildren()
{
    for (auto* child : childRenderers)
        child->invalidate (false);
}

//==============================================================================
void CachedRenderer::paint (juce::Graphics& g)
{
    // An off-screen snapshot paints once; later ones would find nothing to show anyway.
    // Asked of the tree only: isShowing() would ask the window system at every paint.
    if (paintedOnce && (getPeer() == nullptr || ! WindowState::isVisibleWithin (*this, *getTopLevelComponent())))
        return;

    followScale (g.getInternalContext().getPhysicalPixelScaleFactor());

    if (dirty && (isCached() || usesOpenGL()))
        renderCache (scale);

    // JUCE paints the components over the GL frame: leave the GL renderers' areas clear.
    if (contextHolder != nullptr && contextHolder->hasCreatedContext())
        excludeOpenGLDescendants (g, *this);

    if (! usesOpenGL())
    {
        const auto bounds = getBounds().toFloat();

        if (! isOpaque())
            paintUncached (g, bounds);

        if (isCached())
        {
            if (cachedImage.isValid())
            {
                g.setOpacity (1.0f);
                g.drawImage (cachedImage, getLocalBounds().toFloat());
            }
        }
        else
        {
            paintCached (g, bounds);
        }
    }

    paintOverlay (g);
    paintedOnce = true;
}

void CachedRenderer::followScale (float pixelScale)
{
    if (pixelScale != scale)
    {
        scale = pixelScale;
        dropCache();
        invalidateChildren();
        dirty = true;
    }

    // A renderer resized since its last render would otherwise show a stretched image.
    if (cachedImage.isValid()
        && (cachedImage.getWidth() != static_cast<int> (static_cast<float> (getWidth()) * scale)
            || cachedImage.getHeight() != static_cast<int> (static_cast<float> (getHeight()) * scale)))
        dirty = true;
}

void CachedRenderer::updateCacheForOpenGL (float pixelScale)
{
    followScale (pixelScale);

    if (! dirty)
        return;

    // This cache starts from the pixels below it: those out of date are rendered first,
    // the lowest first, as the window's paint would have (which then only copies them).
    CachedRenderer* below[16] {};
    std::size_t count = 0;

    for (auto* p = parentRenderer; p != nullptr && count < std::size (below); p = p->parentRenderer)
    {
        p->followScale (pixelScale);

        if (p->dirty && p->isCached())
            below[count++] = p;
    }

    while (count > 0)
    {
        auto* p = below[--count];
        p->renderCache (p->scale);
    }

    renderCache (scale);
}

void CachedRenderer::excludeOpenGLDescendants (juce::Graphics& g, const CachedRenderer& node) const
{
    for (const auto* child : node.childRenderers)
    {
        if (! child->isVisible())
            continue;

        if (child->usesOpenGL())
            g.excludeClipRegion (getLocalArea (child, child->getLocalBounds()));
        else
            excludeOpenGLDescendants (g, *child);
    }
}

void CachedRenderer::renderCache (float newScale)
{
    auto* sizes = getSkin() != nullptr ? getSkin()->getSizeReference() : nullptr;

    if (sizes != nullptr)
        sizes->scaleFactor = newScale;

    const juce::ScopeGuard restoreScale { [sizes]
                                          {
                                              if (sizes != nullptr)
                                                  sizes->scaleFactor = 1.0f;
                                          } };

    const auto imageWidth = static_cast<int> (static_cast<float> (getWidth()) * newScale);
    const auto imageHeight = static_cast<int> (static_cast<float> (getHeight()) * newScale);

    // Under one pixel there is nothing to draw, and JUCE refuses zero-sized images.
    if (imageWidth < 1 || imageHeight < 1)
    {
        dropCache();
        dirty = false;
        handImageToGLThread();
        return;
    }

    if (cachedImage.isValid() && (cachedImage.getWidth() != imageWidth || cachedImage.getHeight() != imageHeight))
        dropCache();

    renderCount.fetch_add (1);

    if (! cachedImage.isValid())
        cachedImage = juce::Image (isOpaque() ? juce::Image::RGB : juce::Image::ARGB, imageWidth, imageHeight, true);

    {
        juce::Graphics g (cachedImage);

        if (isOpaque())
            g.fillAll (juce::Colour (0xff000000));

        // Start from what the renderers below have already drawn here.
        for (auto* below = parentRenderer; below != nullptr; below = below->parentRenderer)
        {
            if (! below->cachedImage.isValid())
                continue;

            const auto offset = below->getLocalPoint (this, juce::Point<int>()).toFloat() * newScale;
            g.drawImageAt (below->cachedImage, -static_cast<int> (offset.x), -static_cast<int> (offset.y));
            break;
        }

        const juce::Rectangle<float> area (0.0f, 0.0f, static_cast<float> (imageWidth), static_cast<float> (imageHeight));

        if (! isOpaque())
            paintUncached (g, area);

        paintCached (g, area);
    }

    dirty = false;
    handImageToGLThread();
}

void CachedRenderer::handImageToGLThread()
{
    if (! usesOpenGL())
        return;

    auto copy = cachedImage.isValid() ? cachedImage.createCopy() : juce::Image();

    {
        const juce::ScopedLock lock (textureLock);
        std::swap (textureImage, copy);
        textureStale = true;
    }

    // The GL frame shows the new image only once it is drawn again.
    if (contextHolder != nullptr)
        contextHolder->requestFrame();
}

//==============================================================================
void CachedRenderer::newOpenGLContextCreated()
{
    {
        // A new context has none of the old textures.
        const juce::ScopedLock lock (textureLock);
        textureStale = textureStale || textureImage.isValid();
    }

    glContextCreated();
}

namespace
{
    // Unchanged, the driver ignores it.
    void setTextureFilter (int filter)
    {
        using namespace juce::gl;
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }

    // The whole viewport from the whole texture, whose rows run upwards as the frame's do.
    // Drawn over opaque black, the premultiplied image shows its colours as they stand.
    const char* const copyVertexShader = R"(#version 120
attribute vec2 corner;
varying vec2 texturePosition;

void main()
{
    gl_Position = vec4 (corner * 2.0 - 1.0, 0.0, 1.0);
    texturePosition = corner;
}
)";

    const char* const copyFragmentShader = R"(#version 120
uniform sampler2D image;
varying vec2 texturePosition;

void main()
{
    gl_FragColor = vec4 (texture2D (image, texturePosition).rgb, 1.0);
}
)";
} // namespace

void CachedRenderer::renderOpenGL()
{
    juce::Image upload;
    bool uploadNow = false;

    {
        const juce::ScopedLock lock (textureLock);

        if (textureStale)
        {
            upload = textureImage;
            textureStale = false;
            uploadNow = true;
        }
    }

    if (uploadNow)
    {
        if (upload.isValid())
        {
            textureContext = juce::OpenGLContext::getCurrentContext();
            texture.loadImage (upload);
        }
        else
        {
            releaseTexture();
        }
    }

    if (texture.getTextureID() != 0 && textureContext != nullptr)
    {
        texture.bind();

        if (! copyCachedImage())
        {
            setTextureFilter (juce::gl::GL_LINEAR);
            const auto area = glArea.withZeroOrigin();
            textureContext->copyTexture (area, area, area.getWidth(), area.getHeight(), false);
        }

        texture.unbind();
    }

    renderGL();
}

bool CachedRenderer::copyCachedImage()
{
    using namespace juce::gl;

    GLint viewport[4] {};
    glGetIntegerv (GL_VIEWPORT, viewport);

    // Only a copy pixel for pixel: a texture that does not fill the viewport exactly (not
    // yet re-rendered after a resize, or padded to a power of two) is drawn scaled.
    if (viewport[2] != texture.getWidth() || viewport[3] != texture.getHeight() || copyProgramFailed)
        return false;

    if (copyProgram == nullptr)
    {
        auto program = std::make_unique<juce::OpenGLShaderProgram> (*textureContext);

        if (! program->addVertexShader (copyVertexShader) || ! program->addFragmentShader (copyFragmentShader)
            || ! program->link())
        {
            copyProgramFailed = true;
            return false;
        }

        copyProgram = std::move (program);
        const GLfloat corners[] { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
        glGenBuffers (1, &copyCorners);
        glBindBuffer (GL_ARRAY_BUFFER, copyCorners);
        glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) sizeof (corners), corners, GL_STATIC_DRAW);
        glBindBuffer (GL_ARRAY_BUFFER, 0);
    }

    // One texel a pixel, unblended: a software rasteriser copies such a rectangle as
    // memory instead of sampling and blending every pixel, about a quarter of a playing
    // frame's cost.
    setTextureFilter (GL_NEAREST);

    const auto blending = glIsEnabled (GL_BLEND) == GL_TRUE;
    glDisable (GL_BLEND);
    copyProgram->use();
    glUniform1i (glGetUniformLocation (copyProgram->getProgramID(), "image"), 0);
    const auto corner = (GLuint) glGetAttribLocation (copyProgram->getProgramID(), "corner");
    glBindBuffer (GL_ARRAY_BUFFER, copyCorners);
    glVertexAttribPointer (corner, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray (corner);
    glDrawArrays (GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray (corner);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glUseProgram (0);

    if (blending)
        glEnable (GL_BLEND);

    quadCopyCount.fetch_add (1);
    return true;
}

void CachedRenderer::openGLContextClosing()
{
    releaseTexture();

    {
        const juce::ScopedLock lock (textureLock);
        textureStale = textureImage.isValid();
    }

    glContextClosing();
}

void CachedRenderer::releaseTexture()
{
    // A texture can only be freed on its own context; elsewhere JUCE would assert and leak.
    if (texture.getTextureID() != 0 && textureContext != nullptr
        && textureContext == juce::OpenGLContext::getCurrentContext())
    {
        if (copyCorners != 0)
            juce::gl::glDeleteBuffers (1, &copyCorners);

        copyCorners = 0;
        copyProgram.reset();
        copyProgramFailed = false;
        texture.release();
        textureContext = nullptr;
    }
}

} // namespace Zenket::UI
