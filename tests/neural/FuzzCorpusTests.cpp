#include "neural/RT_LSTM.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tavo
{
// Every input the loader fuzzer kept, replayed in the normal build: loading may fail only with
// a nlohmann::json exception, and a network that loaded must process and reset.
TEST (RtLstmLoaderFuzzCorpus, EveryInputLoadsOrThrowsAJsonException)
{
    namespace fs = std::filesystem;
    const fs::path corpus (TAVO_FUZZ_CORPUS_DIR);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator (corpus))
        if (entry.is_regular_file())
            files.push_back (entry.path());

    ASSERT_FALSE (files.empty()) << "no fuzz corpus in " << corpus;

    int loaded = 0, rejected = 0;

    for (const auto& file : files)
    {
        std::ifstream stream (file, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
        const juce::MemoryBlock block (bytes.data(), bytes.size());
        auto lstm = std::make_unique<RT_LSTM>();

        try
        {
            lstm->load_json (block);
        }
        catch (const nlohmann::json::exception&)
        {
            ++rejected;
            continue;
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << file.filename() << ": " << e.what();
            continue;
        }

        ++loaded;
        float buffer[8] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.25f, 2.0f, -2.0f};
        lstm->process (buffer, buffer, 8);
        lstm->process (buffer, 0.5f, buffer, 8);
        lstm->reset();
    }

    // The corpus holds both kinds; a loader that accepted or refused everything would show here.
    EXPECT_GT (loaded, 0);
    EXPECT_GT (rejected, 0);
}

} // namespace tavo
