#pragma once

// Counts heap allocations (operator new and malloc / calloc / realloc, including those made
// inside a loaded plug-in) on the calling thread while a scope is alive. Other threads are
// not counted. The program's operator new and malloc are replaced for this (see the .cpp).

namespace tavo::hosts
{
class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope() noexcept;

    long getCount() const noexcept;

    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

private:
    long startCount;
};

// True when the replacement allocator is the one in use (it is, unless a sanitiser or a
// preloaded allocator took over).
bool allocationCountingWorks() noexcept;

} // namespace tavo::hosts
