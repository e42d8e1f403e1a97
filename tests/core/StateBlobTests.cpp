// State blobs from outside (host projects, preset files) are not trusted: bytes that would make
// the framework's reader loop for minutes, reserve gigabytes or overflow the stack are ignored
// like any unreadable state, while every shape our own writer makes still loads; a stored value
// that is not a finite number counts as absent, and a NaN from a host never reaches the sound or
// a saved state.

#include "core/StateBlob.h"
#include "support/BufferChecks.h"
#include "support/ProcessorFixture.h"
#include "support/StateBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace tavo::testing;
// `levels` trees nested one in the other, each with no property and one child.
Bytes deepTrees (int levels)
{
    Bytes out;
    for (int i = 0; i < levels; ++i)
        for (const auto& piece : {str ("A"), num (0), num (1)})
            out.insert (out.end(), piece.begin(), piece.end());
    return out;
}

// A root "TAVO" with one property "x" holding `levels` arrays nested one in the other. The
// reader takes an array's byte count only as "not void", so each level claims just its head.
Bytes deepArrays (int levels)
{
    auto out = bytesOf ({str ("TAVO"), num (1), str ("x")});
    for (int i = 0; i < levels; ++i)
        for (const auto& piece : {num (2), raw ({7}), num (1)})
            out.insert (out.end(), piece.begin(), piece.end());
    return bytesOf ({out, num (5), raw ({1, 7, 0, 0, 0}), num (0)});
}

juce::MemoryBlock blobOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

void restore (RuzirirarAudioProcessor& p, const juce::MemoryBlock& blob)
{
    p.setStateInformation (blob.getData(), (int) blob.getSize());
}

void fillSine (juce::AudioBuffer<float>& buffer, long long& position)
{
    for (int n = 0; n < buffer.getNumSamples(); ++n, ++position)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, n, 0.3f * (float) std::sin (0.05 * (double) position + ch));
}

const char* const allParameters[] = {"intrimKnob", "outtrimKnob", "drymixKnob", "driveKnob", "outPKnob", "lpKnob",
    "hpKnob", "ultraButton", "powerButton", "AGButton", "CLButton", "OVDButton", "HPSButton"};

float defaultOf (const ProcessorFixture& f, const char* id)
{
    auto& p = f.parameter (id);
    return p.convertFrom0to1 (p.getDefaultValue());
}

//==============================================================================
using HostileCase = CraftedState;

std::vector<HostileCase> hostileBlobs()
{
    Bytes oversized = bytesOf ({str ("TAVO"), num (1), str ("s")});
    const Bytes longText (tavo::maximumStateBlobSize, 'a');
    oversized = bytesOf ({oversized, num ((long long) longText.size() + 2), raw ({5}), longText, raw ({0}), num (0)});

    std::vector<HostileCase> cases{
        // 10 bytes: the reader would read 2^31 - 1 empty names from nothing, for minutes.
        {"property count 2^31-1", bytesOf ({str ("TAVO"), num (0x7fffffff)})},
        // 17 bytes: an array growing to 2^31 - 1 elements, tens of GB.
        {"array count 2^31-1", bytesOf ({str ("TAVO"), num (1), str ("id"), num (6), raw ({7}), num (0x7fffffff)})},
        // 11 bytes: storage for 2^30 children reserved up front.
        {"child count 2^30", bytesOf ({str ("TAVO"), num (0), num (1 << 30)})},
        {"binary length 2^31-1", bytesOf ({str ("TAVO"), num (1), str ("b"), num (0x7fffffff), raw ({8})})},
        {"string length beyond the data", bytesOf ({str ("TAVO"), num (1), str ("s"), num (0x7ffffff0), raw ({5, 'a', 'b', 0}), num (0)})},
        {"count as INT_MIN", bytesOf ({str ("TAVO"), raw ({0x84, 0, 0, 0, 0x80})})},
        {"count beyond int", bytesOf ({str ("TAVO"), raw ({0x04, 0xff, 0xff, 0xff, 0xff})})},
        {"negative property count", bytesOf ({str ("TAVO"), num (-3), num (0)})},
        {"negative child count", bytesOf ({str ("TAVO"), num (0), num (-1)})},
        {"compressed int of five bytes", bytesOf ({str ("TAVO"), raw ({0x05, 1, 0, 0, 0, 0}), num (0)})},
        // A repeated name makes the reader compare two empty blocks through null pointers.
        {"empty binary values", bytesOf ({str ("TAVO"), num (2), str ("b"), num (1), raw ({8}), str ("b"), num (1), raw ({8}), num (0)})},
        {"array cut short", bytesOf ({str ("TAVO"), num (1), str ("x"), num (3), raw ({7}), num (2), num (0)})},
        {"property list cut short", bytesOf ({str ("TAVO"), num (3), str ("a"), num (1), raw ({2})})},
        // The stack of the reader: 60000 levels overflow it, 40000 take half a minute.
        {"trees nested 60000 deep", deepTrees (60000)},
        {"trees nested 40000 deep", deepTrees (40000)},
        {"arrays nested 60000 deep", deepArrays (60000)},
        {"trees nested 33 deep", deepTrees (33)},
        {"over a megabyte", oversized},
    };
    for (auto& shape : slowStateShapes())
        cases.push_back (std::move (shape));
    return cases;
}

TEST (HostileStateBlobs, AreIgnoredAndLeaveTheStateAsItWas)
{
    ProcessorFixture f;
    f.set ("driveKnob", 1.2f);
    f.set ("CLButton", 1.0f);
    f.processor->treeState->state.setProperty (presetNameId, "Kept", nullptr);
    const auto before = saveState (*f.processor);

    for (const auto& c : hostileBlobs())
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (tavo::isReadableStateBlob (c.bytes.data(), c.bytes.size()));
        EXPECT_FALSE (tavo::readStateTree (c.bytes.data(), c.bytes.size()).isValid());

        f.processor->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_TRUE (saveState (*f.processor) == before);
        EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.2f);
        EXPECT_FLOAT_EQ (f.get ("CLButton"), 1.0f);
    }
}

// Each bound of the scan: a state at it loads, one step beyond it is refused.
TEST (StateBlobShapes, EachBoundLoadsAtItsLimitAndIsRefusedBeyond)
{
    const auto voidProperties = [] (int count, int firstName = 0)
    {
        Bytes out;
        for (int i = 0; i < count; ++i)
            append (out, bytesOf ({str (nameFor (firstName + i).c_str()), raw ({0})}));
        return out;
    };
    const auto drive = parameterChild ("driveKnob", 1.2);

    const auto rootProperties = [&] (int count)
    { return bytesOf ({str ("TAVO"), num (count), voidProperties (count), num (1), drive}); };
    const auto children = [&] (int count)
    {
        Bytes out = bytesOf ({str ("TAVO"), num (0), num (count)});
        for (int i = 0; i < count; ++i)
            append (out, drive);
        return out;
    };
    // The root, 63 parameter children and `count` - 64 empty trees spread below them.
    const auto trees = [&] (int count)
    {
        Bytes out = bytesOf ({str ("TAVO"), num (0), num (63)});
        int left = count - 64;
        for (int c = 0; c < 63; ++c)
        {
            const auto n = std::min (left, 60);
            append (out, bytesOf ({str ("PARAM"), num (2), str ("id"), stringValue ("driveKnob"), str ("value"), doubleValue (1.2), num (n)}));
            for (int i = 0; i < n; ++i)
                append (out, bytesOf ({str ("A"), num (0), num (0)}));
            left -= n;
        }
        return out;
    };
    // 64 on the root, the rest spread over 17 parameter children ("id" and "value" included).
    const auto properties = [&] (int count)
    {
        Bytes out = bytesOf ({str ("TAVO"), num (64), voidProperties (64), num (17)});
        int left = count - 64 - 2 * 17, name = 64;
        for (int c = 0; c < 17; ++c)
        {
            const auto n = std::min (left, 62);
            append (out, parameterChild ("driveKnob", 1.2, voidProperties (n, name), n));
            left -= n;
            name += n;
        }
        return out;
    };
    const auto arrayElements = [&] (int count)
    {
        Bytes body = num (count);
        body.resize (body.size() + (std::size_t) count, 0);
        return bytesOf ({str ("TAVO"), num (1), str ("a"), num ((long long) body.size() + 1), raw ({7}), body, num (1), drive});
    };

    struct Bound
    {
        const char* name;
        std::function<Bytes (int)> make;
        int limit;
    };
    const Bound bounds[] = {
        {"properties of a tree", rootProperties, tavo::maximumStatePropertiesPerTree},
        {"children of a tree", children, tavo::maximumStateChildrenPerTree},
        {"trees", trees, tavo::maximumStateTrees},
        {"properties", properties, tavo::maximumStateProperties},
        {"array elements", arrayElements, tavo::maximumStateArrayElements},
    };
    for (const auto& b : bounds)
    {
        SCOPED_TRACE (b.name);
        const auto atLimit = b.make (b.limit), beyond = b.make (b.limit + 1);
        EXPECT_TRUE (tavo::isReadableStateBlob (atLimit.data(), atLimit.size()));
        EXPECT_FALSE (tavo::isReadableStateBlob (beyond.data(), beyond.size()));
        ProcessorFixture f;
        f.processor->setStateInformation (atLimit.data(), (int) atLimit.size());
        EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.2f);
    }

    // All bounds at once, and the rest of the size cap in one long string: the slowest state we
    // know that the scan takes.
    const auto slowest = slowestAcceptedState();
    EXPECT_EQ (slowest.size(), tavo::maximumStateBlobSize);
    EXPECT_TRUE (tavo::isReadableStateBlob (slowest.data(), slowest.size()));
    ProcessorFixture f;
    f.processor->setStateInformation (slowest.data(), (int) slowest.size());
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.5f);
    EXPECT_FLOAT_EQ (f.get ("drymixKnob"), 0.5f);
}

// Every type a value can have, at both levels, nested up to the limit: the scan lets all of it
// through, the parameters and preset properties load, and whatever else it carries is dropped.
TEST (StateBlobShapes, EveryValueTypeAndTheDeepestAllowedNestingLoad)
{
    juce::MemoryBlock binary ("\x01\x00\xff", 3);
    juce::Array<juce::var> inner{juce::var (1), juce::var ("two"), juce::var()};
    juce::Array<juce::var> array{juce::var (3.5), juce::var (inner), juce::var (binary), juce::var (false)};

    juce::ValueTree root ("TAVO");
    root.setProperty (presetNameId, juce::String::fromUTF8 ("Gr\xc3\xbcn \xe9\x9f\xb3"), nullptr);
    root.setProperty (presetModifiedId, true, nullptr);
    root.setProperty ("int", 42, nullptr);
    root.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    root.setProperty ("empty", juce::String(), nullptr);
    root.setProperty ("array", array, nullptr);
    root.setProperty ("binary", binary, nullptr);
    root.setProperty ("undefined", juce::var::undefined(), nullptr);
    root.setProperty ("void", juce::var(), nullptr);
    juce::ValueTree drive ("PARAM");
    drive.setProperty ("id", "driveKnob", nullptr);
    drive.setProperty ("value", 0.75, nullptr);
    drive.setProperty ("array", array, nullptr);
    root.appendChild (drive, nullptr);

    // 32 levels of trees in all, the deepest with a property.
    auto parent = drive;
    for (int level = 3; level <= tavo::maximumStateNesting; ++level)
    {
        juce::ValueTree child ("NEST");
        parent.appendChild (child, nullptr);
        parent = child;
    }
    parent.setProperty ("flag", true, nullptr);

    const auto blob = blobOf (root);
    ASSERT_TRUE (tavo::isReadableStateBlob (blob.getData(), blob.getSize()));

    ProcessorFixture f;
    restore (*f.processor, blob);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 0.75f);
    const auto& state = f.processor->treeState->state;
    EXPECT_EQ (state[presetNameId].toString(), root[presetNameId].toString());
    EXPECT_TRUE ((bool) state[presetModifiedId]);
    EXPECT_EQ (state.getNumProperties(), 2);
    const auto loadedDrive = state.getChildWithProperty ("id", "driveKnob");
    EXPECT_EQ (loadedDrive.getNumProperties(), 2);
    EXPECT_EQ (loadedDrive.getNumChildren(), 0);
    EXPECT_EQ (state.getNumChildren(), 13);

    // One level more is refused.
    juce::ValueTree deeper ("NEST");
    parent.appendChild (deeper, nullptr);
    const auto tooDeep = blobOf (root);
    EXPECT_FALSE (tavo::isReadableStateBlob (tooDeep.getData(), tooDeep.getSize()));
}

// Whatever state the processor is in, the blob it writes passes the scan and loads back.
TEST (StateBlobShapes, EveryBlobOurWriterMakesPassesTheScan)
{
    ProcessorFixture f;
    std::vector<juce::MemoryBlock> blobs{saveState (*f.processor)};

    juce::Random random (3);
    for (int round = 0; round < 20; ++round)
    {
        for (const auto* id : allParameters)
            f.parameter (id).setValueNotifyingHost (random.nextFloat());
        auto& state = f.processor->treeState->state;
        state.setProperty (presetNameId, round % 3 == 0 ? juce::String() : juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 ") + juce::String (round), nullptr);
        state.setProperty (presetModifiedId, round % 2 == 0, nullptr);
        blobs.push_back (saveState (*f.processor));
    }

    for (const auto& blob : blobs)
    {
        ASSERT_TRUE (tavo::isReadableStateBlob (blob.getData(), blob.getSize()));
        ProcessorFixture other;
        restore (*other.processor, blob);
        EXPECT_TRUE (saveState (*other.processor) == blob);
    }
}

// A blob cut short never resets a parameter: the blob declares how many properties and children
// follow, so a cut anywhere is refused and leaves the state as it was.
TEST (StateBlobShapes, ACutBlobIsRefusedOrLosesNothing)
{
    ProcessorFixture source;
    source.set ("driveKnob", 1.3f);
    source.set ("OVDButton", 1.0f);
    source.set ("lpKnob", 9000.0f);
    source.processor->treeState->state.setProperty (presetNameId, "Full", nullptr);
    const auto full = saveState (*source.processor);

    ProcessorFixture f;
    f.set ("hpKnob", 90.0f);
    f.set ("CLButton", 1.0f);
    f.processor->treeState->state.setProperty (presetNameId, "Before", nullptr);
    const auto before = saveState (*f.processor);

    for (size_t length = 1; length < full.getSize(); ++length)
    {
        SCOPED_TRACE (length);
        restore (*f.processor, before);
        f.processor->setStateInformation (full.getData(), (int) length);
        const auto now = saveState (*f.processor);
        ASSERT_TRUE (now == before) << "a cut of " << length << " bytes changed the state";
    }
    restore (*f.processor, full);
    EXPECT_TRUE (saveState (*f.processor) == full);
}

//==============================================================================
// A stored value that is not a finite float counts as absent: the default applies, the output
// stays finite, and a good state loaded afterwards works without a new preparation. The same
// processor with that value simply missing from the blob must sound bit for bit the same.
struct StoredValueCase
{
    const char* id;
    double stored;
    bool countsAsAbsent; // otherwise the framework's clamping applies
};

TEST (NonFiniteStoredValues, CountAsAbsentAndNeverReachTheSound)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const StoredValueCase cases[] = {
        {"driveKnob", nan, true},
        {"outtrimKnob", nan, true},
        {"lpKnob", nan, true},
        {"hpKnob", nan, true},
        {"drymixKnob", nan, true},
        {"intrimKnob", nan, true},
        {"outPKnob", nan, true},
        {"CLButton", nan, true},
        {"powerButton", nan, true},
        {"ultraButton", nan, true},
        {"driveKnob", inf, true},
        {"driveKnob", 1.0e300, true}, // beyond the float range
        {"outPKnob", -inf, true},
        {"driveKnob", 5.0, false}, // out of range but finite: clamped to 1.5
        {"hpKnob", -1.0e30, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + std::to_string (c.stored));
        ProcessorFixture tested, reference;
        for (auto* f : {&tested, &reference})
        {
            f->set ("driveKnob", 1.1f);
            f->set ("OVDButton", 1.0f);
            ASSERT_TRUE (f->prepare (48000.0, 256));
        }

        const auto saved = saveState (*tested.processor);
        auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        auto child = tree.getChildWithProperty ("id", c.id);
        child.setProperty ("value", c.stored, nullptr);
        const auto hostile = blobOf (tree);
        if (c.countsAsAbsent)
            child.removeProperty ("value", nullptr);
        else
            child.setProperty ("value", juce::jlimit ((double) tested.parameter (c.id).getNormalisableRange().start, (double) tested.parameter (c.id).getNormalisableRange().end, c.stored),
                nullptr);
        const auto expected = blobOf (tree);

        juce::ValueTree good ("TAVO");
        juce::ValueTree drive ("PARAM");
        drive.setProperty ("id", "driveKnob", nullptr);
        drive.setProperty ("value", 0.6, nullptr);
        good.appendChild (drive, nullptr);
        const auto later = blobOf (good);

        juce::AudioBuffer<float> a (2, 256), b (2, 256);
        long long position = 0;
        for (int block = 0; block < 120; ++block)
        {
            if (block == 10)
            {
                restore (*tested.processor, hostile);
                restore (*reference.processor, expected);
                const auto value = tested.get (c.id);
                EXPECT_EQ (value, reference.get (c.id));
                if (c.countsAsAbsent)
                    EXPECT_EQ (value, defaultOf (tested, c.id));
                auto& p = tested.parameter (c.id);
                EXPECT_TRUE (std::isfinite (p.getValue()));
            }
            if (block == 60)
            {
                restore (*tested.processor, later);
                restore (*reference.processor, later);
            }

            fillSine (a, position);
            b.makeCopyOf (a);
            tested.process (a);
            reference.process (b);
            ASSERT_TRUE (allFinite (a)) << "block " << block;
            ASSERT_TRUE (bitIdentical (a, b)) << "block " << block;
        }
        EXPECT_GT (a.getMagnitude (0, 0, 256), 0.01f);
        EXPECT_FLOAT_EQ (tested.get ("driveKnob"), 0.6f);
    }
}

// A NaN double anywhere else (the framework turns an "id" or a preset name into text, which a
// NaN cannot become without undefined behaviour) is dropped; everything else loads.
TEST (NonFiniteStoredValues, NaNsElsewhereAreDroppedAndTheRestLoads)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    ProcessorFixture f;
    f.set ("driveKnob", 1.3f);
    f.set ("lpKnob", 9000.0f);
    const auto saved = saveState (*f.processor);
    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    tree.setProperty (presetNameId, nan, nullptr);
    tree.getChildWithProperty ("id", "driveKnob").setProperty ("id", nan, nullptr);
    juce::ValueTree nested ("NEST");
    nested.setProperty ("x", nan, nullptr);
    nested.setProperty ("y", 2.0, nullptr);
    tree.getChildWithProperty ("id", "lpKnob").appendChild (nested, nullptr);

    ProcessorFixture other;
    restore (*other.processor, blobOf (tree));
    EXPECT_FLOAT_EQ (other.get ("lpKnob"), 9000.0f);
    EXPECT_FLOAT_EQ (other.get ("driveKnob"), defaultOf (other, "driveKnob"));

    const auto& state = other.processor->treeState->state;
    EXPECT_FALSE (state.hasProperty (presetNameId));

    std::function<void (const juce::ValueTree&)> noNaN = [&] (const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
            EXPECT_FALSE (t[t.getPropertyName (i)].isDouble() && std::isnan ((double) t[t.getPropertyName (i)]));
        for (const auto& child : t)
            noNaN (child);
    };
    noNaN (state);
}

// A host may set NaN through the normalised value; the framework's clamping lets it through to
// the live value. The chain reads it as the parameter's default (so the sound is that of the
// default, bit for bit), and no saved state ever carries it.
TEST (NonFiniteHostValues, AreReadAsTheDefaultAndNeverSaved)
{
    for (const auto* id : allParameters)
    {
        SCOPED_TRACE (id);
        ProcessorFixture tested, reference;
        for (auto* f : {&tested, &reference})
        {
            f->set ("driveKnob", 1.2f);
            f->set ("lpKnob", 12000.0f);
            ASSERT_TRUE (f->prepare (44100.0, 128));
        }

        juce::AudioBuffer<float> a (2, 128), b (2, 128);
        long long position = 0;
        for (int block = 0; block < 80; ++block)
        {
            if (block == 5)
            {
                tested.parameter (id).setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
                reference.set (id, defaultOf (reference, id));
            }
            fillSine (a, position);
            b.makeCopyOf (a);
            tested.process (a);
            reference.process (b);
            ASSERT_TRUE (allFinite (a)) << "block " << block;
            ASSERT_TRUE (bitIdentical (a, b)) << "block " << block;
        }

        const auto saved = saveState (*tested.processor);
        const auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        for (const auto& child : tree)
            if (child.hasProperty ("value"))
                EXPECT_TRUE (std::isfinite ((double) child["value"])) << child["id"].toString();

        ProcessorFixture other;
        auto& otherParameter = other.parameter (id);
        otherParameter.setValueNotifyingHost (otherParameter.getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        restore (*other.processor, saved);
        EXPECT_EQ (other.get (id), defaultOf (other, id));
    }
}

//==============================================================================
TEST (StateFiles, AreReadWholeOnlyWhenTheyCouldBeAState)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavo-state-files", "");
    ASSERT_TRUE (folder.createDirectory());

    ProcessorFixture f;
    const auto blob = saveState (*f.processor);
    const auto preset = folder.getChildFile ("A.rcp");
    ASSERT_TRUE (preset.replaceWithData (blob.getData(), blob.getSize()));
    const auto largest = folder.getChildFile ("Largest.rcp");
    const auto tooLarge = folder.getChildFile ("Large.rcp");
    {
        juce::MemoryBlock big (tavo::maximumStateBlobSize);
        ASSERT_TRUE (largest.replaceWithData (big.getData(), big.getSize()));
        big.setSize (tavo::maximumStateBlobSize + 1);
        ASSERT_TRUE (tooLarge.replaceWithData (big.getData(), big.getSize()));
    }
    const auto empty = folder.getChildFile ("Empty.rcp");
    ASSERT_TRUE (empty.create());
    const auto directory = folder.getChildFile ("Folder.rcp");
    ASSERT_TRUE (directory.createDirectory());

    juce::MemoryBlock bytes ("leftover", 8);
    EXPECT_TRUE (tavo::readStateFile (preset, bytes));
    EXPECT_TRUE (bytes == blob);
    EXPECT_TRUE (tavo::readStateFile (largest, bytes));
    EXPECT_EQ (bytes.getSize(), tavo::maximumStateBlobSize);

    for (const auto& refused : {tooLarge, empty, directory, folder.getChildFile ("Missing.rcp")})
    {
        SCOPED_TRACE (refused.getFileName());
        bytes = blob;
        EXPECT_FALSE (tavo::readStateFile (refused, bytes));
        EXPECT_EQ (bytes.getSize(), 0u);
    }
    folder.deleteRecursively();
}

} // namespace
