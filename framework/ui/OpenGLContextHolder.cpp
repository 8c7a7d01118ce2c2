#include "framework/ui/OpenGLContextHolder.h"

#include "framework/ui/CachedRenderer.h"
#include "framework/ui/WindowState.h"

#include <cmath>
#include <limits>

namespace Zenket::UI
{

namespace
{
    int saturatedToInt (double value) noexcept
    {
        constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::lowest());
        constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());

        if (! (value > lowest))
            return std::numeric_limits<int>::lowest();

        if (! (value < highest))
            return std::numeric_limits<int>::max();

        return static_cast<int> (value);
    }

    // Once a context of this process ran on a software rasteriser, the next ones ask for
    // no multisampling from the start: on such a renderer it makes a frame about two and a
    // half times dearer.
    std::atomic<bool> softwareRendererSeen { false };
} // namespace

OpenGLContextHolder::OpenGLContextHolder (juce::Component* componentToAttachTo)
    : component (componentToAttachTo)
{
    context.setRenderer (this);
    // Not continuous: frames come from onVBlank. The components are painted by the
    // editor's window, never through the context.
    context.setContinuousRepainting (false);
    context.setComponentPaintingEnabled (false);

    // Attached once the first GL renderer registers.
    if (component != nullptr)
        component->addComponentListener (this);
}

void OpenGLContextHolder::attachContext()
{
    if (surface == nullptr || covered)
        return;

    // Without direct rendering the context can only be Mesa's software one: asking for no
    // multisampling from the start spares attaching it twice (the first detach waits for
    // the render thread's set-up, a second of the message thread on a busy machine).
    if (WindowState::serverHasNoDirectRendering())
        softwareRendererSeen = true;

    multisamplingLevel = softwareRendererSeen.load() ? 0 : 4;
    juce::OpenGLPixelFormat format (8, 8, 16, 0);
    format.multisamplingLevel = multisamplingLevel;
    context.setPixelFormat (format);
    context.setMultisamplingEnabled (multisamplingLevel > 0);
    framePending = true;
    context.attachTo (*surface);
}

void OpenGLContextHolder::detachFromSurface (const juce::Component& leaving)
{
    if (&leaving != surface)
        return;

    // Runs every renderer's openGLContextClosing on the GL thread and waits for it.
    context.detach();
    surface = nullptr;

    for (const auto& entry : renderers)
        if (entry.renderer != &leaving)
        {
            surface = entry.renderer;
            break;
        }

    refreshRendererStates();
    attachContext();
}

void OpenGLContextHolder::setCovered (bool shouldBeCovered)
{
    if (covered == shouldBeCovered)
        return;

    covered = shouldBeCovered;

    if (covered)
        context.detach();
    else
        attachContext();
}

void OpenGLContextHolder::handleAsyncUpdate()
{
    const juce::ScopeGuard settled { [this] { reattachPending = false; } };

    if (surface == nullptr || multisamplingLevel == 0 || ! context.isAttached())
        return;

    // Closes every renderer's GL state on the old context; the new one sets them up again.
    context.detach();
    attachContext();
}

bool OpenGLContextHolder::isSoftwareRenderer (const char* rendererName) noexcept
{
    if (rendererName == nullptr)
        return false;

    const auto name = juce::String (juce::CharPointer_UTF8 (rendererName)).toLowerCase();
    return name.contains ("llvmpipe") || name.contains ("softpipe") || name.contains ("swrast");
}

OpenGLContextHolder::~OpenGLContextHolder()
{
    cancelPendingUpdate();

    // Closes every renderer's GL state on the context's thread while they are still here.
    context.detach();

    if (component != nullptr)
        component->removeComponentListener (this);

    const juce::ScopedLock registration (registrationLock);

    for (auto& entry : renderers)
    {
        entry.renderer->removeComponentListener (this);
        entry.renderer->registeredHolder = nullptr;
    }

    renderers.clear();
}

void OpenGLContextHolder::setDesignSize (int width, int height) noexcept
{
    constexpr size_t bytesPerPixel = 4;
    const auto pixels = static_cast<size_t> (juce::jmax (0, width) * 2) * static_cast<size_t> (juce::jmax (0, height) * 2);
    context.setImageCacheSize (pixels * bytesPerPixel);
}

//==============================================================================
void OpenGLContextHolder::storeState (RendererEntry& entry) const
{
    auto& renderer = *entry.renderer;
    const auto inside = component != nullptr && component->isParentOf (&renderer);
    const auto onSurface = surface != nullptr && (surface == &renderer || surface->isParentOf (&renderer));

    entry.active = inside && renderer.isVisible() ? 1 : 0;
    // From the tree and the pass's one question to the window system: isShowing() would
    // ask the window system again for every renderer.
    entry.showing = inside && viewable && WindowState::isVisibleWithin (renderer, *component);
    entry.bounds = inside && onSurface ? surface->getLocalArea (&renderer, renderer.getLocalBounds().toFloat())
                                       : juce::Rectangle<float>();
    entry.size = renderer.getLocalBounds();
}

void OpenGLContextHolder::refreshRendererStates()
{
    // Only the message thread changes the membership, so it reads it without that lock.
    const juce::ScopedLock state (stateLock);

    surfaceHeight = surface != nullptr ? surface->getHeight() : 0;

    for (auto& entry : renderers)
        storeState (entry);
}

bool OpenGLContextHolder::onVBlank (bool windowViewable)
{
    viewable = windowViewable;
    refreshRendererStates();

    // Hidden or unmapped, the context draws nothing, not even the components' repaints.
    if (context.isRenderingSuspended() != ! windowViewable)
        context.setRenderingSuspended (! windowViewable);

    bool showingNow = false;

    {
        const juce::ScopedLock state (stateLock);

        for (const auto& entry : renderers)
            showingNow = showingNow || (entry.active == 1 && entry.showing);
    }

    // The window never paints a renderer the context is attached to: its image (the
    // pixels under its GL content) is rendered here, outside the locks, and handed over.
    if (showingNow)
        for (const auto& entry : renderers)
            if (entry.active == 1 && entry.showing)
                entry.renderer->updateCacheForOpenGL (juce::Component::getApproximateScaleFactorForComponent (entry.renderer));

    // A renderer that starts to show (the page, the window or the editor shown again) has
    // a frame to draw.
    if (showingNow && ! anyShowing)
        framePending = true;

    anyShowing = showingNow;

    if (! showingNow || ! context.isAttached() || ! framePending.exchange (false))
        return false;

    context.triggerRenderOnly();
    frameRequests.fetch_add (1);
    return true;
}

OpenGLContextHolder::RendererEntry* OpenGLContextHolder::findEntry (const juce::Component& renderer)
{
    for (auto& entry : renderers)
        if (entry.renderer == &renderer)
            return &entry;

    return nullptr;
}

bool OpenGLContextHolder::isRegistered (const CachedRenderer* renderer) const
{
    const juce::ScopedLock registration (registrationLock);

    for (const auto& entry : renderers)
        if (entry.renderer == renderer)
            return true;

    return false;
}

void OpenGLContextHolder::registerRenderer (CachedRenderer* renderer)
{
    if (renderer == nullptr || isRegistered (renderer))
        return;

    RendererEntry entry;
    entry.renderer = renderer;
    storeState (entry);
    // Until its visibility changes, a renderer counts as active when it lies inside.
    entry.active = component != nullptr && component->isParentOf (renderer) ? 1 : 0;

    {
        const juce::ScopedLock registration (registrationLock);
        const juce::ScopedLock state (stateLock);
        renderers.add (entry);
    }

    renderer->addComponentListener (this);

    if (surface == nullptr)
    {
        surface = renderer;
        refreshRendererStates();
        attachContext();
    }
}

void OpenGLContextHolder::deregisterRenderer (CachedRenderer* renderer)
{
    bool initialised = false;

    {
        const juce::ScopedLock state (stateLock);
        auto* entry = findEntry (*renderer);

        if (entry == nullptr)
            return;

        entry->active = 0;
        initialised = entry->glState == 1;
    }

    renderer->removeComponentListener (this);

    if (renderer == surface)
    {
        detachFromSurface (*renderer);
        initialised = false;
    }

    // Only a renderer the GL thread has set up can be in use there, and only then can its
    // textures be freed there. The locks are not held while waiting: the GL thread takes
    // them. Without an attached image JUCE would run nothing and wait for ever.
    if (initialised && context.isAttached())
        context.executeOnGLThread ([this] (juce::OpenGLContext&) { updateRenderers (false, false); }, true);

    const juce::ScopedLock registration (registrationLock);
    const juce::ScopedLock state (stateLock);

    for (int i = renderers.size(); --i >= 0;)
        if (renderers.getReference (i).renderer == renderer)
            renderers.remove (i);
}

//==============================================================================
void OpenGLContextHolder::componentVisibilityChanged (juce::Component& changed)
{
    const juce::ScopedLock state (stateLock);

    if (auto* entry = findEntry (changed))
        storeState (*entry);
}

void OpenGLContextHolder::componentParentHierarchyChanged (juce::Component& changed)
{
    componentVisibilityChanged (changed);
}

void OpenGLContextHolder::componentMovedOrResized (juce::Component& changed, bool, bool)
{
    if (&changed == component)
        refreshRendererStates();
    else
        componentVisibilityChanged (changed);

    requestFrame();
}

void OpenGLContextHolder::componentBeingDeleted (juce::Component& deleted)
{
    // Renderers deregister in their own destructors, before this comes; the holder's own
    // component should outlive it.
    if (&deleted == component)
    {
        context.detach();
        component = nullptr;
        return;
    }

    if (findEntry (deleted) != nullptr)
        deregisterRenderer (static_cast<CachedRenderer*> (&deleted));
}

//==============================================================================
void OpenGLContextHolder::newOpenGLContextCreated()
{
    using namespace juce::gl;

    if (isSoftwareRenderer (reinterpret_cast<const char*> (glGetString (GL_RENDERER))))
    {
        softwareRendererSeen = true;

        if (multisamplingLevel > 0)
        {
            reattachPending = true;
            triggerAsyncUpdate();
        }
    }

    contextCreated = true;
    updateRenderers (false, false);
}

void OpenGLContextHolder::renderOpenGL()
{
    using namespace juce::gl;
    juce::OpenGLHelpers::clear (clearColour);
    updateRenderers (false, true);
    renderedFrames.fetch_add (1);
}

void OpenGLContextHolder::openGLContextClosing()
{
    updateRenderers (true, false);
    contextCreated = false;
}

void OpenGLContextHolder::updateRenderers (bool closing, bool render)
{
    using namespace juce::gl;

    createList.clear();
    renderList.clear();
    int holderHeight = 0;

    {
        const juce::ScopedLock registration (registrationLock);
        const juce::ScopedLock state (stateLock);
        holderHeight = surfaceHeight;

        for (auto& entry : renderers)
        {
            const auto target = closing ? 0 : entry.active;

            // One set up in this frame is drawn in it too: frames come only on change, so
            // there may be no next one soon.
            if (target == 1)
                renderList.push_back ({ entry.renderer, entry.showing, entry.bounds, entry.size });

            if (entry.glState == 0 && target == 1)
                createList.push_back (entry.renderer);
            else if (entry.glState == 1 && target == 0)
                entry.renderer->openGLContextClosing();

            entry.glState = target;
        }
    }

    for (auto* renderer : createList)
        renderer->newOpenGLContextCreated();

    if (render && ! renderList.empty())
    {
        const auto renderScale = context.getRenderingScale();
        const auto height = saturatedToInt (std::round (holderHeight * renderScale));

        for (const auto& item : renderList)
        {
            if (firstFrameDone && ! item.showing)
                continue;

            const auto left = saturatedToInt (std::floor (item.bounds.getX() * renderScale));
            const auto top = saturatedToInt (std::floor (item.bounds.getY() * renderScale));
            const auto right = saturatedToInt (std::ceil (item.bounds.getRight() * renderScale));
            const auto bottom = saturatedToInt (std::ceil (item.bounds.getBottom() * renderScale));

            const auto width = right - left;
            const auto viewHeight = bottom - top;
            glViewport (left, height - bottom, width, viewHeight);
            glScissor (left, height - bottom, width, viewHeight);
            glEnable (GL_SCISSOR_TEST);
            glClearColor (clearColour.getFloatRed(), clearColour.getFloatGreen(), clearColour.getFloatBlue(),
                          clearColour.getFloatAlpha());
            glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

            item.renderer->glArea = item.size;
            item.renderer->renderOpenGL();

            glDisable (GL_SCISSOR_TEST);
        }
    }

    firstFrameDone = true;
}

} // namespace Zenket::UI
