// The inputs the state and preset-file fuzzers keep (seeds from fuzz/make_state_seeds.py and
// every finding), replayed in the normal build: each restore returns, the block after it is
// finite, and the seeds are what their names say.

#include "core/StateBlob.h"
#include "support/ProcessorFixture.h"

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

class StateFuzzCorpus : public ::testing::TestWithParam<const char*>
{
};

TEST_P (StateFuzzCorpus, EveryInputRestoresAndTheNextBlockIsFinite)
{
    const auto files = filesIn (fs::path (TAVO_SOURCE_DIR) / "fuzz" / GetParam());
    ASSERT_FALSE (files.empty()) << "no corpus in fuzz/" << GetParam();

    ProcessorFixture f;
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

        // Whatever was restored, the state saved now restores again without harm. (It need not
        // pass the scan: names that are not valid UTF-8 do not survive the framework's text
        // conversion, and the bytes written for them may no longer parse as they did.)
        const auto saved = saveState (*f.processor);
        f.processor->setStateInformation (saved.getData(), (int) saved.getSize());
        f.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < 64; ++n)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, n)));
    }

    EXPECT_GT (readable, 0);
    EXPECT_GT (refused, 0);
}

INSTANTIATE_TEST_SUITE_P (Corpora, StateFuzzCorpus, ::testing::Values ("corpus-state", "corpus-preset"));

// The seed writer is the real format: its default state is the blob of a fresh processor.
TEST (StateFuzzSeeds, TheDefaultSeedIsTheBlobOfAFreshProcessor)
{
    const auto seed = readAll (fs::path (TAVO_SOURCE_DIR) / "fuzz" / "corpus-state" / "state-default");
    ProcessorFixture f;
    const auto blob = saveState (*f.processor);
    EXPECT_TRUE (juce::MemoryBlock (seed.data(), seed.size()) == blob);
}

} // namespace
