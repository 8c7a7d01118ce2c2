#pragma once

#include "framework/ui/Skin.h"
#include "framework/ui/SkinUser.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zenket::UI
{

class OpenGLContextHolder;

/** The base of every visible element of the editor.

    The expensive content is painted once into an image at the display's pixel scale and
    afterwards only copied; the overlay (hover and press feedback) is drawn on top at every
    paint. Renderers form their own tree beside the component tree: invalidating one
    invalidates everything drawn on top of it, and a child's cache starts from the pixels
    its parent already rendered.

    A renderer that draws with OpenGL (usesOpenGL) is drawn on the GL thread by the
    editor's OpenGLContextHolder. Such a subclass must call detachFromContextHolder() first
    in its own destructor: the base destructor, and JUCE's deletion notice even more so,
    run after the subclass's members are gone, while the GL thread could still be inside
    its renderGL.

    Painting and cache rendering run on the message thread; the GL thread only uploads the
    copy it is handed.
*/
class CachedRenderer : public juce::Component,
                       public juce::OpenGLRenderer,
                       public SkinUser
{
public:
    CachedRenderer();
    ~CachedRenderer() override;

    /** Adopts child into the renderer tree (not owned) and attaches it to this renderer's
        context holder. */
    void addChildRenderer (CachedRenderer* child);

    /** Stores the holder once, attaches every child renderer, and registers this renderer
        with the holder when it draws with OpenGL. A second call, or a null holder, does
        nothing. */
    void attachToContextHolder (OpenGLContextHolder* holder);

    /** Leaves the holder's registry, waiting until the GL thread has released this
        renderer's GL state. Safe to call more than once. */
    void detachFromContextHolder();

    /** Marks the cache for re-rendering, and that of every renderer on top of it. The image
        itself is dropped when force is set, when the renderer is not opaque (it starts from
        its parent's pixels, which may have changed) or when its size no longer matches.
        Does not repaint; callers do. */
    void invalidate (bool force);

    CachedRenderer* getParentRenderer() const noexcept { return parentRenderer; }
    const std::vector<CachedRenderer*>& getChildRenderers() const noexcept { return childRenderers; }
    OpenGLContextHolder* getContextHolder() const noexcept { return contextHolder; }
    const juce::Image& getCachedImage() const noexcept { return cachedImage; }
    bool isDirty() const noexcept { return dirty; }
    /** How often the cache was rendered, for cost tests. */
    std::uint32_t getRenderCount() const noexcept { return renderCount.load(); }
    /** How many GL frames copied the cache into the frame texel for pixel, unblended,
        rather than through the context's scaled and blended texture copy; for tests. */
    std::uint32_t getExactCopyCount() const noexcept { return quadCopyCount.load(); }

    /** The physical-pixel scale the cache was last rendered at. */
    float getCacheScale() const noexcept { return scale; }

    void paint (juce::Graphics& g) override;

    /** Message thread, for a GL renderer the window does not paint (the context is attached
        to it): renders its cache at the given pixel scale when it is out of date, after the
        out-of-date caches below it, and hands it to the GL thread. */
    void updateCacheForOpenGL (float pixelScale);

    // GL thread, called by the context holder.
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** Whether the cache is drawn by the context holder (a GL renderer). */
    virtual bool usesOpenGL() const { return false; }

protected:
    /** Drops the cache and marks it and those on top of it for re-rendering. */
    void skinChanged() override;

    /** GL thread: the renderer became active in a new context. */
    virtual void glContextCreated() {}
    /** GL thread: the renderer leaves the context; its texture is already freed. */
    virtual void glContextClosing() {}
    /** GL thread: drawn after the cached image, inside the renderer's viewport. */
    virtual void renderGL() {}

    /** Drawn only for a renderer that is not opaque, before the cached content, both at
        every paint and when the cache is rendered: the place to narrow the clip region. */
    virtual void paintUncached (juce::Graphics&, juce::Rectangle<float>) {}
    /** The content the cache holds; the area is the image's in physical pixels, or the
        component's bounds in its parent when isCached() is false. */
    virtual void paintCached (juce::Graphics&, juce::Rectangle<float>) {}
    /** Drawn at every paint, after the cache. */
    virtual void paintOverlay (juce::Graphics&) {}
    virtual bool isCached() const { return true; }

    /** GL thread: the renderer's size in logical units, as the message thread last handed
        it to the holder (the GL thread never reads the component itself). */
    juce::Rectangle<int> getGLArea() const noexcept { return glArea; }

private:
    friend class OpenGLContextHolder;

    void renderCache (float newScale);
    /** A new pixel scale drops the cache; a resize since the last render marks it dirty. */
    void followScale (float pixelScale);
    /** Keeps the paint off the visible GL renderers in node's subtree. */
    void excludeOpenGLDescendants (juce::Graphics& g, const CachedRenderer& node) const;
    void dropCache() noexcept;
    void invalidateChildren();
    void handImageToGLThread();
    /** GL thread, the texture bound: draws it over the whole viewport when they have the
        same size; false when it must be drawn scaled instead. */
    bool copyCachedImage();
    void releaseTexture();

    CachedRenderer* parentRenderer = nullptr;
    std::vector<CachedRenderer*> childRenderers;
    juce::Image cachedImage;
    bool dirty = true;
    OpenGLContextHolder* contextHolder = nullptr;
    /** The holder this renderer is registered with, until it detaches. */
    OpenGLContextHolder* registeredHolder = nullptr;
    float scale = 1.0f;
    bool paintedOnce = false;
    std::atomic<std::uint32_t> renderCount { 0 };

    // The hand-over to the GL thread: a copy of the cache that the message thread never
    // draws into again, so no half-drawn image is ever uploaded.
    juce::CriticalSection textureLock;
    juce::Image textureImage;   // guarded by textureLock
    bool textureStale = false;  // guarded by textureLock

    // GL thread only.
    juce::OpenGLTexture texture;
    juce::OpenGLContext* textureContext = nullptr;
    std::unique_ptr<juce::OpenGLShaderProgram> copyProgram;
    unsigned int copyCorners = 0;   // the copy's vertex buffer
    bool copyProgramFailed = false;
    juce::Rectangle<int> glArea;
    std::atomic<std::uint32_t> quadCopyCount { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CachedRenderer)
};

} // namespace Zenket::UI
