/*
 * Lays out the kit's widgets in one fixed 1320 by 900 component and writes snapshots of it as PNG
 * files at two scales. Controls bound to parameters take their state from the processor's
 * parameter tree, while meters, buttons and one hovered segment are posed through their own
 * fields, so neither audio nor a mouse is needed. Each PNG is read back from disk and checked for
 * its pixel size; how the widgets look is left to the eye. The sheet keeps a reference into the
 * processor, so the processor must outlive it.
 */
#include "art/ArtPainters.h"
#include "plugin/PluginProcessor.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UiKit.h"

#include <MoxenArt.h>
#include <gtest/gtest.h>

// Renders every widget of the kit in its main states on the faceplate, for
// people to look at: build/test-output/ui-contact-sheet.png (and @2x).
namespace
{
/** A toggle button that paints as if hovered or pressed, whatever the mouse does. */
class PosedButton : public juce::ToggleButton
{
public:
    // The on state is the button's real toggle state, set without notifying listeners; hovered and
    // pressed are mere flags that paintButton() hands on. This lets a button be both on and
    // hovered in a still picture.
    PosedButton (const juce::String& buttonText, juce::Colour tick, bool on, bool hovered, bool pressed)
        : juce::ToggleButton (buttonText)
        , posedHovered (hovered)
        , posedPressed (pressed)
    {
        setColour (juce::ToggleButton::tickColourId, tick);
        setToggleState (on, juce::dontSendNotification);
    }

    // The two unnamed arguments are the live hover and press states from JUCE. They are dropped so
    // that the position of the mouse during a test run cannot change the picture.
    void paintButton (juce::Graphics& g, bool, bool) override
    {
        getLookAndFeel().drawToggleButton (g, *this, posedHovered, posedPressed);
    }

private:
    bool posedHovered;
    bool posedPressed;
};

// A fixed layout with no resized(): the child bounds in the constructor and the section rectangles
// in paint() share one coordinate system and have to be moved together. The FET section, for
// instance, spans x 60 to 540, and its ratio selector spans 78 to 522 inside it.
class Sheet : public juce::Component
{
public:
    explicit Sheet (VarlinProcessor& processor)
        : state (processor.apvts)
    {
        setLookAndFeel (&look);
        // The widgets are members and so already exist when this body runs. These values therefore
        // reach them as parameter changes after construction, not as starting values.
        setValue (params::id::fetInput, 22.0f);
        setValue (params::id::fetOutput, -12.0f); // a quarter of the way: bipolar lights towards the left
        setValue (params::id::fetRatio, params::choiceValue (params::FetRatio::ratio8));
        setValue (params::id::routing, params::choiceValue (params::Routing::parallel));
        setValue (params::id::balance, 70.0f);
        setValue (params::id::output, 0.0f);
        setValue (params::id::optoPeak, 60.0f);

        add (fetRatio, 78, 262, 444, 30);
        // The ratio set above is 8, so the hovered segment is a different one from the selected
        // segment and both states show on one control.
        fetRatio.hover = 3;
        add (optoMode, 798, 262, 444, 30);
        add (routing, 930, 29, 320, 32);

        add (fetInput, 86, 301, 206, 149);
        add (fetOutput, 308, 301, 206, 149);
        add (fetAttack, 86, 452, 206, 149);
        fetAttack.setEnabled (false);
        add (fetRelease, 308, 452, 206, 149);
        add (optoPeak, 802, 337, 214, 200);
        add (optoGain, 1024, 337, 214, 200);
        add (mix, 564, 178, 192, 126);
        add (balance, 564, 306, 192, 126);
        add (output, 564, 434, 192, 126);

        add (fetOn, 456, 93, 66, 24);
        add (optoOn, 1176, 93, 66, 24);
        add (scHpf, 566, 572, 188, 28);
        add (compare, 630, 30, 128, 30);
        add (gainMatch, 766, 30, 150, 30);
        add (offPlain, 60, 700, 100, 30);
        add (offHovered, 180, 700, 100, 30);
        add (pressedOnly, 300, 700, 100, 30);
        add (onHovered, 420, 700, 100, 30);
        add (tallButton, 540, 696, 120, 40);
        add (shortButton, 680, 703, 90, 20);

        fetMeter.title = "FET";
        fetMeter.shownDb = 6.0f;
        optoMeter.title = "OPTO";
        optoMeter.shownDb = 14.0f;
        add (fetMeter, 165, 128, 270, 122);
        add (optoMeter, 885, 128, 270, 122);

        const float readings[] = { 0.0f, 4.0f, 20.0f };

        for (int i = 0; i < 3; ++i)
        {
            // The array owns the meter, and add() returns the same pointer, so the reference stays
            // valid for as long as the sheet lives. The x positions come to 60, 350 and 640; the
            // last meter ends at 910, inside the section that paint() ends at 920.
            auto& meter = *extraMeters.add (new ui::GrMeter (ui::colours::fet));
            meter.title = "GR " + juce::String ((int) readings[i]);
            meter.shownDb = readings[i];
            add (meter, 60 + i * 290, 760, 270, 122);
        }

        inMeter.levelDb = -12.0f;
        outMeter.levelDb = -3.0f;
        add (inMeter, 566, 128, 188, 16);
        add (outMeter, 566, 149, 188, 16);

        const float levels[] = { -60.0f, -24.0f, -6.0f, 0.0f, 6.0f };

        // Five rows 24 apart, from y 760 to 856, labelled IN and OUT in turn. The last ends at
        // 872, inside the Levels section, which ends at 890.
        for (int i = 0; i < 5; ++i)
        {
            auto& meter = *extraLevels.add (new ui::LevelMeter (i % 2 == 0 ? "IN" : "OUT"));
            meter.levelDb = levels[i];
            add (meter, 960, 760 + i * 24, 188, 16);
        }

        // The test multiplies this same size by the scale to get the PNG dimensions it expects, so
        // a change here has to be made there too.
        setSize (1320, 900);
    }

    // The look is a member and is destroyed before the Component base class, so the base must let
    // go of it first; JUCE asserts when a look-and-feel is deleted while still in use.
    ~Sheet() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override
    {
        // The plate goes down first because everything after it, and then the child widgets, is
        // painted on top.
        art::tile (g, juce::ImageCache::getFromMemory (MoxenArt::rack_plate_png, MoxenArt::rack_plate_pngSize), getLocalBounds().toFloat(), {});

        for (auto y : { 30.0f, 610.0f, 870.0f })
        {
            ui::rackSlot (g, { 30.0f, y });
            ui::rackSlot (g, { 1290.0f, y });
        }

        ui::plateText (g, "MOXEN", { 70, 10, 300, 32 }, juce::Justification::bottomLeft, ui::engraved (28.0f, true, 0.14f), ui::plateInk());
        ui::paintSection (g, { 60, 80, 480, 534 }, "FET", "fast  /  aggressive", ui::colours::fet, ui::skinStore());
        ui::paintSection (g, { 552, 80, 216, 534 }, "Master", {}, ui::colours::master, ui::skinStore());
        ui::paintSection (g, { 780, 80, 480, 534 }, "Opto", "smooth  /  musical", ui::colours::opto, ui::skinStore());
        ui::paintSection (g, { 40, 640, 880, 250 }, "Buttons and meters", "off  /  hovered  /  pressed  /  on hovered  /  tall  /  short", ui::colours::compare, ui::skinStore());
        ui::paintSection (g, { 940, 700, 230, 190 }, "Levels", "a subtitle too long to fit", ui::colours::master, ui::skinStore());
    }

private:
    // Takes the value in the parameter's own units, such as dB, and converts it to the 0 to 1
    // range that setValueNotifyingHost() expects. The id must name an existing parameter, since
    // the pointer is used without a check.
    void setValue (const char* id, float value)
    {
        auto* parameter = state.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void add (juce::Component& child, int x, int y, int width, int height)
    {
        // Added first, so that a knob builds its value box with the sheet's look-and-feel.
        addAndMakeVisible (child);
        child.setBounds (x, y, width, height);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *state.getParameter (id); }

    // Comes before the widgets because members are initialised in order of declaration, and their
    // initialisers read it, some directly and some through parameter().
    juce::AudioProcessorValueTreeState& state;
    // Declared ahead of the widgets so that it is destroyed after them.
    ui::VarlinLook look;
    ui::Segmented fetRatio { parameter (params::id::fetRatio), { "4", "8", "12", "20", "ALL" }, ui::colours::fet };
    ui::Segmented optoMode { parameter (params::id::optoMode), { "COMPRESS", "LIMIT" }, ui::colours::opto };
    ui::Segmented routing { parameter (params::id::routing), { "FET > OPTO", "OPTO > FET", "PARALLEL" }, ui::colours::master };
    ui::Knob fetInput { state, params::id::fetInput, "Input", ui::colours::fet, false };
    ui::Knob fetOutput { state, params::id::fetOutput, "Output", ui::colours::fet, true };
    ui::Knob fetAttack { state, params::id::fetAttack, "Attack (disabled)", ui::colours::fet, false };
    ui::Knob fetRelease { state, params::id::fetRelease, "Release", ui::colours::fet, false };
    ui::Knob optoPeak { state, params::id::optoPeak, "Peak Reduction", ui::colours::opto, false };
    ui::Knob optoGain { state, params::id::optoGain, "Gain", ui::colours::opto, true };
    ui::Knob mix { state, params::id::mix, "Mix", ui::colours::master, false };
    ui::Knob balance { state, params::id::balance, "Balance", ui::colours::master, true };
    ui::Knob output { state, params::id::output, "Output", ui::colours::master, true };
    PosedButton fetOn { "ON", ui::colours::fet, true, false, false };
    PosedButton optoOn { "ON", ui::colours::opto, false, true, false };
    PosedButton scHpf { "SC HPF", ui::colours::master, true, false, false };
    PosedButton compare { "COMPARE", ui::colours::compare, true, false, false };
    PosedButton gainMatch { "GAIN MATCH", ui::colours::master, false, false, false };
    PosedButton offPlain { "Off", ui::colours::fet, false, false, false };
    PosedButton offHovered { "Hover", ui::colours::fet, false, true, false };
    PosedButton pressedOnly { "Pressed", ui::colours::fet, false, false, true };
    PosedButton onHovered { "On", ui::colours::opto, true, true, false };
    PosedButton tallButton { "Tall", ui::colours::compare, true, false, false };
    PosedButton shortButton { "Short", ui::colours::master, true, false, false };
    ui::GrMeter fetMeter { ui::colours::fet };
    ui::GrMeter optoMeter { ui::colours::opto };
    juce::OwnedArray<ui::GrMeter> extraMeters;
    ui::LevelMeter inMeter { "IN" };
    ui::LevelMeter outMeter { "OUT" };
    juce::OwnedArray<ui::LevelMeter> extraLevels;
};

void writePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream opens an existing file at its end. Without the delete, a second run would
    // append its PNG behind the old one, and the read-back would decode the stale picture.
    file.deleteFile();
    // Being local, the stream is flushed and closed on return, before the test loads the file. A
    // failed ASSERT also leaves just this function, so the test carries on to its size checks.
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

TEST (ContactSheet, RendersEveryWidgetAtOneAndTwoTimesScale)
{
    uitest::ScopedEditorSkin skin;
    VarlinProcessor processor;
    Sheet sheet (processor);

    const juce::File folder (PLOVERN_TEST_OUTPUT_DIR);
    // Also succeeds when the folder is already there from an earlier run.
    ASSERT_TRUE (folder.createDirectory());

    for (const auto scale : { 1.0f, 2.0f })
    {
        const auto image = sheet.createComponentSnapshot (sheet.getLocalBounds(), true, scale);
        const auto file = folder.getChildFile (scale == 1.0f ? "ui-contact-sheet.png" : "ui-contact-sheet@2x.png");
        writePng (image, file);

        const auto decoded = juce::ImageFileFormat::loadFrom (file);
        // At 2x the image has to be 2640 by 1800. A file that cannot be decoded gives a null image
        // of width 0, so it fails here as well.
        EXPECT_EQ (decoded.getWidth(), juce::roundToInt (1320 * scale));
        EXPECT_EQ (decoded.getHeight(), juce::roundToInt (900 * scale));
    }
}
} // namespace
