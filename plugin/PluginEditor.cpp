#include "plugin/PluginEditor.h"

#include "art/ArtPainters.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <cmath>

namespace
{
constexpr int refreshIntervalMs = 33;

const juce::String parallelBalanceTip ("Parallel: crossfade between the FET and Opto paths");
const juce::String seriesBalanceTip ("Series: 50/50 = both stages fully in. Turn left to fade out the Opto stage, right to fade out the FET stage");

juce::RangedAudioParameter& parameter (VarlinProcessor& processor, const char* id)
{
    auto* found = processor.apvts.getParameter (id);
    jassert (found != nullptr);
    return *found;
}

// The switch shows the parameter's own choice texts, in the faceplate's capitals.
juce::StringArray segmentLabels (VarlinProcessor& processor, const char* id)
{
    juce::StringArray labels;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, id)))
        for (const auto& text : choice->choices)
            labels.add (text.toUpperCase());

    jassert (! labels.isEmpty());
    return labels;
}

juce::Colour white (juce::uint8 alpha)
{
    return juce::Colours::white.withAlpha (alpha);
}

juce::Colour black (juce::uint8 alpha)
{
    return juce::Colours::black.withAlpha (alpha);
}

void fillGradient (juce::Graphics& g, juce::ColourGradient gradient, juce::Rectangle<float> area, float cornerRadius)
{
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (area, cornerRadius);
}

/** A carrying handle with its two mounts on the rack ear centred on x. */
void paintRackEar (juce::Graphics& g, float x, float height)
{
    const auto handleLeft = x - 6.0f;

    ui::rackSlot (g, { x, 30.0f });
    ui::rackSlot (g, { x, height - 30.0f });

    g.setColour (black (0x73));
    g.fillRoundedRectangle ({ handleLeft + 1.5f, 71.0f, 15.0f, height - 132.0f }, 6.0f);
    g.setColour (black (0x33));
    g.fillRoundedRectangle ({ handleLeft + 2.0f, 73.0f, 18.0f, height - 128.0f }, 8.0f);

    for (const auto mountTop : { 62.0f, height - 78.0f })
    {
        g.setColour (black (0x80));
        g.fillRoundedRectangle ({ x - 8.5f, mountTop + 2.5f, 20.0f, 16.0f }, 4.0f);

        fillGradient (g,
                      juce::ColourGradient (juce::Colour (0xff3a3b3e), x - 10.0f, mountTop, juce::Colour (0xff0d0d0e), x + 10.0f, mountTop + 16.0f, false),
                      { x - 10.0f, mountTop, 20.0f, 16.0f },
                      4.0f);

        g.setColour (white (0x1f));
        g.drawRoundedRectangle ({ x - 9.5f, mountTop + 0.5f, 19.0f, 15.0f }, 4.0f, 0.8f);
    }

    const juce::Rectangle<float> bar { handleLeft, 66.0f, 12.0f, height - 132.0f };

    juce::ColourGradient across (juce::Colour (0xff060607), handleLeft, 0.0f, juce::Colour (0xff050505), handleLeft + 12.0f, 0.0f, false);
    across.addColour (0.25, juce::Colour (0xff2e2f32));
    across.addColour (0.38, juce::Colour (0xff4a4c50));
    across.addColour (0.62, juce::Colour (0xff141416));
    fillGradient (g, across, bar, 6.0f);

    fillGradient (g, juce::ColourGradient (white (0x0f), 0.0f, 66.0f, black (0x1a), 0.0f, height - 66.0f, false), bar, 6.0f);
}

void paintLamp (juce::Graphics& g, juce::Point<float> centre, juce::Colour lampColour)
{
    g.setGradientFill (juce::ColourGradient (lampColour.withAlpha ((juce::uint8) 0x8c),
                                             centre,
                                             lampColour.withAlpha ((juce::uint8) 0),
                                             centre + juce::Point<float> (16.0f, 0.0f),
                                             true));
    g.fillEllipse (centre.x - 16.0f, centre.y - 16.0f, 32.0f, 32.0f);

    g.setColour (black (0x99));
    g.fillEllipse (centre.x + 0.5f - 6.5f, centre.y + 0.8f - 6.5f, 13.0f, 13.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffd9cc),
                                             centre + juce::Point<float> (-2.0f, -2.5f),
                                             lampColour.darker (0.3f),
                                             centre + juce::Point<float> (5.0f, 5.0f),
                                             true));
    g.fillEllipse (centre.x - 5.0f, centre.y - 5.0f, 10.0f, 10.0f);
}
} // namespace

ui::RackSkin VarlinEditor::faceplateSkin()
{
    ui::RackSkin skin;
    skin.enabled = true;
    skin.lightPlate = false;
    skin.ink = juce::Colour (0xffe8e6e0);
    skin.inkDim = juce::Colour (0xffa9a69e);
    skin.accent = juce::Colour (0xffeba550);
    skin.pointer = juce::Colour (0xff1a1a1c);
    skin.plateImage = {};
    skin.handleStyle = 2;
    skin.lampOn = true;
    skin.lampColour = juce::Colour (0xffff3b2a);
    return skin;
}

VarlinEditor::VarlinEditor (VarlinProcessor& p)
    : juce::AudioProcessorEditor (p)
    , proc (p)
    , fetOnAttachment (proc.apvts, params::id::fetOn, fetOn)
    , fetMeter (ui::colours::fet)
    , fetRatio (parameter (proc, params::id::fetRatio), segmentLabels (proc, params::id::fetRatio), ui::colours::fet)
    , fetInput (proc.apvts, params::id::fetInput, "Input", ui::colours::fet, false)
    , fetOutput (proc.apvts, params::id::fetOutput, "Output", ui::colours::fet, true)
    , fetAttack (proc.apvts, params::id::fetAttack, "Attack", ui::colours::fet, false)
    , fetRelease (proc.apvts, params::id::fetRelease, "Release", ui::colours::fet, false)
    , optoOnAttachment (proc.apvts, params::id::optoOn, optoOn)
    , optoMeter (ui::colours::opto)
    , optoMode (parameter (proc, params::id::optoMode), segmentLabels (proc, params::id::optoMode), ui::colours::opto)
    , optoPeak (proc.apvts, params::id::optoPeak, "Peak Reduction", ui::colours::opto, false)
    , optoGain (proc.apvts, params::id::optoGain, "Gain", ui::colours::opto, true)
    , routing (parameter (proc, params::id::routing), segmentLabels (proc, params::id::routing), ui::colours::master)
    , mix (proc.apvts, params::id::mix, "Mix", ui::colours::master, false)
    , balance (proc.apvts, params::id::balance, "Balance", ui::colours::master, true)
    , output (proc.apvts, params::id::output, "Output", ui::colours::master, true)
    , scHpf ("SC HPF")
    , scHpfAttachment (proc.apvts, params::id::scHpf, scHpf)
    , compareButton ("COMPARE")
    , gainMatchButton ("GAIN MATCH")
    , compareAttachment (proc.apvts, params::id::compare, compareButton)
    , gainMatchAttachment (proc.apvts, params::id::gainMatch, gainMatchButton)
    , inMeter ("IN")
    , outMeter ("OUT")
{
    ui::skinStore() = faceplateSkin();

    fetMeter.title = "FET";
    optoMeter.title = "OPTO";

    setLookAndFeel (&look);

    presetBar = std::make_unique<presets::PresetBar> (proc.bank, ui::colours::fet);
    addAndMakeVisible (*presetBar);

    fetOn.setButtonText ("ON");
    optoOn.setButtonText ("ON");

    fetOn.setColour (juce::ToggleButton::tickColourId, ui::colours::fet);
    optoOn.setColour (juce::ToggleButton::tickColourId, ui::colours::opto);
    scHpf.setColour (juce::ToggleButton::tickColourId, ui::colours::master);
    scHpf.setTooltip ("High-pass the detector so low end doesn't drive compression");

    compareButton.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
    compareButton.setTooltip ("Hear the unprocessed (dry) signal. Click again to return to MOXEN.");

    gainMatchButton.setColour (juce::ToggleButton::tickColourId, ui::colours::master);
    gainMatchButton.setTooltip ("Automatically level-match the processed signal to the dry signal, so Compare is a fair loudness-matched A/B");

    for (auto* child : std::initializer_list<juce::Component*> { &fetOn, &fetMeter, &fetRatio, &fetInput, &fetOutput, &fetAttack, &fetRelease, &optoOn, &optoMeter, &optoMode, &optoPeak, &optoGain, &routing, &mix, &balance, &output, &scHpf, &inMeter, &outMeter, &compareButton, &gainMatchButton })
        addAndMakeVisible (child);

    // Hidden until a tip is due; added last so it sits above every control.
    addChildComponent (tooltipWindow);

    routing.onChange = [this] (int)
    { updateBalanceTooltip(); };
    updateBalanceTooltip();

    setSize (editorWidth, editorHeight);
    startTimer (refreshIntervalMs);
}

VarlinEditor::~VarlinEditor()
{
    // The preset bar's menu must not call back into a bar that is going away.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    setLookAndFeel (nullptr);
}

void VarlinEditor::updateBalanceTooltip()
{
    balance.slider.setTooltip (routing.selected == static_cast<int> (params::Routing::parallel) ? parallelBalanceTip : seriesBalanceTip);
}

//==============================================================================
void VarlinEditor::resized()
{
    auto bounds = getLocalBounds();

    auto header = bounds.removeFromTop (78);
    auto band = header.withTrimmedTop (12).withLeft (70).withRight (getWidth() - 70);

    const auto placeFromRight = [&band] (juce::Component& component, int width, int height, int gapAfter)
    {
        component.setBounds (band.removeFromRight (width).withSizeKeepingCentre (width, height));
        band.removeFromRight (gapAfter);
    };

    placeFromRight (routing, 320, 32, 14);
    placeFromRight (gainMatchButton, 150, 30, 8);
    placeFromRight (compareButton, 128, 30, 12);
    placeFromRight (*presetBar, 210, 38, 0);

    auto body = bounds.withTrimmedTop (2).withTrimmedBottom (26).withLeft (60).withRight (getWidth() - 60);
    fetArea = body.removeFromLeft (480);
    optoArea = body.removeFromRight (480);
    masterArea = body.reduced (12, 0);

    // The top of both stage sections: power switch, meter and switch row.
    const auto layoutStageTop = [] (juce::Rectangle<int>& inner, juce::Component& power, juce::Component& meter, juce::Component& segmented)
    {
        power.setBounds (inner.removeFromTop (26).removeFromRight (66).reduced (0, 1));
        inner.removeFromTop (10);
        meter.setBounds (inner.removeFromTop (122).withSizeKeepingCentre (270, 122));
        inner.removeFromTop (12);
        segmented.setBounds (inner.removeFromTop (30));
        inner.removeFromTop (8);
    };

    auto fetInner = fetArea.reduced (18, 12);
    layoutStageTop (fetInner, fetOn, fetMeter, fetRatio);
    {
        auto upper = fetInner.removeFromTop (fetInner.getHeight() / 2);
        auto lower = fetInner;
        const auto placeRow = [] (juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
        {
            left.setBounds (row.removeFromLeft (row.getWidth() / 2).reduced (8, 1));
            right.setBounds (row.reduced (8, 1));
        };
        placeRow (upper, fetInput, fetOutput);
        placeRow (lower, fetAttack, fetRelease);
    }

    auto optoInner = optoArea.reduced (18, 12);
    layoutStageTop (optoInner, optoOn, optoMeter, optoMode);
    {
        optoInner.removeFromTop (optoInner.getHeight() / 8);
        const auto remaining = optoInner.getHeight();
        auto knobRow = optoInner.removeFromTop (remaining - remaining / 8);
        optoPeak.setBounds (knobRow.removeFromLeft (knobRow.getWidth() / 2).reduced (4, 0));
        optoGain.setBounds (knobRow.reduced (4, 0));
    }

    auto masterInner = masterArea.reduced (14, 14);
    masterInner.removeFromTop (34);
    scHpf.setBounds (masterInner.removeFromBottom (28));
    masterInner.removeFromBottom (10);
    inMeter.setBounds (masterInner.removeFromTop (16));
    masterInner.removeFromTop (5);
    outMeter.setBounds (masterInner.removeFromTop (16));
    masterInner.removeFromTop (12);

    auto knobColumn = masterInner.withLeft (masterArea.getX() + 12).withRight (masterArea.getRight() - 12);
    const auto third = knobColumn.getHeight() / 3;
    mix.setBounds (knobColumn.removeFromTop (third).reduced (0, 1));
    balance.setBounds (knobColumn.removeFromTop (third).reduced (0, 1));
    output.setBounds (knobColumn.reduced (0, 1));
}

//==============================================================================
void VarlinEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto& skin = ui::skinStore();

    art::tile (g,
               art::image (MoxenArt::rack_plate_png, MoxenArt::rack_plate_pngSize),
               { 0.0f, 0.0f, width, height },
               { -137.0f, -61.0f });

    g.setGradientFill (juce::ColourGradient (white (0x0d), 0.0f, 0.0f, black (0x4c), 0.3f * width, height, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, height));

    g.setColour (white (0x2e));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, 1.5f));
    g.setColour (black (0x8c));
    g.fillRect (juce::Rectangle<float> (0.0f, height - 2.0f, width, 2.0f));
    g.setColour (black (0x59));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, 1.0f, height));
    g.fillRect (juce::Rectangle<float> (width - 1.0f, 0.0f, 1.0f, height));

    paintRackEar (g, 18.0f, height);
    paintRackEar (g, width - 18.0f, height);

    const auto brandFont = ui::engraved (28.0f, true, 0.14f);
    ui::plateText (g, "MOXEN", { 70.0f, 10.0f, width - 140.0f, 32.0f }, juce::Justification::bottomLeft, brandFont, ui::plateInk());
    const auto brandWidth = std::ceil (ui::textWidth (brandFont, "MOXEN"));

    const auto productText = juce::String ("Plovern").toUpperCase();
    const auto productLeft = 70.0f + brandWidth + 14.0f;
    ui::plateText (g,
                   productText,
                   { productLeft, 10.0f, juce::jmax (0.0f, (width - 70.0f) - productLeft), 30.0f },
                   juce::Justification::bottomLeft,
                   ui::engraved (17.0f, true, 0.42f),
                   skin.accent);

    ui::plateText (g,
                   juce::String ("FET + OPTO dual-stage compressor").toUpperCase(),
                   { 70.0f, 46.0f, width - 140.0f, 14.0f },
                   juce::Justification::centredLeft,
                   ui::engraved (9.5f, true, 0.3f),
                   ui::plateInkDim());

    if (skin.lampOn)
    {
        const auto productWidth = std::ceil (ui::textWidth (ui::engraved (17.0f, true, 0.42f), productText));
        paintLamp (g, { productLeft + productWidth + 22.0f, 33.0f }, skin.lampColour);
    }

    ui::paintSection (g, fetArea, "FET", "fast  /  aggressive", ui::colours::fet);
    ui::paintSection (g, optoArea, "OPTO", "smooth  /  musical", ui::colours::opto);
    ui::paintSection (g, masterArea, "MASTER", {}, ui::colours::master);
}

//==============================================================================
void VarlinEditor::refreshGrMeter (ui::GrMeter& meter, const char* switchId, float publishedDb)
{
    // A stage that is off shows no reduction, whatever it published last.
    const auto stageOn = proc.apvts.getRawParameterValue (switchId)->load() > 0.5f;
    meter.follow (stageOn ? publishedDb : 0.0f);
}

void VarlinEditor::timerCallback()
{
    refreshGrMeter (fetMeter, params::id::fetOn, proc.fetGainReductionDb.load());
    refreshGrMeter (optoMeter, params::id::optoOn, proc.optoGainReductionDb.load());
    inMeter.follow (proc.inputLevelDb.load());
    outMeter.follow (proc.outputLevelDb.load());

    compareButton.setButtonText (compareButton.getToggleState() ? "HEARING DRY" : "COMPARE");

    if (gainMatchButton.getToggleState())
    {
        const auto matchDb = proc.matchGainDb.load() + 0.0f; // + 0 turns -0 into 0, which reads "+0.0"
        gainMatchButton.setButtonText ("MATCH " + juce::String (matchDb >= 0.0f ? "+" : "") + juce::String (matchDb, 1) + " dB");
    }
    else
    {
        gainMatchButton.setButtonText ("GAIN MATCH");
    }
}
