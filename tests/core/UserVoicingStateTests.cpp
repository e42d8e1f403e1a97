// User voicings in the state: the weights travel inside it (a session or preset opened without
// the file sounds the same), a state without one is the state it always was, and a stored
// voicing that is not usable is left out while the rest of the state applies.

#include "support/BufferChecks.h"
#include "support/VoicingFiles.h"

#include "core/StateBlob.h"
#include "neural/ModelBank.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace tavo::testing;

// Output of `blocks` blocks of a fixed signal through a processor prepared at 48 kHz.
std::vector<float> render (RuzirirarAudioProcessor& p, int blocks = 40)
{
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    long long position = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int n = 0; n < 256; ++n, ++position)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, n, 0.3f * (float) std::sin (0.02 * (double) position * (1 + ch)));
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 256);
    }
    return out;
}

void setSwitches (ProcessorFixture& f, int slot)
{
    f.set ("OVDButton", ((slot - 1) & 4) ? 1.0f : 0.0f);
    f.set ("CLButton", ((slot - 1) & 2) ? 1.0f : 0.0f);
    f.set ("HPSButton", ((slot - 1) & 1) ? 1.0f : 0.0f);
}

TEST (UserVoicingState, TravelsInsideTheStateAndSoundsTheSameWithoutTheFile)
{
    VoicingFiles files;
    ProcessorFixture original;
    original.set ("driveKnob", 1.0f);
    setSwitches (original, 3);
    ASSERT_TRUE (original.processor->loadUserVoicing (files.random ("three.json", 1, 96000.0), 3).loaded);
    ASSERT_TRUE (original.processor->loadUserVoicing (files.random ("five.json", 2, 96000.0, 2), 5).loaded);
    const auto state = saveState (*original.processor);
    files.folder.deleteRecursively(); // the files are gone: the state has what it needs

    ProcessorFixture restored;
    restored.processor->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_NE (restored.processor->getUserVoicing (3), nullptr);
    EXPECT_EQ (restored.processor->getUserVoicing (3)->fileName, "three.json");
    EXPECT_EQ (restored.processor->getUserVoicing (3)->sampleRate, 96000.0);
    EXPECT_EQ (restored.processor->getUserVoicing (5)->left.inputSize, 2);
    EXPECT_EQ (restored.processor->getUserVoicing (1), nullptr);
    EXPECT_EQ (saveState (*restored.processor), state);

    const auto expected = render (*original.processor);
    EXPECT_EQ (render (*restored.processor), expected);

    // Slot 5 too (the conditioned network), after the switch sequence to it.
    setSwitches (original, 5);
    setSwitches (restored, 5);
    EXPECT_EQ (render (*restored.processor), render (*original.processor));
}

TEST (UserVoicingState, WithoutAVoicingTheStateIsTheOneItAlwaysWasAndTheBuiltInNetworkReturns)
{
    VoicingFiles files;
    ProcessorFixture plain, used;
    const auto plainState = saveState (*plain.processor);
    const auto plainOutput = render (*plain.processor);

    ASSERT_TRUE (used.processor->loadUserVoicing (files.random ("x.json", 4, 96000.0), 1).loaded);
    const auto withVoicing = saveState (*used.processor);
    EXPECT_GT (withVoicing.getSize(), plainState.getSize());
    EXPECT_NE (render (*used.processor), plainOutput);

    // Restoring a state without a voicing brings the built-in network back.
    used.processor->setStateInformation (plainState.getData(), (int) plainState.getSize());
    EXPECT_EQ (used.processor->getUserVoicing (1), nullptr);
    EXPECT_EQ (saveState (*used.processor), plainState);

    // Both played before, so their gains glide from where they were (the capture has no
    // make-up); once they have arrived, the output is the built-in network's, bit for bit.
    ProcessorFixture fresh;
    render (*fresh.processor);
    const auto a = render (*used.processor, 60), b = render (*fresh.processor, 60);
    const auto settled = a.size() / 2;
    EXPECT_NE (a, b);
    EXPECT_TRUE (std::equal (a.begin() + (long) settled, a.end(), b.begin() + (long) settled));

    // Loaded and cleared again: the same bytes as before.
    ASSERT_TRUE (used.processor->loadUserVoicing (files.random ("x.json", 4, 96000.0), 2).loaded);
    used.processor->clearUserVoicing (2);
    EXPECT_EQ (saveState (*used.processor), plainState);
}

TEST (UserVoicingState, EightVoicingsStayWithinTheStateLimitAndTheBoundedScan)
{
    VoicingFiles files;
    ProcessorFixture f;
    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        ASSERT_TRUE (f.processor->loadUserVoicing (files.random ("voicing" + juce::String (slot) + ".json", (std::uint32_t) slot, 96000.0, slot == 8 ? 2 : 1), slot).loaded);
        if (slot == 1)
            std::printf ("state with 1 user voicing: %zu bytes\n", saveState (*f.processor).getSize());
    }
    const auto state = saveState (*f.processor);
    std::printf ("state with 8 user voicings: %zu bytes\n", state.getSize());
    EXPECT_LT (state.getSize(), tavo::maximumStateBlobSize / 3);
    EXPECT_TRUE (tavo::isReadableStateBlob (state.getData(), state.getSize()));

    // Children in slot order whatever the order of loading.
    const auto tree = tavo::readStateTree (state.getData(), state.getSize());
    int previous = 0;
    for (const auto& child : tree)
        if (child.hasType ("UserVoicing"))
        {
            EXPECT_GT ((int) child["slot"], previous);
            previous = (int) child["slot"];
        }
    EXPECT_EQ (previous, 8);
}

// A stored voicing is checked as strictly as a file: whatever is wrong with it, it is left out
// (the built-in network of its slot plays) and the rest of the state applies.
TEST (UserVoicingState, HostileVoicingsInAStateAreLeftOut)
{
    VoicingFiles files;
    ProcessorFixture source;
    ASSERT_TRUE (source.processor->loadUserVoicing (files.random ("good.json", 9, 96000.0), 2).loaded);
    const auto goodState = saveState (*source.processor);
    const auto good = tavo::readStateTree (goodState.getData(), goodState.getSize()).getChildWithName ("UserVoicing");
    ASSERT_TRUE (good.isValid());
    const auto weights = *good["weights"].getBinaryData();

    const auto withFloat = [&weights] (size_t index, float value)
    {
        auto copy = weights;
        std::memcpy (static_cast<char*> (copy.getData()) + 4 + 4 * index, &value, 4);
        return juce::var (copy);
    };
    const auto withInputs = [&weights] (int inputs)
    {
        auto copy = weights;
        std::memcpy (copy.getData(), &inputs, 4);
        return juce::var (copy);
    };

    struct Case
    {
        const char* what;
        std::function<void (juce::ValueTree&)> change;
    };
    const Case cases[] = {
        {"slot 0", [] (juce::ValueTree& v)
            { v.setProperty ("slot", 0, nullptr); }},
        {"slot 9", [] (juce::ValueTree& v)
            { v.setProperty ("slot", 9, nullptr); }},
        {"slot as text", [] (juce::ValueTree& v)
            { v.setProperty ("slot", "2", nullptr); }},
        {"no file name", [] (juce::ValueTree& v)
            { v.removeProperty ("file", nullptr); }},
        {"file name too long", [] (juce::ValueTree& v)
            { v.setProperty ("file", juce::String::repeatedString ("x", 300), nullptr); }},
        {"rate below 8 kHz", [] (juce::ValueTree& v)
            { v.setProperty ("sampleRate", 100.0, nullptr); }},
        {"rate infinite", [] (juce::ValueTree& v)
            { v.setProperty ("sampleRate", std::numeric_limits<double>::infinity(), nullptr); }},
        {"rate as text", [] (juce::ValueTree& v)
            { v.setProperty ("sampleRate", "96000", nullptr); }},
        {"no weights", [] (juce::ValueTree& v)
            { v.removeProperty ("weights", nullptr); }},
        {"weights as text", [] (juce::ValueTree& v)
            { v.setProperty ("weights", "abc", nullptr); }},
        {"weights cut short", [weights] (juce::ValueTree& v)
            { v.setProperty ("weights", juce::var (weights.getData(), weights.getSize() - 4), nullptr); }},
        {"three inputs", [withInputs] (juce::ValueTree& v)
            { v.setProperty ("weights", withInputs (3), nullptr); }},
        {"two inputs, one-input size", [withInputs] (juce::ValueTree& v)
            { v.setProperty ("weights", withInputs (2), nullptr); }},
        {"NaN weight", [withFloat] (juce::ValueTree& v)
            { v.setProperty ("weights", withFloat (100, std::numeric_limits<float>::quiet_NaN()), nullptr); }},
        {"infinite weight", [withFloat] (juce::ValueTree& v)
            { v.setProperty ("weights", withFloat (6760, std::numeric_limits<float>::infinity()), nullptr); }},
        {"huge weight", [withFloat] (juce::ValueTree& v)
            { v.setProperty ("weights", withFloat (7, 1.0e20f), nullptr); }},
    };

    for (const auto& c : cases)
    {
        auto tree = tavo::readStateTree (goodState.getData(), goodState.getSize());
        auto child = tree.getChildWithName ("UserVoicing");
        c.change (child);
        tree.getChildWithProperty ("id", "outtrimKnob").setProperty ("value", -3.0, nullptr); // the rest applies
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);

        ProcessorFixture f;
        f.processor->setStateInformation (stream.getData(), (int) stream.getDataSize());
        for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
            EXPECT_EQ (f.processor->getUserVoicing (slot), nullptr) << c.what << ", slot " << slot;
        EXPECT_FALSE (f.processor->treeState->state.getChildWithName ("UserVoicing").isValid()) << c.what;
        EXPECT_FLOAT_EQ (f.get ("outtrimKnob"), -3.0f) << c.what;
    }

    // Two for one slot: the first counts, the second is dropped.
    auto tree = tavo::readStateTree (goodState.getData(), goodState.getSize());
    auto second = good.createCopy();
    second.setProperty ("file", "second.json", nullptr);
    tree.appendChild (second, nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    ProcessorFixture f;
    f.processor->setStateInformation (stream.getData(), (int) stream.getDataSize());
    ASSERT_NE (f.processor->getUserVoicing (2), nullptr);
    EXPECT_EQ (f.processor->getUserVoicing (2)->fileName, "good.json");
    EXPECT_EQ (saveState (*f.processor), goodState);
}
// The fuzzers' seeds with voicings are what they say they are (so fuzzing starts from the
// real format): the plain one restores, the hostile ones are left out.
TEST (UserVoicingState, TheFuzzSeedsWithVoicingsRestoreAsNamed)
{
    const auto folder = juce::File (TAVO_SOURCE_DIR).getChildFile ("fuzz/corpus-state");
    struct Case
    {
        const char* seed;
        int slot;
        bool restored;
    };
    for (const auto& c : {Case{"state-user-voicing", 3, true}, Case{"state-user-voicing-no-rate-two-inputs", 5, true},
             Case{"state-user-voicing-nan-weight", 3, false}, Case{"state-user-voicing-short-weights", 3, false}})
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.getChildFile (c.seed).loadFileAsData (bytes)) << c.seed;
        ProcessorFixture f;
        f.processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        EXPECT_EQ (f.processor->getUserVoicing (c.slot) != nullptr, c.restored) << c.seed;
        if (c.restored)
            EXPECT_EQ (saveState (*f.processor), bytes) << c.seed;
    }
}

} // namespace
