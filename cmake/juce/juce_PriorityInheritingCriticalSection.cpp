// juce::CriticalSection as the framework's priority-inheriting lock, in the binaries that link
// this file: the plug-in module and the tests of the lock. JUCE's own definitions are weak
// (cmake/ZenketJuce.cmake), so these replace them there and nowhere else.
#include "framework/platform/PriorityInheritingLock.h"

#include <juce_core/juce_core.h>

#include <new>

namespace
{
using Zenket::Platform::PriorityInheritingLock;

// The lock lives in the storage of the mutex the class declares, which only these functions
// touch (nothing else in JUCE reads it), so the class keeps its size for all of JUCE.
template <typename Storage>
PriorityInheritingLock& lockIn (Storage& storage) noexcept
{
    static_assert (sizeof (PriorityInheritingLock) <= sizeof (Storage) && alignof (PriorityInheritingLock) <= alignof (Storage));
    return *std::launder (reinterpret_cast<PriorityInheritingLock*> (&storage));
}
} // namespace

namespace juce
{

CriticalSection::CriticalSection() noexcept { new (&lock) PriorityInheritingLock(); }
CriticalSection::~CriticalSection() noexcept { lockIn (lock).~PriorityInheritingLock(); }
void CriticalSection::enter() const noexcept { lockIn (lock).enter(); }
bool CriticalSection::tryEnter() const noexcept { return lockIn (lock).tryEnter(); }
void CriticalSection::exit() const noexcept { lockIn (lock).exit(); }

} // namespace juce
