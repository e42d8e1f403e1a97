// User voicing files: what a model file must be to be loaded, the message for each way it can
// fail, and how a capture's recorded rate maps onto the chain's oversampling.

#include "chain/UserVoicing.h"
#include "neural/ModelBank.h"
#include "presets/PresetTestSupport.h"
#include "support/VoicingFiles.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace tavo;
using namespace tavo::testing;
using Json = nlohmann::json;

// Builds small model files as JSON, feeds them to the voicing loader from memory or from disk, and
// checks either the loaded networks or the refusal text. The tests lean on one pattern: take a
// model that loads, alter a single thing, and see what the loader makes of it. A result carries
// either a voicing or an error, so tests that go on to use the voicing first assert that it is not
// null. The last test leaves files aside and checks the choice of playback rate and the sentence
// shown to the user about it.
std::string modelText (const std::function<void (Json&)>& change = {})
{
    // The first argument is the input size; the conditioned test below passes 2. An omitted change
    // is an empty function, and calling that would throw, hence the check before the call.
    auto model = makeRandomModelJson (1, 11);
    if (change)
        change (model);
    return model.dump();
}

TEST (UserVoicingFile, AnEmbeddedFileLoadsAsTheBankDoesAndNamesNoRate)
{
    const auto embedded = getEmbeddedModelFile (3);
    const auto result = parseUserVoicing (embedded.data, embedded.size, embedded.name);
    ASSERT_NE (result.voicing, nullptr) << result.error;

    RT_LSTM reference;
    reference.load_json (embedded.data, embedded.size);
    const auto& v = *result.voicing;
    EXPECT_EQ (v.fileName, "modelCL.json");
    EXPECT_FALSE (v.isCapture());
    EXPECT_EQ (v.left.inputSize, 1);
    // Comparing bytes rather than values lets no rounding difference through. The gate weights are
    // checked on the left network and the dense layer on the right, so both channels are shown to
    // be filled from the file.
    EXPECT_EQ (0, std::memcmp (v.left.plainNetwork.gateWeights, reference.plainNetwork.gateWeights, sizeof (reference.plainNetwork.gateWeights)));
    EXPECT_EQ (0, std::memcmp (v.right.plainNetwork.dense, reference.plainNetwork.dense, sizeof (reference.plainNetwork.dense)));
}

TEST (UserVoicingFile, ACaptureKeepsItsRateAndAConditionedNetworkItsInputs)
{
    // The rate is written as a JSON integer here and as 44100.0 in the disk test below, so both
    // number forms have to be accepted.
    const auto capture = modelText ([] (Json& m)
        { m["model_data"]["sample_rate"] = 96000; });
    const auto result = parseUserVoicing (capture.data(), capture.size(), "cap.json");
    ASSERT_NE (result.voicing, nullptr) << result.error;
    EXPECT_TRUE (result.voicing->isCapture());
    EXPECT_EQ (result.voicing->sampleRate, 96000.0);

    const auto conditioned = makeRandomModelJson (2, 5).dump();
    const auto two = parseUserVoicing (conditioned.data(), conditioned.size(), "two.json");
    ASSERT_NE (two.voicing, nullptr) << two.error;
    EXPECT_EQ (two.voicing->left.inputSize, 2);
    EXPECT_EQ (two.voicing->right.inputSize, 2);
}

// Every refused file says why, naming the file; the cases a user meets and the shapes the
// fixed-size network cannot take.
TEST (UserVoicingFile, HostileFilesAreRefusedWithTheirReason)
{
    VoicingFiles temp;
    const auto& dir = temp.folder;

    const auto pipe = dir.getChildFile ("pipe.json");
    // Nothing opens this pipe for writing, so a loader that opened it in the usual way before
    // checking its type would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = dir.getChildFile ("huge.json");
    {
        // truncate needs an existing file, then extends it without data having to be written. One
        // byte over the limit tests the boundary itself.
        huge.create();
        ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) maximumVoicingFileSize + 1), 0);
    }
    dir.getChildFile ("folder.json").createDirectory();

    struct Case
    {
        const char* what;
        juce::File file;
        const char* message;
    };
    // The rest of the model stays valid, so a refusal can be put down to the one change.
    const auto modified = [&temp] (const char* name, const std::function<void (Json&)>& change)
    { return temp.write (name, modelText (change)); };

    // The files are made while this array is initialised, so they are in place before the loop
    // starts. Changing hidden_size or num_layers leaves the weight arrays as they were, yet the
    // message must name the declared value. Erasing row 0 of the 160 leaves the 159 that the
    // message reports. The weight of 5.0e4 is finite, so it tests a limit on size, apart from the
    // infinity case further down. A missing sample_rate is accepted elsewhere, but one that is
    // present must be a number within the range.
    const Case cases[] = {
        {"missing", dir.getChildFile ("missing.json"), "Cannot load missing.json: the file does not exist."},
        {"a folder", dir.getChildFile ("folder.json"), "it is not a regular file."},
        {"a pipe (reading it would block)", pipe, "it is not a regular file."},
        {"empty", [&dir]
            { auto f = dir.getChildFile ("empty.json"); f.create(); return f; }(),
            "the file is empty."},
        {"too large", huge, "it is larger than 4 MB"},
        {"not JSON", temp.write ("text.json", "RIFF....WAVEfmt "), "it is not a model file (parse error"},
        {"trailing bytes", temp.write ("trail.json", modelText() + "}"), "it is not a model file (parse error"},
        {"JSON but no model", temp.write ("other.json", "{\"name\": \"x\"}"), "it is not a model file (it needs"},
        {"GRU", modified ("gru.json", [] (Json& m)
                    { m["model_data"]["unit_type"] = "GRU"; }),
            "its unit_type is \"GRU\""},
        {"two layers", modified ("layers.json", [] (Json& m)
                           { m["model_data"]["num_layers"] = 2; }),
            "it has 2 layers"},
        {"32 hidden units", modified ("h32.json", [] (Json& m)
                                { m["model_data"]["hidden_size"] = 32; }),
            "it has 32 hidden units"},
        {"input size 3", modified ("in3.json", [] (Json& m)
                             { m["model_data"]["input_size"] = 3; }),
            "its input_size is 3"},
        {"no input size", modified ("in0.json", [] (Json& m)
                              { m["model_data"].erase ("input_size"); }),
            "its input_size is missing"},
        {"rows missing", modified ("rows.json", [] (Json& m)
                             { m["state_dict"]["rec.weight_hh_l0"].erase (0); }),
            "state_dict/rec.weight_hh_l0 must be an array of 160 arrays of 40 numbers, but has 159 rows"},
        {"key missing", modified ("key.json", [] (Json& m)
                            { m["state_dict"].erase ("lin.bias"); }),
            "key 'lin.bias' not found"},
        {"huge weight", modified ("big.json", [] (Json& m)
                            { m["state_dict"]["rec.weight_hh_l0"][7][3] = 5.0e4; }),
            "it has a weight of 50000.0"},
        {"zero rate", modified ("rate0.json", [] (Json& m)
                          { m["model_data"]["sample_rate"] = 0; }),
            "its sample_rate is 0; it must be a number of Hz from 8000 to 768000."},
        {"rate as text", modified ("rateText.json", [] (Json& m)
                             { m["model_data"]["sample_rate"] = "96000"; }),
            "its sample_rate is \"96000\""},
        {"absurd rate", modified ("rateBig.json", [] (Json& m)
                            { m["model_data"]["sample_rate"] = 1.0e9; }),
            "its sample_rate is 1000000000.0"},
    };

    for (const auto& c : cases)
    {
        const auto result = readUserVoicingFile (c.file);
        EXPECT_EQ (result.voicing, nullptr) << c.what;
        // The prefix is checked apart from the fragment, because most entries in the table hold
        // only the reason and would not notice a wrong file name.
        EXPECT_TRUE (result.error.startsWith ("Cannot load " + c.file.getFileName() + ": ")) << c.what << ": " << result.error;
        EXPECT_TRUE (result.error.contains (c.message)) << c.what << ": " << result.error;
    }

    // A number beyond the float range reads as infinity: not finite.
    auto text = modelText ([] (Json& m)
        { m["state_dict"]["rec.bias_ih_l0"][5] = 12345.5; });
    // JSON has no infinity, so a marker that prints as exactly seven characters is swapped in the
    // text. 1e39 fits a double but exceeds the largest float, about 3.4e38, so it parses and
    // overflows only when narrowed.
    text.replace (text.find ("12345.5"), 7, "1e39");
    const auto infinite = readUserVoicingFile (temp.write ("inf.json", text));
    EXPECT_EQ (infinite.voicing, nullptr);
    EXPECT_TRUE (infinite.error.contains ("its weights are not all finite numbers")) << infinite.error;
}

// As root every file can be read; the user who cannot read it gets the reason.
TEST (UserVoicingFile, AFileTheUserCannotReadIsRefusedAsSuch)
{
    VoicingFiles files;
    const auto locked = files.random ("locked.json", 1, 96000.0);
    ASSERT_EQ (::chmod (locked.getFullPathName().toRawUTF8(), 0), 0);
    expectAsNobody ([&locked]
        {
            // This must run before root is regained, since root passes over the mode bits and the
            // load would then succeed.
            const auto result = readUserVoicingFile (locked);
            becomeRootAgain(); // to tidy up the child's own folder
            locked.getParentDirectory().deleteRecursively();
            finishChild (result.voicing == nullptr && result.error.startsWith ("Cannot load locked.json: the file cannot be read"),
                result.error.toStdString()); });
}

TEST (UserVoicingFile, AUsableFileLoadsFromDisk)
{
    VoicingFiles temp;
    const auto result = readUserVoicingFile (temp.write ("myVoicing.json", modelText ([] (Json& m)
                                                                               { m["model_data"]["sample_rate"] = 44100.0; })));
    ASSERT_NE (result.voicing, nullptr) << result.error;
    EXPECT_EQ (result.voicing->fileName, "myVoicing.json");
    EXPECT_EQ (result.voicing->sampleRate, 44100.0);
}

// The rate a capture runs at: exactly its own where 1x, 2x or 4x of the session reaches it,
// else the nearest of the three (and the user is told).
TEST (UserVoicingFile, ACaptureRunsAtTheOversamplingNearestItsRate)
{
    struct Case
    {
        double capture, host;
        int factor;
        bool exact;
    };
    // For 96000 in a 44100 session the candidates are 44100, 88200 and 176400; 88200 is nearest,
    // so the factor is 2 and not exact. A capture below the session rate, such as 32000 in 96000,
    // gets 1x, as there is no factor under one.
    const Case cases[] = {
        {96000, 48000, 2, true},
        {88200, 44100, 2, true},
        {192000, 48000, 4, true},
        {48000, 48000, 1, true},
        {96000, 96000, 1, true},
        {44100, 48000, 1, false},
        {48000, 44100, 1, false},
        {96000, 44100, 2, false},
        {192000, 96000, 2, true},
        {32000, 96000, 1, false},
    };
    for (const auto& c : cases)
    {
        const auto p = chooseCapturePlayback (c.capture, c.host);
        EXPECT_EQ (p.factor, c.factor) << c.capture << " in " << c.host;
        EXPECT_EQ (p.exact, c.exact) << c.capture << " in " << c.host;
        // The rate is what the network really runs at, not the recorded one: 88200 for the 96000
        // capture at 44100.
        EXPECT_EQ (p.rate, c.host * c.factor);
    }

    UserVoicing v;
    v.fileName = "amp.json";
    v.sampleRate = 44100.0;
    // The 9 % is 48000 / 44100 = 1.088, rounded. The advised rates are 1x and 2x of the session.
    EXPECT_EQ (describeCapturePlayback (v, 48000.0),
        "amp.json was recorded at 44100 Hz, a rate this session (48000 Hz) cannot run it at: no oversampling (1x, 2x or 4x) "
        "reaches it. TAVO runs it at 48000 Hz, so its tone and timing are off by about 9 % against the device. Record at "
        "48000 Hz or 96000 Hz for sessions at this rate.");
    // Twice 22050 is exactly 44100, and an exact match yields an empty text, meaning there is
    // nothing to tell the user.
    EXPECT_EQ (describeCapturePlayback (v, 22050.0), ""); // 2x
    v.sampleRate = 96000.0;
    EXPECT_EQ (describeCapturePlayback (v, 48000.0), "");
    v.sampleRate = 0.0;
    EXPECT_EQ (describeCapturePlayback (v, 48000.0), ""); // not a capture
}
} // namespace
