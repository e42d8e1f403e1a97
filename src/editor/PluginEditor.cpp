#include "PluginEditor.h"

#include "EditorImages.h"
#include "EditorLayout.h"
#include "core/Lv2BuildStep.h"

#include <cmath>

namespace
{
const juce::Identifier sizeRatioKey{"sizeRatio"};

// A ratio read from the file is used as it stands, also outside the size limits, as long as
// it makes a window at all: not a number, zero, negative or beyond what a window can be
// (X11 and most platforms stop at 32767 pixels) would give no window or undefined sizes.
bool isUsableRatio (double ratio)
{
    return std::isfinite (ratio) && ratio > 0.0 && tavo::editor::designHeight * ratio >= 1.0 && tavo::editor::designWidth * ratio <= 32767.0;
}
} // namespace

juce::PropertiesFile::Options RuzirirarAudioProcessorEditor::sizeSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TAVO";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

RuzirirarAudioProcessorEditor::RuzirirarAudioProcessorEditor (RuzirirarAudioProcessor& p)
    : juce::AudioProcessorEditor (&p)
    , backgroundImage (tavo::frames::background().getCachedFrame (0))
    , audioProcessor (p)
    , presetBox (*p.presetManager)
    , indicatorStrip (p.driveIndicator, 1.0f)
    , leftMeter (p.levelLeft)
    , rightMeter (p.levelRight)
{
    tavo::windowOpened();

    addKnobs();

    indicatorStrip.framePack = tavo::frames::vuNeedle();
    indicatorStrip.numFrames = 64;
    addAndMakeVisible (indicatorStrip);

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLookAndFeel);

    addAndMakeVisible (leftMeter);
    addAndMakeVisible (rightMeter);
    for (auto* strip : {&indicatorStrip, &leftMeter.baseStrip, &leftMeter.valueStrip, &rightMeter.baseStrip, &rightMeter.valueStrip})
        stripRefresh.add (*strip);
    addMouseListener (this, true); // enter and exit of every control, for the tooltip window
    stripRefresh.onSleep = [this]
    { tooltipWindow.reset(); }; // a minimised window under a pointer that has not moved

    addButtons();
    attachControls();

    auto options = sizeSettingsOptions();
    options.doNotSave = tavo::runsInLv2BuildStep(); // an editor made only to describe the bundle
    sizeSettings.setStorageParameters (options);

    auto* constrainer = getConstrainer();
    constrainer->setFixedAspectRatio (tavo::editor::aspectRatio);
    constrainer->setSizeLimits (tavo::editor::minimumWidth, tavo::editor::minimumHeight,
        tavo::editor::maximumWidth, tavo::editor::maximumHeight);

    double ratio = tavo::editor::defaultSizeRatio;
    if (auto* settings = sizeSettings.getCommonSettings (true))
        ratio = settings->getDoubleValue (sizeRatioKey, tavo::editor::defaultSizeRatio);
    if (!isUsableRatio (ratio))
        ratio = tavo::editor::defaultSizeRatio;

    setResizable (true, true);
    // At most what fits on the screen; the remembered size stays as it is for a larger one.
    openingSize = tavo::editor::sizeFittingWorkArea (tavo::editor::windowSizeForRatio (ratio), workAreaForNewWindow());
    // A host that applies the size rules to a window opened outside them (a ratio edited by
    // hand) makes this size of it: not the user's choice either.
    openingSizeWithinLimits = openingSize;
    constrainer->checkBounds (openingSizeWithinLimits, openingSize, {}, false, false, false, false);
    setSize (openingSize.getWidth(), openingSize.getHeight());
}

juce::Rectangle<int> RuzirirarAudioProcessorEditor::workAreaForNewWindow()
{
    // A host opens the window on the display the user works on: the one under the pointer.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (displays.displays.isEmpty())
        return {};
    const auto* display = displays.getDisplayForPoint (juce::Desktop::getMousePosition());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

void RuzirirarAudioProcessorEditor::addKnobs()
{
    auto configure = [this] (juce::Slider& knob, juce::LookAndFeel& lookAndFeel)
    {
        addAndMakeVisible (knob);
        knob.setLookAndFeel (&lookAndFeel);
    };
    auto makePopupKnob = []
    {
        return std::make_unique<FadeinPopupSlider> (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    };

    driveKnob = std::make_unique<juce::Slider> ("driveKnob");
    configure (*driveKnob, driveKnobLookAndFeel);
    driveKnob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    driveKnob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    // The component name has a lower-case p; the parameter is outPKnob.
    outPKnob = std::make_unique<juce::Slider> ("outpKnob");
    configure (*outPKnob, outputKnobLookAndFeel);
    outPKnob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    outPKnob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    intrimKnob = makePopupKnob();
    configure (*intrimKnob, bipolarKnobLookAndFeel);
    intrimKnob->setTextValueSuffix (" dB");

    outtrimKnob = makePopupKnob();
    configure (*outtrimKnob, bipolarKnobLookAndFeel);
    outtrimKnob->setTextValueSuffix (" dB");

    drymixKnob = makePopupKnob();
    configure (*drymixKnob, ringLookAndFeel);
    drymixKnob->setTextValueSuffix (" %");

    lpKnob = makePopupKnob();
    configure (*lpKnob, reverseRingLookAndFeel);
    lpKnob->setTextValueSuffix (" Hz");

    hpKnob = makePopupKnob();
    configure (*hpKnob, ringLookAndFeel);
    hpKnob->setTextValueSuffix (" Hz");
}

void RuzirirarAudioProcessorEditor::addButtons()
{
    const std::pair<RetroCircuitSimpleButton*, tavo::EmbeddedImage> presetButtons[] = {
        {&saveButton, tavo::images::iconSave()},
        {&deleteButton, tavo::images::iconDelete()},
        {&previousPresetButton, tavo::images::iconPrevious()},
        {&nextPresetButton, tavo::images::iconNext()},
    };
    for (const auto& [button, image] : presetButtons)
    {
        button->buttonImage = image.get();
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
    }
    saveButton.onClick = [this]
    { presetBox.savePreset(); };
    deleteButton.onClick = [this]
    { presetBox.deletePreset(); };
    previousPresetButton.onClick = [this]
    { presetBox.selectPreviousPreset(); };
    nextPresetButton.onClick = [this]
    { presetBox.selectNextPreset(); };

    // The four lamps share one decoded image. Every toggle starts on; its attachment brings it
    // to the parameter's value at once.
    const std::pair<Retrotogglebutton*, tavo::EmbeddedImage> toggles[] = {
        {&agButton, tavo::images::lampMode()},
        {&clButton, tavo::images::lampMode()},
        {&ovdButton, tavo::images::lampMode()},
        {&hpsButton, tavo::images::lampMode()},
        {&ultraButton, tavo::images::switchUltra()},
        {&powerButton, tavo::images::switchPower()},
    };
    for (const auto& [button, image] : toggles)
    {
        button->buttonImage = image.get();
        button->setToggleState (true, juce::dontSendNotification);
        addAndMakeVisible (*button);
    }

    // Runs on every click notification: a user click and every change the attachment makes,
    // including its first update when ultraButton is off, since the switch starts on.
    ultraButton.onClick = [this]
    { audioProcessor.modelSwitchCountdown.store (15); };
}

void RuzirirarAudioProcessorEditor::attachControls()
{
    auto& state = *audioProcessor.treeState;
    agButtonAttachment = std::make_unique<ButtonAttachment> (state, "AGButton", agButton);
    clButtonAttachment = std::make_unique<ButtonAttachment> (state, "CLButton", clButton);
    ovdButtonAttachment = std::make_unique<ButtonAttachment> (state, "OVDButton", ovdButton);
    hpsButtonAttachment = std::make_unique<ButtonAttachment> (state, "HPSButton", hpsButton);
    powerButtonAttachment = std::make_unique<ButtonAttachment> (state, "powerButton", powerButton);
    ultraButtonAttachment = std::make_unique<ButtonAttachment> (state, "ultraButton", ultraButton);

    driveKnobAttachment = std::make_unique<SliderAttachment> (state, "driveKnob", *driveKnob);
    outPKnobAttachment = std::make_unique<SliderAttachment> (state, "outPKnob", *outPKnob);
    intrimKnobAttachment = std::make_unique<SliderAttachment> (state, "intrimKnob", *intrimKnob);
    outtrimKnobAttachment = std::make_unique<SliderAttachment> (state, "outtrimKnob", *outtrimKnob);
    drymixKnobAttachment = std::make_unique<SliderAttachment> (state, "drymixKnob", *drymixKnob);
    lpKnobAttachment = std::make_unique<SliderAttachment> (state, "lpKnob", *lpKnob);
    hpKnobAttachment = std::make_unique<SliderAttachment> (state, "hpKnob", *hpKnob);

    // The framework's slider attachment makes a double-click return to the parameter's default;
    // these knobs reset to values of their own instead, set once the attachments exist. Alt is
    // the single-click modifier.
    const auto alt = juce::ModifierKeys::altModifier;
    driveKnob->setDoubleClickReturnValue (true, 0.5, alt);
    outPKnob->setDoubleClickReturnValue (true, 0.5, alt);
    intrimKnob->setDoubleClickReturnValue (true, 0.0, alt);
    outtrimKnob->setDoubleClickReturnValue (true, 0.0, alt);
    drymixKnob->setDoubleClickReturnValue (true, 0.0, alt);
    // The filter knobs have no reset value: a double-click does nothing, an Alt-click drags.
    lpKnob->setDoubleClickReturnValue (false, 0.0, alt);
    hpKnob->setDoubleClickReturnValue (false, 0.0, alt);
}

RuzirirarAudioProcessorEditor::~RuzirirarAudioProcessorEditor()
{
    presetBox.setLookAndFeel (nullptr);
    for (auto* knob : {driveKnob.get(), outPKnob.get(), static_cast<juce::Slider*> (intrimKnob.get()),
             static_cast<juce::Slider*> (outtrimKnob.get()), static_cast<juce::Slider*> (drymixKnob.get()),
             static_cast<juce::Slider*> (lpKnob.get()), static_cast<juce::Slider*> (hpKnob.get())})
        knob->setLookAndFeel (nullptr);
    // The tooltip window is declared before its look-and-feel and would outlive it.
    tooltipWindow.reset();

    tavo::windowClosed();
}

bool RuzirirarAudioProcessorEditor::paintsAtWholePixels (juce::Graphics& g) const
{
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (c->isTransformed())
            return false;
    return std::abs (g.getInternalContext().getPhysicalPixelScaleFactor() - 1.0f) < 1.0e-6f;
}

RuzirirarAudioProcessorEditor::MarginColours RuzirirarAudioProcessorEditor::marginColours()
{
    if (!marginColoursKnown && backgroundImage.isValid())
    {
        // The mean of each edge of the artwork, so a margin continues the panel's frame.
        const juce::Image::BitmapData pixels (backgroundImage, juce::Image::BitmapData::readOnly);
        auto meanOf = [&pixels] (int x0, int y0, int dx, int dy, int count)
        {
            double r = 0.0, gr = 0.0, b = 0.0;
            for (int i = 0; i < count; ++i)
            {
                const auto c = pixels.getPixelColour (x0 + i * dx, y0 + i * dy);
                r += c.getRed();
                gr += c.getGreen();
                b += c.getBlue();
            }
            return juce::Colour ((juce::uint8) juce::roundToInt (r / count), (juce::uint8) juce::roundToInt (gr / count), (juce::uint8) juce::roundToInt (b / count));
        };
        const int w = backgroundImage.getWidth(), h = backgroundImage.getHeight();
        margins = {meanOf (0, 0, 1, 0, w), meanOf (0, h - 1, 1, 0, w), meanOf (0, 0, 0, 1, h), meanOf (w - 1, 0, 0, 1, h)};
        marginColoursKnown = true;
    }
    return margins;
}

void RuzirirarAudioProcessorEditor::drawPanel (juce::Graphics& g, const tavo::editor::PanelPlacement& placement)
{
    {
        // The margins around the panel: a window of another shape, or the part of a pixel a
        // window of the panel's shape has beyond it.
        const auto colours = marginColours();
        const auto area = placement.area;
        const float w = (float) getWidth(), h = (float) getHeight();
        g.setColour (colours.left);
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, area.getX() + 1.0f, h));
        g.setColour (colours.right);
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (area.getRight() - 1.0f, 0.0f, w, h));
        g.setColour (colours.top);
        g.fillRect (juce::Rectangle<float> (area.getX(), 0.0f, area.getWidth(), area.getY() + 1.0f));
        g.setColour (colours.bottom);
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (area.getX(), area.getBottom() - 1.0f, area.getRight(), h));
    }
    // Only the colour's full opacity matters: the image is drawn with the current opacity.
    g.setColour (juce::Colour (0xff555555));
    // The children's scale and origin.
    g.drawImageTransformed (backgroundImage.getClippedImage ({0, 0, tavo::editor::designWidth, tavo::editor::designHeight}), placement.transform());
}

void RuzirirarAudioProcessorEditor::visibilityChanged()
{
    if (isVisible())
        stripRefresh.wake();
}

void RuzirirarAudioProcessorEditor::mouseEnter (const juce::MouseEvent& e)
{
    if (tooltipWindow.has_value())
        return;
    bool hasTip = false;
    for (auto* c = e.eventComponent; c != nullptr && c != getParentComponent() && !hasTip; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
            hasTip = client->getTooltip().isNotEmpty();
    if (hasTip)
    {
        tooltipWindow.emplace (nullptr, 700);
        tooltipWindow->setMillisecondsBeforeTipAppears (100);
        tooltipWindow->setLookAndFeel (&tooltipLookAndFeel);
    }
}

void RuzirirarAudioProcessorEditor::mouseExit (const juce::MouseEvent& e)
{
    // Also called on the way from one control to another: the component under the pointer is
    // already the next one.
    const auto* next = e.source.getComponentUnderMouse();
    if (next == nullptr || (next != this && !isParentOf (next)))
        tooltipWindow.reset();
}

void RuzirirarAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A window shown again (restored, uncovered, made visible) is painted whole.
    stripRefresh.wake();

    g.fillAll (juce::Colour (0x00000000));
    if (backgroundImage.isNull())
        return;

    const auto placement = tavo::editor::panelPlacementFor (getWidth(), getHeight());
    if (paintsAtWholePixels (g))
    {
        if (stretchedBackground.getWidth() != getWidth() || stretchedBackground.getHeight() != getHeight())
        {
            stretchedBackground = juce::Image (backgroundImage.getFormat(), getWidth(), getHeight(), true, juce::SoftwareImageType());
            juce::Graphics stretch (stretchedBackground);
            drawPanel (stretch, placement);
        }
        // Only the part being repainted: the context would otherwise clip the whole window's
        // image against the region on every repaint of an animated child.
        const auto area = g.getClipBounds().getIntersection (getLocalBounds());
        if (!area.isEmpty())
            g.drawImageAt (stretchedBackground.getClippedImage (area), area.getX(), area.getY());
        return;
    }
    drawPanel (g, placement);
}

juce::Component* RuzirirarAudioProcessorEditor::childFor (int layoutIndex)
{
    using tavo::editor::Child;
    switch (tavo::editor::layout[(size_t) layoutIndex].child)
    {
        case Child::driveKnob:
            return driveKnob.get();
        case Child::outPKnob:
            return outPKnob.get();
        case Child::intrimKnob:
            return intrimKnob.get();
        case Child::outtrimKnob:
            return outtrimKnob.get();
        case Child::drymixKnob:
            return drymixKnob.get();
        case Child::lpKnob:
            return lpKnob.get();
        case Child::hpKnob:
            return hpKnob.get();
        case Child::agLamp:
            return &agButton;
        case Child::clLamp:
            return &clButton;
        case Child::ovdLamp:
            return &ovdButton;
        case Child::hpsLamp:
            return &hpsButton;
        case Child::ultraSwitch:
            return &ultraButton;
        case Child::presetBox:
            return &presetBox;
        case Child::saveButton:
            return &saveButton;
        case Child::deleteButton:
            return &deleteButton;
        case Child::previousPresetButton:
            return &previousPresetButton;
        case Child::nextPresetButton:
            return &nextPresetButton;
        case Child::powerSwitch:
            return &powerButton;
        case Child::leftMeter:
            return &leftMeter;
        case Child::rightMeter:
            return &rightMeter;
        case Child::indicatorStrip:
            return &indicatorStrip;
        case Child::count:
            break;
    }
    return nullptr;
}

bool RuzirirarAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1 && files[0].endsWithIgnoreCase (".json");
}

void RuzirirarAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        presetBox.loadVoicingFile (juce::File (files[0]));
}

bool RuzirirarAudioProcessorEditor::isHeldByLv2Window() const
{
    return audioProcessor.wrapperType == juce::AudioProcessor::wrapperType_LV2 && getParentComponent() != nullptr;
}

void RuzirirarAudioProcessorEditor::parentSizeChanged()
{
    // JUCE's LV2 UI brings the editor to the panel's shape inside the window the host gives it
    // (jalv.qt5 opens 1280 x 561) and paints the rest black. The editor takes the whole window
    // instead: it shows the panel centred with margins in the panel's colours.
    if (!isHeldByLv2Window())
        return;
    const auto window = getParentComponent()->getLocalBounds();
    if (getBounds() != window)
        setBounds (window);
    else
        rememberSizeIfChosen (tavo::editor::panelPlacementFor (getWidth(), getHeight()));
}

void RuzirirarAudioProcessorEditor::rememberSizeIfChosen (const tavo::editor::PanelPlacement& placement)
{
    // Only a size the user chose is remembered: not the one this window opened at (which may be
    // the screen's limit rather than the remembered size), and not a host window of another
    // shape (a host's own window size, a maximised window), which shows the panel with margins.
    if (!placement.fillsWindow || getLocalBounds() == openingSize || getLocalBounds() == openingSizeWithinLimits)
        return;
    // In the LV2 window the size counts once the window has it too: on the way there the
    // framework brings the editor to sizes of its own.
    if (isHeldByLv2Window() && getBounds() != getParentComponent()->getLocalBounds())
        return;
    openingSize = openingSizeWithinLimits = {};
    if (auto* settings = sizeSettings.getCommonSettings (true))
        settings->setValue (sizeRatioKey, (double) getWidth() / (double) tavo::editor::designWidth);
}

void RuzirirarAudioProcessorEditor::resized()
{
    const auto placement = tavo::editor::panelPlacementFor (getWidth(), getHeight());
    rememberSizeIfChosen (placement);

    const auto transform = placement.transform();
    for (int i = 0; i < (int) tavo::editor::layout.size(); ++i)
        if (auto* child = childFor (i))
        {
            child->setBounds (tavo::editor::layout[(size_t) i].bounds.toRectangle());
            child->setTransform (transform);
        }
}
