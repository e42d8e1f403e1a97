#pragma once

#include "EditorLayout.h"
#include "FadeinPopupSlider.h"
#include "FilmStripComponent.h"
#include "ImageButtons.h"
#include "KnobLookAndFeels.h"
#include "MeterComponent.h"
#include "PanelLookAndFeels.h"
#include "SettingsStore.h"
#include "core/PluginProcessor.h"
#include "presets/PresetBox.h"

#include <memory>
#include <optional>

/**
    TAVO's window: the bitmap panel with every control bound to its parameter, the animated
    meter panel, two output meters and the preset box.

    Every child is laid out at the 2822 x 1103 design size (EditorLayout.h) and placed by one
    scale and one origin, shared with the background: width / 2822 in a window of the panel's
    shape, or the largest panel that fits, centred with margins in the panel's colours, in a
    host window of another shape. The resize rules keep the panel's aspect ratio between
    470 x 183 and 2822 x 1103; a size the user chooses is remembered under "sizeRatio" in the
    settings file and reopens exactly, at most as large as the screen's work area allows.

    Members are declared so that construction runs in the order the window needs and the
    look-and-feels outlive the controls that use them; attachments die before their controls.
    Message thread only; the editor's only write into audio-thread data is the ultra switch
    restarting the model switch sequence.
*/
class RuzirirarAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::FileDragAndDropTarget
{
public:
    explicit RuzirirarAudioProcessorEditor (RuzirirarAudioProcessor&);
    ~RuzirirarAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentSizeChanged() override;
    void visibilityChanged() override;
    // The pointer over a control with a tooltip text: the tooltip window exists from then
    // until the pointer leaves the window (no control has a text today, so it never does).
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    // A model file (.json) dropped anywhere on the window becomes the user voicing of the
    // voicing switches' current setting (see PresetBox::loadVoicingFile).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Image backgroundImage;
    RuzirirarAudioProcessor& audioProcessor;

    PresetBox presetBox;

    CustomLookAndFeelBI bipolarKnobLookAndFeel;
    CustomLookAndFeelREV reverseRingLookAndFeel;
    CustomLookAndFeelKn ringLookAndFeel;
    CustomLookAndFeelA driveKnobLookAndFeel;
    CustomLookAndFeelC outputKnobLookAndFeel;

    // Made when the pointer reaches a control that has a tooltip text (no parent, 700 ms delay,
    // then 100 ms and the tooltip look): a tooltip window looks at the pointer eight times a
    // second for as long as it exists.
    std::optional<juce::TooltipWindow> tooltipWindow;
    CustomLookAndFeelTT tooltipLookAndFeel;
    PresetLookAndFeel presetLookAndFeel;

    Retrotogglebutton agButton{"AGButton"};
    Retrotogglebutton clButton{"CLButton"};
    Retrotogglebutton ovdButton{"OVDButton"};
    Retrotogglebutton hpsButton{"HPSButton"};
    RetroCircuitSimpleButton saveButton{"Save Button"};
    RetroCircuitSimpleButton deleteButton{"Delete Button"};
    RetroCircuitSimpleButton previousPresetButton{"Previous Preset Button"};
    RetroCircuitSimpleButton nextPresetButton{"Next Preset Button"};
    Retrotogglebutton powerButton{"powerButton"};
    Retrotogglebutton ultraButton{"ultraButton"};

    std::unique_ptr<juce::Slider> driveKnob;
    std::unique_ptr<juce::Slider> outPKnob;
    std::unique_ptr<FadeinPopupSlider> lpKnob;
    std::unique_ptr<FadeinPopupSlider> hpKnob;
    std::unique_ptr<FadeinPopupSlider> intrimKnob;
    std::unique_ptr<FadeinPopupSlider> outtrimKnob;
    std::unique_ptr<FadeinPopupSlider> drymixKnob;

    std::unique_ptr<ButtonAttachment> powerButtonAttachment;
    std::unique_ptr<ButtonAttachment> ultraButtonAttachment;
    std::unique_ptr<ButtonAttachment> agButtonAttachment;
    std::unique_ptr<ButtonAttachment> clButtonAttachment;
    std::unique_ptr<ButtonAttachment> ovdButtonAttachment;
    std::unique_ptr<ButtonAttachment> hpsButtonAttachment;
    std::unique_ptr<SliderAttachment> driveKnobAttachment;
    std::unique_ptr<SliderAttachment> outPKnobAttachment;
    std::unique_ptr<SliderAttachment> lpKnobAttachment;
    std::unique_ptr<SliderAttachment> hpKnobAttachment;
    std::unique_ptr<SliderAttachment> intrimKnobAttachment;
    std::unique_ptr<SliderAttachment> outtrimKnobAttachment;
    std::unique_ptr<SliderAttachment> drymixKnobAttachment;

    FilmStripComponent indicatorStrip;
    MeterComponent leftMeter;
    MeterComponent rightMeter;
    // Looks at the needle's and the meters' values (declared after them).
    FilmStripRefresh stripRefresh{*this};

    tavo::SettingsStore sizeSettings;

    // The options of the settings file that holds "sizeRatio".
    static juce::PropertiesFile::Options sizeSettingsOptions();

private:
    void addKnobs();
    void addButtons();
    void attachControls();
    juce::Component* childFor (int layoutIndex);
    bool paintsAtWholePixels (juce::Graphics&) const;
    void drawPanel (juce::Graphics&, const tavo::editor::PanelPlacement&);
    void rememberSizeIfChosen (const tavo::editor::PanelPlacement&);
    bool isHeldByLv2Window() const;
    static juce::Rectangle<int> workAreaForNewWindow();

    struct MarginColours
    {
        juce::Colour top, bottom, left, right;
    };
    MarginColours marginColours();
    MarginColours margins;
    bool marginColoursKnown = false;

    // The size this window gave itself on opening and that size within the size rules, until
    // the first other size: not stored.
    juce::Rectangle<int> openingSize, openingSizeWithinLimits;

    // The background stretched to the window once per size: painted unscaled at a whole pixel
    // the window copies it, with the pixels the stretching gives, instead of stretching the
    // 2822 x 1103 image again for every repaint of the animated children.
    juce::Image stretchedBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RuzirirarAudioProcessorEditor)
};
