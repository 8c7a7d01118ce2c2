# JUCE comes from Debian's juce-modules-source, built from a copy of its modules in the
# build tree (build/juce-modules-7.0.5) with fixes to JUCE 7.0.5. The README lists each fix,
# what it mends and in which file. Here:
# - zenket_juce_fix (below) replaces one exact line of the copy; configuring fails when the
#   line is not found, so a JUCE update never drops or misapplies a fix silently. Remove a
#   fix once JUCE has it.
# - _zenket_juce_fixes names the set of fixes (one tag each, as in the README); a copy made
#   with another set is made again, so add a tag with every new fix.
# - juce::CriticalSection's definitions are only made weak (critical-section-replaceable):
#   JUCE's modules compile once, in the shared code `Varne`, which the host harness links
#   too and which must stay stock JUCE; a binary takes the framework's lock by linking
#   cmake/juce/juce_PriorityInheritingCriticalSection.cpp (zenket_juce_critical_section,
#   plugin/CMakeLists.txt), as the plug-in module and the lock's tests do.

# The module targets are made here from the copy, with Debian's JUCE helpers, instead of
# by JUCE's package config (which would point them at the system's modules).
find_path(ZENKET_JUCE_CMAKE_DIR JUCEModuleSupport.cmake
    PATHS /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 /usr/lib/cmake/JUCE-7.0.5 REQUIRED NO_DEFAULT_PATH)
find_path(ZENKET_JUCE_SOURCE_DIR juce_core/juce_core.h PATHS /usr/share/juce/modules REQUIRED NO_DEFAULT_PATH)
find_program(ZENKET_JUCEAIDE juceaide PATHS /usr/lib/x86_64-linux-gnu/juce /usr/lib/juce REQUIRED NO_DEFAULT_PATH)

set(_zenket_juce_source "${ZENKET_JUCE_SOURCE_DIR}")
# One copy per clone, shared by its build trees: with ccache keyed on paths relative to the
# tree's root, JUCE then compiles once for the release and sanitizer trees alike.
set(_zenket_juce_copy "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5")
set(ZENKET_JUCE_MODULES_COPY "${_zenket_juce_copy}")
set(_zenket_juce_stamp "${_zenket_juce_copy}/.zenket-patched")
# Names the set of fixes below: a copy made with another set is made again.
set(_zenket_juce_known_layout "${PROJECT_SOURCE_DIR}/cmake/juce/juce_VST3KnownHostLayout.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_zenket_juce_known_layout}")
file(SHA256 "${_zenket_juce_known_layout}" _zenket_juce_known_layout_hash)
set(_zenket_juce_fixes "mapping-by-reference;flag-words-skipped;flag-summary;state-trailer-checked;tree-counts-checked;gl-visual-freed;message-thread-woken;ascii-id-order;known-host-layout-${_zenket_juce_known_layout_hash};bypass-looked-up-once;general-paths-outlined;host-type-once;block-inlined;critical-section-replaceable;changes-polled-plainly;playing-stored-on-change;offline-set-on-change")
list(APPEND _zenket_juce_fixes "gl-frames-without-components-counted;x-display-on-first-use;gl-renderer-outside-lock;timer-after-parameters;vblank-rate-when-unnamed-50;text-editor-listens-when-read;gl-context-kept-current")

# zenket_juce_fix (FILE FROM TO): replaces the one line FROM in the copy's FILE by TO.
function(zenket_juce_fix file from to)
    set(path "${_zenket_juce_copy}/${file}")
    file(READ "${path}" text)
    string(FIND "${text}" "${from}" at)

    if(at EQUAL -1)
        message(FATAL_ERROR "The line to fix was not found in ${path}: \"${from}\". "
                            "Check whether this JUCE version still needs the fix (cmake/ZenketJuce.cmake).")
    endif()

    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${path}" "${text}")
endfunction()

# The fixes for hostile text and trailers, named apart so the list above stays one line.
list(APPEND _zenket_juce_fixes "utf8-copied-by-bytes;utf8-advance-bounded;trailer-as-written;state-read-in-parts;long-block-in-pieces;output-bus-off-silenced")

# The fixes of the per-block costs, named apart for the same reason.
list(APPEND _zenket_juce_fixes "event-list-unlocked;midi-cleared-when-filled;position-versioned;known-buffer-kept;bypass-kind-once;context-aligned;bypass-read-inline;known-path-inlined")

# The digest of the set, defined for every file that includes JUCE (plugin/CMakeLists.txt):
# a copy made with another set then compiles under another command line, so no compiler
# cache can hand back what it compiled against the last copy. A precompiled header of JUCE
# was handed back so, without the new set's declarations.
string(SHA256 ZENKET_JUCE_FIXES_DIGEST "${_zenket_juce_fixes}")
string(SUBSTRING "${ZENKET_JUCE_FIXES_DIGEST}" 0 16 ZENKET_JUCE_FIXES_DIGEST)

file(MAKE_DIRECTORY "${PROJECT_SOURCE_DIR}/build")
file(LOCK "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5.lock")

set(_zenket_juce_made "")
if(EXISTS "${_zenket_juce_stamp}")
    file(READ "${_zenket_juce_stamp}" _zenket_juce_made)
endif()

if(NOT _zenket_juce_made STREQUAL _zenket_juce_fixes)
    file(REMOVE_RECURSE "${_zenket_juce_copy}")
    file(COPY "${_zenket_juce_source}/" DESTINATION "${_zenket_juce_copy}")

    zenket_juce_fix("juce_audio_processors/format_types/juce_VST3Common.h"
                    "const auto mapping = map[busIndex];"
                    "const auto& mapping = map[busIndex];")

    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "            const auto prevFlags = flags[flagIndex].exchange (0, std::memory_order_acq_rel);"
                    "            if (flags[flagIndex].load (std::memory_order_relaxed) == 0)\n                continue;\n\n            const auto prevFlags = flags[flagIndex].exchange (0, std::memory_order_acq_rel);")

    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "        flags[flagIndex].fetch_or (moveToGroupPosition (bits, groupIndex), std::memory_order_acq_rel);"
                    "        flags[flagIndex].fetch_or (moveToGroupPosition (bits, groupIndex), std::memory_order_acq_rel);\n        anySet[0].store (1, std::memory_order_release);")
    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "        for (size_t flagIndex = 0; flagIndex < flags.size(); ++flagIndex)"
                    "        if (anySet[0].exchange (0, std::memory_order_acq_rel) == 0)\n            return;\n\n        for (size_t flagIndex = 0; flagIndex < flags.size(); ++flagIndex)")
    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "    std::vector<std::atomic<FlagType>> flags;"
                    "    std::vector<std::atomic<FlagType>> flags;\n    // Raised after any flag is set; one element, so the cache stays movable.\n    std::vector<std::atomic<FlagType>> anySet = std::vector<std::atomic<FlagType>> (1);")

    # The trailer: 8 zero bytes, the private data, its size as 8 bytes, the identifier.
    zenket_juce_fix("juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
                    "            if (magic == kJucePrivateDataIdentifier)\n"
                    "            const auto trailerFits = [&]\n            {\n                uint64 declared;\n                std::memcpy (&declared, buffer + ((size_t) size - jucePrivDataIdentifierSize - sizeof (uint64)), sizeof (uint64));\n                declared = ByteOrder::swapIfBigEndian (declared);\n                const auto fixedPart = (uint64) (jucePrivDataIdentifierSize + 2 * sizeof (uint64));\n                return size >= fixedPart && declared <= size - fixedPart;\n            };\n\n            if (magic == kJucePrivateDataIdentifier && trailerFits())\n")

    # The counts: each entry takes at least one byte of what is left.
    zenket_juce_fix("juce_data_structures/values/juce_ValueTree.cpp"
                    "    if (numProps < 0)"
                    "    if (numProps < 0 || (input.getNumBytesRemaining() >= 0 && numProps > input.getNumBytesRemaining()))")
    zenket_juce_fix("juce_data_structures/values/juce_ValueTree.cpp"
                    "    v.object->children.ensureStorageAllocated (numChildren);"
                    "    if (numChildren < 0 || (input.getNumBytesRemaining() >= 0 && numChildren > input.getNumBytesRemaining()))\n        return v;\n\n    v.object->children.ensureStorageAllocated (numChildren);")
    zenket_juce_fix("juce_core/containers/juce_Variant.cpp"
                    "    if (numBytes > 0)"
                    "    if (numBytes > 0 && (input.getNumBytesRemaining() < 0 || numBytes - 1 <= input.getNumBytesRemaining()))")
    zenket_juce_fix("juce_core/containers/juce_Variant.cpp"
                    "                for (int i = input.readCompressedInt(); --i >= 0;)"
                    "                for (int i = input.readCompressedInt(); --i >= 0 && ! input.isExhausted();)")

    # A string made from UTF-8 was sized by decoding it, but copied byte for byte up to its
    # zero: a lead byte without its continuation bytes (E0, F0 in a Latin-1 file name, a
    # message cut inside a character) or an overlong form decodes short, and the copy ran
    # past the buffer. The copy is now sized by its bytes.
    zenket_juce_fix("juce_core/text/juce_String.cpp"
                    "    template <class CharPointer>\n    static CharPointerType createFromCharPointer (const CharPointer text)\n    {"
                    "    static CharPointerType createFromCharPointer (const CharPointerType text)\n    {\n        if (text.getAddress() == nullptr || text.isEmpty())\n            return CharPointerType (emptyString.text);\n\n        const auto numBytes = text.sizeInBytes();\n        auto dest = createUninitialisedBytes (numBytes);\n        memcpy (dest.getAddress(), text.getAddress(), numBytes);\n        return dest;\n    }\n\n    template <class CharPointer>\n    static CharPointerType createFromCharPointer (const CharPointer text)\n    {")
    # And a step over a character skipped as many bytes as its lead byte announces, past the
    # terminating zero when the string ends inside a character: it now stops at the first
    # byte that does not continue the character, as reading the character does.
    zenket_juce_fix("juce_core/text/juce_CharPointer_UTF8.h"
                    "            while ((static_cast<uint8> (n) & bit) != 0 && bit > 0x8)\n            {\n                ++data;"
                    "            while ((static_cast<uint8> (n) & bit) != 0 && bit > 0x8 && (static_cast<uint8> (*data) & 0xc0) == 0x80)\n            {\n                ++data;")

    # The trailer's private data is what the wrapper writes: a small tree of a few plain
    # properties, no children, no arrays. JUCE's readers recurse for every level of nesting
    # (a trailer of arrays 60,000 deep overflowed the stack; trees 20,000 deep took seconds,
    # each child added telling its whole subtree), so anything larger than that bound or
    # nested at all is passed over before they see it; the plug-in's own part is still read.
    zenket_juce_fix("juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
                    "    void setJucePrivateStateInformation (const void* data, int sizeInBytes)\n    {\n        if (pluginInstance->getBypassParameter() == nullptr)\n        {"
                    "    static constexpr int maxPrivateDataBytes = 1024;\n\n    // Without recursion: the tree's type, its properties (name, size, type, value), then a\n    // child count that must be zero.\n    static bool isPrivateDataAsWritten (const void* data, int sizeInBytes)\n    {\n        if (sizeInBytes <= 0 || sizeInBytes > maxPrivateDataBytes)\n            return false;\n\n        MemoryInputStream input (data, (size_t) sizeInBytes, false);\n        input.readString();\n\n        const auto numProperties = input.readCompressedInt();\n\n        if (numProperties < 0 || numProperties > sizeInBytes)\n            return false;\n\n        for (int i = 0; i < numProperties; ++i)\n        {\n            input.readString();\n            const auto numBytes = input.readCompressedInt();\n\n            if (numBytes < 0 || numBytes > input.getNumBytesRemaining())\n                return false;\n\n            // 7: an array, the one value that holds values.\n            if (numBytes > 0 && input.readByte() == 7)\n                return false;\n\n            if (numBytes > 1)\n                input.skipNextBytes (numBytes - 1);\n        }\n\n        return input.readCompressedInt() == 0;\n    }\n\n    void setJucePrivateStateInformation (const void* data, int sizeInBytes)\n    {\n        if (! isPrivateDataAsWritten (data, sizeInBytes))\n            return;\n\n        if (pluginInstance->getBypassParameter() == nullptr)\n        {")

    # The visual the OpenGL context looks up for its window was never freed: a leak at every
    # attach of an editor's context (the leak checker of the sanitizer tree reports it).
    zenket_juce_fix("juce_opengl/native/juce_OpenGL_linux_X11.h"
                    "        auto visual = glXGetVisualFromFBConfig (display, *bestConfig);"
                    "        const auto visual = makeXFreePtr (glXGetVisualFromFBConfig (display, *bestConfig));")

    # The OpenGL context's frames (juce_opengl/opengl/juce_OpenGLContext.h, .cpp): every
    # triggerRepaint also asks for the components to be painted, so each frame took the
    # message-manager lock and held the message thread through the renderer's whole GL
    # frame. triggerRenderOnly asks for a frame of the renderer alone, drawn over the
    # components' last painted image without that lock; the components are painted, as
    # before, only when one of them repaints. And setRenderingSuspended holds every frame
    # back (what was asked stays asked) while the window is not viewable, which the
    # component tree cannot tell (an unmapped window still counts as showing); work given to
    # the GL thread still runs, so a caller waiting for it is never stranded. The context
    # counts the frames asked of it, so tests can tell when a frame is asked for.
    set(_zenket_gl_context "juce_opengl/opengl/juce_OpenGLContext")
    zenket_juce_fix("${_zenket_gl_context}.h"
                    "    /** Asynchronously causes a repaint to be made. */\n    void triggerRepaint();\n"
                    "    /** Asynchronously causes a repaint to be made. */\n    void triggerRepaint();\n\n    /** Asynchronously causes a frame of the renderer alone: the components are not\n        painted, so the message manager's lock is not taken. */\n    void triggerRenderOnly();\n\n    /** While suspended no frame is drawn; what was asked is drawn once resumed. Work\n        given to executeOnGLThread still runs. */\n    void setRenderingSuspended (bool shouldBeSuspended);\n    bool isRenderingSuspended() const noexcept { return renderingSuspended.load(); }\n\n    /** How many frames were asked for, of either kind (repaints included). */\n    uint64 getFrameRequestCount() const noexcept { return frameRequestCount.load(); }\n")
    zenket_juce_fix("${_zenket_gl_context}.h"
                    "    std::atomic<bool> continuousRepaint { false };\n"
                    "    std::atomic<bool> continuousRepaint { false };\n    std::atomic<bool> renderingSuspended { false };\n    std::atomic<uint64> frameRequestCount { 0 };\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "        state |= (StateFlags::pendingRender | StateFlags::paintComponents);\n        renderThread->triggerRepaint();\n    }\n"
                    "        state |= (StateFlags::pendingRender | StateFlags::paintComponents);\n        ++context.frameRequestCount;\n        renderThread->triggerRepaint();\n    }\n\n    void triggerRenderOnly()\n    {\n        state |= StateFlags::pendingRender;\n        ++context.frameRequestCount;\n        renderThread->triggerRepaint();\n    }\n\n    void wakeRenderThread() { renderThread->triggerRepaint(); }\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "        ScopedContextActivator contextActivator;\n\n"
                    "        ScopedContextActivator contextActivator;\n\n        if (context.renderingSuspended.load())\n        {\n            doWorkWhileWaitingForLock (contextActivator);\n            return RenderStatus::noWork;\n        }\n\n")
    # And a frame that paints the components drew the renderer's frame inside the message
    # manager's lock too, holding the message thread for the whole GL frame: the renderer
    # (which never needs that lock) now draws first, and the lock is taken only around the
    # components' paint. Should the lock then be refused, the frame is drawn again later.
    zenket_juce_fix("${_zenket_gl_context}.cpp" [==[        const auto isUpdating = isFlagSet (stateToUse, StateFlags::paintComponents);

        if (context.renderComponents && isUpdating)
        {
            bool abortScope = false;
            // If we early-exit here, we need to restore these flags so that the render is
            // attempted again in the next time slice.
            const ScopeGuard scope { [&] { if (! abortScope) state |= stateToUse; } };

            // This avoids hogging the message thread when doing intensive rendering.
            std::this_thread::sleep_until (lastMMLockReleaseTime + std::chrono::milliseconds { 2 });

            if (renderThread->isListChanging())
                return RenderStatus::messageThreadAborted;

            doWorkWhileWaitingForLock (contextActivator);

            scopedLock.emplace (mmLock);

            // If we can't get the lock here, it's probably because a context has been removed
            // on the main thread.
            // We return, just in case this renderer needs to be removed from the rendering thread.
            // If another renderer is being removed instead, then we should be able to get the lock
            // next time round.
            if (! scopedLock->isLocked())
                return RenderStatus::messageThreadAborted;

            abortScope = true;
        }

        if (! contextActivator.activate (context))
            return RenderStatus::noWork;

        {
            NativeContext::Locker locker (*nativeContext);

            JUCE_CHECK_OPENGL_ERROR

            doWorkWhileWaitingForLock (contextActivator);

            const auto currentAreaAndScale = areaAndScale.get();
            const auto viewportArea = currentAreaAndScale.area;

            if (context.renderer != nullptr)
            {
                glViewport (0, 0, viewportArea.getWidth(), viewportArea.getHeight());
                context.currentRenderScale = currentAreaAndScale.scale;
                context.renderer->renderOpenGL();
                clearGLError();

                bindVertexArray();
            }

            if (context.renderComponents)
            {
                if (isUpdating)
                {
                    paintComponent (currentAreaAndScale);

                    if (! isFlagSet (state, StateFlags::initialised))
                        return RenderStatus::noWork;

                    scopedLock.reset();
                    lastMMLockReleaseTime = std::chrono::steady_clock::now();
                }

                glViewport (0, 0, viewportArea.getWidth(), viewportArea.getHeight());
                drawComponentBuffer();
            }
        }

        nativeContext->swapBuffers();
        return RenderStatus::nominal;
]==] [==[        const auto isUpdating = isFlagSet (stateToUse, StateFlags::paintComponents);

        // The renderer's frame first, without the message manager's lock: it is taken
        // only while the components are painted.
        if (! contextActivator.activate (context))
            return RenderStatus::noWork;

        {
            NativeContext::Locker locker (*nativeContext);

            JUCE_CHECK_OPENGL_ERROR

            doWorkWhileWaitingForLock (contextActivator);

            const auto currentAreaAndScale = areaAndScale.get();
            const auto viewportArea = currentAreaAndScale.area;

            if (context.renderer != nullptr)
            {
                glViewport (0, 0, viewportArea.getWidth(), viewportArea.getHeight());
                context.currentRenderScale = currentAreaAndScale.scale;
                context.renderer->renderOpenGL();
                clearGLError();

                bindVertexArray();
            }
        }

        if (context.renderComponents && isUpdating)
        {
            bool abortScope = false;
            // If we early-exit here, we need to restore these flags so that the render is
            // attempted again in the next time slice.
            const ScopeGuard scope { [&] { if (! abortScope) state |= stateToUse; } };

            // This avoids hogging the message thread when doing intensive rendering.
            std::this_thread::sleep_until (lastMMLockReleaseTime + std::chrono::milliseconds { 2 });

            if (renderThread->isListChanging())
                return RenderStatus::messageThreadAborted;

            doWorkWhileWaitingForLock (contextActivator);

            scopedLock.emplace (mmLock);

            // If we can't get the lock here, it's probably because a context has been removed
            // on the main thread.
            // We return, just in case this renderer needs to be removed from the rendering thread.
            // If another renderer is being removed instead, then we should be able to get the lock
            // next time round.
            if (! scopedLock->isLocked())
                return RenderStatus::messageThreadAborted;

            abortScope = true;
        }

        {
            NativeContext::Locker locker (*nativeContext);

            const auto currentAreaAndScale = areaAndScale.get();
            const auto viewportArea = currentAreaAndScale.area;

            if (context.renderComponents)
            {
                if (isUpdating)
                {
                    paintComponent (currentAreaAndScale);

                    if (! isFlagSet (state, StateFlags::initialised))
                        return RenderStatus::noWork;

                    scopedLock.reset();
                    lastMMLockReleaseTime = std::chrono::steady_clock::now();
                }

                glViewport (0, 0, viewportArea.getWidth(), viewportArea.getHeight());
                drawComponentBuffer();
            }
        }

        nativeContext->swapBuffers();
        return RenderStatus::nominal;
]==])
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "void OpenGLContext::swapBuffers()\n"
                    "void OpenGLContext::triggerRenderOnly()\n{\n    if (auto* cachedImage = getCachedImage())\n        cachedImage->triggerRenderOnly();\n}\n\nvoid OpenGLContext::setRenderingSuspended (bool shouldBeSuspended)\n{\n    if (renderingSuspended.exchange (shouldBeSuspended) && ! shouldBeSuspended)\n        if (auto* cachedImage = getCachedImage())\n            cachedImage->wakeRenderThread();\n}\n\nvoid OpenGLContext::swapBuffers()\n")

    # The render thread made the context current and released it around every frame: on a
    # software rasteriser each glXMakeCurrent flushes and asks the X server for the window's
    # geometry, a fifth of the render thread's playing time. The context stays current on
    # the render thread between frames (it belongs to that thread alone); a thread that
    # takes it over (the message thread closing it once its image leaves the thread) finds
    # it released, as the removal waits until the render thread has let it go.
    zenket_juce_fix("${_zenket_gl_context}.h"
                    "    uint64 getFrameRequestCount() const noexcept { return frameRequestCount.load(); }\n"
                    "    uint64 getFrameRequestCount() const noexcept { return frameRequestCount.load(); }\n\n    /** How often the render thread made the context current: once while it stays current. */\n    uint64 getRenderThreadActivationCount() const noexcept { return activationCount.load(); }\n\n    /** Whether the render thread keeps the context current between its frames. */\n    bool isKeptCurrentByRenderThread() const noexcept { return keptCurrentByRenderThread.load(); }\n")
    zenket_juce_fix("${_zenket_gl_context}.h"
                    "    std::atomic<uint64> frameRequestCount { 0 };\n"
                    "    std::atomic<uint64> frameRequestCount { 0 };\n    std::atomic<uint64> activationCount { 0 };\n    std::atomic<bool> keptCurrentByRenderThread { false };\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "            if (! active)\n                active = ctx.makeActive();\n\n            return active;\n        }\n\n        ~ScopedContextActivator()\n        {\n            if (active)\n                OpenGLContext::deactivateCurrentContext();\n        }\n"
                    "            if (! active)\n            {\n                active = OpenGLContext::getCurrentContext() == &ctx;\n\n                if (! active)\n                {\n                    ++ctx.activationCount;\n                    active = ctx.makeActive();\n                }\n            }\n\n            return active;\n        }\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "            {\n                const std::scoped_lock lock { callbackMutex, listMutex };\n                images.remove (x);\n            }\n\n            flags.setSafe (true);\n        }\n"
                    "            bool releaseContext = false;\n\n            {\n                const std::scoped_lock lock { callbackMutex, listMutex };\n                images.remove (x);\n                releaseContext = contextKeptFor == x;\n                contextReleaseAsked = contextReleaseAsked || releaseContext;\n            }\n\n            flags.setSafe (true);\n\n            // The thread keeps the image's context current between frames: it lets go of it\n            // before this returns, so the caller may make it current itself.\n            if (releaseContext)\n            {\n                flags.setRenderRequested();\n                contextReleased.wait (-1);\n            }\n        }\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "            const std::scoped_lock lock { callbackMutex, listMutex };\n\n            for (auto* x : images)\n            {\n                listMutex.unlock();\n                const ScopeGuard scope { [&] { listMutex.lock(); } };\n\n                const auto status = x->renderFrame (messageManagerLock);\n"
                    "            const std::scoped_lock lock { callbackMutex, listMutex };\n\n            if (contextReleaseAsked)\n            {\n                OpenGLContext::deactivateCurrentContext();\n                keepContextOf (nullptr);\n                contextReleaseAsked = false;\n                contextReleased.signal();\n            }\n\n            for (auto* x : images)\n            {\n                listMutex.unlock();\n                const ScopeGuard scope { [&] { listMutex.lock(); } };\n\n                const auto status = x->renderFrame (messageManagerLock);\n\n                if (auto* current = OpenGLContext::getCurrentContext(); current == &x->context)\n                    keepContextOf (x);\n                else if (current == nullptr)\n                    keepContextOf (nullptr);\n")
    zenket_juce_fix("${_zenket_gl_context}.cpp"
                    "        MessageManager::Lock messageManagerLock;\n        std::mutex listMutex, callbackMutex;\n        std::list<CachedImage*> images;\n"
                    "        MessageManager::Lock messageManagerLock;\n        std::mutex listMutex, callbackMutex;\n        std::list<CachedImage*> images;\n        // Under callbackMutex: the image whose context the thread left current, and whether\n        // a removal waits (on contextReleased) for the thread to release it.\n        const CachedImage* contextKeptFor = nullptr;\n        bool contextReleaseAsked = false;\n        WaitableEvent contextReleased;\n\n        void keepContextOf (const CachedImage* x)\n        {\n            if (contextKeptFor == x)\n                return;\n\n            if (contextKeptFor != nullptr)\n                contextKeptFor->context.keptCurrentByRenderThread = false;\n\n            contextKeptFor = x;\n\n            if (x != nullptr)\n                x->context.keptCurrentByRenderThread = true;\n        }\n")

    # A display that names no refresh rate (Xvfb, VNC, most remote desktops) got vertical
    # blanks at 100 Hz. The editor's passes run at most every 1/95 s, so they came at every
    # other blank, 50 a second, and the blanks between only woke the timer thread and the
    # message thread; such a display is taken at 50 Hz: the same passes, no empty blanks.
    zenket_juce_fix("juce_gui_basics/native/juce_linux_Windowing.cpp"
                    "            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 100;"
                    "            const auto frequencyToUse = newIntFrequencyHz != 0 ? newIntFrequencyHz : 50;")

    # Every text editor registered a global mouse listener as it was made, and while any
    # such listener exists the desktop asks the window system for the pointer ten times a
    # second (fifty while it moves) to fake mouse moves: a hidden search field kept an idle
    # editor's message thread waking. The listener only tells whether the last click was in
    # the editor, which is read only while clicks outside dismiss the virtual keyboard, so
    # it listens only then.
    zenket_juce_fix("juce_gui_basics/widgets/juce_TextEditor.h"
                    "        explicit GlobalMouseListener (Component& e) : editor (e) { Desktop::getInstance().addGlobalMouseListener    (this); }\n        ~GlobalMouseListener() override                          { Desktop::getInstance().removeGlobalMouseListener (this); }\n"
                    "        explicit GlobalMouseListener (Component& e) : editor (e) {}\n        ~GlobalMouseListener() override                          { setListening (false); }\n\n        void setListening (bool shouldListen)\n        {\n            if (shouldListen == listening)\n                return;\n\n            listening = shouldListen;\n\n            if (listening)\n                Desktop::getInstance().addGlobalMouseListener (this);\n            else\n                Desktop::getInstance().removeGlobalMouseListener (this);\n        }\n")
    zenket_juce_fix("juce_gui_basics/widgets/juce_TextEditor.h"
                    "        bool mouseDownInEditor = false;\n    };\n"
                    "        bool mouseDownInEditor = false;\n        bool listening = false;\n    };\n")
    zenket_juce_fix("juce_gui_basics/widgets/juce_TextEditor.h"
                    "    const GlobalMouseListener globalMouseListener { *this };"
                    "    GlobalMouseListener globalMouseListener { *this };")
    zenket_juce_fix("juce_gui_basics/widgets/juce_TextEditor.cpp"
                    "    clicksOutsideDismissVirtualKeyboard = newValue;\n"
                    "    clicksOutsideDismissVirtualKeyboard = newValue;\n    globalMouseListener.setListening (newValue);\n")

    # The wrapper's own message thread opened the X display as it started, at the module's
    # load (juce_audio_plugin_client/utility/juce_LinuxMessageThread.h): a host with no
    # DISPLAY (a validator, a render server) made it try ":0.0", twice, and where that server
    # refused, Xlib printed "Authorization required" for every instance. The display is now
    # opened by its first user, the first editor's window, on the message thread as before.
    zenket_juce_fix("juce_audio_plugin_client/utility/juce_LinuxMessageThread.h"
                    "        MessageManager::getInstance()->setCurrentThreadAsMessageThread();\n        XWindowSystem::getInstance();\n"
                    "        MessageManager::getInstance()->setCurrentThreadAsMessageThread();\n")

    # The event loop's declarations come before the message thread that polls its descriptors.
    zenket_juce_fix("juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
                    " #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n #include <unordered_map>"
                    " #include <unordered_map>")
    zenket_juce_fix("juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
                    "#include \"../utility/juce_LinuxMessageThread.h\""
                    "#if JUCE_LINUX || JUCE_BSD\n #include <poll.h>\n #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n#endif\n#include \"../utility/juce_LinuxMessageThread.h\"")
    zenket_juce_fix("juce_audio_plugin_client/utility/juce_LinuxMessageThread.h"
                    "            if (! dispatchNextMessageOnSystemQueue (true))\n                Thread::sleep (1);"
                    "            if (! dispatchNextMessageOnSystemQueue (true))\n                waitForEvents();")
    zenket_juce_fix("juce_audio_plugin_client/utility/juce_LinuxMessageThread.h"
                    "private:\n    WaitableEvent threadInitialised;"
                    "private:\n    void waitForEvents()\n    {\n        polled.clear();\n\n        for (const auto fd : LinuxEventLoopInternal::getRegisteredFds())\n            polled.push_back ({ fd, POLLIN, 0 });\n\n        if (polled.empty())\n            Thread::sleep (1);\n        else\n            poll (polled.data(), (nfds_t) polled.size(), 1);\n    }\n\n    std::vector<pollfd> polled;\n    WaitableEvent threadInitialised;")

    zenket_juce_fix("juce_audio_processors/utilities/juce_AudioProcessorValueTreeState.h"
                    "        bool operator() (StringRef a, StringRef b) const noexcept { return a.text.compare (b.text) < 0; }"
                    "        bool operator() (StringRef a, StringRef b) const noexcept\n        {\n            // Plain ASCII orders byte by byte as it does character by character.\n            auto* x = reinterpret_cast<const unsigned char*> (a.text.getAddress());\n            auto* y = reinterpret_cast<const unsigned char*> (b.text.getAddress());\n\n            while (*x == *y && *x != 0 && *x < 0x80)\n            {\n                ++x;\n                ++y;\n            }\n\n            if (*x < 0x80 && *y < 0x80)\n                return *x < *y;\n\n            return a.text.compare (b.text) < 0;\n        }")

    # The parameter tree started its flushing timer before its constructor added the
    # parameters. In a plug-in the timer fires on the wrapper's own message thread, not on the
    # host's thread that builds the tree, so a construction slower than the timer's first
    # period (a loaded machine) had the flush walk the map of adapters while it was being
    # filled, and take the pending values of the parameters already in while they had no
    # place in the state yet, which then never got them. The tree made from a layout starts
    # its timer once it is complete; the older constructor, whose parameters come later,
    # still starts it at once.
    set(_zenket_parameter_tree "juce_audio_processors/utilities/juce_AudioProcessorValueTreeState.cpp")
    zenket_juce_fix("${_zenket_parameter_tree}"
                    "    : AudioProcessorValueTreeState (processorToConnectTo, undoManagerToUse)\n{\n    struct PushBackVisitor"
                    "    : processor (processorToConnectTo), undoManager (undoManagerToUse)\n{\n    state.addListener (this);\n\n    struct PushBackVisitor")
    zenket_juce_fix("${_zenket_parameter_tree}"
                    "    state = ValueTree (valueTreeType);\n}"
                    "    state = ValueTree (valueTreeType);\n\n    // Only now: the timer may fire on another thread than this one.\n    startTimerHz (10);\n}")

    # The known host layout: its own header beside the mapping, and the hooks that use it.
    file(COPY "${_zenket_juce_known_layout}" DESTINATION "${_zenket_juce_copy}/juce_audio_processors/format_types")
    set(_zenket_vst3_common "juce_audio_processors/format_types/juce_VST3Common.h")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    void clear() { channelCounter = 0; }"
                    "    void clear() { channelCounter = 0; }\n\n    int getNumChannels() const { return buffer.getNumChannels(); }")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "template <typename FloatType>\nstatic int countValidBuses"
                    "#include \"juce_VST3KnownHostLayout.h\"\n\ntemplate <typename FloatType>\nstatic int countValidBuses")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "        scratchBuffer.setSize (numChannels, blockSize);"
                    "        scratchBuffer.setSize (numChannels, blockSize);\n        knownLayout.layoutChanged();")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    AudioBuffer<FloatType> getMappedBuffer (Steinberg::Vst::ProcessData& data,"
                    "    void layoutChanged() noexcept { knownLayout.layoutChanged(); }\n\n    // After the processor ran on the last mapped buffer: false when that block took the\n    // general path, whose own copy-back follows.\n    __attribute__ ((always_inline)) bool copyBackKnownLayout (Steinberg::Vst::ProcessData& data, const AudioBuffer<FloatType>& buffer) noexcept\n    {\n        if (! knownBlock)\n            return false;\n\n        knownLayout.copyBack (data, buffer);\n        return true;\n    }\n\n    AudioBuffer<FloatType> getMappedBuffer (Steinberg::Vst::ProcessData& data,")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "        scratchBuffer.clear();\n        channels.clear();\n\n        const auto usedChannels"
                    "        if (auto* known = knownLayout.map (data))\n        {\n            knownBlock = true;\n            return { known, knownLayout.getNumChannels(), (int) data.numSamples };\n        }\n\n        knownBlock = false;\n        knownLayout.learn (data, inputMap, outputMap, scratchBuffer.getArrayOfWritePointers(), scratchBuffer.getNumChannels());\n\n        scratchBuffer.clear();\n        channels.clear();\n\n        const auto usedChannels")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    std::vector<FloatType*> channels;\n    ScratchBuffer<FloatType> scratchBuffer;"
                    "    std::vector<FloatType*> channels;\n    ScratchBuffer<FloatType> scratchBuffer;\n    KnownHostLayout<FloatType> knownLayout;\n    bool knownBlock = false;")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    void updateFromProcessor (const AudioProcessor& processor)\n    {"
                    "    void updateFromProcessor (const AudioProcessor& processor)\n    {\n        const KnownLayoutChangedOnExit changed { [this] { layoutsChanged(); } };")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    void updateActiveClientBuses (const AudioProcessor::BusesLayout& clientBuses)\n    {"
                    "    void updateActiveClientBuses (const AudioProcessor::BusesLayout& clientBuses)\n    {\n        const KnownLayoutChangedOnExit changed { [this] { layoutsChanged(); } };")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "{ setHostActive (inputMap,  bus, state); }"
                    "{ setHostActive (inputMap,  bus, state); layoutsChanged(); }")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "{ setHostActive (outputMap, bus, state); }"
                    "{ setHostActive (outputMap, bus, state); layoutsChanged(); }")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    ClientBufferMapperData<float> floatData;"
                    "    void layoutsChanged() noexcept\n    {\n        floatData.layoutChanged();\n        doubleData.layoutChanged();\n    }\n\n    ClientBufferMapperData<float> floatData;")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "          data (hostData)\n    {}"
                    "          data (hostData),\n          knownLayoutMapper (mapperData)\n    {}")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    const std::vector<DynamicChannelMapping>* outputMap = nullptr;\n    Steinberg::Vst::ProcessData& data;"
                    "    const std::vector<DynamicChannelMapping>* outputMap = nullptr;\n    Steinberg::Vst::ProcessData& data;\n    ClientBufferMapperData<FloatType>& knownLayoutMapper;")
    # The general paths' setup out of line, so that a block in the kept layout pays none of it.
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    ~ClientRemappedBuffer()\n    {\n"
                    "    __attribute__ ((always_inline)) ~ClientRemappedBuffer()\n    {\n        if (! knownLayoutMapper.copyBackKnownLayout (data, buffer))\n            copyBackGeneral();\n    }\n\n    __attribute__ ((noinline)) void copyBackGeneral()\n    {\n")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "            return { known, knownLayout.getNumChannels(), (int) data.numSamples };\n        }\n\n        knownBlock = false;"
                    "            return { known, knownLayout.getNumChannels(), (int) data.numSamples };\n        }\n\n        return getMappedBufferGeneral (data, inputMap, outputMap);\n    }\n\n    __attribute__ ((noinline)) AudioBuffer<FloatType> getMappedBufferGeneral (Steinberg::Vst::ProcessData& data,\n                                                                            const std::vector<DynamicChannelMapping>& inputMap,\n                                                                            const std::vector<DynamicChannelMapping>& outputMap)\n    {\n        knownBlock = false;")

    # The wrapper's process is large: the compiler's inlining budget for it ends inside the
    # kept layout's path, which then pays a call and a frame of its own. The whole path
    # from the remapped buffer down is inlined by force.
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    ClientRemappedBuffer (ClientBufferMapperData<FloatType>& mapperData,"
                    "    __attribute__ ((always_inline)) ClientRemappedBuffer (ClientBufferMapperData<FloatType>& mapperData,")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    ClientRemappedBuffer (ClientBufferMapper& mapperIn, Steinberg::Vst::ProcessData& hostData)"
                    "    __attribute__ ((always_inline)) ClientRemappedBuffer (ClientBufferMapper& mapperIn, Steinberg::Vst::ProcessData& hostData)")

    set(_zenket_vst3_wrapper "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        cachedParamValues = CachedParamValues { { vstParamIDs.begin(), vstParamIDs.end() } };\n    }"
                    "        cachedParamValues = CachedParamValues { { vstParamIDs.begin(), vstParamIDs.end() } };\n\n        // The map is whole here and never changes after.\n        bypassParameterInMap = getParamForVSTParamID (bypassParamID);\n    }")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        return getParamForVSTParamID (bypassParamID);"
                    "        return bypassParameterInMap;")
    # The block's processing runs inside process, so the two share one frame and no call.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    template <typename FloatType>\n    void processAudio (Vst::ProcessData& data)\n"
                    "    template <typename FloatType>\n    __attribute__ ((always_inline)) void processAudio (Vst::ProcessData& data)\n")
    # The host's type never changes once known: it is asked once, not on every block.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        if (getHostType().isWavelab())\n        {\n            const int numInputChans"
                    "        if (hostIsWavelab)\n        {\n            const int numInputChans")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    Vst::ProcessContext processContext;\n    Vst::ProcessSetup processSetup;\n"
                    "    Vst::ProcessContext processContext;\n    Vst::ProcessSetup processSetup;\n    const bool hostIsWavelab = getHostType().isWavelab();\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    bool bypassIsRegularParameter = false;\n"
                    "    bool bypassIsRegularParameter = false;\n    AudioProcessorParameter* bypassParameterInMap = nullptr;\n")

    # juce::CriticalSection's definitions are weak, so a binary that links its own (the
    # plug-in module: zenket_juce_critical_section) takes those in their place.
    set(_zenket_posix_shared "juce_core/native/juce_posix_SharedCode.h")
    zenket_juce_fix("${_zenket_posix_shared}"
                    "CriticalSection::CriticalSection() noexcept\n{\n    pthread_mutexattr_t atts;"
                    "__attribute__ ((weak)) CriticalSection::CriticalSection() noexcept\n{\n    pthread_mutexattr_t atts;")
    zenket_juce_fix("${_zenket_posix_shared}"
                    "CriticalSection::~CriticalSection() noexcept        { pthread_mutex_destroy (&lock); }\nvoid CriticalSection::enter() const noexcept        { pthread_mutex_lock (&lock); }\nbool CriticalSection::tryEnter() const noexcept     { return pthread_mutex_trylock (&lock) == 0; }\nvoid CriticalSection::exit() const noexcept         { pthread_mutex_unlock (&lock); }"
                    "__attribute__ ((weak)) CriticalSection::~CriticalSection() noexcept        { pthread_mutex_destroy (&lock); }\n__attribute__ ((weak)) void CriticalSection::enter() const noexcept        { pthread_mutex_lock (&lock); }\n__attribute__ ((weak)) bool CriticalSection::tryEnter() const noexcept     { return pthread_mutex_trylock (&lock) == 0; }\n__attribute__ ((weak)) void CriticalSection::exit() const noexcept         { pthread_mutex_unlock (&lock); }")

    # Whether any parameter changed, asked by the wrapper after every block: a plain load of
    # the summary word first, so the scan's exchange (a full barrier) runs only when it is
    # raised. Only the wrapper asks it; the host side's scans stay as they are.
    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "    void clear()\n    {\n        std::fill (flags.begin(), flags.end(), 0);"
                    "    // False when no flag was set since the last scan began; a flag whose setting happened\n    // before this call is seen, as by the scan.\n    bool mayBeSet() const noexcept { return anySet[0].load (std::memory_order_relaxed) != 0; }\n\n    void clear()\n    {\n        std::fill (flags.begin(), flags.end(), 0);")
    zenket_juce_fix("juce_audio_processors/utilities/juce_FlagCache.h"
                    "    template <typename Callback>\n    void ifSet (Callback&& callback)\n    {\n        flags.ifSet ([this, &callback]"
                    "    bool mayBeSet() const noexcept { return flags.mayBeSet(); }\n\n    template <typename Callback>\n    void ifSet (Callback&& callback)\n    {\n        flags.ifSet ([this, &callback]")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    template <typename Callback>\n    void ifSet (Callback&& callback)\n    {\n        floatCache.ifSet ("
                    "    bool mayBeSet() const noexcept { return floatCache.mayBeSet(); }\n\n    template <typename Callback>\n    void ifSet (Callback&& callback)\n    {\n        floatCache.ifSet (")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    void forAllChangedParameters (Callback&& callback)\n    {\n        cachedParamValues.ifSet ("
                    "    void forAllChangedParameters (Callback&& callback)\n    {\n        if (! cachedParamValues.mayBeSet())\n            return;\n\n        cachedParamValues.ifSet (")
    # The host's transport state, which the controller reads to know whether its parameter
    # edits reach the processor directly: stored (a full barrier) only when it changes.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "                juceVST3EditController->vst3IsPlaying = (processContext.state & Vst::ProcessContext::kPlaying) != 0;"
                    "                juceVST3EditController->setPlayingFromBlock ((processContext.state & Vst::ProcessContext::kPlaying) != 0);")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            zerostruct (processContext);\n\n            if (juceVST3EditController != nullptr)\n                juceVST3EditController->vst3IsPlaying = false;"
                    "            zerostruct (processContext);\n\n            if (juceVST3EditController != nullptr)\n                juceVST3EditController->setPlayingFromBlock (false);")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    std::atomic<bool> vst3IsPlaying     { false },"
                    "    // Called by the audio thread: the other stores (false, when the component goes) race\n    // with blocks as they did, so a relaxed look at the last value serves.\n    void setPlayingFromBlock (bool playing) noexcept\n    {\n        if (vst3IsPlaying.load (std::memory_order_relaxed) != playing)\n            vst3IsPlaying = playing;\n    }\n\n    std::atomic<bool> vst3IsPlaying     { false },")
    # Whether the block renders offline: the processor is told (a virtual call and a full
    # barrier) only when it differs from what it was told last.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            pluginInstance->setNonRealtime (data.processMode == Vst::kOffline);\n\n           #if JUCE_DEBUG && ! JucePlugin_ProducesMidiOutput"
                    "            if (const auto offline = data.processMode == Vst::kOffline; pluginInstance->isNonRealtime() != offline)\n                pluginInstance->setNonRealtime (offline);\n\n           #if JUCE_DEBUG && ! JucePlugin_ProducesMidiOutput")

    # A VST3 event list is only touched inside the process call it is handed to, on that
    # call's thread: the lock around every count, read, add and clear guarded nothing, and
    # cost the hosting side four priority-inheriting lock pairs a block.
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    Array<Steinberg::Vst::Event, CriticalSection> events;"
                    "    Array<Steinberg::Vst::Event> events;")

    # The block's MIDI buffer is emptied by a call into JUCE's module on every block; the
    # usual block has nothing left in it from the last, and the test is a load.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        midiBuffer.clear();\n\n        if (data.inputParameterChanges != nullptr)"
                    "        if (! midiBuffer.data.isEmpty())\n            midiBuffer.clear();\n\n        if (data.inputParameterChanges != nullptr)")

    # The processor asked the play head for the host's position on every block, and the
    # wrapper built the whole answer from the block's context each time, though a stopped
    # host hands the same context block after block. A play head may now keep a version of
    # its position;
    # the wrapper moves it only when a block's context differs from the last one byte for
    # byte (or the sample rate it reports changes), so a caller that kept the last answer
    # knows when it still holds. A play head that keeps none stays at 0 and is asked always.
    zenket_juce_fix("juce_audio_basics/audio_play_head/juce_AudioPlayHead.h"
                    "    virtual void transportRewind();\n};"
                    "    virtual void transportRewind();\n\n    /** A number that moves whenever what getPosition returns may differ from its last\n        answer, so a caller that kept that answer need not ask again while it stays. 0 from\n        a play head that keeps none: its position must be asked for every time. */\n    uint64 getPositionVersion() const noexcept { return positionVersion; }\n\nprotected:\n    uint64 positionVersion = 0;\n};")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "#include <juce_audio_processors/utilities/juce_FlagCache.h>\n"
                    "#include <juce_audio_processors/utilities/juce_FlagCache.h>\n#if JUCE_USE_SSE_INTRINSICS\n #include <emmintrin.h>\n#endif\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        zerostruct (processContext);\n\n        processSetup.maxSamplesPerBlock = 1024;"
                    "        zerostruct (processContext);\n        contextChanged();\n\n        processSetup.maxSamplesPerBlock = 1024;")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        processContext.sampleRate = processSetup.sampleRate;\n"
                    "        processContext.sampleRate = processSetup.sampleRate;\n        contextChanged();\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            processContext = *data.processContext;\n\n            if (juceVST3EditController != nullptr)"
                    "            takeContext (*data.processContext);\n\n            if (juceVST3EditController != nullptr)")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            zerostruct (processContext);\n\n            if (juceVST3EditController != nullptr)"
                    "            static const Vst::ProcessContext noContext {};\n            takeContext (noContext);\n\n            if (juceVST3EditController != nullptr)")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    const bool hostIsWavelab = getHostType().isWavelab();\n"
                    "    const bool hostIsWavelab = getHostType().isWavelab();\n\n    // The block's context, kept only when it differs from the last: the position's version\n    // moves with it.\n    void takeContext (const Vst::ProcessContext& context) noexcept\n    {\n        if (isSameContext (context, processContext))\n            return;\n\n        processContext = context;\n        contextChanged();\n    }\n\n    void contextChanged() noexcept\n    {\n        if (++positionVersion == 0)\n            positionVersion = 1;\n    }\n\n    // kept is the wrapper's own, aligned copy.\n    static bool isSameContext (const Vst::ProcessContext& incoming, const Vst::ProcessContext& kept) noexcept\n    {\n       #if JUCE_USE_SSE_INTRINSICS\n        // Whole words, no call: the struct is a few of them.\n        static_assert (sizeof (Vst::ProcessContext) % sizeof (__m128i) == 0);\n        const auto* x = reinterpret_cast<const char*> (&incoming);\n        const auto* y = reinterpret_cast<const char*> (&kept);\n        auto same = _mm_set1_epi8 (-1);\n\n        for (size_t i = 0; i < sizeof (Vst::ProcessContext); i += sizeof (__m128i))\n            same = _mm_and_si128 (same, _mm_cmpeq_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i)),\n                                                        _mm_load_si128 (reinterpret_cast<const __m128i*> (y + i))));\n\n        return _mm_movemask_epi8 (same) == 0xffff;\n       #else\n        return std::memcmp (&incoming, &kept, sizeof (kept)) == 0;\n       #endif\n    }\n")

    # A block in the kept layout got a new AudioBuffer made from the channels, and freed
    # with it (a call into the C library) at the block's end. The mapper keeps the buffer it
    # hands over: the same channels again (one bus in place, as the layout's check tells)
    # for the same length are handed in the buffer of the last block, marked not clear as a
    # new one is; any other block's buffer is made as before.
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    AudioBuffer<FloatType> getMappedBuffer (Steinberg::Vst::ProcessData& data,"
                    "    __attribute__ ((always_inline)) AudioBuffer<FloatType>& getMappedBuffer (Steinberg::Vst::ProcessData& data,")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "            knownBlock = true;\n            return { known, knownLayout.getNumChannels(), (int) data.numSamples };\n        }\n\n        return getMappedBufferGeneral (data, inputMap, outputMap);\n    }"
                    "            knownBlock = true;\n\n            if (knownLayout.isRepeat() && knownBuffer.getNumSamples() == (int) data.numSamples)\n                knownBuffer.getArrayOfWritePointers();\n            else\n                knownBuffer.setDataToReferTo (known, knownLayout.getNumChannels(), (int) data.numSamples);\n\n            return knownBuffer;\n        }\n\n        generalBuffer = getMappedBufferGeneral (data, inputMap, outputMap);\n        return generalBuffer;\n    }")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    KnownHostLayout<FloatType> knownLayout;\n    bool knownBlock = false;"
                    "    KnownHostLayout<FloatType> knownLayout;\n    bool knownBlock = false;\n    // What getMappedBuffer last handed over, on either path.\n    AudioBuffer<FloatType> knownBuffer, generalBuffer;")
    zenket_juce_fix("${_zenket_vst3_common}"
                    "    AudioBuffer<FloatType> buffer;\n\nprivate:\n    void copyToHostOutputBuses"
                    "    AudioBuffer<FloatType>& buffer;\n\nprivate:\n    void copyToHostOutputBuses")

    # Whether the wrapper's own bypass parameter serves (the processor has none) was asked of
    # the processor, a virtual call, on every block; like the parameter map it is settled
    # when the component is made, so it is asked then.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };\n"
                    "        comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };\n        wrapperBypass = pluginInstance->getBypassParameter() == nullptr ? dynamic_cast<AudioParameterBool*> (comPluginInstance->getBypassParameter()) : nullptr;\n        jassert (wrapperBypass != nullptr || pluginInstance->getBypassParameter() != nullptr);\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "                if (pluginInstance->getBypassParameter() == nullptr && comPluginInstance->getBypassParameter()->getValue() >= 0.5f)"
                    "                if (wrapperBypass != nullptr && wrapperBypass->get())")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    const bool hostIsWavelab = getHostType().isWavelab();\n"
                    "    const bool hostIsWavelab = getHostType().isWavelab();\n    // The wrapper's bypass parameter (its own AudioParameterBool) when the processor has none\n    // of its own, else null; read inline, as getValue() >= 0.5f reads it.\n    AudioParameterBool* wrapperBypass = nullptr;\n")

    # The block's compare of its context with the kept one reads the kept one as aligned
    # words, straight into the compares.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    Vst::ProcessContext processContext;\n    Vst::ProcessSetup processSetup;\n"
                    "    alignas (16) Vst::ProcessContext processContext;\n    Vst::ProcessSetup processSetup;\n")

    # A host's stream may hand its bytes in parts, as IBStream allows: every read after the
    # first wrote over the start of the state, so the state was refused or read wrong. Each
    # read goes on where the last ended and asks only for what is left.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            for (len = 0; bytesRead > 0 && len < static_cast<int> (block.getSize()); len += bytesRead)\n                if (state->read (block.getData(), static_cast<int32> (block.getSize()), &bytesRead) != kResultOk)\n                    break;\n"
                    "            for (len = 0; bytesRead > 0 && len < static_cast<int> (block.getSize()); len += bytesRead)\n            {\n                const auto left = static_cast<int32> (block.getSize()) - len;\n\n                if (state->read (static_cast<char*> (block.getData()) + len, left, &bytesRead) != kResultOk)\n                    break;\n\n                bytesRead = jmin (bytesRead, left);\n            }\n")

    # The wrapper's own buffers (the general path's scratch channels, the known layout's
    # copies) hold the longest block the host said it would hand; a longer one was copied
    # past their end. It is processed in pieces of that length instead, each on the host's
    # channels moved on by the piece's start: the processor reads the host's position once
    # for the block and moves it on itself, as for its own pieces, so it hears one block.
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);\n"
                    "            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudioInPieces<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudioInPieces<double> (data);\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "        bufferMapper.prepare (bufferSize);\n    }\n"
                    "        bufferMapper.prepare (bufferSize);\n        preparedBlockSize = bufferSize;\n    }\n")
    zenket_juce_fix("${_zenket_vst3_wrapper}"
                    "    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)\n    {\n"
                    "    // The longest block the buffers were prepared for, and how many buses and channels a\n    // longer block may have to go in pieces (a host's layout has far fewer).\n    int preparedBlockSize = 0;\n    static constexpr int maxPieceBuses = 16, maxPieceChannels = 128;\n\n    template <typename FloatType>\n    __attribute__ ((always_inline)) void processAudioInPieces (Vst::ProcessData& data)\n    {\n        if (data.numSamples <= preparedBlockSize)\n            processAudio<FloatType> (data);\n        else\n            processLongBlock<FloatType> (data);\n    }\n\n    template <typename FloatType>\n    __attribute__ ((noinline)) void processLongBlock (Vst::ProcessData& data)\n    {\n        Vst::AudioBusBuffers inputs[maxPieceBuses], outputs[maxPieceBuses];\n        FloatType* channels[maxPieceChannels];\n\n        const auto fits = [&] (Vst::AudioBusBuffers* buses, int32 numBuses, int& used)\n        {\n            if (numBuses < 0 || numBuses > maxPieceBuses || (numBuses > 0 && buses == nullptr))\n                return false;\n\n            for (int32 b = 0; b < numBuses; ++b)\n            {\n                if (buses[b].numChannels < 0 || buses[b].numChannels > maxPieceChannels - used)\n                    return false;\n\n                used += buses[b].numChannels;\n            }\n\n            return true;\n        };\n\n        int used = 0;\n\n        if (preparedBlockSize <= 0 || ! fits (data.inputs, data.numInputs, used) || ! fits (data.outputs, data.numOutputs, used))\n        {\n            // No piece fits the buffers: the host hears silence, not another memory's samples.\n            for (int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)\n                if (auto** host = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[b]))\n                    for (int32 c = 0; c < data.outputs[b].numChannels; ++c)\n                        if (host[c] != nullptr)\n                            FloatVectorOperations::clear (host[c], (int) data.numSamples);\n\n            return;\n        }\n\n        auto piece = data;\n        piece.inputs = data.inputs != nullptr ? inputs : nullptr;\n        piece.outputs = data.outputs != nullptr ? outputs : nullptr;\n\n        for (int32 start = 0; start < data.numSamples; start += preparedBlockSize)\n        {\n            piece.numSamples = jmin ((int32) preparedBlockSize, data.numSamples - start);\n            auto* next = channels;\n\n            const auto moveOn = [&] (Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, int32 numBuses)\n            {\n                for (int32 b = 0; b < numBuses; ++b)\n                {\n                    to[b] = from[b];\n\n                    if (auto** host = getAudioBusPointer (detail::Tag<FloatType>{}, from[b]))\n                    {\n                        for (int32 c = 0; c < from[b].numChannels; ++c)\n                            next[c] = host[c] != nullptr ? host[c] + start : nullptr;\n\n                        getAudioBusPointer (detail::Tag<FloatType>{}, to[b]) = next;\n                        next += from[b].numChannels;\n                    }\n                }\n            };\n\n            moveOn (data.inputs, inputs, data.inputs != nullptr ? data.numInputs : 0);\n            moveOn (data.outputs, outputs, data.outputs != nullptr ? data.numOutputs : 0);\n            processAudio<FloatType> (piece);\n        }\n    }\n\n    void preparePlugin (double sampleRate, int bufferSize, CallPrepareToPlay callPrepareToPlay)\n    {\n")

    # A host may switch its output bus off and still hand the bus's channels. The general
    # path left them as they were: in place they held the host's own input, NaN and
    # infinity included, which then went back to the host as if it were the output.
    zenket_juce_fix("${_zenket_vst3_common}"
                    "                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);\n                    }\n                }\n            }\n\n            if (mapping.isClientActive())\n                juceBusOffset += mapping.size();"
                    "                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);\n                    }\n                }\n            }\n            else if (i < vstOutputs)\n            {\n                // A bus the host switched off keeps the channels it handed: in place they\n                // hold its input, NaN and all, so they are silenced, not left as they are.\n                auto& bus = data.outputs[i];\n\n                if (auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, bus))\n                    for (Steinberg::int32 j = 0; j < bus.numChannels; ++j)\n                        if (busPtr[j] != nullptr)\n                            FloatVectorOperations::clear (busPtr[j], (size_t) data.numSamples);\n            }\n\n            if (mapping.isClientActive())\n                juceBusOffset += mapping.size();")

    file(WRITE "${_zenket_juce_stamp}" "${_zenket_juce_fixes}")
endif()

file(LOCK "${PROJECT_SOURCE_DIR}/build/juce-modules-7.0.5.lock" RELEASE)

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${ZENKET_JUCEAIDE}")
endif()

set(JUCE_MODULES_DIR "${_zenket_juce_copy}" CACHE INTERNAL "The path to JUCE modules")
include("${ZENKET_JUCE_CMAKE_DIR}/LV2_HELPER.cmake")
include("${ZENKET_JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${ZENKET_JUCE_CMAKE_DIR}/JUCEUtils.cmake")

foreach(_zenket_module IN ITEMS
        juce_analytics juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_plugin_client
        juce_audio_processors juce_audio_utils juce_box2d juce_core juce_cryptography juce_data_structures
        juce_dsp juce_events juce_graphics juce_gui_basics juce_gui_extra juce_opengl juce_osc
        juce_product_unlocking juce_video)
    juce_add_module("${_zenket_juce_copy}/${_zenket_module}" ALIAS_NAMESPACE juce)
endforeach()
