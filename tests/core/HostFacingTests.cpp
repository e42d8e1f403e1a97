// What the processor tells a host before any audio flows: identity, programs, editor, buses and
// the state of a freshly constructed instance.

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using tavo::testing::ProcessorFixture;

// Nothing is prepared here, so these answers come from construction alone and cannot depend on a
// sample rate or block size.
TEST (HostFacing, IdentityTailAndMidi)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    EXPECT_EQ (p.getName(), "TAVO");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
}

// Of the indices tried, only 0 lies inside the program count of 1. The others check that an
// out-of-range call from a host is harmless too: it reads back an empty name and moves nothing.
TEST (HostFacing, OneUnnamedProgramThatCannotBeChangedOrRenamed)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);

    for (const int index : {-1, 0, 1, 7, 127})
    {
        SCOPED_TRACE (index);
        // Taken afresh for each index, so a failure points at the call that changed the state and
        // not at an earlier one.
        const auto stateBefore = p.treeState->copyState();

        p.setCurrentProgram (index);
        p.changeProgramName (index, "Renamed");

        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (index), juce::String());
        EXPECT_EQ (p.getProgramName (0), juce::String());
        // isEquivalentTo compares the trees by content. The == of a ValueTree asks whether both
        // refer to the same node, which two separate copies never do.
        EXPECT_TRUE (p.treeState->copyState().isEquivalentTo (stateBefore)) << "a program call touched the state";
    }
}

TEST (HostFacing, EditorCanBeCreatedAndDeletedRepeatedly)
{
    // Components may only be made on the message thread; the test environment provides it.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    // Looked up without creating one, so a test environment that lacks the message manager fails
    // here instead of being quietly supplied with it.
    ASSERT_NE (messageManager, nullptr);
    ASSERT_TRUE (messageManager->isThisTheMessageThread());

    ProcessorFixture f;
    auto& p = *f.processor;

    ASSERT_TRUE (p.hasEditor());

    // createEditor hands over ownership and does not register the editor as the active one, so
    // this one can be deleted without editorBeingDeleted.
    std::unique_ptr<juce::AudioProcessorEditor> direct (p.createEditor());
    ASSERT_NE (direct, nullptr);
    EXPECT_EQ (direct->getAudioProcessor(), &p);
    direct.reset();

    // The host's wrappers open and close the window many times over one processor's life.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // While an editor is active, createEditorIfNeeded returns that same one. Each round
        // therefore has to end with none active, or the next would get a pointer to a deleted
        // editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p.getActiveEditor(), editor.get());
        // Must come before the reset: it clears the processor's active pointer, and the editor's
        // destructor asserts in debug builds that it is no longer active.
        p.editorBeingDeleted (editor.get()); // what every wrapper does before deleting it
        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
    }
}

TEST (HostFacing, DeclaresOneStereoInputAndOneStereoOutputBus)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    // The counts are asserted, not just expected, because getBus gives null for a missing bus and
    // the pointers are dereferenced below.
    ASSERT_EQ (p.getBusCount (true), 1) << "no side-chain or other extra bus";
    ASSERT_EQ (p.getBusCount (false), 1);

    const auto* input = p.getBus (true, 0);
    const auto* output = p.getBus (false, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabledByDefault());
    EXPECT_TRUE (output->isEnabledByDefault());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

// One proposed pair of bus layouts; accepted is the answer wanted from both the support query and
// the actual change.
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    bool accepted;
};

TEST (HostFacing, AcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] = {
        {"mono -> mono", Set::mono(), Set::mono(), true},
        {"stereo -> stereo", Set::stereo(), Set::stereo(), true},
        {"mono -> stereo", Set::mono(), Set::stereo(), false},
        {"stereo -> mono", Set::stereo(), Set::mono(), false},
        {"LCR -> LCR", Set::createLCR(), Set::createLCR(), false},
        {"quad -> quad", Set::quadraphonic(), Set::quadraphonic(), false},
        {"5.1 -> 5.1", Set::create5point1(), Set::create5point1(), false},
        {"3 discrete -> 3 discrete", Set::discreteChannels (3), Set::discreteChannels (3), false},
        {"stereo -> disabled", Set::stereo(), Set::disabled(), false},
        {"mono -> disabled", Set::mono(), Set::disabled(), false},
        {"disabled -> disabled", Set::disabled(), Set::disabled(), false},
        {"disabled -> stereo", Set::disabled(), Set::stereo(), false},
    };

    // One processor serves all rows, so their order matters: mono is adopted first, then stereo,
    // and every later row is refused and must leave stereo -> stereo in place.
    ProcessorFixture f;
    auto& p = *f.processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted);
        // The host's negotiation goes through setBusesLayout, which must agree and, when it
        // refuses, keep the layout it had.
        const auto before = p.getBusesLayout();
        EXPECT_EQ (p.setBusesLayout (layout), c.accepted);
        EXPECT_EQ (p.getBusesLayout(), c.accepted ? layout : before);
    }
}

TEST (HostFacing, MonoLayoutIsAdoptedAndStereoComesBack)
{
    ProcessorFixture f;
    auto& p = *f.processor;

    ASSERT_TRUE (f.prepare (48000.0, 256, 1));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);

    // Released before preparing again, as a host does when it changes the layout between two runs.
    p.releaseResources();
    ASSERT_TRUE (f.prepare (48000.0, 256, 2));
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

// Before any prepare or block, all four model pointers are null and no switch is counting down, so
// code that can run this early has to allow for null models.
TEST (HostFacing, FreshInstanceHasNoModelChosenYet)
{
    ProcessorFixture f;
    const auto& p = *f.processor;

    EXPECT_FALSE (p.modelSelected);
    EXPECT_FALSE (p.modelIsConditioned);
    EXPECT_EQ (p.modelSwitchCountdown.load(), 0);
    EXPECT_EQ (p.currentModelLeft, nullptr);
    EXPECT_EQ (p.currentModelRight, nullptr);
    EXPECT_EQ (p.pendingModelLeft, nullptr);
    EXPECT_EQ (p.pendingModelRight, nullptr);
    EXPECT_NE (p.treeState, nullptr);
    EXPECT_NE (p.presetManager, nullptr);
}

TEST (HostFacing, EveryParameterPointerIsLiveAndMatchesItsId)
{
    ProcessorFixture f;
    const auto& v = f.processor->parameterValue;

    // Listed by hand: a parameter added to parameterValue is checked only once it has a row here.
    const std::pair<const char*, std::atomic<float>*> pointers[] = {
        {"outtrimKnob", v.outtrimKnob},
        {"intrimKnob", v.intrimKnob},
        {"drymixKnob", v.drymixKnob},
        {"driveKnob", v.driveKnob},
        {"outPKnob", v.outPKnob},
        {"lpKnob", v.lpKnob},
        {"hpKnob", v.hpKnob},
        {"powerButton", v.powerButton},
        {"ultraButton", v.ultraButton},
        {"AGButton", v.AGButton},
        {"CLButton", v.CLButton},
        {"OVDButton", v.OVDButton},
        {"HPSButton", v.HPSButton},
    };

    for (const auto& [id, pointer] : pointers)
    {
        SCOPED_TRACE (id);
        // Comes first because getRawParameterValue returns null for an unknown ID, and two nulls
        // would pass the comparison below.
        ASSERT_NE (pointer, nullptr);
        // Addresses are compared, not values: intrimKnob and outtrimKnob both default to 0, so
        // swapped pointers would go unnoticed by value.
        EXPECT_EQ (pointer, f.processor->treeState->getRawParameterValue (id)) << "pointer wired to another parameter";
    }
}

} // namespace
