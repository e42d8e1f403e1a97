/*
 * Checks that a network model given as JSON text runs as a voicing, and that evaluation results
 * become the right Markdown and PNG files. The first two tests use an all-zero model whose output
 * is known exactly, so no trained model is needed. The folder test runs the whole path, from model
 * files through evaluateAll and writeReport to the files read back. The last test skips audio and
 * passes hand-set figures to reportMarkdown, so its wording, rounding and verdicts can be compared
 * with fixed text.
 */
#include "voicings/ProgrammeMaterial.h"
#include "voicings/Report.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace tavo::voicings
{
namespace
{
    // A model file whose network outputs 0, so the voicing passes its input through; a dense
    // bias makes it add a constant instead.
    std::string passThroughModel (float denseBias = 0.0f)
    {
        using nlohmann::json;
        auto matrix = [] (int rows, int columns)
        { return json (std::vector<std::vector<float>> ((size_t) rows, std::vector<float> ((size_t) columns, 0.0f))); };
        json model;
        // An LSTM stacks its four gate blocks in one matrix, so a hidden size of 40 needs the 160
        // rows used below. With zero weights and biases the hidden state stays 0 from rest, which
        // leaves the dense bias as the network's whole output.
        model["model_data"] = {{"model", "SimpleRNN"}, {"input_size", 1}, {"output_size", 1}, {"unit_type", "LSTM"}, {"num_layers", 1}, {"hidden_size", 40}, {"bias_fl", true}};
        model["state_dict"] = {
            {"rec.weight_ih_l0", matrix (160, 1)},
            {"rec.weight_hh_l0", matrix (160, 40)},
            {"rec.bias_ih_l0", std::vector<float> (160, 0.0f)},
            {"rec.bias_hh_l0", std::vector<float> (160, 0.0f)},
            {"lin.weight", matrix (1, 40)},
            {"lin.bias", {denseBias}},
        };
        return model.dump();
    }

    // The process id keeps test processes running at the same time apart, but two instances in one
    // process would share and delete the same folder. The destructor also cleans up when an ASSERT
    // leaves the test early.
    struct TempFolder
    {
        std::filesystem::path path;
        TempFolder()
        {
            path = std::filesystem::temp_directory_path() / ("tavo-voicing-report-" + std::to_string (::getpid()));
            // An earlier process with the same id may have left files here, and a stale model
            // would change which slots count as present.
            std::filesystem::remove_all (path);
            std::filesystem::create_directories (path);
        }
        ~TempFolder() { std::filesystem::remove_all (path); }
    };

    // Binary mode keeps the PNG bytes unchanged. A file that can't be opened gives an empty
    // string, so the callers' checks fail on it.
    std::string readFile (const std::filesystem::path& p)
    {
        std::ifstream in (p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
} // namespace

TEST (NetworkVoicing, RunsTheModelFileThroughTheNetwork)
{
    const auto clip = makeClips (2, 1)[0];
    std::vector<float> out (clip.size());
    auto passThrough = makeNetworkVoicing (passThroughModel());
    passThrough->process (clip.data(), out.data(), (int) clip.size());
    // Exact equality holds because adding 0 changes no sample.
    EXPECT_EQ (out, clip);

    auto offset = makeNetworkVoicing (passThroughModel (0.25f));
    offset->process (clip.data(), out.data(), (int) clip.size());
    EXPECT_FLOAT_EQ (out[0], clip[0] + 0.25f);

    EXPECT_ANY_THROW (makeNetworkVoicing ("{\"model_data\": "));
}

TEST (Report, WritesTablesAndPlotsForPresentAndMissingModels)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    TempFolder folder;
    std::filesystem::create_directories (folder.path / "models");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // evaluateAll reads it. Slot 1 gets a good model, slot 3 a broken one, and slot 2 none.
    std::ofstream (folder.path / "models" / "modelBase.json") << passThroughModel();
    std::ofstream (folder.path / "models" / "modelCL.json") << "{ not json";

    ReportOptions options;
    options.modelsFolder = (folder.path / "models").string();
    options.outputFolder = (folder.path / "docs").string();
    options.evaluation.streamSeconds = 2.0;
    options.evaluation.clipCount = 1;
    options.evaluation.staticStepDb = 10.0;

    const auto reports = evaluateAll (options);
    ASSERT_EQ (reports.size(), 8u);
    EXPECT_TRUE (reports[0].hasModel);
    EXPECT_FALSE (reports[1].hasModel);
    EXPECT_EQ (reports[1].problem, "no model file");
    EXPECT_FALSE (reports[2].hasModel);
    EXPECT_NE (reports[2].problem.find ("does not load"), std::string::npos);
    // A pass-through is not a compressor: make-up alone is 6 dB off at low levels.
    EXPECT_FALSE (reports[0].evaluation.passes());
    // Seven points 10 dB apart span 60 dB.
    EXPECT_EQ (reports[0].evaluation.staticInputDb.size(), 7u);
    // This is more than the 6 dB make-up, so it comes from the loud end, where the reference's
    // gain reduction outweighs its make-up.
    EXPECT_NEAR (reports[0].evaluation.staticMaxErrorDb, 8.0, 0.5);

    ASSERT_EQ (writeReport (reports, options), "");
    const auto md = readFile (folder.path / "docs" / "voicings.md");
    EXPECT_NE (md.find ("| 1 | `modelBase.json` |"), std::string::npos);
    EXPECT_NE (md.find ("| 2 | `modelHPS.json` | no model file"), std::string::npos);
    EXPECT_NE (md.find ("**no**"), std::string::npos);
    EXPECT_NE (md.find ("no gain change"), std::string::npos); // the pass-through's time constants
    // The error is only known to within 0.5 dB above, so the expected line is built from the
    // measured value.
    char staticMiss[96];
    std::snprintf (staticMiss, sizeof (staticMiss), "- static curve missed: %.2f dB (limit 0.5 dB)\n", reports[0].evaluation.staticMaxErrorDb);
    EXPECT_NE (md.find (staticMiss), std::string::npos);
    EXPECT_NE (md.find ("- attack missed: not measurable vs "), std::string::npos);
    for (const char* png : {"static-curves.png", "envelopes-long-burst.png", "envelopes-short-burst.png", "waveforms.png"})
    {
        SCOPED_TRACE (png);
        const auto bytes = readFile (folder.path / "docs" / "voicings" / png);
        // Must stop the test on a short file, since substr (1, 3) throws on an empty string. The
        // name starts at index 1 because a PNG's first byte is not a letter.
        ASSERT_GT (bytes.size(), 1000u);
        EXPECT_EQ (bytes.substr (1, 3), "PNG");
        EXPECT_NE (md.find (std::string ("voicings/") + png), std::string::npos);
    }
}

TEST (Report, NamesEachGoalWithItsFigureAndLimit)
{
    SlotReport r;
    r.info = voicingForSlot (1);
    r.hasModel = true;
    auto& e = r.evaluation;
    e.slot = 1;
    e.esrStream = e.esrStreamPreEmphasis = e.esrClips = e.esrClipsPreEmphasis = 0.005;
    e.staticMaxErrorDb = 0.3;
    e.worstLevelErrorDb = 1.24;
    // A zero-based index: 3 is printed as clip 4.
    e.worstLevelClip = 3;
    e.worstLevelSeconds = 0.2125;
    e.worstLevelReferenceDb = -41.53;
    e.streamLevelErrorDb = 0.81;
    e.referenceTimes = {10.0, 300.0, 163.9};
    // Attack, long release, short release. The short one misses by (206.9 - 163.9) / 163.9 = +26.2
    // %. Programme dependence is long minus short: 303.0 - 206.9 = 96.1 ms against 300.0 - 163.9 =
    // 136.1 ms, or -29.4 %.
    e.networkTimes = {10.2, 303.0, 206.9};
    e.referenceHarmonics = {-54.0, -110.0};
    // The H2 limit of -51 dB is the reference's -54 plus 3. For H3 the same sum would give -107,
    // but the expected limit is -55, so a nearly absent reference harmonic does not demand the
    // same of the network.
    e.networkHarmonics = {-53.0, -60.0};

    const auto md = reportMarkdown ({r}, {});
    for (const char* line : {
             "| 1 | `modelBase.json` | 0.50 / 0.50 % | 0.50 / 0.50 % | 1.24 dB | 0.00 / 0.30 dB | yes | **no** | yes | **no** | yes | **no** |\n",
             "| worst 50 ms level error, stream / stream and clips | | 0.81 dB / 1.24 dB (clip 4 at 0.212 s, reference -41.5 dBFS) |\n",
             "- worst 50 ms level error missed: 1.24 dB (limit 1 dB)\n",
             "below -60 dBFS RMS are left out",
             "| programme dependence (release after 1 s minus after 50 ms) | 136.1 ms | 96.1 ms |\n",
             "- ESR stream met (0.50 % <= 1 %)\n",
             "- static curve met (0.30 dB <= 0.5 dB)\n",
             "- attack met (10.2 ms vs 10.0 ms, +2.0 %, limit 10 %)\n",
             "- release after 50 ms burst missed: 206.9 ms vs 163.9 ms (+26.2 %, limit 10 %)\n",
             "- programme dependence missed: 96.1 ms vs 136.1 ms (-29.4 %, limit 25 %)\n",
             "- H2 met (-53.00 dB vs -54.00 dB, limit -51 dB)\n",
             "- H3 met (-60.00 dB vs -110.00 dB, limit -55 dB)\n",
             "ESR <= 1 % (stream and clips",
         })
    {
        SCOPED_TRACE (line);
        EXPECT_NE (md.find (line), std::string::npos);
    }
    EXPECT_EQ (md.find ("ESR <= 0.02"), std::string::npos);
}

} // namespace tavo::voicings
