// The state blob the host keeps in its project: save, restore, what restore refuses, and that a
// save sees the values the host has just set.

#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using tavo::testing::presetModifiedId;
using tavo::testing::presetNameId;
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;

void restoreState (RuzirirarAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::ValueTree parse (const juce::MemoryBlock& blob)
{
    return juce::ValueTree::readFromData (blob.getData(), blob.getSize());
}

// The stored value of one parameter inside a parsed blob, NaN when it has none.
float storedValue (const juce::ValueTree& tree, const juce::String& id)
{
    const auto child = tree.getChildWithProperty ("id", id);
    return child.hasProperty ("value") ? (float) child["value"] : std::nanf ("");
}

struct TwoValues
{
    const char* id;
    float first, second; // both on the parameter's grid and away from its default
};

const TwoValues everyParameter[] = {
    {"intrimKnob", -4.5f, 7.2f},
    {"outtrimKnob", 3.1f, -11.9f},
    {"drymixKnob", 37.125f, 0.5f},
    {"driveKnob", 0.8234f, 1.4999f},
    {"outPKnob", -2.5003f, 9.0001f},
    {"lpKnob", 9876.5f, 15000.2f},
    {"hpKnob", 72.3f, 104.9f},
    {"ultraButton", 1.0f, 0.0f},
    {"powerButton", 0.0f, 1.0f},
    {"AGButton", 0.0f, 1.0f},
    {"CLButton", 1.0f, 0.0f},
    {"OVDButton", 1.0f, 0.0f},
    {"HPSButton", 1.0f, 0.0f},
};

void setAll (ProcessorFixture& f, bool first, const juce::String& presetName, bool modified)
{
    for (const auto& v : everyParameter)
        f.set (v.id, first ? v.first : v.second);

    f.processor->treeState->state.setProperty (presetNameId, presetName, nullptr);
    f.processor->treeState->state.setProperty (presetModifiedId, modified, nullptr);
}

bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a == b;
}

TEST (State, RoundTripBringsBackEveryParameterAndBothPresetProperties)
{
    ProcessorFixture f;
    setAll (f, true, "Warm Bus", true);
    const auto saved = saveState (*f.processor);

    setAll (f, false, "Something Else", false);
    restoreState (*f.processor, saved);

    for (const auto& v : everyParameter)
    {
        SCOPED_TRACE (v.id);
        EXPECT_FLOAT_EQ (f.get (v.id), v.first);
        // The host-visible value follows too, not only the chain's atomic.
        auto& p = f.parameter (v.id);
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), v.first);
    }

    const auto& root = f.processor->treeState->state;
    EXPECT_EQ (root.getType().toString(), "TAVO");
    EXPECT_EQ (root[presetNameId].toString(), "Warm Bus");
    EXPECT_TRUE ((bool) root[presetModifiedId]);

    // Save, load, save again is stable: a host project does not change by being reopened.
    EXPECT_TRUE (sameBytes (saveState (*f.processor), saved));
}

TEST (State, BlobIsTheStateTreeWithOneChildPerParameter)
{
    ProcessorFixture f;
    const auto tree = parse (saveState (*f.processor));

    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "TAVO");
    ASSERT_GE (tree.getNumProperties(), 2);
    EXPECT_EQ (tree.getPropertyName (0), presetNameId);
    EXPECT_EQ (tree.getPropertyName (1), presetModifiedId);

    EXPECT_EQ (tree.getNumChildren(), (int) std::size (everyParameter));
    for (const auto& v : everyParameter)
    {
        SCOPED_TRACE (v.id);
        const auto child = tree.getChildWithProperty ("id", v.id);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_FLOAT_EQ (storedValue (tree, v.id), f.get (v.id));
    }
}

TEST (State, UnreadableBlobsChangeNothing)
{
    ProcessorFixture f;
    setAll (f, true, "Kept", true);
    const auto before = saveState (*f.processor);

    auto zeroFirst = before;
    static_cast<char*> (zeroFirst.getData())[0] = 0;

    struct Case
    {
        const char* name;
        const void* data;
        int size;
    };
    const char three[] = {0, 0, 0};
    const char junkAfterZero[] = {0, 'P', 'A', 'R', 'A', 'M', 0, 5, 1, 2, 3};
    const Case cases[] = {
        {"null, size 0", nullptr, 0},
        {"null, claimed size", nullptr, 64},
        {"data, size 0", before.getData(), 0},
        {"data, negative size", before.getData(), -5},
        {"one zero byte", three, 1},
        {"the invalid-tree bytes", three, 3},
        {"zero then junk", junkAfterZero, (int) sizeof (junkAfterZero)},
        {"real blob with a zero first byte", zeroFirst.getData(), (int) zeroFirst.getSize()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.processor->setStateInformation (c.data, c.size);

        EXPECT_TRUE (sameBytes (saveState (*f.processor), before));
        for (const auto& v : everyParameter)
            EXPECT_FLOAT_EQ (f.get (v.id), v.first) << v.id;
    }
}

// What is not a TAVO state never touches the user's settings: another root type, a tree with no
// parameter of ours, text or any bytes without a terminator (which the framework's reader takes
// as one long type name).
TEST (State, WhatIsNotATavoStateIsIgnored)
{
    const auto treeOf = [] (const char* type, bool withParameters)
    {
        juce::ValueTree tree (type);
        tree.setProperty (presetNameId, "Foreign", nullptr);
        tree.setProperty (presetModifiedId, true, nullptr);
        for (const auto& v : everyParameter)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", withParameters ? juce::String (v.id) : juce::String (v.id) + "2", nullptr);
            child.setProperty ("value", v.second, nullptr);
            tree.appendChild (child, nullptr);
        }
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        return stream.getMemoryBlock();
    };

    juce::Random random (5);
    juce::MemoryBlock noise (3000);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) (1 + random.nextInt (255));
    const juce::String xml = "<?xml version=\"1.0\"?><TAVO><PARAM id=\"driveKnob\" value=\"1.2\"/></TAVO>";

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"another root type", treeOf ("SomethingElse", true)},
        {"no parameter of ours", treeOf ("TAVO", false)},
        {"the byte T", juce::MemoryBlock ("T", 1)},
        {"the text TAVO", juce::MemoryBlock ("TAVO", 4)},
        {"plain text", juce::MemoryBlock ("a project note, not a state", 27)},
        {"XML", juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8())},
        {"3000 random bytes without a zero", noise},
    };

    ProcessorFixture f;
    setAll (f, true, "Kept", true);
    const auto before = saveState (*f.processor);
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        restoreState (*f.processor, bytes);
        EXPECT_TRUE (sameBytes (saveState (*f.processor), before));
        for (const auto& v : everyParameter)
            EXPECT_FLOAT_EQ (f.get (v.id), v.first) << v.id;
    }
}

// A state of ours keeps what the plug-in uses: children and properties it does not know (a
// later version's, say) are dropped, and the parameters it has load.
TEST (State, WhatThePlugInDoesNotUseIsDropped)
{
    ProcessorFixture f;
    juce::ValueTree tree ("TAVO");
    tree.setProperty (presetNameId, "Mine", nullptr);
    tree.setProperty ("futureProperty", 7, nullptr);
    for (const auto& v : everyParameter)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", v.id, nullptr);
        child.setProperty ("value", v.second, nullptr);
        child.setProperty ("futureProperty", 1, nullptr);
        tree.appendChild (child, nullptr);
    }
    juce::ValueTree unknown ("PARAM");
    unknown.setProperty ("id", "futureKnob", nullptr);
    unknown.setProperty ("value", 3.0f, nullptr);
    tree.appendChild (unknown, nullptr);
    tree.appendChild (juce::ValueTree ("FutureThing"), nullptr);

    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    restoreState (*f.processor, stream.getMemoryBlock());

    for (const auto& v : everyParameter)
        EXPECT_FLOAT_EQ (f.get (v.id), v.second) << v.id;
    const auto resaved = parse (saveState (*f.processor));
    EXPECT_EQ (resaved[presetNameId].toString(), "Mine");
    EXPECT_FALSE (resaved.hasProperty ("futureProperty"));
    EXPECT_EQ (resaved.getNumChildren(), 13);
    EXPECT_FALSE (resaved.getChildWithProperty ("id", "futureKnob").isValid());
    for (const auto& child : resaved)
        EXPECT_EQ (child.getNumProperties(), 2);
}

TEST (State, ParameterMissingFromARestoredTreeFallsBackToItsDefault)
{
    ProcessorFixture f;
    f.set ("hpKnob", 80.0f);
    f.set ("CLButton", 1.0f);

    // An older preset that only knew the drive.
    juce::ValueTree partial ("TAVO");
    juce::ValueTree drive ("PARAM");
    drive.setProperty ("id", "driveKnob", nullptr);
    drive.setProperty ("value", 0.5f, nullptr);
    partial.appendChild (drive, nullptr);

    juce::MemoryOutputStream stream;
    partial.writeToStream (stream);
    f.processor->setStateInformation (stream.getData(), (int) stream.getDataSize());

    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.5f);
    EXPECT_FLOAT_EQ (f.get ("hpKnob"), 20.0f);
    EXPECT_FLOAT_EQ (f.get ("CLButton"), 0.0f);

    // Saved again, that state carries the values now in force into another instance, even one
    // whose every parameter was set elsewhere. (Parameters left at their default may be stored
    // without a value; a restore reads that as the default, which is what counts here.)
    const auto resaved = saveState (*f.processor);
    ProcessorFixture other;
    setAll (other, true, "Elsewhere", true);
    restoreState (*other.processor, resaved);
    for (const auto& v : everyParameter)
        EXPECT_FLOAT_EQ (other.get (v.id), f.get (v.id)) << v.id;
}

TEST (State, SaveReplacesWhateverTheDestinationHeld)
{
    ProcessorFixture f;
    const auto expected = saveState (*f.processor);

    for (const size_t previousSize : {size_t{1}, expected.getSize(), size_t{100000}})
    {
        SCOPED_TRACE (previousSize);
        juce::MemoryBlock destination (previousSize);
        destination.fillWith (0xab);

        f.processor->getStateInformation (destination);
        EXPECT_EQ (destination.getSize(), expected.getSize());
        EXPECT_TRUE (sameBytes (destination, expected));
    }
}

TEST (State, ValuesSetByTheHostJustBeforeASaveAreInTheBlob)
{
    // No message loop runs here, so the parameter state's own timer never writes values back:
    // whatever reaches the blob got there through the save itself.
    ProcessorFixture f;
    for (const bool first : {true, false})
    {
        SCOPED_TRACE (first);
        for (const auto& v : everyParameter)
            f.set (v.id, first ? v.first : v.second);

        const auto tree = parse (saveState (*f.processor));
        for (const auto& v : everyParameter)
            EXPECT_FLOAT_EQ (storedValue (tree, v.id), first ? v.first : v.second) << v.id;
    }
}

TEST (State, EveryTruncationOfABlobLeavesAUsableProcessor)
{
    ProcessorFixture f;
    setAll (f, true, "Full", true);
    const auto full = saveState (*f.processor);
    setAll (f, false, "Other", false);

    for (size_t length = 0; length < full.getSize(); ++length)
    {
        f.processor->setStateInformation (full.getData(), (int) length);

        for (const auto& v : everyParameter)
        {
            const auto value = f.get (v.id);
            const auto& range = f.parameter (v.id).getNormalisableRange();
            ASSERT_TRUE (std::isfinite (value) && value >= range.start && value <= range.end)
                << v.id << " = " << value << " after " << length << " bytes";
        }
    }

    // The full blob still restores everything afterwards.
    restoreState (*f.processor, full);
    for (const auto& v : everyParameter)
        EXPECT_FLOAT_EQ (f.get (v.id), v.first) << v.id;
    EXPECT_EQ (f.processor->treeState->state[presetNameId].toString(), "Full");
}

} // namespace
