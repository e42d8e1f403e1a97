#include "UserVoicingSlots.h"

namespace tavo
{
UserVoicingSlots::UserVoicingSlots()
{
    for (auto& slot : slots)
        slot.store (nullptr);
}

UserVoicingSlots::~UserVoicingSlots() = default;

void UserVoicingSlots::install (int slot, std::unique_ptr<UserVoicing> voicing)
{
    if (slot < 1 || slot > numVoicingSlots)
        return;

    {
        const juce::ScopedLock sl (lock);
        auto& current = owned[(size_t) slot];
        if (current == nullptr && voicing == nullptr)
            return;

        // Every access below is sequentially consistent: either the audio side's next scope
        // begins after this store (and reads the new voicing), or the count read after it is
        // odd or moves on, and the old one stays until that scope has ended.
        slots[(size_t) slot].store (voicing.get());
        if (current != nullptr)
            retired.push_back ({std::move (current), audioPasses.load()});
        current = std::move (voicing);
    }
    releaseRetired();
}

const UserVoicing* UserVoicingSlots::installed (int slot) const
{
    const juce::ScopedLock sl (lock);
    return slot >= 1 && slot <= numVoicingSlots ? owned[(size_t) slot].get() : nullptr;
}

void UserVoicingSlots::releaseRetired()
{
    std::vector<std::unique_ptr<UserVoicing>> released;
    {
        const juce::ScopedLock sl (lock);
        if (retired.empty())
            return;

        const auto passes = audioPasses.load();
        const auto* current = inUseCurrent.load();
        const auto* pending = inUsePending.load();
        for (auto it = retired.begin(); it != retired.end();)
        {
            // A scope open when it was unpublished may have read it; one that opened later
            // cannot have.
            const auto scopeLeft = (it->passes % 2) == 0 || passes != it->passes;
            if (scopeLeft && it->voicing.get() != current && it->voicing.get() != pending)
            {
                released.push_back (std::move (it->voicing));
                it = retired.erase (it);
            }
            else
            {
                ++it;
            }
        }
    } // deleted outside the lock
}

int UserVoicingSlots::numRetired() const
{
    const juce::ScopedLock sl (lock);
    return (int) retired.size();
}

UserVoicing* UserVoicingSlots::published (int slot) const noexcept
{
    return slot >= 1 && slot <= numVoicingSlots ? slots[(size_t) slot].load() : nullptr;
}

void UserVoicingSlots::setInUse (const UserVoicing* current, const UserVoicing* pending) noexcept
{
    inUseCurrent.store (current);
    inUsePending.store (pending);
}
} // namespace tavo
