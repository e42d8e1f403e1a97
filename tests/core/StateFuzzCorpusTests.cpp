// The inputs the state and preset-file fuzzers keep (seeds from fuzz/make_state_seeds.py and
// every finding), replayed in the normal build: each restore returns, the block after it is
// finite, and the seeds are what their names say.

#include "core/StateBlob.h"
#include "support/ProcessorFixture.h"
#include "support/StateBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using tavo::testing::ProcessorFixture;
using tavo::testing::saveState;

namespace fs = std::filesystem;

std::string readAll (const fs::path& file)
{
    std::ifstream stream (file, std::ios::binary);
    return {std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> filesIn (const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator (folder))
        if (entry.is_regular_file())
            files.push_back (entry.path());
    return files;
}

bool startsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

// Whatever state `f` holds, the blob it saves is one that a restore takes (within the size cap,
// through the scan) and that brings back the same parameter values and preset properties in
// another processor whose settings all differ before.
void expectSavedStateLoadsTheSame (ProcessorFixture& f, ProcessorFixture& other)
{
    const char* const ids[] = {"intrimKnob", "outtrimKnob", "drymixKnob", "driveKnob", "outPKnob", "lpKnob", "hpKnob",
        "ultraButton", "powerButton", "AGButton", "CLButton", "OVDButton", "HPSButton"};
    const auto saved = saveState (*f.processor);
    ASSERT_LE (saved.getSize(), tavo::maximumStateBlobSize);
    ASSERT_TRUE (tavo::isReadableStateBlob (saved.getData(), saved.getSize()));

    // Every parameter away from the value `f` holds.
    for (const auto* id : ids)
    {
        auto& p = other.parameter (id);
        p.setValueNotifyingHost (f.parameter (id).getValue() < 0.5f ? 1.0f : 0.0f);
    }
    other.processor->treeState->state.setProperty (tavo::testing::presetNameId, "unlike any", nullptr);
    other.processor->setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto* id : ids)
        ASSERT_EQ (other.get (id), f.get (id)) << id;
    const auto &a = f.processor->treeState->state, &b = other.processor->treeState->state;
    for (const auto* property : {"Current_Selected_Preset", "Preset_Has_Been_Modified"})
        ASSERT_TRUE (a[property] == b[property]) << property;
}

class StateFuzzCorpus : public ::testing::TestWithParam<const char*>
{
};

TEST_P (StateFuzzCorpus, EveryInputRestoresAndTheNextBlockIsFinite)
{
    const auto files = filesIn (fs::path (TAVO_SOURCE_DIR) / "fuzz" / GetParam());
    ASSERT_FALSE (files.empty()) << "no corpus in fuzz/" << GetParam();

    ProcessorFixture f, reloaded;
    const auto initial = saveState (*f.processor);
    juce::AudioBuffer<float> buffer (2, 64);
    int readable = 0, refused = 0;

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.filename().string());
        const auto bytes = readAll (file);
        const auto name = file.filename().string();
        const auto ok = tavo::isReadableStateBlob (bytes.data(), bytes.size());
        if (startsWith (name, "hostile-"))
            EXPECT_FALSE (ok);
        if (startsWith (name, "state-"))
            EXPECT_TRUE (ok);
        ++(ok ? readable : refused);

        f.processor->setStateInformation (initial.getData(), (int) initial.getSize());
        f.processor->prepareToPlay (48000.0, 64);
        f.processor->setStateInformation (bytes.data(), (int) bytes.size());

        for (int n = 0; n < 64; ++n)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, n, 0.5f * (float) std::sin (0.06 * n) * (ch == 0 ? 1.0f : -1.0f));
        f.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 64; ++n)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, n)));

        // Whatever was restored, the state saved now loads again and brings back the same.
        expectSavedStateLoadsTheSame (f, reloaded);
        f.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 64; ++n)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, n)));
    }

    EXPECT_GT (readable, 0);
    EXPECT_GT (refused, 0);
}

INSTANTIATE_TEST_SUITE_P (Corpora, StateFuzzCorpus, ::testing::Values ("corpus-state", "corpus-preset"));

// The crafted states that once loaded but saved into a state a restore refused, or passed the
// scan slowly: every one of them is refused or saves into one that loads the same.
TEST (StateFuzzSeeds, CraftedStatesSaveIntoStatesThatLoadTheSame)
{
    using namespace tavo::testing;
    std::vector<CraftedState> cases = slowStateShapes();
    cases.push_back ({"every bound at its limit", slowestAcceptedState()});

    // What the scan takes at its bounds and fills with the rest of the size cap.
    const auto longName = std::string (tavo::maximumStateBlobSize - 1000, 'n');
    Bytes name = bytesOf ({str ("TAVO"), num (2), str ("Current_Selected_Preset"), stringValue (longName),
        str ("Preset_Has_Been_Modified"), num (1), raw ({2}), num (1), parameterChild ("driveKnob", 1.2)});
    cases.push_back ({"a preset name of nearly a megabyte", name});

    Bytes duplicates = bytesOf ({str ("TAVO"), num (0), num (tavo::maximumStateChildrenPerTree)});
    for (int i = 0; i < tavo::maximumStateChildrenPerTree; ++i)
        append (duplicates, bytesOf ({str ("PARAM"), num (2), str ("id"), stringValue ("driveKnob"), str ("value"),
                                stringValue (std::to_string (0.02 * (i + 1)) + std::string (16000, ' ')), num (0)}));
    cases.push_back ({"duplicate children with long text values", duplicates});

    ProcessorFixture f, reloaded;
    int accepted = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_LE (c.bytes.size(), tavo::maximumStateBlobSize);
        const auto before = saveState (*f.processor);
        f.processor->setStateInformation (c.bytes.data(), (int) c.bytes.size());
        accepted += saveState (*f.processor) == before ? 0 : 1;
        expectSavedStateLoadsTheSame (f, reloaded);
    }
    EXPECT_EQ (accepted, 3);
    EXPECT_FLOAT_EQ (f.get ("driveKnob"), 1.28f) << "the last of the duplicates wins";
}

// The seed writer is the real format: its default state is the blob of a fresh processor.
TEST (StateFuzzSeeds, TheDefaultSeedIsTheBlobOfAFreshProcessor)
{
    const auto seed = readAll (fs::path (TAVO_SOURCE_DIR) / "fuzz" / "corpus-state" / "state-default");
    ProcessorFixture f;
    const auto blob = saveState (*f.processor);
    EXPECT_TRUE (juce::MemoryBlock (seed.data(), seed.size()) == blob);
}

} // namespace
