#pragma once

#include "UserVoicing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavo
{
/**
    The user voicings of the eight voicing-switch settings, handed from the message thread to
    the audio thread without a lock, and released once the audio thread no longer uses them.

    The message side installs a voicing (or none: the built-in network) per slot; the audio
    side reads what is installed for its slot inside an AudioScope and reports which voicings
    its networks run (current) and are about to take over (pending). An installed voicing that
    is replaced is retired: it is deleted on the message side (releaseRetired) once the audio
    side has left the scope it might have read it in and runs neither it nor its pending one.

    Message side: install, installed, releaseRetired and the destructor; they allocate and
    take a lock of their own that the audio side never takes, so any non-audio thread may call
    them. Audio side: AudioScope, published, setInUse; no allocation, lock or system call.
    The destructor deletes everything: no audio may run then.
*/
class UserVoicingSlots
{
public:
    UserVoicingSlots();
    ~UserVoicingSlots();

    // Message side. Replaces the voicing of `slot` (1 .. 8); null brings back the built-in one.
    void install (int slot, std::unique_ptr<UserVoicing> voicing);
    // What is installed for `slot` (null: the built-in network), valid until it is replaced.
    const UserVoicing* installed (int slot) const;
    // Deletes the retired voicings the audio side can no longer reach.
    void releaseRetired();
    // Retired voicings not yet deleted (tests).
    int numRetired() const;

    // Audio side: brackets every read of published() and the use of what it returned until
    // setInUse has reported it.
    class AudioScope
    {
    public:
        explicit AudioScope (UserVoicingSlots& s) noexcept
            : slots (s)
        {
            slots.audioPasses.fetch_add (1);
        }
        ~AudioScope() { slots.audioPasses.fetch_add (1); }

    private:
        UserVoicingSlots& slots;
    };

    UserVoicing* published (int slot) const noexcept;
    void setInUse (const UserVoicing* current, const UserVoicing* pending) noexcept;

private:
    std::array<std::atomic<UserVoicing*>, numVoicingSlots + 1> slots;
    std::atomic<std::uint64_t> audioPasses{0}; // odd while the audio side is inside a scope
    std::atomic<const UserVoicing*> inUseCurrent{nullptr}, inUsePending{nullptr};

    struct Retired
    {
        std::unique_ptr<UserVoicing> voicing;
        std::uint64_t passes; // audioPasses right after it was unpublished
    };
    juce::CriticalSection lock; // message side only
    std::array<std::unique_ptr<UserVoicing>, numVoicingSlots + 1> owned;
    std::vector<Retired> retired;

    JUCE_DECLARE_NON_COPYABLE (UserVoicingSlots)
};
} // namespace tavo
