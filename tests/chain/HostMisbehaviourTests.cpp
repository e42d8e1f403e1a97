// Hosts that call things out of order or change everything between calls: processing before
// preparation, preparing twice, releasing twice, layouts and rates changing between
// preparations, parameters jumping between their extremes every block, a state restored from
// another thread while blocks run. The output is always finite and bounded and the chain
// sounds again afterwards.

#include "ChainTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace
{
using namespace tavo::testing;
using namespace tavo::testing::chain;

// Far above anything the chain makes from the test signal with every gain at its maximum,
// far below what a runaway filter or network would reach.
constexpr float outputBound = 1000.0f;

// One processor with its test signal and the shape last announced to it. Each case gets a Host of
// its own, so nothing a case does to the processor reaches the next one.
struct Host
{
    ProcessorFixture f;
    TestSignal signal;
    int channels = 2;
    int blockSize = 512;

    // Remembers the width even when the processor refuses the layout, so callers assert the result
    // before they run blocks.
    bool layout (int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (set);
        l.outputBuses.add (set);
        channels = numChannels;
        return f.processor->setBusesLayout (l);
    }

    // Talks to the processor directly and never releases it first: whether releaseResources comes
    // between two preparations is up to each case.
    void prepare (double rate, int size)
    {
        blockSize = size;
        signal.sampleRate = rate;
        f.processor->setRateAndBufferSizeDetails (rate, size);
        f.processor->prepareToPlay (rate, size);
    }

    // Runs blocks of the host's current shape (or `bufferChannels`); returns the peak output.
    float run (int blocks, int bufferChannels = 0, const std::function<void (int)>& beforeBlock = {})
    {
        // A positive bufferChannels overrides the width for this call only; the announced one
        // stays in `channels`.
        juce::AudioBuffer<float> buffer (bufferChannels > 0 ? bufferChannels : channels, blockSize);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            // Runs on the processing thread before the block is filled, so a parameter set here is
            // already in place when that block is processed.
            if (beforeBlock)
                beforeBlock (b);
            signal.fill (buffer);
            f.process (buffer);
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int n = 0; n < buffer.getNumSamples(); ++n)
                {
                    const auto x = buffer.getSample (ch, n);
                    EXPECT_TRUE (std::isfinite (x) && std::abs (x) < outputBound)
                        << "block " << b << ", channel " << ch << ", sample " << n << ": " << x;
                    // EXPECT_TRUE does not stop the loop, so leave at the first bad sample instead
                    // of logging one failure for each that follows. Infinity passes the callers'
                    // "> 0.01" checks, which keeps the failure to one message.
                    if (!std::isfinite (x) || std::abs (x) >= outputBound)
                        return std::numeric_limits<float>::infinity();
                    peak = std::max (peak, std::abs (x));
                }
            for (auto* level : {&f.processor->levelLeft, &f.processor->levelRight})
                EXPECT_TRUE (std::isfinite (level->value.load()));
            EXPECT_TRUE (std::isfinite (f.processor->driveIndicator.load()));
        }
        return peak;
    }
};

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
struct Misbehaviour
{
    const char* name;
    std::function<void (Host&)> run;
};

const Misbehaviour misbehaviours[] = {
    {"ProcessBeforePrepare", [] (Host& h)
        {
            // Nothing is prepared: the block passes untouched.
            juce::AudioBuffer<float> buffer (2, 256);
            h.signal.fill (buffer);
            const juce::AudioBuffer<float> before (buffer);
            h.f.process (buffer);
            EXPECT_TRUE (bitIdentical (buffer, before));
            h.prepare (44100.0, 256);
            // The peak covers the whole run, so silent first blocks do no harm if sound arrives
            // within 40 * 256 samples, about 0.23 s.
            EXPECT_GT (h.run (40), 0.01f);
        }},
    {"PrepareTwiceWithoutRelease", [] (Host& h)
        {
            h.prepare (44100.0, 512);
            h.run (10);
            h.prepare (48000.0, 128);
            // Replaces a preparation that never saw a block; the run below uses blocks of 1024.
            h.prepare (48000.0, 1024);
            EXPECT_GT (h.run (30), 0.01f);
        }},
    {"ReleaseTwiceThenPrepareAgain", [] (Host& h)
        {
            h.prepare (48000.0, 256);
            h.run (20);
            h.f.processor->releaseResources();
            h.f.processor->releaseResources();
            juce::AudioBuffer<float> buffer (2, 256);
            h.signal.fill (buffer);
            const juce::AudioBuffer<float> before (buffer);
            h.f.process (buffer); // released: untouched
            EXPECT_TRUE (bitIdentical (buffer, before));
            h.prepare (48000.0, 256);
            EXPECT_GT (h.run (40), 0.01f);
        }},
    {"MonoStereoMonoBetweenPreparations", [] (Host& h)
        {
            for (const int channels : {2, 1, 2, 1})
            {
                ASSERT_TRUE (h.layout (channels));
                h.prepare (44100.0, 512);
                EXPECT_GT (h.run (30), 0.01f) << channels << " channels";
                h.f.processor->releaseResources();
            }
        }},
    {"LayoutChangedWithoutRelease", [] (Host& h)
        {
            ASSERT_TRUE (h.layout (2));
            h.prepare (48000.0, 256);
            h.run (10);
            // Still prepared for stereo here: the next preparation has to replace that state with
            // no release in between.
            ASSERT_TRUE (h.layout (1));
            h.prepare (48000.0, 256);
            EXPECT_GT (h.run (30), 0.01f);
        }},
    {"BuffersOfTheOtherWidth", [] (Host& h)
        {
            // A host that announced one layout and sends the other.
            ASSERT_TRUE (h.layout (1));
            h.prepare (44100.0, 256);
            // Two-channel buffers into a mono layout. The peak is ignored, but run still checks
            // that each sample is finite and bounded.
            h.run (20, 2);
            ASSERT_TRUE (h.layout (2));
            h.prepare (44100.0, 256);
            h.run (20, 1);
            // No new preparation: once the buffers match the layout again, the chain must sound by
            // itself.
            EXPECT_GT (h.run (20), 0.01f);
        }},
    {"RateChangesFrom22kTo192k", [] (Host& h)
        {
            for (const double rate : {22050.0, 44100.0, 192000.0, 32000.0, 88200.0, 48000.0, 176400.0, 96000.0, 22050.0})
            {
                // Set before preparing, so the path changes along with the rate: on at 48000, off
                // at 176400.
                h.f.set ("ultraButton", rate < 60000.0 ? 1.0f : 0.0f);
                h.prepare (rate, 256);
                // About 0.4 s at each rate: 34 blocks at 22050, 300 at 192000. A fixed count would
                // leave the high rates far less time to start sounding.
                EXPECT_GT (h.run ((int) (0.4 * rate / 256)), 0.01f) << rate;
            }
        }},
    {"EveryParameterJumpsBetweenExtremesEveryBlock", [] (Host& h)
        {
            h.prepare (48000.0, 64);
            auto& parameters = h.f.processor->getParameters();
            // The fixed seed repeats the same jumps in each run, so a failure can be reproduced.
            juce::Random random (17);
            h.run (1500, 0, [&] (int block)
                {
                for (int i = 0; i < parameters.size(); ++i)
                {
                    // Mostly the two ends, sometimes a random value; power mostly on.
                    const auto pick = random.nextInt (5);
                    // Of the five picks, 0 gives a random value, 2 and 4 the minimum, 1 and 3 the
                    // maximum.
                    auto value = pick == 0 ? random.nextFloat() : (pick % 2 == 0 ? 0.0f : 1.0f);
                    // Off only in blocks 0, 97, 194 and so on; jumping like the rest, it would be
                    // off in about two blocks of five.
                    if (parameters[i]->getName (64) == "Power Switch")
                        value = block % 97 == 0 ? 0.0f : 1.0f;
                    parameters[i]->setValueNotifyingHost (value);
                } });
            // The last random values could be silent settings, so recovery is judged at the
            // defaults.
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
            EXPECT_GT (h.run (200), 0.01f);
        }},
    {"StateRestoredFromAnotherThreadMidStream", [] (Host& h)
        {
            // Filled before the thread starts and only read afterwards, so it needs no lock.
            std::vector<juce::MemoryBlock> states;
            for (const auto drive : {0.3f, 1.5f})
            {
                h.f.set ("driveKnob", drive);
                h.f.set ("OVDButton", drive > 1.0f ? 1.0f : 0.0f);
                h.f.set ("ultraButton", drive > 1.0f ? 1.0f : 0.0f);
                states.push_back (saveState (*h.f.processor));
            }
            h.prepare (48000.0, 128);

            std::atomic<bool> stop{false};
            std::atomic<int> restores{0};
            // No ASSERT may stand between here and the join: returning early would destroy a
            // joinable thread, which ends the whole test program.
            std::thread restorer ([&]
                {
                while (!stop.load())
                {
                    // Only this thread advances the counter, so the two states alternate and each
                    // restore flips drive, OVD and ultra.
                    const auto& s = states[(size_t) restores.load() % states.size()];
                    h.f.processor->setStateInformation (s.getData(), (int) s.getSize());
                    restores.fetch_add (1);
                    std::this_thread::yield();
                } });
            h.run (400, 0, [&] (int block)
                {
                // Holds the last block until 20 restores are done; otherwise fast blocks could
                // finish before the other thread got going.
                if (block == 399)
                    while (restores.load() < 20)
                        std::this_thread::yield(); });
            stop.store (true);
            restorer.join();
            EXPECT_GE (restores.load(), 20);
            // Either state may have been restored last, and the chain must sound with both.
            EXPECT_GT (h.run (100), 0.01f);
        }},
};

class HostMisbehaviour : public ::testing::TestWithParam<Misbehaviour>
{
};

// The checks are in Host::run and the cases; a failed ASSERT in a case leaves only that case's
// function.
TEST_P (HostMisbehaviour, OutputStaysFiniteAndBoundedAndTheChainRecovers)
{
    Host host;
    GetParam().run (host);
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostMisbehaviour, ::testing::ValuesIn (misbehaviours),
    [] (const ::testing::TestParamInfo<Misbehaviour>& info)
    { return std::string (info.param.name); });

} // namespace
