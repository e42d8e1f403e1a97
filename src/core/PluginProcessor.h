#pragma once

#include "chain/ChainRecords.h"
#include "chain/SampleDelay.h"
#include "chain/UserVoicingSlots.h"
#include "neural/ModelBank.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

class ProcessorPresetManager;

/**
    The TAVO processor: buses, parameters, saved state, the two banks of voicing networks and
    the signal chain around them.

    Threads: the constructor, the state calls and createEditor run on the message thread;
    prepareToPlay / releaseResources are called by the host while no block is processed;
    processBlock runs on the audio thread. The two sides share only atomics (the parameters'
    live values, driveIndicator, the Level records, modelSwitchCountdown and pathLatency).
    One timer of the processor's own runs on the message thread: it passes a latency change
    of the audio thread on to the host (see reportLatency).

    Allocation: the constructor parses the sixteen model loads and builds the parameter state;
    prepareToPlay sizes every buffer, delay line, oversampler and window. processBlock
    allocates nothing, takes no lock and makes no system call.

    The instance holds both model banks by value (about 1 MB): create it on the heap.
*/
class RuzirirarAudioProcessor : public juce::AudioProcessor,
                                public juce::ValueTree::Listener
{
public:
    /** One output meter as the editor reads it. */
    struct Level
    {
        std::atomic<float> base{0.0f};  // second meter layer; the chain keeps it at 0
        std::atomic<float> value{0.0f}; // 6 x RMS of about the last 300 ms of output
    };

    RuzirirarAudioProcessor();
    ~RuzirirarAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // The host's own bypass: the input delayed by the reported latency, like "Power Switch" off.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}

    static juce::AudioProcessorValueTreeState::ParameterLayout generateLayout();

    //==============================================================================
    // Published to the editor (atomics, written by the audio thread).
    Level levelLeft, levelRight;
    std::atomic<float> driveIndicator{1.0f}; // at rest until the chain runs

    // The voicing networks, slot 1 .. 8 (index 0 unused), one bank per channel.
    tavo::ModelBank modelBankLeft, modelBankRight;
    bool modelIsConditioned = false;
    // Blocks left in a model switch; the editor's ultra switch stores 15 from the message thread.
    std::atomic<int> modelSwitchCountdown{0};
    bool modelSelected = false;

    std::unique_ptr<juce::AudioProcessorValueTreeState> treeState;
    std::unique_ptr<ProcessorPresetManager> presetManager;

    tavo::RT_LSTM* currentModelLeft = nullptr;
    tavo::RT_LSTM* currentModelRight = nullptr;
    tavo::RT_LSTM* pendingModelLeft = nullptr;
    tavo::RT_LSTM* pendingModelRight = nullptr;

    //==============================================================================
    // User voicings: a model file loaded in place of the built-in network of one setting of
    // the voicing switches. Message thread (any thread but the audio thread): they read
    // files, parse and allocate. The state tree holds each as a "UserVoicing" child.
    struct VoicingLoad
    {
        bool loaded = false;
        juce::String message; // why it was refused, or what the user should know about it
    };
    // Reads, checks and installs `file` for `slot` (1 .. 8); a refused file changes nothing.
    VoicingLoad loadUserVoicing (const juce::File& file, int slot);
    // Brings back the built-in network of `slot`.
    void clearUserVoicing (int slot);
    // The slot of the voicing switches' current setting.
    int currentVoicingSlot() const;
    // The voicing loaded for `slot`, or null; valid until the next load, clear or state restore.
    const tavo::UserVoicing* getUserVoicing (int slot) const { return userVoicings.installed (slot); }
    // Rate of the last preparation (0 before the first), for what the editor tells the user.
    std::atomic<double> hostSampleRate{0.0};

    tavo::UserVoicingSlots userVoicings;

    //==============================================================================
    // The chain. Everything that depends on rate or block size is built in prepareToPlay.
    using BiquadSet = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    using PureDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    bool chainPrepared = false;

    tavo::OnePoleFilter toneHighPass, toneLowPass;
    BiquadSet subsonicFilter, ultrasonicFilter, lowPeakFilter, voicingShelf, midDipFilter;

    juce::dsp::Gain<float> inputGain, driveGain, outputTrimGain, dryGain, wetGain, outputLevelGain, compensationGain;

    PureDelay dryDelay, outputDelay;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler2x, oversampler4x;
    // The path the chain runs (ultra or not) and the one a switch sequence takes over at its
    // swap step: oversampler, dry and output delay, shelf and latency change only there.
    bool ultraPathActive = false, pendingUltraPath = false;
    // A capture runs at its recorded rate: the oversampling factor the switch sequence takes
    // over for it (1, 2 or 4; 0 for every other network, which runs as the built-in ones do).
    // The voicings the networks come from (null: built-in).
    int pendingCaptureFactor = 0;
    int networkFactor = 0; // 1, 2 or 4: the rate the networks run at, in host rates
    juce::dsp::Oversampling<float>* networkOversampler = nullptr;
    tavo::UserVoicing* currentVoicing = nullptr;
    tavo::UserVoicing* pendingVoicing = nullptr;
    // The input of every block, for the bypass ("Power Switch" off, or the host's bypass).
    tavo::SampleDelay bypassDelay;

    juce::AudioBuffer<float> dryBuffer;

    bool modeChangePending = true;
    bool previousUltraButton = false, previousCLButton = false, previousOVDButton = false, previousHPSButton = false;
    int oversamplingLatency = 0; // latency of the oversampler in use; 0 where none runs
    int outputExtraDelay = 0;    // 37 on the ultra path, else 0
    // The true latency of the path in use (oversamplingLatency + outputExtraDelay): stored by
    // the audio thread when a path change takes effect, read by the message thread's timer.
    std::atomic<int> pathLatency{0};

    tavo::RmsWindow modelInputWindow, chainOutputWindow;
    float indicatorExponent = 2.0f;
    const float indicatorSmoothing = 0.75f;

    float inputDbSum = 0.0f, outputDbSum = 0.0f;
    int autoGainBlocks = 0;
    const float autoGainSmoothing = 0.05f;
    float autoGainDb = 0.0f;

    tavo::MeterRing meterRingLeft, meterRingRight;

    // Live values of the thirteen parameters (owned by treeState), looked up once by ID.
    struct ParameterValues
    {
        std::atomic<float>* outtrimKnob = nullptr;
        std::atomic<float>* intrimKnob = nullptr;
        std::atomic<float>* drymixKnob = nullptr;
        std::atomic<float>* driveKnob = nullptr;
        std::atomic<float>* outPKnob = nullptr;
        std::atomic<float>* lpKnob = nullptr;
        std::atomic<float>* hpKnob = nullptr;
        std::atomic<float>* powerButton = nullptr;
        std::atomic<float>* ultraButton = nullptr;
        std::atomic<float>* AGButton = nullptr;
        std::atomic<float>* CLButton = nullptr;
        std::atomic<float>* OVDButton = nullptr;
        std::atomic<float>* HPSButton = nullptr;
    } parameterValue;

    // The parameters' defaults in the same units. The framework's range clamping lets a NaN
    // from a host through into the live value; the block reads such a value as its default.
    struct ParameterDefaults
    {
        float outtrimKnob = 0.0f, intrimKnob = 0.0f, drymixKnob = 0.0f, driveKnob = 0.0f, outPKnob = 0.0f,
              lpKnob = 0.0f, hpKnob = 0.0f, powerButton = 0.0f, ultraButton = 0.0f, AGButton = 0.0f,
              CLButton = 0.0f, OVDButton = 0.0f, HPSButton = 0.0f;
    } parameterDefault;

    // Rate and block size the chain was last prepared for (after sanitising the host's values).
    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 0;

    // Message thread: tells the host the latency of the path in use when it has changed. The
    // audio thread must not (the wrappers lock, allocate and post messages when told), so a
    // timer calls this every 10 ms; prepareToPlay sets the latency itself.
    void reportLatency();

private:
    struct Snapshot;

    void processChunk (juce::AudioBuffer<float>& buffer) noexcept;
    Snapshot readSnapshot() const noexcept;
    void setVoicingCoefficients (const Snapshot&) noexcept;
    void detectModeChange (const Snapshot&) noexcept;
    void selectPath (bool ultraPath, int captureFactor) noexcept;
    int captureFactorOf (const tavo::UserVoicing*) const noexcept;
    bool playsCapture() const noexcept { return currentVoicing != nullptr && currentVoicing->isCapture(); }
    void restoreUserVoicings();
    void applyToneFilters (juce::AudioBuffer<float>&, const Snapshot&) noexcept;
    void runModels (juce::AudioBuffer<float>&, const Snapshot&) noexcept;
    void applyFixedFilters (juce::dsp::AudioBlock<float>, const Snapshot&) noexcept;
    void updateDriveIndicator() noexcept;
    void stepModelSwitch (juce::AudioBuffer<float>&) noexcept;
    void measureAutoGain (const juce::AudioBuffer<float>& wet, int numSamples, float drive) noexcept;
    void updateMeters (const juce::AudioBuffer<float>&) noexcept;
    bool isUltraPath (const Snapshot&) const noexcept;

    // The unprocessed block for the auto-gain measurement and the block entering the networks
    // for the model-input window, both sized in prepareToPlay.
    juce::AudioBuffer<float> inputCopy, modelInputCopy;

    // The reported latency is a plain int of the framework's: prepareToPlay (the host's thread)
    // and reportLatency (the message thread, in a plug-in on Linux a thread of its own) set it
    // one at a time. Neither runs on the audio thread.
    juce::CriticalSection latencyLock;

    // Blocks processBlock has run (audio thread writes, the latency reporter reads).
    std::atomic<std::uint32_t> processedBlocks{0};

    // The path latency changes only in processBlock: every 10 ms while blocks arrive, and only
    // twice a second while none does (no audio device, a stopped engine), so an idle program
    // is not woken 100 times a second for nothing.
    struct LatencyReporter : private juce::Timer
    {
        static constexpr int activeIntervalMs = 10, idleIntervalMs = 500;

        explicit LatencyReporter (RuzirirarAudioProcessor& p)
            : processor (p)
        {
            startTimer (activeIntervalMs);
        }
        ~LatencyReporter() override { stopTimer(); }
        void timerCallback() override
        {
            processor.reportLatency();
            processor.userVoicings.releaseRetired();
            const auto blocks = processor.processedBlocks.load (std::memory_order_relaxed);
            const auto interval = std::exchange (lastBlocks, blocks) != blocks ? activeIntervalMs : idleIntervalMs;
            if (interval != getTimerInterval())
                startTimer (interval);
        }
        RuzirirarAudioProcessor& processor;
        std::uint32_t lastBlocks = 0;
    };
    // Last member: its timer stops before anything it reads is destroyed.
    LatencyReporter latencyReporter{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuzirirarAudioProcessor)
};
