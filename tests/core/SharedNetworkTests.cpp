// The embedded networks are parsed once per process and every processor starts from copies of
// them: processors with different settings, side by side, sound exactly as each did alone, and
// one going away while another plays changes nothing for the other.

#include "neural/ModelBank.h"
#include "support/NetworkChecks.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using tavo::testing::ProcessorFixture;

constexpr int blockSize = 256;
constexpr int numBlocks = 120;

using Settings = std::vector<std::pair<const char*, float>>;

// Two voicings, drives and paths apart: the overdrive network at 2x, the limiter with the side
// chain in "Ultra Mode".
const Settings overdrive{{"OVDButton", 1.0f}, {"driveKnob", 1.2f}, {"lpKnob", 12000.0f}};
const Settings limiter{{"CLButton", 1.0f}, {"HPSButton", 1.0f}, {"ultraButton", 1.0f}, {"driveKnob", 0.6f}, {"AGButton", 0.0f}};

struct Player : ProcessorFixture
{
    juce::AudioBuffer<float> buffer{2, blockSize};
    std::vector<float> output;
    long long position = 0;

    explicit Player (const Settings& settings)
    {
        for (const auto& [id, value] : settings)
            set (id, value);
        prepare (48000.0, blockSize);
    }

    void playBlock()
    {
        for (int n = 0; n < blockSize; ++n, ++position)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, n, 0.6f * (float) std::sin (0.021 * (double) position + 0.7 * ch) * (position % 9000 < 3000 ? 1.0f : 0.2f));
        process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            output.insert (output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
};

std::vector<float> playAlone (const Settings& settings)
{
    Player player (settings);
    for (int b = 0; b < numBlocks; ++b)
        player.playBlock();
    return player.output;
}

bool bitIdentical (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

TEST (SharedNetworks, EveryBankHoldsTheNetworksOfItsFiles)
{
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
    {
        const auto file = tavo::getEmbeddedModelFile (slot);
        auto fresh = std::make_unique<tavo::RT_LSTM>();
        fresh->load_json (file.data, file.size);
        for (auto* bank : {&processor->modelBankLeft, &processor->modelBankRight})
        {
            const auto& network = (*bank)[(size_t) slot];
            EXPECT_EQ (network.inputSize, fresh->inputSize) << slot;
            EXPECT_TRUE (tavo::support::sameWeights (network.plainNetwork, fresh->plainNetwork)) << slot;
            EXPECT_TRUE (tavo::support::allZero (network.conditionedNetwork)) << slot;
        }
    }
    // The shared copies never run: they stay at rest whatever the processors did.
    const auto& shared = tavo::embeddedNetworks();
    for (int slot = 1; slot <= tavo::numVoicingSlots; ++slot)
        for (float v : shared[(size_t) slot].plainNetwork.h)
            ASSERT_EQ (v, 0.0f);
}

TEST (SharedNetworks, InstancesWithOtherSettingsSoundAsEachDidAlone)
{
    const auto overdriveAlone = playAlone (overdrive);
    const auto limiterAlone = playAlone (limiter);
    ASSERT_FALSE (bitIdentical (overdriveAlone, limiterAlone));

    // Side by side, block for block, as one host plays two tracks.
    Player a (overdrive), b (limiter);
    for (int n = 0; n < numBlocks; ++n)
    {
        a.playBlock();
        b.playBlock();
    }
    EXPECT_TRUE (bitIdentical (a.output, overdriveAlone));
    EXPECT_TRUE (bitIdentical (b.output, limiterAlone));

    // And one made after the others have played starts from the same networks at rest.
    EXPECT_TRUE (bitIdentical (playAlone (overdrive), overdriveAlone));
}

TEST (SharedNetworks, AnInstanceDestroyedWhileAudioRunsOnAnotherChangesNothingForIt)
{
    const auto alone = playAlone (overdrive);

    Player playing (overdrive);
    std::atomic<bool> done{false};
    std::thread audio ([&]
        {
        for (int b = 0; b < numBlocks; ++b)
        {
            playing.playBlock();
            std::this_thread::yield();
        }
        done.store (true); });

    // Instances come and go on this thread while the other plays: made, played, destroyed.
    int made = 0;
    while (!done.load() || made < 3)
    {
        Player other (made % 2 == 0 ? limiter : overdrive);
        for (int b = 0; b < 4; ++b)
            other.playBlock();
        ++made;
    }
    audio.join();
    EXPECT_TRUE (bitIdentical (playing.output, alone));
}
