/*
 * Replaces the global allocation functions of the program it is linked into, so that C allocations
 * and operator new both pass through countOne before glibc does the work. The count and its switch
 * are kept per thread, so allocations on other threads do not show up. ScopedAllocationCounter
 * turns the switch on for its lifetime and reports how far the count has moved since it was built.
 */
#include "support/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// glibc's own allocator entry points, so that the replacements below can
// count every allocation, including the C ones that JUCE's buffers use.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
    thread_local bool counting = false;
    // Only grows: each scope subtracts its own starting value instead of resetting it, so nested
    // scopes do not disturb each other.
    thread_local size_t allocations = 0;

    inline void countOne() noexcept
    {
        // Runs before the allocation is tried, so a failed attempt counts too.
        if (counting)
            ++allocations;
    }

    void* allocate (size_t size)
    {
        countOne();

        // Goes straight to glibc, since the malloc below would count the same request twice. Zero
        // bytes become one because operator new may not return null.
        if (void* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (size_t size, std::align_val_t alignment)
    {
        countOne();

        const auto align = static_cast<size_t> (alignment);

        if (void* p = __libc_memalign (align, size == 0 ? align : size))
            return p;

        throw std::bad_alloc();
    }
}

extern "C"
{
    void* malloc (size_t size) noexcept { countOne(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept { countOne(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size) noexcept { countOne(); return __libc_realloc (p, size); }
    void free (void* p) noexcept { __libc_free (p); }
    void* memalign (size_t align, size_t size) noexcept { countOne(); return __libc_memalign (align, size); }
    void* aligned_alloc (size_t align, size_t size) noexcept { countOne(); return __libc_memalign (align, size); }

    int posix_memalign (void** out, size_t align, size_t size) noexcept
    {
        // The alignment must be a power of two: 24 & 23 is 16 and is refused, 32 & 31 is 0 and
        // passes.
        if (align < sizeof (void*) || (align & (align - 1)) != 0)
            return EINVAL;

        countOne();
        void* p = __libc_memalign (align, size);

        if (p == nullptr)
            return ENOMEM;

        *out = p;
        return 0;
    }
}

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Plain and aligned blocks alike come from glibc's heap, so free releases both.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

namespace torvex::test
{

ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    // Restores the earlier state, so an outer scope goes on counting.
    counting = wasCounting;
}

size_t ScopedAllocationCounter::getCount() const
{
    return allocations - startCount;
}

} // namespace torvex::test
