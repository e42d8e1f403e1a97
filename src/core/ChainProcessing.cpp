#include "PluginProcessor.h"

#include "chain/Voicing.h"

#include <cmath>

namespace
{
using Block = juce::dsp::AudioBlock<float>;
using Context = juce::dsp::ProcessContextReplacing<float>;

float dbToGain (float db) noexcept
{
    return juce::Decibels::decibelsToGain (db, -100.0f);
}
float gainToDb (float gain) noexcept
{
    return juce::Decibels::gainToDecibels (gain, -100.0f);
}

// juce::dsp::Gain keeps one gain per sample on the stack; keep that small whatever the block.
void applyGain (juce::dsp::Gain<float>& gain, Block block) noexcept
{
    constexpr size_t piece = 1024;
    for (size_t start = 0; start < block.getNumSamples(); start += piece)
    {
        auto part = block.getSubBlock (start, std::min (piece, block.getNumSamples() - start));
        gain.process (Context (part));
    }
}

void assign (juce::dsp::IIR::Coefficients<float>& coefficients, const std::array<float, 6>& values) noexcept
{
    coefficients = values; // normalises by a0 into the existing storage, no allocation
}

// Multiplies sample n of N by a + n (b - a) / N on every channel.
void applyRamp (juce::AudioBuffer<float>& buffer, float from, float to) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() == 0 || numSamples == 0)
        return;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int n = 0; n < numSamples; ++n)
            data[n] *= from + (float) n * (to - from) / (float) numSamples;
    }
}

void clearAll (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0)
        buffer.clear();
}

bool isOn (float value) noexcept
{
    return value != 0.0f;
}

constexpr float maximumInputLevel = 1.0e6f; // +120 dBFS: squares and every gain of the chain stay finite

// Extra delay of the mixed output on the ultra path, in samples.
constexpr int ultraOutputDelay = 37;

// The tone knobs' end stops (their ranges' ends), where a capture's tone filters open, and the
// high-pass that then still keeps DC out.
constexpr float toneHighPassEndStop = 20.0f, toneLowPassEndStop = 20000.0f, captureDcGuard = 5.0f;
} // namespace

struct RuzirirarAudioProcessor::Snapshot
{
    float intrim, outtrim, drymix, drive, outP, lp, hp;
    bool power, ultra, autoGain, compLimit, overdrive, sideChain;

    int slot() const noexcept { return tavo::voicingSlot (overdrive, compLimit, sideChain); }
};

RuzirirarAudioProcessor::Snapshot RuzirirarAudioProcessor::readSnapshot() const noexcept
{
    // Nothing that is not a finite number may reach a gain, a smoother or a filter: it would
    // stay in their state until the next preparation.
    const auto read = [] (const std::atomic<float>* value, float defaultValue) noexcept
    {
        const auto v = value->load();
        return std::isfinite (v) ? v : defaultValue;
    };
    const auto& p = parameterValue;
    const auto& d = parameterDefault;
    Snapshot s;
    s.intrim = read (p.intrimKnob, d.intrimKnob);
    s.outtrim = read (p.outtrimKnob, d.outtrimKnob);
    s.drymix = read (p.drymixKnob, d.drymixKnob);
    s.drive = read (p.driveKnob, d.driveKnob);
    s.outP = read (p.outPKnob, d.outPKnob);
    s.lp = read (p.lpKnob, d.lpKnob);
    s.hp = read (p.hpKnob, d.hpKnob);
    s.power = isOn (read (p.powerButton, d.powerButton));
    s.ultra = isOn (read (p.ultraButton, d.ultraButton));
    s.autoGain = isOn (read (p.AGButton, d.AGButton));
    s.compLimit = isOn (read (p.CLButton, d.CLButton));
    s.overdrive = isOn (read (p.OVDButton, d.OVDButton));
    s.sideChain = isOn (read (p.HPSButton, d.HPSButton));
    return s;
}

bool RuzirirarAudioProcessor::isUltraPath (const Snapshot& s) const noexcept
{
    return s.ultra && preparedSampleRate < 88200.0;
}

//==============================================================================
void RuzirirarAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that reports no rate or no block size still gets a working chain.
    const auto sr = std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0;
    const auto blockSize = maximumExpectedSamplesPerBlock > 0 ? maximumExpectedSamplesPerBlock : 512;
    const auto numChannels = juce::jmax (1, getTotalNumOutputChannels());
    preparedSampleRate = sr;
    preparedBlockSize = blockSize;
    hostSampleRate.store (sr);
    const tavo::UserVoicingSlots::AudioScope voicingScope (userVoicings);

    const juce::dsp::ProcessSpec spec{sr, (juce::uint32) blockSize, (juce::uint32) numChannels};
    const auto butterworthQ = (float) (1.0 / std::sqrt (2.0));

    assign (*subsonicFilter.state, tavo::highPassDesign (sr, tavo::subsonicFrequency, butterworthQ));
    assign (*ultrasonicFilter.state, tavo::lowPassDesign (sr, tavo::ultrasonicFrequency, butterworthQ));

    const auto maximumDelay = (int) (0.1 * sr);
    for (auto* delay : {&dryDelay, &outputDelay})
    {
        delay->prepare (spec);
        delay->reset();
        delay->setMaximumDelayInSamples (maximumDelay);
    }

    for (auto* set : {&subsonicFilter, &ultrasonicFilter, &lowPeakFilter, &voicingShelf, &midDipFilter})
        set->prepare (spec);

    toneLowPass.prepare (sr, numChannels);
    toneHighPass.prepare (sr, numChannels);

    // The parameters as every block reads them: a non-finite value a host left counts as its
    // default here too, or the path chosen now would differ from the one the blocks expect.
    const auto snapshot = readSnapshot();
    const auto slot = snapshot.slot();
    auto* voicing = userVoicings.published (slot);
    currentVoicing = pendingVoicing = voicing;
    userVoicings.setInUse (currentVoicing, pendingVoicing);
    currentModelLeft = pendingModelLeft = voicing != nullptr ? &voicing->left : &modelBankLeft[(size_t) slot];
    currentModelRight = pendingModelRight = voicing != nullptr ? &voicing->right : &modelBankRight[(size_t) slot];
    modelIsConditioned = currentModelLeft->inputSize >= 2;
    modelSwitchCountdown.store (0);
    modelSelected = true;
    currentModelLeft->reset();
    currentModelRight->reset();

    using Oversampling = juce::dsp::Oversampling<float>;
    oversampler4x = std::make_unique<Oversampling> ((size_t) numChannels, 2, Oversampling::filterHalfBandFIREquiripple, false, true);
    oversampler4x->initProcessing ((size_t) blockSize);
    oversampler2x = std::make_unique<Oversampling> ((size_t) numChannels, 1, Oversampling::filterHalfBandPolyphaseIIR, false, true);
    oversampler2x->initProcessing ((size_t) blockSize);

    const auto ultraPath = isUltraPath (snapshot);
    pendingCaptureFactor = captureFactorOf (voicing);
    selectPath (ultraPath, pendingCaptureFactor);
    pendingUltraPath = ultraPath;
    const auto longestLatency = juce::jmax ((int) oversampler2x->getLatencyInSamples(),
        (int) oversampler4x->getLatencyInSamples() + ultraOutputDelay);
    bypassDelay.prepare (numChannels, longestLatency);

    meterRingLeft.prepare (sr, blockSize);
    meterRingRight.prepare (sr, blockSize);

    const std::pair<juce::dsp::Gain<float>*, double> ramps[] = {
        {&inputGain, 0.1}, {&driveGain, 0.1}, {&outputTrimGain, 0.1}, {&dryGain, 0.1}, {&outputLevelGain, 0.3}, {&compensationGain, 0.1}};
    for (auto [gain, seconds] : ramps)
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (seconds);
    }

    if (dryBuffer.getNumChannels() != numChannels || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize (numChannels, blockSize);
    inputCopy.setSize (numChannels, blockSize);
    modelInputCopy.setSize (numChannels, blockSize);

    toneLowPass.reset();
    toneHighPass.reset();

    {
        const juce::ScopedLock lock (latencyLock);
        setLatencySamples (pathLatency.load());
    }

    modelInputWindow.prepare (sr);
    chainOutputWindow.prepare (sr);

    driveIndicator.store (1.0f);
    chainPrepared = true;
    modelSwitchCountdown.store (3);
}

void RuzirirarAudioProcessor::releaseResources()
{
    for (auto* set : {&subsonicFilter, &ultrasonicFilter, &lowPeakFilter, &voicingShelf, &midDipFilter})
        set->reset();
    toneHighPass.reset();
    toneLowPass.reset();
    dryDelay.reset();
    outputDelay.reset();
    bypassDelay.reset();
    driveIndicator.store (1.0f);
    chainPrepared = false;
}

//==============================================================================
void RuzirirarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (!chainPrepared)
        return;
    // One writer: a plain increment, no read-modify-write.
    processedBlocks.store (processedBlocks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    juce::ScopedNoDenormals noDenormals;
    const tavo::UserVoicingSlots::AudioScope voicingScope (userVoicings);

    const auto numInputs = getTotalNumInputChannels();
    for (auto ch = numInputs; ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // A host may pass more than it announced: such a block is run in pieces of the prepared
    // size, each a block of its own, so no prepared buffer is overrun.
    const auto total = buffer.getNumSamples();
    if (total <= preparedBlockSize)
    {
        processChunk (buffer);
        return;
    }

    for (int start = 0; start < total; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
            juce::jmin (preparedBlockSize, total - start));
        processChunk (piece);
    }
}

void RuzirirarAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (!chainPrepared)
        return;

    for (auto ch = getTotalNumInputChannels(); ch < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // As with power off: the host compensates the reported latency for the bypassed track too.
    bypassDelay.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), oversamplingLatency + outputExtraDelay);
}

void RuzirirarAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    const auto snapshot = readSnapshot();

    if (snapshot.power)
    {
        bypassDelay.write (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), numSamples);

        // NaN or infinity from upstream would stay in the recurrent and filter state for good,
        // and so would the overflow of a finite sample near the float maximum after the trim,
        // drive and make-up gains: non-finite samples become silence, finite ones are held at
        // +120 dBFS, far above anything a real signal reaches.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* data = buffer.getWritePointer (ch);
            for (int n = 0; n < numSamples; ++n)
            {
                const auto x = data[n];
                data[n] = std::isfinite (x) ? juce::jlimit (-maximumInputLevel, maximumInputLevel, x) : 0.0f;
            }
        }

        for (int ch = 0; ch < numChannels; ++ch)
            inputCopy.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }

    indicatorExponent = (float) (0.2 * (juce::Decibels::decibelsToGain ((double) snapshot.intrim, -100.0) + 3.3 * (double) snapshot.drive));
    setVoicingCoefficients (snapshot);

    if (!snapshot.power)
    {
        // Bypassed, the input keeps the time of the processed path: delayed by the latency
        // the host compensates, its samples untouched.
        bypassDelay.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples, oversamplingLatency + outputExtraDelay);
        driveIndicator.store (1.0f);
        for (auto* level : {&levelLeft, &levelRight})
        {
            level->value.store (0.0f);
            level->base.store (0.0f);
        }
        return;
    }

    detectModeChange (snapshot);

    for (int ch = 0; ch < numChannels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    Block wet = Block (buffer).getSubsetChannelBlock (0, (size_t) numChannels);
    driveGain.setGainLinear (snapshot.drive);
    inputGain.setGainLinear (dbToGain (snapshot.intrim));
    applyGain (inputGain, wet);
    applyGain (driveGain, wet);

    applyToneFilters (buffer, snapshot);

    // What enters the networks is kept for the model-input window, which is fed together with
    // the output window after the fixed filters (two independent sums in one loop).
    for (int ch = 0; ch < numChannels; ++ch)
        modelInputCopy.copyFrom (ch, 0, buffer, ch, 0, numSamples);

    // An empty block still counts for the switch sequence, the auto gain and the meters, but
    // the framework's blocks must not be handed zero samples.
    const auto hasSamples = numSamples > 0 && numChannels > 0;
    if (hasSamples)
    {
        runModels (buffer, snapshot);
        applyFixedFilters (wet, snapshot);

        const auto inputs = juce::jmin (getTotalNumInputChannels(), numChannels);
        const auto outputs = juce::jmin (getTotalNumOutputChannels(), numChannels);
        for (int ch = 0; ch < juce::jmax (inputs, outputs); ++ch)
        {
            if (ch < inputs && ch < outputs)
                tavo::RmsWindow::writeBoth (modelInputWindow, modelInputCopy.getReadPointer (ch), chainOutputWindow, buffer.getReadPointer (ch), numSamples);
            else if (ch < inputs)
                modelInputWindow.write (modelInputCopy.getReadPointer (ch), numSamples);
            else
                chainOutputWindow.write (buffer.getReadPointer (ch), numSamples);
        }
    }
    updateDriveIndicator();

    stepModelSwitch (buffer);
    measureAutoGain (buffer, numSamples, snapshot.drive);

    const auto mix = snapshot.drymix / 100.0f;
    // A capture brings its own level: no make-up, and without AUTOGAIN no +0.5 dB either.
    const auto capture = playsCapture();
    const auto makeupDb = capture ? 0.0f : tavo::voicingTable[(size_t) snapshot.slot() - 1].makeupDb;
    dryGain.setGainLinear (1.0f - mix);
    if (snapshot.autoGain)
        compensationGain.setGainLinear (dbToGain (1.2f * autoGainDb + makeupDb - gainToDb (std::pow (snapshot.drive, 0.9f))));
    else
        compensationGain.setGainLinear (dbToGain (gainToDb (snapshot.drive)));
    outputLevelGain.setGainLinear (dbToGain (snapshot.autoGain || capture ? snapshot.outP : snapshot.outP + 0.5f));
    wetGain.setGainLinear (mix);
    outputTrimGain.setGainLinear (dbToGain (snapshot.outtrim));

    if (hasSamples)
    {
        Block dry = Block (dryBuffer).getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) numSamples);
        dryDelay.process (Context (dry));
        applyGain (wetGain, wet);
        applyGain (outputLevelGain, wet);
        applyGain (compensationGain, wet);
        applyGain (dryGain, dry);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.addFrom (ch, 0, dryBuffer, ch, 0, numSamples);

        // Off the ultra path the output delay runs at 0 samples: it always holds the last
        // output, so a path change at the swap step carries on from the real history.
        outputDelay.process (Context (wet));

        applyGain (outputTrimGain, wet);
    }
    updateMeters (buffer);
}

//==============================================================================
void RuzirirarAudioProcessor::setVoicingCoefficients (const Snapshot& s) noexcept
{
    const auto sr = preparedSampleRate;
    const auto& row = tavo::voicingTable[(size_t) s.slot() - 1];
    assign (*lowPeakFilter.state, tavo::peakDesign (sr, tavo::lowPeakFrequency, tavo::lowPeakQ, tavo::lowPeakGain));
    assign (*midDipFilter.state, tavo::peakDesign (sr, tavo::midDipFrequency, tavo::midDipQ, tavo::midDipGain));
    assign (*voicingShelf.state, tavo::highShelfDesign (sr, row.shelfFrequency, row.shelfQ, ultraPathActive ? row.ultraShelfGain : row.shelfGain));
}

void RuzirirarAudioProcessor::detectModeChange (const Snapshot& s) noexcept
{
    if (s.ultra != previousUltraButton)
    {
        modeChangePending = true;
        previousUltraButton = s.ultra;
    }

    if (s.compLimit != previousCLButton || s.overdrive != previousOVDButton || s.sideChain != previousHPSButton)
        modeChangePending = true;

    // A user voicing loaded, replaced or cleared for this setting is taken over like a change
    // of the switches.
    auto* voicing = userVoicings.published (s.slot());
    if (voicing != pendingVoicing)
        modeChangePending = true;

    if (modeChangePending)
    {
        pendingVoicing = voicing;
        userVoicings.setInUse (currentVoicing, pendingVoicing);
        pendingModelLeft = voicing != nullptr ? &voicing->left : &modelBankLeft[(size_t) s.slot()];
        pendingModelRight = voicing != nullptr ? &voicing->right : &modelBankRight[(size_t) s.slot()];
        pendingUltraPath = isUltraPath (s);
        pendingCaptureFactor = captureFactorOf (voicing);
        modelSwitchCountdown.store (15);
        modelSelected = true;
        modeChangePending = false;
        previousCLButton = s.compLimit;
        previousOVDButton = s.overdrive;
        previousHPSButton = s.sideChain;
    }
}

int RuzirirarAudioProcessor::captureFactorOf (const tavo::UserVoicing* voicing) const noexcept
{
    if (voicing == nullptr || !voicing->isCapture())
        return 0;
    return tavo::chooseCapturePlayback (voicing->sampleRate, preparedSampleRate).factor;
}

void RuzirirarAudioProcessor::selectPath (bool ultraPath, int captureFactor) noexcept
{
    // The built-in networks run at 88.2 / 96 kHz (176.4 / 192 kHz in "Ultra Mode") where the
    // host runs at 44.1 / 48 kHz, else at the host's rate; a capture runs at its recorded rate
    // as near as 1x, 2x or 4x gets, whatever "Ultra Mode" says.
    const auto oversampled = preparedSampleRate == 44100.0 || preparedSampleRate == 48000.0;
    if (captureFactor > 0)
        ultraPath = false;
    const auto factor = captureFactor > 0 ? captureFactor : (oversampled ? (ultraPath ? 4 : 2) : 1);
    auto* oversampler = factor == 4 ? oversampler4x.get() : (factor == 2 ? oversampler2x.get() : nullptr);

    // The oversampler that takes over still holds the audio of the last time it ran, possibly
    // long ago: it starts from silence instead.
    if (oversampler != nullptr && (ultraPath != ultraPathActive || factor != networkFactor))
        oversampler->reset();
    ultraPathActive = ultraPath;
    networkFactor = factor;
    networkOversampler = oversampler;

    // The dry signal waits for the oversampler in use; the output delay of the ultra path
    // comes after the mix and delays both. Whole samples, so both lines are pure delays.
    oversamplingLatency = oversampler != nullptr ? (int) oversampler->getLatencyInSamples() : 0;
    outputExtraDelay = ultraPath ? ultraOutputDelay : 0;
    dryDelay.setDelay (juce::jlimit (0.0f, (float) dryDelay.getMaximumDelayInSamples(), (float) oversamplingLatency));
    outputDelay.setDelay (juce::jlimit (0.0f, (float) outputDelay.getMaximumDelayInSamples(), (float) outputExtraDelay));
    pathLatency.store (oversamplingLatency + outputExtraDelay);
}

void RuzirirarAudioProcessor::reportLatency()
{
    const juce::ScopedLock lock (latencyLock);
    const auto latency = pathLatency.load();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void RuzirirarAudioProcessor::applyToneFilters (juce::AudioBuffer<float>& buffer, const Snapshot& s) noexcept
{
    // A capture hears the device's own band: at their end stops the tone filters open, the
    // high-pass down to a guard against DC, the low-pass out of the path. Its state keeps
    // following the signal, so turning the knob off the stop carries on without a step.
    const auto capture = playsCapture();
    const auto lowPassOpen = capture && s.lp >= toneLowPassEndStop;
    toneHighPass.setCutoff (capture && s.hp <= toneHighPassEndStop ? captureDcGuard : s.hp);
    toneLowPass.setCutoff (s.lp);

    const auto channels = juce::jmin (getTotalNumOutputChannels() >= 2 ? 2 : 1, buffer.getNumChannels(), (int) toneHighPass.state.size());
    if (!lowPassOpen)
    {
        tavo::OnePoleFilter::processHighThenLow (toneHighPass, toneLowPass, buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
        return;
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            data[n] = toneHighPass.processHighPass (data[n], ch);
            toneLowPass.processLowPass (data[n], ch);
        }
    }
}

void RuzirirarAudioProcessor::runModels (juce::AudioBuffer<float>& buffer, const Snapshot& s) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());

    auto run = [this, &s] (Block block)
    {
        if (!modelSelected)
            return;

        const auto length = (int) block.getNumSamples();
        const auto channels = block.getNumChannels();
        if (channels >= 2 && !modelIsConditioned && currentModelLeft->inputSize == 1 && currentModelRight->inputSize == 1)
        {
            auto* left = block.getChannelPointer (0);
            auto* right = block.getChannelPointer (1);
            tavo::RT_LSTM::processPair (*currentModelLeft, left, left, *currentModelRight, right, right, length);
            return;
        }

        tavo::RT_LSTM* models[] = {currentModelLeft, currentModelRight};
        for (size_t ch = 0; ch < juce::jmin ((size_t) 2, channels); ++ch)
        {
            auto* data = block.getChannelPointer (ch);
            if (modelIsConditioned)
                models[ch]->process (data, s.drive, data, length);
            else
                models[ch]->process (data, data, length);
        }
    };

    Block block = Block (buffer).getSubsetChannelBlock (0, (size_t) numChannels);
    if (networkOversampler != nullptr)
    {
        auto upsampled = networkOversampler->processSamplesUp (block);
        run (upsampled);
        networkOversampler->processSamplesDown (block);
    }
    else
    {
        run (block);
    }
}

void RuzirirarAudioProcessor::applyFixedFilters (Block wet, const Snapshot& s) noexcept
{
    // The band edges, the low peak, the dip and the shelf are the built-in voicings' own; a
    // capture has the device's.
    if (playsCapture())
        return;
    const Context context (wet);
    subsonicFilter.process (context);
    ultrasonicFilter.process (context);
    lowPeakFilter.process (context);
    if (s.compLimit && !s.overdrive && s.sideChain)
        midDipFilter.process (context);
    voicingShelf.process (context);
}

void RuzirirarAudioProcessor::updateDriveIndicator() noexcept
{
    const auto rmsIn = std::max (0.001f, modelInputWindow.rms());
    const auto rmsOut = std::max (0.000001f, chainOutputWindow.rms());
    const auto ratio = (double) rmsOut / std::pow ((double) rmsIn, 3.2);
    const auto db = juce::Decibels::gainToDecibels (ratio, -100.0);
    auto v = (float) std::pow (db / 81.0, (double) indicatorExponent);

    // Below 0 dB the power has no real value (unless the exponent is whole): the needle then
    // rests at 1.0 for this block, and nothing non-finite is ever published.
    if (std::isnan (v))
    {
        driveIndicator.store (1.0f);
        return;
    }

    v = juce::jlimit (0.0f, 1.0f, v);
    const auto smoothed = std::min (1.0f, (1.0f - indicatorSmoothing) * v + indicatorSmoothing * driveIndicator.load());
    driveIndicator.store (std::isfinite (smoothed) ? smoothed : 1.0f);
}

void RuzirirarAudioProcessor::stepModelSwitch (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto c = modelSwitchCountdown.load();
    if (c <= 0)
        return;

    switch (c)
    {
        case 12:
            applyRamp (buffer, 1.0f, 0.75f);
            break;
        case 11:
            applyRamp (buffer, 0.75f, 0.5f);
            break;
        case 10:
            applyRamp (buffer, 0.5f, 0.25f);
            break;
        case 9:
            applyRamp (buffer, 0.25f, 0.0f);
            break;
        case 8:
            currentModelLeft = pendingModelLeft;
            currentModelRight = pendingModelRight;
            // Filters a capture leaves out start afresh when they come back.
            if ((pendingVoicing != nullptr && pendingVoicing->isCapture()) != playsCapture())
                for (auto* set : {&ultrasonicFilter, &lowPeakFilter, &midDipFilter, &voicingShelf})
                    set->reset();
            currentVoicing = pendingVoicing;
            userVoicings.setInUse (currentVoicing, pendingVoicing);
            subsonicFilter.reset();
            modelIsConditioned = currentModelLeft->inputSize >= 2;
            // Oversampler, dry and output delay, shelf and latency change here, in silence.
            selectPath (pendingUltraPath, pendingCaptureFactor);
            clearAll (buffer);
            break;
        case 7:
        case 6:
        case 5:
            clearAll (buffer);
            break;
        case 4:
            applyRamp (buffer, 0.0f, 0.25f);
            break;
        case 3:
            applyRamp (buffer, 0.25f, 0.5f);
            break;
        case 2:
            applyRamp (buffer, 0.5f, 0.75f);
            break;
        case 1:
            applyRamp (buffer, 0.75f, 1.0f);
            break;
        default:
            break;
    }

    modelSwitchCountdown.store (c - 1);
}

void RuzirirarAudioProcessor::measureAutoGain (const juce::AudioBuffer<float>& wet, int numSamples, float drive) noexcept
{
    // Input and wet channels of a stereo block in one pass (four independent sums).
    const auto channels = juce::jmin (wet.getNumChannels(), inputCopy.getNumChannels(), 2);
    float inLevel = 0.0f, outLevel = 0.0f;
    if (channels > 0)
    {
        const float* data[4];
        for (int ch = 0; ch < channels; ++ch)
        {
            data[ch] = inputCopy.getReadPointer (ch);
            data[channels + ch] = wet.getReadPointer (ch);
        }
        float levels[4];
        tavo::blockRmsLevels (data, 2 * channels, numSamples, levels);
        for (int ch = 0; ch < channels; ++ch)
        {
            inLevel += levels[ch];
            outLevel += levels[channels + ch];
        }
        inLevel /= (float) channels;
        outLevel /= (float) channels;
    }

    // The input is measured as the drive gain leaves it: the compensation target has its own
    // term for the drive (-dB (drive^0.9)), so an estimate that also held the drive's level
    // change would count it twice, and at low drive the output would climb by tens of dB
    // (about +48 dB at the default drive of 0.01) as the estimate settles.
    inputDbSum += gainToDb (inLevel * drive);
    outputDbSum += gainToDb (outLevel);
    if (++autoGainBlocks >= 200)
    {
        const auto difference = inputDbSum / 200.0f - outputDbSum / 200.0f;
        autoGainDb = autoGainDb + (difference - autoGainDb) * autoGainSmoothing;
        inputDbSum = outputDbSum = 0.0f;
        autoGainBlocks = 0;
    }
}

void RuzirirarAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Mono: both meters read channel 0.
    const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels() < 2 ? 1 : 2);
    float levels[2] = {};
    if (channels > 0)
        tavo::blockRmsLevels (buffer.getArrayOfReadPointers(), channels, buffer.getNumSamples(), levels);

    levelLeft.value.store (meterRingLeft.push (levels[0]));
    levelRight.value.store (meterRingRight.push (channels == 2 ? levels[1] : levels[0]));
}
