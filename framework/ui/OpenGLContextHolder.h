#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <vector>

namespace Zenket::UI
{

class CachedRenderer;

/** Owns the editor's one OpenGL context, attached to the editor's background, and draws
    the renderers that use OpenGL on JUCE's render thread.

    In JUCE 7 the render thread calls renderOpenGL without the message-manager lock on
    frames that repaint no component, so it must not walk the component tree. The message
    thread therefore stores each registered renderer's state (inside the background and
    visible, showing, bounds in the background's coordinates) in its registry entry under
    the state lock, and the render thread reads only those.

    Locks, always in this order: the registration lock (entries added or removed), then
    the state lock (an entry's states). Both are held only while the entries are scanned;
    renderers are created and drawn outside them.

    Repainting is not continuous: on Mesa the swap interval does not throttle it and a
    clear-and-swap loop would run at hundreds of frames a second. The editor calls onVBlank
    from its vertical-blank pass instead, which asks for one frame while a GL renderer
    shows.

    The holder must outlive the renderers' registration: its destructor detaches the
    context, which closes every renderer's GL state, and forgets the registered renderers.
*/
class OpenGLContextHolder : public juce::ComponentListener,
                            public juce::OpenGLRenderer
{
public:
    explicit OpenGLContextHolder (juce::Component* componentToAttachTo);
    ~OpenGLContextHolder() override;

    juce::OpenGLContext& getContext() noexcept { return context; }
    juce::Component* getComponent() const noexcept { return component; }

    /** The image cache that holds the editor's cached images as textures while the
        components are painted through the context, sized for a display scale of 2. */
    void setDesignSize (int width, int height) noexcept;

    /** Message thread: the entries' states again from the component tree, then one frame
        when a registered renderer shows. Returns whether a frame was asked for. */
    bool onVBlank();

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
        juce::Rectangle<float> bounds;   // in the holder component's coordinates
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
    void storeState (RendererEntry& entry) const;
    RendererEntry* findEntry (const juce::Component& renderer);

    juce::OpenGLContext context;
    juce::Component* component = nullptr;
    juce::CriticalSection registrationLock;
    juce::CriticalSection stateLock;
    juce::Array<RendererEntry> renderers;   // membership under registrationLock, states under stateLock
    int componentHeight = 0;                // under stateLock
    juce::Colour clearColour { 0xff000000 };
    std::atomic<bool> firstFrameDone { false };
    std::atomic<bool> contextCreated { false };

    // GL thread only: reused between frames.
    std::vector<CachedRenderer*> createList;
    std::vector<RenderItem> renderList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenGLContextHolder)
};

} // namespace Zenket::UI
