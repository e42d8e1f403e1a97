// What the artwork costs: a processor whose window never opens decodes nothing and starts no
// thread; an open window holds only the frames it shows; closing the last window leaves nothing
// that the image cache cannot let go; a frame decoded from its pack is exactly that frame of the
// strip, and draws as the strip's frame does at the window's sizes.

#include "EditorTestSupport.h"
#include "editor/EditorImages.h"
#include "editor/FramePack.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace tavo::testing;

namespace
{
int threadsOfThisProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}

// A processor as a plug-in wrapper makes it.
std::unique_ptr<RuzirirarAudioProcessor> makeHostedProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<RuzirirarAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

constexpr double megabyte = 1024.0 * 1024.0;
} // namespace

TEST (ArtworkCost, AProcessorWhoseWindowNeverOpensDecodesNothingAndStartsNoThread)
{
    SettingsFolders folders;
    juce::ImageCache::releaseUnusedImages();
    ASSERT_EQ (tavo::cachedArtworkBytes(), 0u);
    const int threadsBefore = threadsOfThisProcess();

    {
        auto processor = makeHostedProcessor();
        auto second = makeHostedProcessor();
        processor->setRateAndBufferSizeDetails (48000.0, 256);
        processor->prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
            processor->processBlock (buffer, midi);
        juce::MemoryBlock state;
        processor->getStateInformation (state);

        // Anything started in the background has had time to show itself.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_EQ (threadsOfThisProcess(), threadsBefore);
        EXPECT_EQ (tavo::cachedArtworkBytes(), 0u);
    }
    EXPECT_EQ (threadsOfThisProcess(), threadsBefore);
}

TEST (ArtworkCost, AnOpenWindowHoldsLittleAndNothingStaysOnceTheLastOneCloses)
{
    EditorFixture f;
    juce::ImageCache::releaseUnusedImages();
    auto& editor = f.open();
    ASSERT_EQ (editor.getWidth(), 1128);
    // The background and the knobs' and needle's strips are never decoded whole.
    for (const auto& whole : {tavo::images::vuNeedle(), tavo::images::knobDrive(), tavo::images::knobOutput(), tavo::images::background(),
             tavo::images::knobBipolar(), tavo::images::knobRing(), tavo::images::knobRingReverse()})
        EXPECT_TRUE (juce::ImageCache::getFromHashCode ((juce::int64) (juce::pointer_sized_int) whole.data).isNull());

    f.processor->driveIndicator.store (0.3f);
    const auto painted = editor.createComponentSnapshot (editor.getLocalBounds());
    const double open = (double) tavo::cachedArtworkBytes() / megabyte;
    EXPECT_GT (open, 0.0);
    EXPECT_LT (open, 30.0);

    // A second window shares what the first decoded.
    auto second = std::make_unique<RuzirirarAudioProcessorEditor> (*f.processor);
    EXPECT_EQ (second->backgroundImage.getPixelData(), editor.backgroundImage.getPixelData());
    EXPECT_DOUBLE_EQ ((double) tavo::cachedArtworkBytes() / megabyte, open);

    // While a window is open the cache keeps its images; after the last one closed, nothing else
    // holds any, so the cache lets every one go (what its timer does a few seconds later).
    second.reset();
    juce::ImageCache::releaseUnusedImages();
    EXPECT_GT (tavo::cachedArtworkBytes(), 0u);
    f.close();
    juce::ImageCache::releaseUnusedImages();
    EXPECT_EQ (tavo::cachedArtworkBytes(), 0u);
}

TEST (FramePacks, EveryFrameIsThatFrameOfTheDecodedStrip)
{
    const std::pair<tavo::FramePack, tavo::EmbeddedImage> packs[] = {
        {tavo::frames::background(), tavo::images::background()},
        {tavo::frames::vuNeedle(), tavo::images::vuNeedle()},
        {tavo::frames::knobDrive(), tavo::images::knobDrive()},
        {tavo::frames::knobOutput(), tavo::images::knobOutput()},
        {tavo::frames::knobBipolar(), tavo::images::knobBipolar()},
        {tavo::frames::knobRing(), tavo::images::knobRing()},
        {tavo::frames::knobRingReverse(), tavo::images::knobRingReverse()},
    };
    const int expectedFrames[] = {1, 64, 64, 64, 130, 60, 60};
    for (size_t i = 0; i < std::size (packs); ++i)
    {
        const auto& [pack, png] = packs[i];
        SCOPED_TRACE (i);
        ASSERT_TRUE (pack.isValid());
        ASSERT_EQ (pack.getNumFrames(), expectedFrames[i]);
        const auto strip = juce::ImageFileFormat::loadFrom (png.data, (size_t) png.size);
        ASSERT_EQ (pack.getWidth(), strip.getWidth());
        ASSERT_EQ (pack.getFrameHeight() * pack.getNumFrames(), strip.getHeight());
        for (int k = 0; k < pack.getNumFrames(); ++k)
        {
            const auto frame = pack.decodeFrame (k);
            ASSERT_EQ (frame.getFormat(), strip.getFormat()) << k;
            const auto expected = strip.getClippedImage ({0, k * pack.getFrameHeight(), strip.getWidth(), pack.getFrameHeight()});
            ASSERT_EQ (maxPixelDifference (frame, expected), 0) << k;
        }
    }
    // The needle's face covers its whole frame: its pack stores no alpha and decodes to RGB too.
    const auto needle = tavo::frames::vuNeedle();
    EXPECT_TRUE (needle.isOpaque());
    EXPECT_EQ (maxPixelDifference (needle.decodeFrame (40, juce::Image::RGB), needle.decodeFrame (40)), 0);
    EXPECT_FALSE (tavo::frames::knobDrive().isOpaque());
    EXPECT_TRUE (tavo::frames::knobDrive().decodeFrame (3, juce::Image::RGB).isNull());
}

TEST (FramePacks, DamagedBytesDecodeToNothing)
{
    const auto good = tavo::frames::knobDrive();
    const auto* bytes = static_cast<const char*> (good.identity());
    const std::vector<char> whole (bytes, bytes + good.getSizeInBytes());
    ASSERT_TRUE (tavo::FramePack (whole.data(), whole.size()).decodeFrame (5).isValid());

    // A header or table cut short, the streams cut short, or another magic: no pack.
    for (size_t size : {(size_t) 0, (size_t) 20, (size_t) 40, (size_t) 200, whole.size() - 1})
        EXPECT_FALSE (tavo::FramePack (whole.data(), size).isValid()) << size;
    auto renamed = whole;
    renamed[3] = 'X';
    EXPECT_FALSE (tavo::FramePack (renamed.data(), renamed.size()).isValid());

    // A damaged stream (the middle of frame 5's rows) decodes to a null image, never to stray
    // pixels; the other frames still decode.
    const tavo::FramePack intact (whole.data(), whole.size());
    auto spoiled = whole;
    const auto offsetOf = [&] (int k)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (whole.data()) + 28 + 4 * k;
        return (size_t) p[0] | ((size_t) p[1] << 8) | ((size_t) p[2] << 16) | ((size_t) p[3] << 24);
    };
    const size_t streams = 28 + 4 * 65;
    const size_t middle = streams + (offsetOf (5) + offsetOf (6)) / 2;
    for (size_t i = middle; i < middle + 16; ++i)
        spoiled[i] = (char) (spoiled[i] ^ 0x5a);
    const tavo::FramePack damaged (spoiled.data(), spoiled.size());
    ASSERT_TRUE (damaged.isValid());
    EXPECT_TRUE (damaged.decodeFrame (5).isNull());
    EXPECT_EQ (maxPixelDifference (damaged.decodeFrame (4), intact.decodeFrame (4)), 0);
}

TEST (FilmStrip, AFrameFromThePackDrawsAsThatFrameOfTheWholeStrip)
{
    // The meter panel as the editor places it, at the default size, at full size and between.
    std::atomic<float> value{0.0f};
    const auto whole = tavo::images::vuNeedle().get();
    const auto draw = [&] (float ratio, bool fromPack)
    {
        juce::Component window;
        window.setSize ((int) (2822 * ratio), (int) (1103 * ratio));
        FilmStripComponent strip (value, 1.0f);
        strip.numFrames = 64;
        if (fromPack)
            strip.framePack = tavo::frames::vuNeedle();
        else
            strip.stripImage = whole;
        window.addAndMakeVisible (strip);
        strip.setBounds (1013, 249, 752, 348);
        strip.setTransform (juce::AffineTransform::scale (ratio));
        // Twice: the first paint keeps the scaled frame, the second draws the kept one.
        window.createComponentSnapshot (window.getLocalBounds());
        return window.createComponentSnapshot (window.getLocalBounds());
    };
    for (float ratio : {1128.0f / 2822.0f, 0.5f, 1.0f})
        for (float v : {0.0f, 0.5f, 1.0f})
        {
            value.store (v);
            EXPECT_EQ (maxPixelDifference (draw (ratio, true), draw (ratio, false)), 0) << ratio << " " << v;
        }
}
