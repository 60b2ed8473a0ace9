/*
 * Builds the compressor's editor window, draws its rack faceplate and keeps both in step with the
 * processor. Two tables, one for knobs and one for switches, drive construction, tooltips, titles
 * and layout, so a control's facts sit in one row. Layout is worked out once in design
 * coordinates, and a single transform scales it to the window for children and background alike. A
 * timer then polls the values the processor publishes, while menus and shortcuts go back out
 * through the parameters, the undo history and the stored zoom. The preset bar must exist before
 * the first sizing, because layout dereferences it.
 */
#include "plugin/PluginEditor.h"

#include "art/ArtPainters.h"
#include "engine/BlockEngine.h"
#include "params/Parameters.h"
#include "plugin/EditorSettings.h"
#include "ui/FontCompat.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <array>
#include <cmath>

namespace
{
// About 30 refreshes a second. Meters, the quality badge and the button texts are all polled at
// this pace, so a change made elsewhere can take up to 33 ms to show.
constexpr int refreshIntervalMs = 33;

const juce::String parallelBalanceTip ("Parallel: crossfade between the FET and Opto paths, from all FET (left) through 50/50 to all Opto (right)");
const juce::String seriesBalanceTip ("Series: 50/50 = both stages fully in. Turn left to fade out the Opto stage, right to fade out the FET stage");

// What the host is told the latency at before it has set a rate.
constexpr double rateBeforePrepare = 44100.0;

// The ID must name a parameter in the tree: the result is a reference, so there is no way to
// report a missing one to the caller. The assert catches a wrong ID in debug builds.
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

    // Only a choice parameter carries texts. Any other kind leaves the list empty and trips the
    // assert below, because a segmented switch without segments could not be used.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, id)))
        for (const auto& text : choice->choices)
            labels.add (text.toUpperCase());

    jassert (! labels.isEmpty());
    return labels;
}

/** The sections whose knobs sit in a grid, and how each grid's cells are inset. */
enum class KnobSection
{
    fet,
    opto,
    master
};

// The shape of one section's grid. The insets are taken off each cell after the area has been
// divided, so they set the gaps between knobs without changing the division.
struct KnobGrid
{
    const char* title; // the section's name in the knobs' accessible titles
    int rows;
    int columns;
    int insetX;
    int insetY;
};

const KnobGrid& gridOf (KnobSection section)
{
    // Indexed by the enumerator's value, so the rows must stay in the order of KnobSection: opto
    // is 1 and picks the row with one line of two knobs. A section added to the enum needs its row
    // at the same position.
    static const KnobGrid grids[] = {
        { "FET", 2, 2, 8, 1 },
        { "Opto", 1, 2, 4, 0 },
        { "Master", 3, 1, 0, 1 },
    };

    return grids[static_cast<size_t> (section)];
}

/** Every knob of the faceplate: what it is bound to, how it reads, and its cell. */
struct KnobSetup
{
    // A pointer to member rather than a pointer to a knob: one table serves any number of editors,
    // each reaching its own knob with this->*setup.knob. The code that draws layers ahead reads
    // the captions without needing a knob at all.
    ui::Knob VarlinEditor::*knob;
    const char* id;
    const char* caption;
    juce::Colour colour;
    bool bipolar;
    KnobSection section;
    int row;
    int column;
    const char* tooltip; // nullptr: set elsewhere (the balance's depends on the routing)
};

// The order of the rows matters in one place: FaceplateLayout::knobs holds its rectangles in this
// order, and layoutFaceplate() pairs the two by index. Row and column count from zero within the
// section's own grid.
const KnobSetup knobSetups[] = {
    { &VarlinEditor::fetInput, params::id::fetInput, "Input", ui::colours::fet, false, KnobSection::fet, 0, 0, "How hard the signal drives the FET stage: more input, more compression. 0 to 36 dB" },
    { &VarlinEditor::fetOutput, params::id::fetOutput, "Output", ui::colours::fet, true, KnobSection::fet, 0, 1, "Level after the FET stage, to make up what it took away. -24 to +24 dB" },
    { &VarlinEditor::fetAttack, params::id::fetAttack, "Attack", ui::colours::fet, false, KnobSection::fet, 1, 0, "How fast the FET stage grabs peaks: lower is faster. 20 us to 0.8 ms" },
    { &VarlinEditor::fetRelease, params::id::fetRelease, "Release", ui::colours::fet, false, KnobSection::fet, 1, 1, "How fast the FET stage lets go: lower is livelier, higher smoother. 50 to 1100 ms" },
    { &VarlinEditor::optoPeak, params::id::optoPeak, "Peak Reduction", ui::colours::opto, false, KnobSection::opto, 0, 0, "How much the Opto stage evens out the level: turn up for more compression. 0 to 100" },
    { &VarlinEditor::optoGain, params::id::optoGain, "Gain", ui::colours::opto, true, KnobSection::opto, 0, 1, "Level after the Opto stage, to make up what it took away. -18 to +18 dB" },
    { &VarlinEditor::mix, params::id::mix, "Mix", ui::colours::master, false, KnobSection::master, 0, 0, "Blend of the compressed and the dry signal, for parallel compression. 0 to 100 % (100 % = all compressed)" },
    { &VarlinEditor::balance, params::id::balance, "Balance", ui::colours::master, true, KnobSection::master, 1, 0, nullptr },
    { &VarlinEditor::output, params::id::output, "Output", ui::colours::master, true, KnobSection::master, 2, 0, "Output level after everything, -24 to +24 dB" },
};

const KnobSetup& knobSetup (const char* id)
{
    // Compares the text of the IDs, not their addresses. An ID without a row asserts and then
    // falls back to the first row, so that the reference returned is still a valid one.
    for (const auto& setup : knobSetups)
        if (juce::String (setup.id) == id)
            return setup;

    jassertfalse;
    return knobSetups[0];
}

// Built in place (the knob binds itself to its parameter and cannot be moved).
ui::Knob makeKnob (VarlinProcessor& processor, const char* id)
{
    const auto& setup = knobSetup (id);
    return ui::Knob (processor.apvts, setup.id, setup.caption, setup.colour, setup.bipolar);
}

/** A cell of a section's knob grid: every row and column but the last takes
    an equal share rounded down, the last one the rest. */
juce::Rectangle<int> gridCell (juce::Rectangle<int> area, const KnobGrid& grid, int row, int column)
{
    // Whole-pixel shares, with the remainder going to the last row and column. The Master column
    // is 385 pixels high for three rows: 385 / 3 gives 128, so the rows are 128, 128 and 129 high,
    // and the grid ends exactly at the area's bottom edge.
    const auto rowHeight = area.getHeight() / grid.rows;
    const auto columnWidth = area.getWidth() / grid.columns;
    const auto top = area.getY() + row * rowHeight;
    const auto left = area.getX() + column * columnWidth;
    const auto bottom = row == grid.rows - 1 ? area.getBottom() : top + rowHeight;
    const auto right = column == grid.columns - 1 ? area.getRight() : left + columnWidth;

    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom).reduced (grid.insetX, grid.insetY);
}

/** The switches' lamp colours, tooltips and accessible titles. */
struct SwitchSetup
{
    // As with the knobs, a pointer to member, so the constructor and setUpAccessibility() can each
    // walk the table and reach the switches of their own editor.
    ui::Switch VarlinEditor::*button;
    juce::Colour lampColour;
    const char* tooltip;
    const char* title;
};

const SwitchSetup switchSetups[] = {
    { &VarlinEditor::fetOn, ui::colours::fet, "Switch the FET stage in or out; when out, the signal passes it untouched", "FET stage on" },
    { &VarlinEditor::optoOn, ui::colours::opto, "Switch the Opto stage in or out; when out, the signal passes it untouched", "Opto stage on" },
    { &VarlinEditor::scHpf, ui::colours::master, "High-pass the detector so low end doesn't drive compression", "Sidechain high-pass" },
    { &VarlinEditor::compareButton, ui::colours::compare, "Hear the unprocessed (dry) signal. Click again to return to MOXEN.", "Compare" },
    { &VarlinEditor::gainMatchButton, ui::colours::master, "Automatically level-match the processed signal to the dry signal, so Compare is a fair loudness-matched A/B", "Gain match" },
};

/** The quality badge's tip: what High does, and what it costs at this rate. */
juce::String highQualityTip (double sampleRate)
{
    // One decimal, dropped when it is zero: 44100 reads "44.1", while 48000 gives "48.0" and is
    // cut to "48".
    auto kiloHertz = juce::String (sampleRate / 1000.0, 1);

    if (kiloHertz.endsWith (".0"))
        kiloHertz = kiloHertz.dropLastCharacters (2);

    // The engine is asked for the figure, so the tip follows its latency rule instead of repeating
    // it. Zero selects the wording for rates at which no oversampling is needed.
    const auto latency = engine::BlockEngine::latencyFor (sampleRate, true);
    const juce::String change ("Right-click the faceplate to change it");

    if (latency == 0)
        return "Quality: High. At " + kiloHertz + " kHz the saturation needs no oversampling and adds no latency. " + change;

    return "Quality: High. The saturation runs oversampled, for less aliasing when driven hard; adds "
           + juce::String (latency) + " samples of latency at " + kiloHertz + " kHz. " + change;
}

/** Sets what the mouse pointer's tip says, which screen readers read as the description too. */
void explain (juce::Component& component, juce::SettableTooltipClient& tip, const juce::String& text)
{
    // Callers pass the same control twice, once for each of the two base classes used here. Texts
    // should be set through this function, since setting only the tooltip would leave the
    // description with the old words.
    tip.setTooltip (text);
    component.setDescription (text);
}

// Taking a juce::uint8 selects the Colour overload that counts alpha from 0 to 255. The float
// overload counts from 0 to 1, so 0x80 here means about half opaque.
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
    // The bar is 12 wide and starts 6 left of the centre line. The shadows, the bar and its
    // gradients all measure from this edge, so the handle moves as one piece.
    const auto handleLeft = x - 6.0f;

    ui::rackSlot (g, { x, 30.0f });
    ui::rackSlot (g, { x, height - 30.0f });

    // Two translucent shapes, the second wider and fainter, form a soft shadow to the lower right.
    // They come before the mounts and the bar, which must cover their inner part.
    g.setColour (black (0x73));
    g.fillRoundedRectangle ({ handleLeft + 1.5f, 71.0f, 15.0f, height - 132.0f }, 6.0f);
    g.setColour (black (0x33));
    g.fillRoundedRectangle ({ handleLeft + 2.0f, 73.0f, 18.0f, height - 128.0f }, 8.0f);

    // The upper edges of the two mounts. On a plate 640 high they are at 62 and 562, and with 16
    // pixels of height each reaches past an end of the bar, which runs from 66 to 574 and is
    // painted over them later.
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

    // The sideways gradient has its brightest stop at 0.38, left of the middle, which makes the
    // flat strip look like a round bar lit from the left.
    juce::ColourGradient across (juce::Colour (0xff060607), handleLeft, 0.0f, juce::Colour (0xff050505), handleLeft + 12.0f, 0.0f, false);
    across.addColour (0.25, juce::Colour (0xff2e2f32));
    across.addColour (0.38, juce::Colour (0xff4a4c50));
    across.addColour (0.62, juce::Colour (0xff141416));
    fillGradient (g, across, bar, 6.0f);

    // A second pass over the same shape, faintly light at the top and dark at the bottom. It is
    // translucent, so the sideways shading below still shows through.
    fillGradient (g, juce::ColourGradient (white (0x0f), 0.0f, 66.0f, black (0x1a), 0.0f, height - 66.0f, false), bar, 6.0f);
}

void paintLamp (juce::Graphics& g, juce::Point<float> centre, juce::Colour lampColour)
{
    // The glow fades to zero alpha 16 pixels from the centre, the same radius as the ellipse
    // filled with it. Changing one of the two alone would leave a visible rim or cut the glow
    // short. The casts are needed because a plain int is ambiguous between the uint8 and float
    // overloads.
    g.setGradientFill (juce::ColourGradient (lampColour.withAlpha ((juce::uint8) 0x8c),
                                             centre,
                                             lampColour.withAlpha ((juce::uint8) 0),
                                             centre + juce::Point<float> (16.0f, 0.0f),
                                             true));
    g.fillEllipse (centre.x - 16.0f, centre.y - 16.0f, 32.0f, 32.0f);

    g.setColour (black (0x99));
    g.fillEllipse (centre.x + 0.5f - 6.5f, centre.y + 0.8f - 6.5f, 13.0f, 13.0f);

    // The bright spot sits up and left of the centre and the colour darkens towards the lower
    // right, so the lamp appears lit from the same side as the rest of the plate.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffd9cc),
                                             centre + juce::Point<float> (-2.0f, -2.5f),
                                             lampColour.darker (0.3f),
                                             centre + juce::Point<float> (5.0f, 5.0f),
                                             true));
    g.fillEllipse (centre.x - 5.0f, centre.y - 5.0f, 10.0f, 10.0f);
}
} // namespace

// The one source of the skin, used both by the constructor and by drawLayersAhead(). Its colours
// and lamp state go into the plate's cache key, so the two users must agree for a plate drawn
// ahead to have the key that an editor asks for.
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

// Members are constructed in the order the class declares them, whatever the order written here.
// Each attachment refers to a button, and the button has to be constructed before its attachment,
// which gives it the parameter's value straight away.
VarlinEditor::VarlinEditor (VarlinProcessor& p)
    : juce::AudioProcessorEditor (p)
    , proc (p)
    , fetOnAttachment (proc.apvts, params::id::fetOn, fetOn)
    , fetMeter (ui::colours::fet)
    , fetRatio (parameter (proc, params::id::fetRatio), segmentLabels (proc, params::id::fetRatio), ui::colours::fet)
    , fetInput (makeKnob (proc, params::id::fetInput))
    , fetOutput (makeKnob (proc, params::id::fetOutput))
    , fetAttack (makeKnob (proc, params::id::fetAttack))
    , fetRelease (makeKnob (proc, params::id::fetRelease))
    , optoOnAttachment (proc.apvts, params::id::optoOn, optoOn)
    , optoMeter (ui::colours::opto)
    , optoMode (parameter (proc, params::id::optoMode), segmentLabels (proc, params::id::optoMode), ui::colours::opto)
    , optoPeak (makeKnob (proc, params::id::optoPeak))
    , optoGain (makeKnob (proc, params::id::optoGain))
    , routing (parameter (proc, params::id::routing), segmentLabels (proc, params::id::routing), ui::colours::master)
    , mix (makeKnob (proc, params::id::mix))
    , balance (makeKnob (proc, params::id::balance))
    , output (makeKnob (proc, params::id::output))
    , scHpf ("SC HPF")
    , scHpfAttachment (proc.apvts, params::id::scHpf, scHpf)
    , compareButton ("COMPARE")
    , gainMatchButton ("GAIN MATCH")
    , compareAttachment (proc.apvts, params::id::compare, compareButton)
    , gainMatchAttachment (proc.apvts, params::id::gainMatch, gainMatchButton)
    , inMeter ("IN")
    , outMeter ("OUT")
{
    // The store is shared, so this also sets the skin that editors already open will read at their
    // next paint. It is done before this editor is first laid out or painted.
    ui::skinStore() = faceplateSkin();

    fetMeter.title = fetMeterTitle;
    optoMeter.title = optoMeterTitle;

    setLookAndFeel (&look);

    // Made here, ahead of anything that sizes the editor, since sizing runs layoutFaceplate(),
    // which uses the bar without checking it for null.
    presetBar = std::make_unique<presets::PresetBar> (proc.bank, ui::colours::fet);
    faceplate.addAndMakeVisible (*presetBar);

    fetOn.setButtonText ("ON");
    optoOn.setButtonText ("ON");

    for (const auto& setup : switchSetups)
    {
        auto& button = this->*setup.button;
        button.setColour (juce::ToggleButton::tickColourId, setup.lampColour);
        explain (button, button, setup.tooltip);
    }

    for (const auto& setup : knobSetups)
    {
        // The tooltip, the nudge callback, the title and the keyboard focus all belong to the
        // slider inside the knob. The knob itself is what gets added to the faceplate and given
        // bounds.
        auto& slider = (this->*setup.knob).slider;

        if (setup.tooltip != nullptr)
            explain (slider, slider, setup.tooltip);

        // A burst of wheel notches or key presses is one undo step.
        slider.onNudged = [&history = proc.history]
        { history.markStepAsNudge(); };
    }

    explain (fetRatio, fetRatio, "How hard the FET stage compresses once past its threshold: 4, 8, 12 or 20 to 1, or ALL for every ratio at once, the most aggressive");
    explain (optoMode, optoMode, "COMPRESS evens out the level gently; LIMIT holds the peaks firmly under a ceiling");
    explain (routing, routing, "The order of the stages: FET then Opto, Opto then FET, or both side by side in parallel (set their share with Balance)");
    explain (fetMeter, fetMeter, "How much the FET stage is turning the level down now, 0 to 20 dB");
    explain (optoMeter, optoMeter, "How much the Opto stage is turning the level down now, 0 to 20 dB");
    explain (inMeter, inMeter, "Input level before any processing, -60 to +6 dBFS");
    explain (outMeter, outMeter, "Output level after everything, -60 to +6 dBFS");

    // The controls are children of the faceplate, not of the editor, so that the faceplate's
    // transform scales them all together. A control left out of this list would be laid out but
    // never seen.
    for (auto* child : std::initializer_list<juce::Component*> { &fetOn, &fetMeter, &fetRatio, &fetInput, &fetOutput, &fetAttack, &fetRelease, &optoOn, &optoMeter, &optoMode, &optoPeak, &optoGain, &routing, &mix, &balance, &output, &scHpf, &inMeter, &outMeter, &compareButton, &gainMatchButton })
        faceplate.addAndMakeVisible (child);

    // Above the plate and clear of every control; shown by followQuality().
    faceplate.addChildComponent (qualityBadge);
    followQuality();

    // The faceplate is the one focus container, so Tab follows focusOrder() and
    // never lands in a knob's value box.
    faceplate.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (faceplate);

    // Hidden until a tip is due; added last so it sits above every control.
    addChildComponent (tooltipWindow);

    routing.onChange = [this] (int)
    { updateBalanceTooltip(); };
    // Sets the tip for the routing in force at opening, without waiting for a first change.
    updateBalanceTooltip();
    setUpAccessibility();

    // Clicks anywhere tell the focus ring that the mouse is in charge again.
    addMouseListener (this, true);
    // The editor itself must be able to hold the focus, so that its shortcuts work while no
    // control is focused. A click on the bare plate and the standalone start both hand the focus
    // to it.
    setWantsKeyboardFocus (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    // The host and the window manager learn the size limits; any size they
    // force between them keeps the faceplate whole.
    setResizable (true, false);
    // The limits are the first and last zoom steps, which relies on the steps being in ascending
    // order. With a design size of 1320 x 640 they come to 990 x 480 and 2640 x 1280.
    setResizeLimits (editorWidth * editorsettings::zoomSteps.front() / 100,
                     editorHeight * editorsettings::zoomSteps.front() / 100,
                     editorWidth * editorsettings::zoomSteps.back() / 100,
                     editorHeight * editorsettings::zoomSteps.back() / 100);
    // The casts matter: 1320 / 640 is 2.0625, but integer division would give 2 and force a
    // faceplate of the wrong shape.
    getConstrainer()->setFixedAspectRatio ((double) editorWidth / (double) editorHeight);

    // A remembered zoom larger than this screen opens at the largest that fits,
    // and stays remembered for a larger screen.
    setZoomPercent (largestZoomThatFits (editorsettings::loadZoomPercent(), usableScreenArea()), false);
    // Last, when the controls, the layout and the tips are complete, since each tick touches the
    // meters, the badge and the buttons.
    startTimer (refreshIntervalMs);
}

VarlinEditor::~VarlinEditor()
{
    // The desktop keeps a plain pointer to its listener, so the registration has to end before the
    // editor does.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    // With a control focused, tearing the controls down moves the focus along
    // the faceplate's focus order, which names controls already destroyed.
    giveAwayKeyboardFocus();
    // The preset bar's menu must not call back into a bar that is going away.
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    // The look is the editor's own member, and JUCE requires that no component still uses a look
    // when it is destroyed.
    setLookAndFeel (nullptr);
}

void VarlinEditor::updateBalanceTooltip()
{
    // Runs at construction and on each routing change, because turning the knob means something
    // different in parallel. The table's row for this knob has no tooltip, so nothing else
    // competes with this one.
    explain (balance.slider, balance.slider, routing.selected == static_cast<int> (params::Routing::parallel) ? parallelBalanceTip : seriesBalanceTip);
}

//==============================================================================
void VarlinEditor::resized()
{
    // The faceplate keeps its design size at every zoom and only its transform changes. Child
    // bounds therefore stay in the same whole design pixels, and sizes in the layout code need no
    // scaling.
    faceplate.setBounds (0, 0, editorWidth, editorHeight);
    faceplate.setTransform (faceplateTransform());
    layoutFaceplate();
}

juce::AffineTransform VarlinEditor::faceplateTransform() const
{
    // Shared by resized() for the children and by paint() for the background. They have to use the
    // same transform, or the controls would drift off the panels painted beneath them.
    return faceplateTransformFor (getWidth(), getHeight());
}

juce::AffineTransform VarlinEditor::faceplateTransformFor (int width, int height)
{
    // The smaller ratio wins, so the whole faceplate fits, and what is left over is split evenly.
    // A window of 1980 x 1080 has ratios 1.5 and 1.69: the scale is 1.5, the left margin 0 and the
    // top margin (1080 - 960) / 2 = 60.
    const auto scale = juce::jmin ((float) width / (float) editorWidth, (float) height / (float) editorHeight);

    // A window without a size would give a scale of zero, and a transform that cannot be inverted.
    // At the design size the identity lets paint() skip the transform.
    if (scale <= 0.0f || juce::approximatelyEqual (scale, 1.0f))
        return {};

    const auto left = ((float) width - scale * (float) editorWidth) * 0.5f;
    const auto top = ((float) height - scale * (float) editorHeight) * 0.5f;
    return juce::AffineTransform::scale (scale).translated (left, top);
}

namespace
{
/** Where everything sits on the faceplate, in design coordinates (the
    faceplate's transform does the zoom): the same for every editor. */
struct FaceplateLayout
{
    juce::Rectangle<int> routing, gainMatch, compare, presetBar;
    juce::Rectangle<int> fetArea, optoArea, masterArea;
    juce::Rectangle<int> fetOn, fetMeter, fetRatio;
    juce::Rectangle<int> optoOn, optoMeter, optoMode;
    juce::Rectangle<int> scHpf, inMeter, outMeter, qualityBadge;
    std::array<juce::Rectangle<int>, std::size (knobSetups)> knobs; // in the order of knobSetups
};

// Depends on nothing but constants and the knob table, so each call gives the same result. That
// lets drawLayersAhead() use it without an editor and still arrive at the positions an editor will
// use.
FaceplateLayout faceplateLayout()
{
    FaceplateLayout layout;
    auto bounds = juce::Rectangle<int> (VarlinEditor::editorWidth, VarlinEditor::editorHeight);

    auto header = bounds.removeFromTop (78);
    auto band = header.withTrimmedTop (12).withLeft (70).withRight (VarlinEditor::editorWidth - 70);

    // Takes a slot off the right end of the band, centres the control in its height, then removes
    // the gap to the next one. The calls must run from right to left: routing takes x 930 to 1250,
    // and after a gap of 14 gain match takes 766 to 916.
    const auto placeFromRight = [&band] (int width, int height, int gapAfter)
    {
        const auto placed = band.removeFromRight (width).withSizeKeepingCentre (width, height);
        band.removeFromRight (gapAfter);
        return placed;
    };

    layout.routing = placeFromRight (320, 32, 14);
    layout.gainMatch = placeFromRight (150, 30, 8);
    layout.compare = placeFromRight (128, 30, 12);
    layout.presetBar = placeFromRight (210, 38, 0);

    // Leaves the ears free at both sides: the body runs from x 60 to 1260. Each stage takes 480 of
    // that, and the 240 between them, less 12 at each side, is a Master panel 216 wide.
    auto body = bounds.withTrimmedTop (2).withTrimmedBottom (26).withLeft (60).withRight (VarlinEditor::editorWidth - 60);
    layout.fetArea = body.removeFromLeft (480);
    layout.optoArea = body.removeFromRight (480);
    layout.masterArea = body.reduced (12, 0);

    // The top of both stage sections: power switch, meter and switch row.
    const auto layoutStageTop = [] (juce::Rectangle<int>& inner, juce::Rectangle<int>& power, juce::Rectangle<int>& meter, juce::Rectangle<int>& segmented)
    {
        // Each call cuts from the top of inner, which the caller passes by reference and goes on
        // using. The cuts add up to 26 + 10 + 122 + 12 + 30 + 8 = 208, so a stage 510 high has 302
        // left for its knobs.
        power = inner.removeFromTop (26).removeFromRight (66).reduced (0, 1);
        inner.removeFromTop (10);
        meter = inner.removeFromTop (122).withSizeKeepingCentre (270, 122);
        inner.removeFromTop (12);
        segmented = inner.removeFromTop (30);
        inner.removeFromTop (8);
    };

    // The knobs' grids: below the FET switch row, a band of the Opto section,
    // and the Master column under the level meters.
    auto fetInner = layout.fetArea.reduced (18, 12);
    layoutStageTop (fetInner, layout.fetOn, layout.fetMeter, layout.fetRatio);
    const auto fetKnobs = fetInner;

    auto optoInner = layout.optoArea.reduced (18, 12);
    layoutStageTop (optoInner, layout.optoOn, layout.optoMeter, layout.optoMode);
    // The Opto section has a single row, so it gets a lower band with room above and below. Of the
    // 302 pixels left, 37 go from the top, then 265 / 8 = 33 from the bottom, and the knobs keep
    // 232.
    optoInner.removeFromTop (optoInner.getHeight() / 8);
    const auto optoRemaining = optoInner.getHeight();
    const auto optoKnobs = optoInner.removeFromTop (optoRemaining - optoRemaining / 8);

    const auto masterArea = layout.masterArea;
    auto masterInner = masterArea.reduced (14, 14);
    masterInner.removeFromTop (34);
    // Taken from the bottom before the meters are cut from the top, so the switch stays at the
    // panel's foot and the knobs receive whatever lies between.
    layout.scHpf = masterInner.removeFromBottom (28);
    masterInner.removeFromBottom (10);
    layout.inMeter = masterInner.removeFromTop (16);
    masterInner.removeFromTop (5);
    layout.outMeter = masterInner.removeFromTop (16);
    masterInner.removeFromTop (12);

    // In the Master panel's title row, where the stage panels have their power
    // switch, flush with the level meters' right end.
    layout.qualityBadge = juce::Rectangle<int> (40, 24).withPosition (layout.inMeter.getRight() - 40, masterArea.getY() + 12);

    // The knobs get a little more width than the meters: 12 from the panel's edges instead of 14,
    // so 192 pixels instead of 188. Only the sides change; top and bottom come from the cuts
    // above.
    const auto masterKnobs = masterInner.withLeft (masterArea.getX() + 12).withRight (masterArea.getRight() - 12);

    for (size_t i = 0; i < std::size (knobSetups); ++i)
    {
        const auto& setup = knobSetups[i];
        const auto area = setup.section == KnobSection::fet ? fetKnobs : (setup.section == KnobSection::opto ? optoKnobs : masterKnobs);
        layout.knobs[i] = gridCell (area, gridOf (setup.section), setup.row, setup.column);
    }

    return layout;
}

// The plate reads the skin and the sections' places; with them in its key,
// editors that agree share it.
juce::int64 plateKey (const ui::RackSkin& skin, juce::Rectangle<int> fetArea, juce::Rectangle<int> optoArea, juce::Rectangle<int> masterArea)
{
    // Packs a rectangle into one 64-bit number, 16 bits for each of x, y, width and height. The
    // fields stay apart as long as each value is between 0 and 65535, which the design coordinates
    // are by a wide margin.
    const auto placeKey = [] (juce::Rectangle<int> r)
    { return ((juce::int64) r.getX() << 48) ^ ((juce::int64) r.getY() << 32) ^ ((juce::int64) r.getWidth() << 16) ^ (juce::int64) r.getHeight(); };

    // Must cover whatever paintPlate() lets the picture depend on. Something drawn from a value
    // that is not in this list could be served from the cache with the old look.
    return ui::LayerCache::keyOf ({ (juce::int64) skin.ink.getARGB(),
                                    (juce::int64) skin.inkDim.getARGB(),
                                    (juce::int64) skin.accent.getARGB(),
                                    (juce::int64) skin.lampColour.getARGB(),
                                    skin.lampOn,
                                    skin.enabled,
                                    placeKey (fetArea),
                                    placeKey (optoArea),
                                    placeKey (masterArea) });
}

const juce::Rectangle<float> plateArea (0.0f, 0.0f, (float) VarlinEditor::editorWidth, (float) VarlinEditor::editorHeight);
} // namespace

void VarlinEditor::layoutFaceplate()
{
    const auto layout = faceplateLayout();

    routing.setBounds (layout.routing);
    gainMatchButton.setBounds (layout.gainMatch);
    compareButton.setBounds (layout.compare);
    presetBar->setBounds (layout.presetBar);

    // Kept for paint(), which needs the areas for both the cache key and the drawing. The layer is
    // marked invalid once they have been set.
    fetArea = layout.fetArea;
    optoArea = layout.optoArea;
    masterArea = layout.masterArea;
    plateLayer.invalidate();

    fetOn.setBounds (layout.fetOn);
    fetMeter.setBounds (layout.fetMeter);
    fetRatio.setBounds (layout.fetRatio);
    optoOn.setBounds (layout.optoOn);
    optoMeter.setBounds (layout.optoMeter);
    optoMode.setBounds (layout.optoMode);

    scHpf.setBounds (layout.scHpf);
    inMeter.setBounds (layout.inMeter);
    outMeter.setBounds (layout.outMeter);
    qualityBadge.setBounds (layout.qualityBadge);

    for (size_t i = 0; i < std::size (knobSetups); ++i)
        (this->*knobSetups[i].knob).setBounds (layout.knobs[i]);
}

std::vector<ui::LayerCache::Drawn> VarlinEditor::drawLayersAhead (const ui::preparation::Device& device, const std::atomic<bool>& cancelled)
{
    // As an editor opened on this device would be: at the zoom it remembers
    // (or the largest that fits), with the product's skin.
    const auto zoom = largestZoomThatFits (editorsettings::loadZoomPercent(), device.usableArea);
    // The window size is worked out as setZoomPercent() does it, and the device's scale is applied
    // last. At a zoom of 150 on a display of scale 2, a design pixel covers 1.5 x 2 = 3 device
    // pixels.
    const auto toDevice = faceplateTransformFor (editorWidth * zoom / 100, editorHeight * zoom / 100).scaled (device.scale);
    const auto skin = faceplateSkin();
    const auto layout = faceplateLayout();
    // Moves a control's own origin to its place on the faceplate first, then scales. The FET
    // meter's corner at (165, 128) lands at (495, 384) with the factor 3; in the other order the
    // offset would not be scaled.
    const auto at = [&toDevice] (juce::Rectangle<int> bounds)
    { return juce::AffineTransform::translation ((float) bounds.getX(), (float) bounds.getY()).followedBy (toDevice); };
    const auto sizeOf = [] (juce::Rectangle<int> bounds)
    { return juce::Point<int> (bounds.getWidth(), bounds.getHeight()); };

    // Collects the layers as they are drawn. Cancelling stops the work between layers, not within
    // one, and returns those finished so far. The plate comes before the first check.
    std::vector<ui::LayerCache::Drawn> layers;

    // Area, key and painting are the same as in paint(). If one is changed in only one of the two
    // places, the plate prepared here no longer stands for the one the editor wants.
    ui::LayerCache::drawAhead (layers, plateLayerName, true, plateArea, toDevice, plateKey (skin, layout.fetArea, layout.optoArea, layout.masterArea), [&] (juce::Graphics& g)
                               { paintPlate (g, skin, layout.fetArea, layout.optoArea, layout.masterArea); });

    if (! cancelled)
    {
        ui::GrMeter::drawLayersAhead (layers, sizeOf (layout.fetMeter), fetMeterTitle, at (layout.fetMeter));
        ui::GrMeter::drawLayersAhead (layers, sizeOf (layout.optoMeter), optoMeterTitle, at (layout.optoMeter));
    }

    for (size_t i = 0; i < std::size (knobSetups) && ! cancelled; ++i)
        ui::Knob::drawLayersAhead (layers, sizeOf (layout.knobs[i]), knobSetups[i].caption, skin, at (layout.knobs[i]));

    return layers;
}

//==============================================================================
void VarlinEditor::paint (juce::Graphics& g)
{
    // The graphics context is in window coordinates here, unlike those of the faceplate's
    // children, so the background has to apply the transform itself.
    const auto transform = faceplateTransform();

    if (! transform.isIdentity())
    {
        // Bars around a faceplate whose window has another shape.
        g.fillAll (juce::Colour (0xff0b0b0c));
        g.addTransform (transform);
    }

    // The skin is the shared store's, which any editor may write.
    const auto& skin = ui::skinStore();
    plateLayer.paint (g, plateArea, plateKey (skin, fetArea, optoArea, masterArea), [this, &skin] (juce::Graphics& layer)
                      { paintPlate (layer, skin, fetArea, optoArea, masterArea); });
}

void VarlinEditor::paintPlate (juce::Graphics& g, const ui::RackSkin& skin, juce::Rectangle<int> fetArea, juce::Rectangle<int> optoArea, juce::Rectangle<int> masterArea)
{
    // Draws in design coordinates and takes the skin and areas from its arguments, which hide the
    // members of the same names. This keeps the result the same for a live editor and for layers
    // drawn ahead; a new input belongs in the arguments and in plateKey().
    const auto width = (float) editorWidth;
    const auto height = (float) editorHeight;

    art::tile (g,
               art::image (MoxenArt::rack_plate_png, MoxenArt::rack_plate_pngSize),
               { 0.0f, 0.0f, width, height },
               { -137.0f, -61.0f });

    // One slanted gradient over the tiled plate, from a trace of white at the upper left to a
    // darker foot. The edge lines follow it so that they are not shaded again.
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
    ui::plateText (g, "MOXEN", { 70.0f, 10.0f, width - 140.0f, 32.0f }, juce::Justification::bottomLeft, brandFont, ui::plateInk (skin));
    // The product name starts 14 pixels after the measured brand name, rounded up to a whole
    // pixel. A measured width of 120.3 counts as 121 and puts the name at 70 + 121 + 14 = 205.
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
                   ui::plateInkDim (skin));

    if (skin.lampOn)
    {
        // Measured with the same font settings the product name was drawn with above. Change them
        // together, since the lamp's centre lies 22 pixels after the end of that text.
        const auto productWidth = std::ceil (ui::textWidth (ui::engraved (17.0f, true, 0.42f), productText));
        paintLamp (g, { productLeft + productWidth + 22.0f, 33.0f }, skin.lampColour);
    }

    ui::paintSection (g, fetArea, "FET", "fast  /  aggressive", ui::colours::fet, skin);
    ui::paintSection (g, optoArea, "OPTO", "smooth  /  musical", ui::colours::opto, skin);
    ui::paintSection (g, masterArea, "MASTER", {}, ui::colours::master, skin);
}

//==============================================================================
void VarlinEditor::refreshGrMeter (ui::GrMeter& meter, const char* switchId, float publishedDb)
{
    // A stage that is off shows no reduction, whatever it published last.
    const auto stageOn = proc.apvts.getRawParameterValue (switchId)->load() > 0.5f;
    meter.follow (stageOn ? publishedDb : 0.0f);
}

void VarlinEditor::followQuality()
{
    // Polled with the meters: the host or a restored state may set it, from any thread.
    qualityBadge.setVisible (proc.apvts.getRawParameterValue (params::id::quality)->load() > 0.5f);

    // Before the host has prepared the processor the rate is zero, which would give the tip no
    // sensible figure.
    const auto rate = proc.getSampleRate() > 0.0 ? proc.getSampleRate() : rateBeforePrepare;

    // This runs on every tick, so the text is rebuilt only when the rate has changed. Comparing
    // the doubles exactly is enough, because an unchanged rate comes back as the same number.
    if (rate != qualityTipRate)
    {
        qualityTipRate = rate;
        explain (qualityBadge, qualityBadge, highQualityTip (rate));
    }
}

VarlinEditor::QualityBadge::QualityBadge()
{
    // The accessible name is the full phrase, since the short text painted on the badge says too
    // little when read aloud.
    setTitle ("Quality: High");
}

void VarlinEditor::QualityBadge::paint (juce::Graphics& g)
{
    ui::plateText (g, text, getLocalBounds().toFloat(), juce::Justification::centredRight, ui::engraved (12.0f, true, 0.3f), ui::skinStore().accent);
}

void VarlinEditor::QualityBadge::mouseDown (const juce::MouseEvent& event)
{
    // The badge lies on top of the plate and would otherwise swallow the click. Passing it on,
    // with the position converted, makes a right-click on the badge open the same menu its tip
    // speaks of.
    if (auto* plate = getParentComponent())
        plate->mouseDown (event.getEventRelativeTo (plate));
}

std::unique_ptr<juce::AccessibilityHandler> VarlinEditor::QualityBadge::createAccessibilityHandler()
{
    // Makes screen readers present the badge as a piece of text rather than as something to
    // operate.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}

void VarlinEditor::timerCallback()
{
    // The Standalone app's window is all ours: take the keyboard once it shows,
    // so that the shortcuts work before the first click. A host keeps its own.
    if (! tookFocusInStandalone && proc.wrapperType == juce::AudioProcessor::wrapperType_Standalone && isShowing())
    {
        // Set before the focus is checked, so this is tried once per editor. If something already
        // holds the focus at that moment it keeps it, and later ticks do not take it away.
        tookFocusInStandalone = true;

        if (juce::Component::getCurrentlyFocusedComponent() == nullptr)
            grabKeyboardFocus();
    }

    // The levels are read from atomics, so the timer never waits for the thread that writes them.
    refreshGrMeter (fetMeter, params::id::fetOn, proc.fetGainReductionDb.load());
    refreshGrMeter (optoMeter, params::id::optoOn, proc.optoGainReductionDb.load());
    inMeter.follow (proc.inputLevelDb.load());
    outMeter.follow (proc.outputLevelDb.load());

    followQuality();
    // Taken from the button's state on each tick rather than from a click, so the text is also
    // right when the parameter was changed by the host, a preset or an undo.
    compareButton.setButtonText (compareButton.getToggleState() ? "HEARING DRY" : "COMPARE");

    if (gainMatchButton.getToggleState())
    {
        const auto matchDb = proc.matchGainDb.load() + 0.0f; // + 0 turns -0 into 0, which reads "+0.0"
        // The plus sign is added by hand, because a number prints only its minus: 2.34 reads
        // "MATCH +2.3 dB" and -1.5 reads "MATCH -1.5 dB".
        gainMatchButton.setButtonText ("MATCH " + juce::String (matchDb >= 0.0f ? "+" : "") + juce::String (matchDb, 1) + " dB");
    }
    else
    {
        gainMatchButton.setButtonText ("GAIN MATCH");
    }
}

//==============================================================================
namespace
{
/** Tabs through a fixed list of controls, wrapping at the ends. */
class FocusOrderTraverser : public juce::ComponentTraverser
{
public:
    // Holds plain pointers and owns nothing, so a traverser must not be used once the controls in
    // its list are gone.
    explicit FocusOrderTraverser (std::vector<juce::Component*> controls)
        : order (std::move (controls)) {}

    // Nothing by default: a click on the bare faceplate focuses the editor itself.
    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }

    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }

    // The parent passed in is ignored, since the list is fixed. Visibility and enabling are
    // checked afresh on each call, so a control that is hidden or disabled is passed over.
    std::vector<juce::Component*> getAllComponents (juce::Component*) override
    {
        std::vector<juce::Component*> available;

        for (auto* control : order)
            if (control->isVisible() && control->isEnabled())
                available.push_back (control);

        return available;
    }

private:
    juce::Component* step (juce::Component* current, int direction)
    {
        const auto available = getAllComponents (nullptr);

        if (available.empty())
            return nullptr;

        // A control's own parts (a knob's value box) count as the control.
        const auto found = std::find_if (available.begin(), available.end(), [current] (juce::Component* control)
                                         { return control == current || control->isParentOf (current); });

        // Focus coming from outside the list enters at the first control going forwards and at the
        // last going backwards.
        if (found == available.end())
            return direction > 0 ? available.front() : available.back();

        const auto count = (int) available.size();
        const auto index = (int) std::distance (available.begin(), found);
        // The count is added before the remainder is taken, because in C++ the remainder of a
        // negative number is negative. With 18 controls, stepping back from index 0 gives (0 - 1 +
        // 18) % 18 = 17, the last one.
        return available[(size_t) ((index + direction + count) % count)];
    }

    std::vector<juce::Component*> order;
};
} // namespace

void VarlinEditor::setUpAccessibility()
{
    presetBar->setTitle ("Preset");
    explain (*presetBar, *presetBar, presetBar->getTooltip());
    presetBar->setWantsKeyboardFocus (true);

    const auto describeButton = [] (juce::Button& button, const juce::String& title)
    {
        // The title stays the same while the visible text changes or is shared: Compare turns to
        // "HEARING DRY", and both stage switches merely say "ON".
        button.setTitle (title);
        button.setWantsKeyboardFocus (true);
    };

    for (const auto& setup : switchSetups)
        describeButton (this->*setup.button, setup.title);

    fetRatio.setTitle ("FET ratio");
    optoMode.setTitle ("Opto mode");
    routing.setTitle ("Routing");

    const auto describeKnob = [] (ui::Knob& knob, const juce::String& section)
    {
        // The section goes in front because captions repeat. FET and Master both have an "Output",
        // which become "FET Output" and "Master Output".
        knob.slider.setTitle (section + " " + knob.caption);
        knob.slider.setWantsKeyboardFocus (true);
    };

    for (const auto& setup : knobSetups)
        describeKnob (this->*setup.knob, gridOf (setup.section).title);

    fetMeter.setTitle ("FET gain reduction");
    optoMeter.setTitle ("Opto gain reduction");
    inMeter.setTitle ("Input level");
    outMeter.setTitle ("Output level");
}

std::vector<juce::Component*> VarlinEditor::focusOrder() const
{
    // The method is const so that the const focusRingTarget() can call it, but the framework needs
    // pointers it can give the focus to. Nothing is changed here.
    auto& self = const_cast<VarlinEditor&> (*this);
    // Goes through the header, then the FET, Master and Opto sections from left to right. For
    // knobs the slider is listed, as it is the part that takes the keys. Meters and the badge are
    // left out because they accept no input, and a new control has to be added here to be reached
    // with Tab.
    return {
        self.presetBar.get(), &self.compareButton, &self.gainMatchButton, &self.routing, &self.fetOn, &self.fetRatio, &self.fetInput.slider, &self.fetOutput.slider, &self.fetAttack.slider, &self.fetRelease.slider, &self.mix.slider, &self.balance.slider, &self.output.slider, &self.scHpf, &self.optoOn, &self.optoMode, &self.optoPeak.slider, &self.optoGain.slider
    };
}

juce::Component* VarlinEditor::focusRingTarget() const
{
    if (! keyboardNavigation)
        return nullptr;

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // The focus may sit in a part of a control, such as a value box, and the ring then goes round
    // the listed control. With nothing focused, neither test matches and no ring is drawn.
    for (auto* control : focusOrder())
        if (control == focused || control->isParentOf (focused))
            return control;

    return nullptr;
}

std::unique_ptr<juce::ComponentTraverser> VarlinEditor::Faceplate::createKeyboardFocusTraverser()
{
    // Copies the order at the time of the call, so the preset bar must already have been made.
    return std::make_unique<FocusOrderTraverser> (editor.focusOrder());
}

void VarlinEditor::Faceplate::paintOverChildren (juce::Graphics& g)
{
    // Asked for at each paint and not stored, so a repaint is all that is needed when the focus or
    // the navigation mode changes.
    auto* target = editor.focusRingTarget();

    if (target == nullptr)
        return;

    // An amber ring like the product name's lettering, with a faint glow.
    const auto area = getLocalArea (target, target->getLocalBounds()).toFloat().expanded (3.0f);
    const auto accent = ui::skinStore().accent;

    // The glow is 3 wide on an outline 1.5 further out, so it covers from the ring's centre line
    // to 3 pixels beyond. The sharper ring goes over it.
    g.setColour (accent.withAlpha (0.22f));
    g.drawRoundedRectangle (area.expanded (1.5f), 6.5f, 3.0f);
    g.setColour (accent.withAlpha (0.9f));
    g.drawRoundedRectangle (area, 5.0f, 1.5f);
}

void VarlinEditor::Faceplate::mouseDown (const juce::MouseEvent& event)
{
    // The faceplate never takes the focus itself, and the framework leaves it
    // where it was when that is inside: an open value box would stay open.
    editor.grabKeyboardFocus();

    if (event.mods.isPopupMenu())
        editor.showBackgroundMenu();
}

void VarlinEditor::globalFocusChanged (juce::Component*)
{
    // The whole faceplate is repainted, because the ring has to vanish from the old control as
    // well as appear on the new one.
    faceplate.repaint();
}

void VarlinEditor::mouseDown (const juce::MouseEvent&)
{
    // Also receives the clicks on nested children, through the listener added in the constructor.
    // It repaints only when a ring may be showing, so ordinary clicks cost nothing.
    if (keyboardNavigation)
    {
        keyboardNavigation = false;
        faceplate.repaint();
    }
}

//==============================================================================
juce::PopupMenu VarlinEditor::createZoomMenu() const
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Zoom");

    const auto usableArea = usableScreenArea();

    for (const auto percent : editorsettings::zoomSteps)
    {
        const auto fits = zoomFits (percent, usableArea);
        // The item's ID is the percentage itself, which showBackgroundMenu() passes straight to
        // setZoomPercent(). IDs from 75 to 200 are therefore taken, and qualityItemId has to lie
        // above them.
        menu.addItem (percent, juce::String (percent) + " %" + (fits ? "" : " (larger than this screen)"), fits, percent == zoomPercent);
    }

    return menu;
}

bool VarlinEditor::zoomFits (int percent, juce::Rectangle<int> usableArea)
{
    // An empty area means that no display is known, and then no zoom is ruled out.
    if (usableArea.isEmpty())
        return true;

    return editorWidth * percent / 100 + windowFrameWidth <= usableArea.getWidth()
           && editorHeight * percent / 100 + windowFrameHeight <= usableArea.getHeight();
}

int VarlinEditor::largestZoomThatFits (int percent, juce::Rectangle<int> usableArea)
{
    // Starts from the smallest step, which is returned even when it does not fit, so there is
    // always a size to open at. Since the steps ascend, the last match is the largest: with 200
    // remembered and 1920 pixels of width, 150 % is refused because it is 1980 wide.
    auto largest = editorsettings::zoomSteps.front();

    for (const auto step : editorsettings::zoomSteps)
        if (step <= percent && zoomFits (step, usableArea))
            largest = step;

    return largest;
}

juce::Rectangle<int> VarlinEditor::usableScreenArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    // During construction the editor is not on screen yet, so the primary display stands in. Once
    // it shows, the display it is on decides, and the menu's choices can differ from one screen to
    // another.
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

juce::PopupMenu VarlinEditor::createBackgroundMenu() const
{
    auto menu = createZoomMenu();
    menu.addSectionHeader ("Quality");

    const auto current = proc.apvts.getRawParameterValue (params::id::quality)->load();
    const auto addQuality = [&] (params::Quality quality, const juce::String& text)
    {
        const auto index = static_cast<int> (quality);
        // Quality items are numbered from qualityItemId upwards, one for each choice index, so the
        // menu's callback can recover the choice by subtraction.
        menu.addItem (qualityItemId + index, text, true, juce::roundToInt (current) == index);
    };

    addQuality (params::Quality::standard, params::qualityChoices[0]);
    addQuality (params::Quality::high, juce::String (params::qualityChoices[1]) + " (oversampled, adds latency)");
    return menu;
}

void VarlinEditor::chooseQuality (params::Quality quality)
{
    auto& choice = parameter (proc, params::id::quality);
    // Parameters are set on a scale from 0 to 1, so the stored choice index is converted first.
    const auto value = choice.convertTo0to1 (params::choiceValue (quality));

    // Choosing the one in force is no edit, and leaves no empty undo step.
    if (! juce::approximatelyEqual (choice.getValue(), value))
    {
        // The undo history records a step when a gesture ends, so without this pair the change
        // could not be undone.
        choice.beginChangeGesture();
        choice.setValueNotifyingHost (value);
        choice.endChangeGesture();
    }

    // Shows or hides the badge at once instead of at the next tick.
    followQuality();
}

void VarlinEditor::showBackgroundMenu()
{
    // A menu's window picks its look when it is made, before it joins the editor.
    auto menu = createBackgroundMenu();
    menu.setLookAndFeel (&look);
    // The menu returns immediately and answers later, when the editor may have been closed. The
    // safe pointer then reads as null, and a result of zero means the menu was dismissed without a
    // choice.
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this),
                        [safeThis = juce::Component::SafePointer<VarlinEditor> (this)] (int result)
                        {
                            if (safeThis == nullptr || result <= 0)
                                return;

                            // The larger IDs are tested first, as they are qualities; what remains
                            // is a zoom percentage.
                            if (result >= qualityItemId)
                                safeThis->chooseQuality (static_cast<params::Quality> (result - qualityItemId));
                            else
                                safeThis->setZoomPercent (result, true);
                        });
}

void VarlinEditor::setZoomPercent (int percent, bool remember)
{
    const auto& steps = editorsettings::zoomSteps;
    // Only listed steps are accepted, so 110 becomes 100. What is stored below is this corrected
    // value, not the one passed in.
    zoomPercent = std::find (steps.begin(), steps.end(), percent) != steps.end() ? percent : 100;

    // Multiplies before dividing, since 75 / 100 alone would be 0 in integers. Setting the size
    // leads to resized(), which scales and lays out the faceplate.
    setSize (editorWidth * zoomPercent / 100, editorHeight * zoomPercent / 100);

    if (remember)
        editorsettings::saveZoomPercent (zoomPercent);
}

bool VarlinEditor::keyPressed (const juce::KeyPress& key)
{
    // A key gets here when the focused control has not used it, because the framework offers it to
    // the parents in turn. Returning true ends that journey, and false lets it go on.
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::tabKey)
    {
        // Moving on is the framework's; from here on the ring shows where the focus is.
        keyboardNavigation = true;
        faceplate.repaint();
        return false;
    }

    if (mods.isCommandDown() && ! mods.isAltDown())
    {
        // Codes from 256 up belong to special keys and are kept away from the letter test. Lower
        // case makes the shortcuts independent of Shift, which is looked at separately.
        const auto letter = code < 256 ? juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) : 0;

        if (letter == 'z' || letter == 'y')
        {
            // Redo answers to Y and to Shift+Z. The key counts as used even when there is nothing
            // to undo or redo, so it is not passed on to act elsewhere.
            if (letter == 'y' || mods.isShiftDown())
                proc.history.redo();
            else
                proc.history.undo();

            return true;
        }

        // Plus and equals share a key on many layouts, as do minus and underscore, so the zoom
        // keys work with or without Shift.
        if (code == '+' || code == '=' || code == juce::KeyPress::numberPadAdd)
        {
            // Stops at the largest step that fits the screen.
            const auto larger = editorsettings::nextZoomStep (zoomPercent, 1);

            if (zoomFits (larger, usableScreenArea()))
                setZoomPercent (larger, true);

            return true;
        }

        // On X11 the keypad's minus arrives as U+00AD (JUCE maps it to XK_hyphen).
        if (code == '-' || code == '_' || code == 0xad || code == juce::KeyPress::numberPadSubtract)
        {
            // Needs no check against the screen, because the next step down is never larger than
            // the present one.
            setZoomPercent (editorsettings::nextZoomStep (zoomPercent, -1), true);
            return true;
        }
    }

    // Arrow keys on a focused preset display step through the presets like its arrows.
    if (presetBar->hasKeyboardFocus (false) && ! mods.isAnyModifierKeyDown()
        && (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey))
    {
        // Reached only while the bar itself has the focus, not one of its children, so arrow keys
        // in other controls keep their own meaning.
        proc.bank.step (code == juce::KeyPress::leftKey ? -1 : 1);
        return true;
    }

    return false;
}
