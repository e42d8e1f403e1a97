// The processor's user voicings: loading from a file, clearing, and their place in the state
// tree (a "UserVoicing" child per loaded slot, in slot order after the parameters).

#include "PluginProcessor.h"

namespace
{
const juce::Identifier slotId{"slot"};

// Puts `child` in place of the state's voicing of `slot` (or only removes that when `child`
// is invalid), keeping the voicings in slot order after every other child.
void replaceStateChild (juce::ValueTree& state, int slot, const juce::ValueTree& child)
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (const auto existing = state.getChild (i); existing.hasType (tavo::userVoicingType) && (int) existing[slotId] == slot)
            state.removeChild (i, nullptr);

    if (!child.isValid())
        return;

    auto insertAt = state.getNumChildren();
    for (int i = 0; i < state.getNumChildren(); ++i)
        if (const auto existing = state.getChild (i); existing.hasType (tavo::userVoicingType) && (int) existing[slotId] > slot)
        {
            insertAt = i;
            break;
        }
    state.addChild (child, insertAt, nullptr);
}
} // namespace

int RuzirirarAudioProcessor::currentVoicingSlot() const
{
    const auto on = [] (const std::atomic<float>* value)
    { return value->load() != 0.0f; };
    return tavo::voicingSlot (on (parameterValue.OVDButton), on (parameterValue.CLButton), on (parameterValue.HPSButton));
}

RuzirirarAudioProcessor::VoicingLoad RuzirirarAudioProcessor::loadUserVoicing (const juce::File& file, int slot)
{
    if (slot < 1 || slot > tavo::numVoicingSlots)
        return {false, "Cannot load " + file.getFileName() + ": there is no voicing slot " + juce::String (slot) + "."};

    auto result = tavo::readUserVoicingFile (file);
    if (result.voicing == nullptr)
        return {false, result.error};

    const auto note = tavo::describeCapturePlayback (*result.voicing, hostSampleRate.load());
    replaceStateChild (treeState->state, slot, tavo::toStateChild (*result.voicing, slot));
    userVoicings.install (slot, std::move (result.voicing));
    return {true, note};
}

void RuzirirarAudioProcessor::clearUserVoicing (int slot)
{
    replaceStateChild (treeState->state, slot, {});
    userVoicings.install (slot, nullptr);
}

void RuzirirarAudioProcessor::restoreUserVoicings()
{
    // The first usable voicing of each slot counts; anything else of that type is dropped from
    // the tree, so the state saved next holds only what plays.
    auto& state = treeState->state;
    std::array<std::unique_ptr<tavo::UserVoicing>, tavo::numVoicingSlots + 1> restored;
    for (int i = 0; i < state.getNumChildren();)
    {
        const auto child = state.getChild (i);
        if (!child.hasType (tavo::userVoicingType))
        {
            ++i;
            continue;
        }
        int slot = 0;
        auto result = tavo::fromStateChild (child, slot);
        if (result.voicing == nullptr || restored[(size_t) slot] != nullptr)
        {
            state.removeChild (i, nullptr);
            continue;
        }
        restored[(size_t) slot] = std::move (result.voicing);
        ++i;
    }

    // A voicing that is already playing stays as it is: no switch sequence for a state that
    // changes nothing.
    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        const auto* installed = userVoicings.installed (slot);
        auto& voicing = restored[(size_t) slot];
        if (installed != nullptr && voicing != nullptr && installed->sameAs (*voicing))
            continue;
        userVoicings.install (slot, std::move (voicing));
    }
}
