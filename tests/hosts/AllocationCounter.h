#pragma once

// Counts heap allocations (operator new and malloc / calloc / realloc, including those made
// inside a loaded plug-in) on the calling thread while a scope is alive. Other threads are
// not counted. The counting is the test tree's AllocationTracker (tests/support): the
// program's own allocator replacement in plain builds, the sanitizer's allocation hooks in
// sanitizer builds; both see a dlopen'ed plug-in's allocations.

#include "support/AllocationTracker.h"

namespace tavo::hosts
{
class AllocationScope
{
public:
    long getCount() const noexcept { return tracker.allocations(); }

private:
    tavo::testing::AllocationTracker tracker;
};

// True when the counting sees this program's allocations (it does, unless a preloaded
// allocator took over).
bool allocationCountingWorks() noexcept;

} // namespace tavo::hosts
