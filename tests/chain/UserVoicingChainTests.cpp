// User voicings in the chain: a network file loaded for one setting of the voicing switches,
// taken over through the switch sequence and released off the audio thread, run at the rate a
// capture was recorded at, without the built-in voicings' colour for a capture.

#include "ChainTestSupport.h"

#include "chain/Voicing.h"
#include "support/VoicingFiles.h"

#include <gtest/gtest.h>


namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

using IdentityCase = std::tuple<double, bool, int>; // rate, ultra, slot

class BuiltInFileAsUserVoicing : public ::testing::TestWithParam<IdentityCase>
{
};

// A model file of the embedded format without a rate plays as the built-in networks do: the
// embedded file of a slot, loaded as that slot's user voicing, gives the same output bit for
// bit, through the start-up sequence, a voicing change away and back, and an ultra toggle.
TEST_P (BuiltInFileAsUserVoicing, GivesTheBuiltInOutputBitForBit)
{
    const auto [sampleRate, ultra, slot] = GetParam();
    VoicingFiles files;
    ProcessorFixture builtIn, user;
    for (auto* f : {&builtIn, &user})
    {
        setSlot (*f, slot);
        f->set ("ultraButton", ultra ? 1.0f : 0.0f);
        f->set ("driveKnob", 1.2f);
    }
    loadVoicing (user, files.embedded (slot), slot);
    ASSERT_TRUE (builtIn.prepare (sampleRate, 256));
    ASSERT_TRUE (user.prepare (sampleRate, 256));

    TestSignal a{sampleRate}, b{sampleRate};
    juce::AudioBuffer<float> x (2, 256), y (2, 256);
    for (int block = 0; block < 90; ++block)
    {
        if (block == 20 || block == 40)
            for (auto* f : {&builtIn, &user})
                f->set ("OVDButton", 1.0f - f->get ("OVDButton"));
        if (block == 60)
            for (auto* f : {&builtIn, &user})
                f->set ("ultraButton", 1.0f - f->get ("ultraButton"));
        a.fill (x);
        b.fill (y);
        builtIn.process (x);
        user.process (y);
        ASSERT_TRUE (bitIdentical (x, y)) << "block " << block;
    }
    EXPECT_GT (peakOf (y), 0.01);
}

INSTANTIATE_TEST_SUITE_P (RatesPathsSlots, BuiltInFileAsUserVoicing,
    ::testing::Values (IdentityCase{44100.0, false, 1}, IdentityCase{48000.0, true, 4}, IdentityCase{96000.0, false, 8},
        IdentityCase{44100.0, true, 8}, IdentityCase{32000.0, true, 3}),
    [] (const ::testing::TestParamInfo<IdentityCase>& info)
    {
        return std::to_string ((int) std::get<0> (info.param)) + (std::get<1> (info.param) ? "Ultra" : "Normal") + "Slot" + std::to_string (std::get<2> (info.param));
    });

// At the "as recorded" settings a capture hears only the device: no low peak, dip or shelf,
// no make-up and no +0.5 dB; the same network without a rate keeps the voicing's colour.
TEST (CaptureVoicing, LeavesOutTheBuiltInColour)
{
    VoicingFiles files;
    struct Measured
    {
        double at1k, at12k, at60;
    };
    const auto measure = [&files] (double captureRate, bool autoGain, int slot, std::pair<float, float> tone)
    {
        ProcessorFixture f;
        if (tone.first > 0.0f)
        {
            f.set ("hpKnob", tone.first);
            f.set ("lpKnob", tone.second);
        }
        setSlot (f, slot);
        f.set ("driveKnob", 1.0f);
        f.set ("AGButton", autoGain ? 1.0f : 0.0f);
        f.set ("drymixKnob", 100.0f);
        EXPECT_TRUE (f.processor->loadUserVoicing (files.identity ("id.json", captureRate), slot).loaded);
        Measured m{};
        for (auto [frequency, result] : {std::pair{1000.0, &m.at1k}, std::pair{12000.0, &m.at12k}, std::pair{60.0, &m.at60}})
        {
            f.prepare (96000.0, 1024);
            *result = toDb (linearChainGain (f, 96000.0, frequency));
        }
        return m;
    };

    for (int slot : {1, 4})
    {
        const auto capture = measure (96000.0, false, slot, {});
        const auto network = measure (0.0, false, slot, {});
        // Nothing but the network: the tone filters at their end stops are open (the
        // high-pass down to a 5 Hz guard against DC) and the fixed row is left out.
        EXPECT_NEAR (capture.at1k, 0.0, 0.01) << slot;
        EXPECT_NEAR (capture.at60, 0.0, 0.05) << slot;
        EXPECT_NEAR (capture.at12k, 0.0, 0.01) << slot;
        // The network without a rate: +0.5 dB, in slot 4 the 2 kHz dip (-0.67 dB at 1 kHz),
        // the shelf, the low peak (together under 0.1 dB at 1 kHz).
        const auto dipAt1k = slot == 4 ? -0.667 : 0.0;
        EXPECT_NEAR (network.at1k - capture.at1k, 0.5 + dipAt1k, 0.1) << slot;
        EXPECT_GT (network.at12k - capture.at12k, 0.4) << slot; // the shelf, less the edges
        EXPECT_GT (network.at60 - capture.at60, 0.6) << slot;   // the low peak, +0.5 dB, less the high-pass

        const auto captureAutoGain = measure (96000.0, true, slot, {});
        const auto networkAutoGain = measure (0.0, true, slot, {});
        EXPECT_NEAR (captureAutoGain.at1k, 0.0, 0.05) << slot; // no make-up before the estimate adapts
        EXPECT_NEAR (networkAutoGain.at1k - captureAutoGain.at1k, tavo::voicingTable[(size_t) slot - 1].makeupDb + dipAt1k, 0.1) << slot;
    }

    // Off their end stops the tone knobs work on a capture as on any voicing.
    const auto toned = measure (96000.0, false, 1, {110.0f, 8000.0f});
    EXPECT_LT (toned.at60, -3.0);
    EXPECT_LT (toned.at12k, -3.0);
}

// A capture runs at its recorded rate where 1x, 2x or 4x reaches it, whatever "Ultra Mode"
// says; the latency is that of the oversampler it needs.
TEST (CaptureVoicing, RunsAtItsRecordedRate)
{
    VoicingFiles files;
    const auto reference = referenceLatencies (2, 512);
    struct Case
    {
        double host, capture;
        bool ultra;
        int factor, latency;
    };
    const Case cases[] = {
        {48000, 96000, false, 2, reference.twoTimes},
        {48000, 96000, true, 2, reference.twoTimes},
        {44100, 176400, false, 4, reference.fourTimes},
        {48000, 48000, false, 1, 0},
        {96000, 96000, true, 1, 0},
        {48000, 192000, false, 4, reference.fourTimes},
        {48000, 44100, false, 1, 0}, // the nearest it gets
    };
    for (const auto& c : cases)
    {
        ProcessorFixture f;
        f.set ("ultraButton", c.ultra ? 1.0f : 0.0f);
        loadVoicing (f, files.random ("cap.json", 3, c.capture), 1);
        ASSERT_TRUE (f.prepare (c.host, 512));
        EXPECT_EQ (f.processor->networkFactor, c.factor) << c.capture << " in " << c.host;
        EXPECT_EQ (f.processor->getLatencySamples(), c.latency) << c.capture << " in " << c.host;

        TestSignal signal{c.host};
        juce::AudioBuffer<float> buffer (2, 512);
        processSignal (f, signal, buffer, 20);
        EXPECT_TRUE (allFinite (buffer));
        EXPECT_GT (peakOf (buffer), 0.01);

        // Cleared, the built-in network and its path come back at the next swap.
        f.processor->clearUserVoicing (1);
        processSignal (f, signal, buffer, 16);
        EXPECT_EQ (f.processor->currentVoicing, nullptr);
        EXPECT_EQ (f.processor->pathLatency.load(), pathLatency (c.host, c.ultra, reference));
    }
}

// Loading during playback runs the switch sequence: the old voicing at full level for three
// blocks, silence from the swap in block k+7 to k+10, the new one at full level after k+14. The
// replaced voicing is released on the message side once the audio thread has let go of it.
TEST (UserVoicingSwap, RunsTheSwitchSequenceAndReleasesTheOldVoicingOffTheAudioThread)
{
    VoicingFiles files;
    ProcessorFixture f;
    f.set ("driveKnob", 1.0f);
    ASSERT_TRUE (f.prepare (48000.0, 256));
    TestSignal signal{48000.0};
    juce::AudioBuffer<float> buffer (2, 256);
    processSignal (f, signal, buffer, 30);

    loadVoicing (f, files.random ("a.json", 1, 96000.0), 1);
    const auto* a = f.processor->getUserVoicing (1);
    for (int k = 0; k < 15; ++k)
    {
        signal.fill (buffer);
        f.process (buffer);
        if (k == 0)
            EXPECT_EQ (f.processor->modelSwitchCountdown.load(), 14);
        if (k < 3)
            EXPECT_GT (peakOf (buffer), 0.05) << k;
        if (k >= 7 && k <= 10)
            EXPECT_EQ (peakOf (buffer), 0.0) << k;
        EXPECT_EQ (f.processor->currentVoicing == a, k >= 7) << k;
    }
    EXPECT_GT (peakOf (buffer), 0.05);

    // Replaced while it plays: it stays until the swap has taken the new one in.
    loadVoicing (f, files.random ("b.json", 2, 96000.0), 1);
    processSignal (f, signal, buffer, 5);
    f.processor->userVoicings.releaseRetired();
    EXPECT_EQ (f.processor->userVoicings.numRetired(), 1);
    processSignal (f, signal, buffer, 5);
    f.processor->userVoicings.releaseRetired();
    EXPECT_EQ (f.processor->userVoicings.numRetired(), 0);
    EXPECT_EQ (f.processor->currentVoicing, f.processor->getUserVoicing (1));

    // Loads that never reached the audio thread go at once.
    loadVoicing (f, files.random ("c.json", 3, 96000.0), 1);
    loadVoicing (f, files.random ("d.json", 4, 96000.0), 1);
    f.processor->userVoicings.releaseRetired();
    EXPECT_EQ (f.processor->userVoicings.numRetired(), 1); // b, still playing
}

} // namespace
