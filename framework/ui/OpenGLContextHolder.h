#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace Zenket::UI
{

class CachedRenderer;

/** Owns the editor's one OpenGL context and draws the renderers that use OpenGL on JUCE's
    render thread.

    The context is attached to the area of the GL renderers alone (the first registered
    one), not to the whole editor, and it paints no components: the rest of the editor is
    painted by its window as any other, only where something changed, and a GL frame covers
    only the renderer's area. On a software rasteriser a frame of the whole window cost about
    50 ms of CPU and held the message thread while JUCE painted the components under the
    message manager's lock; now the render thread never takes that lock. A renderer's cached
    image (the pixels under its GL content) is rendered on the message thread at each pass
    and handed over as a copy, as before. While something covers the renderers (the preset
    browser, setCovered) the context is detached, as its window always lies above the
    editor's own drawing.

    The render thread must not walk the component tree. The message thread therefore
    stores each registered renderer's state (inside the holder's component and visible,
    showing, bounds in the context's coordinates) in its registry entry under the state
    lock, and the render thread reads only those.

    Locks, always in this order: the registration lock (entries added or removed), then
    the state lock (an entry's states). Both are held only while the entries are scanned;
    renderers are created and drawn outside them.

    Repainting is not continuous: on Mesa the swap interval does not throttle it and a
    clear-and-swap loop would run at hundreds of frames a second. A frame is drawn only when
    something it shows changed: a renderer asks with requestFrame (its model changed), a
    renderer that starts to show or moves asks by itself, and the editor's vertical-blank
    pass hands the request to the GL thread (onVBlank), at most once per pass. While the
    window is not viewable nothing is drawn at all.

    The holder must outlive the renderers' registration: its destructor detaches the
    context, which closes every renderer's GL state, and forgets the registered renderers.
*/
class OpenGLContextHolder : public juce::ComponentListener,
                            public juce::OpenGLRenderer,
                            private juce::AsyncUpdater
{
public:
    explicit OpenGLContextHolder (juce::Component* componentToAttachTo);
    ~OpenGLContextHolder() override;

    juce::OpenGLContext& getContext() noexcept { return context; }
    juce::Component* getComponent() const noexcept { return component; }
    /** The component the context is attached to: the first registered GL renderer, or null. */
    juce::Component* getSurface() const noexcept { return surface; }

    /** Message thread: whether something of the editor lies over the GL renderers. The
        context's window would draw above it, so while covered the context is detached. */
    void setCovered (bool shouldBeCovered);
    bool isCovered() const noexcept { return covered; }

    /** The image cache that holds the editor's cached images as textures while the
        components are painted through the context, sized for a display scale of 2. */
    void setDesignSize (int width, int height) noexcept;

    /** Message thread, once per pass, with whether the window is viewable (the pass asks
        the window system once): the entries' states again from the component tree, then
        one frame of the renderers alone when one was asked for and a registered renderer
        shows. The showing GL renderers' cached images are rendered first. Not viewable,
        nothing is drawn until it is again. Returns whether a frame was asked for. */
    bool onVBlank (bool windowViewable);

    /** Any thread: what a GL renderer shows changed; the next pass asks for a frame. */
    void requestFrame() noexcept { framePending.store (true); }

    /** How many frames onVBlank asked for, for tests and measurements. */
    std::uint64_t getFrameRequestCount() const noexcept { return frameRequests.load(); }
    /** How many frames the GL thread drew. */
    std::uint64_t getRenderedFrameCount() const noexcept { return renderedFrames.load(); }

    /** The multisampling level the context was attached with: 4, or 0 once a software
        renderer was seen in this process. */
    int getMultisamplingLevel() const noexcept { return multisamplingLevel; }

    /** Whether GL_RENDERER names a software rasteriser (llvmpipe, softpipe, swrast). */
    static bool isSoftwareRenderer (const char* rendererName) noexcept;

    /** Message thread: stores every entry's state (see the class comment). */
    void refreshRendererStates();

    /** Message thread. Called by CachedRenderer::attachToContextHolder. */
    void registerRenderer (CachedRenderer* renderer);

    /** Message thread: removes the renderer's entry. When the GL thread has set the
        renderer up, this waits until it has run the renderer's openGLContextClosing. */
    void deregisterRenderer (CachedRenderer* renderer);

    bool isRegistered (const CachedRenderer* renderer) const;

    /** GL thread: the context has been set up (false when no GL visual could be had). */
    bool hasCreatedContext() const noexcept { return contextCreated.load(); }

    /** The context is set up and will not be attached again (see getMultisamplingLevel). */
    bool isContextSettled() const noexcept { return contextCreated.load() && ! reattachPending.load(); }

    // juce::OpenGLRenderer, GL thread
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // juce::ComponentListener, message thread
    void componentVisibilityChanged (juce::Component&) override;
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    struct RendererEntry
    {
        CachedRenderer* renderer = nullptr;
        int glState = 0;    // 1 once initialised in the context
        int active = 0;     // 1 inside the holder's component and visible
        bool showing = false;
        juce::Rectangle<float> bounds;   // in the surface's coordinates
        juce::Rectangle<int> size;       // the renderer's own size, logical units
    };

    struct RenderItem
    {
        CachedRenderer* renderer = nullptr;
        bool showing = false;
        juce::Rectangle<float> bounds;
        juce::Rectangle<int> size;
    };

    void updateRenderers (bool closing, bool render);
    void attachContext();
    /** The surface leaves: the context is detached (every renderer closes on the GL thread)
        and attached to the next GL renderer, if any. */
    void detachFromSurface (const juce::Component& leaving);
    /** Attaches the context again without multisampling, after a software renderer. */
    void handleAsyncUpdate() override;
    void storeState (RendererEntry& entry) const;
    RendererEntry* findEntry (const juce::Component& renderer);

    juce::OpenGLContext context;
    juce::Component* component = nullptr;
    juce::Component* surface = nullptr;   // message thread
    bool covered = false;                 // message thread
    juce::CriticalSection registrationLock;
    juce::CriticalSection stateLock;
    juce::Array<RendererEntry> renderers;   // membership under registrationLock, states under stateLock
    int surfaceHeight = 0;                  // under stateLock
    juce::Colour clearColour { 0xff000000 };
    std::atomic<bool> firstFrameDone { false };
    std::atomic<bool> contextCreated { false };
    std::atomic<bool> framePending { true };   // the first frame
    std::atomic<bool> reattachPending { false };
    std::atomic<std::uint64_t> frameRequests { 0 };
    std::atomic<std::uint64_t> renderedFrames { 0 };
    bool viewable = true;      // what the last pass found; message thread
    bool anyShowing = false;   // message thread
    int multisamplingLevel = 4;

    // GL thread only: reused between frames.
    std::vector<CachedRenderer*> createList;
    std::vector<RenderItem> renderList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenGLContextHolder)
};

} // namespace Zenket::UI
