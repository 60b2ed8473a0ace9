/*
 * Works the editor as a user, a host or a window manager would, with drags, wheel notches, keys,
 * parameter changes and forced sizes, and checks undo, keyboard use, accessibility, zoom and
 * focus. Events go directly to the components, and their effects are read back from the
 * parameters, the undo history or the editor itself. Part of the work in between is done by
 * messages, so tests call settle() or pumpMessages() before checks that depend on it. Tests in the
 * DisplayOnly suites put the editor in a real window and skip themselves without an X display. The
 * saved zoom outlives an editor, so tests that save one write 100 % back at the end.
 */
#include "params/Parameters.h"
#include "plugin/EditorSettings.h"
#include "plugin/EditorTestSupport.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/MouseEvents.h"
#include "support/ValueBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace
{
using Values = std::map<juce::String, float>;

// Takes the normalised values, 0 to 1. Snapshots are compared with ==, so an undo passes only if
// it brings back the very same floats, not merely close ones.
Values parameterValues (VarlinProcessor& processor)
{
    Values values;

    // getParameter returns null for an unknown id, so each entry of allIds has to be a registered
    // parameter.
    for (const auto* id : params::allIds)
        values[id] = processor.apvts.getParameter (id)->getValue();

    return values;
}

// position is where the pointer is now, down is where the press began; a drag event carries both.
// The modifiers come last here but third in the helper it calls.
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> down, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return testing_support::mouseEventAt (component, position, mods, down);
}

/** A drag straight up by `pixels` on a knob, press to release. */
void dragUp (ui::Knob& knob, float pixels, juce::ModifierKeys mods = {})
{
    auto& slider = knob.slider;
    // The left button is added to the caller's modifiers for the press and the moves. The release
    // carries the modifiers alone, because the button is up by then.
    const auto held = juce::ModifierKeys (mods.getRawFlags() | juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> start (60.0f, 60.0f);
    slider.mouseDown (mouseAt (slider, start, start, held));
    // y grows downwards, so a negative offset moves up. Both moves are measured from the same
    // start: 60 pixels pass through -30 and end at -60. A negative distance drags down.
    slider.mouseDrag (mouseAt (slider, start.translated (0.0f, -pixels * 0.5f), start, held));
    slider.mouseDrag (mouseAt (slider, start.translated (0.0f, -pixels), start, held));
    slider.mouseUp (mouseAt (slider, start.translated (0.0f, -pixels), start, mods));
}

// settle() is static so that the tests that build their own processor and editor, outside this
// fixture, can call it as well.
struct EditorUsabilityTest : ::testing::Test
{
    /** Lets the click messages and the history's end-of-step update arrive. */
    static void settle() { editortest::pumpMessages (40); }

    VarlinProcessor processor;
    VarlinEditor editor { processor };
};
} // namespace

//==============================================================================
TEST (EditorUndo, EachEditorChangeIsOneUndoStepAndHostChangesAreNotRecorded)
{
    // act receives both objects because some changes start in the editor and others in the
    // processor. recorded tells whether the change has to leave an undo step.
    struct Case
    {
        const char* name;
        std::function<void (VarlinEditor&, VarlinProcessor&)> act;
        bool recorded;
    };

    // Two cases load a preset and expect opposite results: through the bank, as the preset bar
    // does, it is a step; through setCurrentProgram, the host's way in, it is not.
    const Case cases[] = {
        { "knob drag", [] (VarlinEditor& e, VarlinProcessor&)
          { dragUp (e.fetInput, 60.0f); },
          true },
        { "segmented switch", [] (VarlinEditor& e, VarlinProcessor&)
          { editortest::pressAt (e.routing, (float) e.routing.getWidth() - 5.0f, 10.0f); },
          true },
        { "on/off switch", [] (VarlinEditor& e, VarlinProcessor&)
          { e.optoOn.triggerClick(); },
          true },
        { "preset load from the bar", [] (VarlinEditor&, VarlinProcessor& p)
          { p.bank.load (3); },
          true },
        { "host automation", [] (VarlinEditor&, VarlinProcessor& p)
          {
              // These are normalised values: 1.0 is the last ratio, not the one with index 1.
              p.apvts.getParameter (params::id::mix)->setValueNotifyingHost (0.25f);
              p.apvts.getParameter (params::id::fetRatio)->setValueNotifyingHost (1.0f);
          },
          false },
        { "host program change", [] (VarlinEditor&, VarlinProcessor& p)
          { p.setCurrentProgram (5); },
          false },
        { "compare switch", [] (VarlinEditor& e, VarlinProcessor&)
          { e.compareButton.triggerClick(); },
          false },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case starts with an empty history, so anything found in it
        // later comes from this one action.
        VarlinProcessor processor;
        VarlinEditor editor (processor);
        const auto before = parameterValues (processor);
        const auto presetBefore = processor.bank.current();

        c.act (editor, processor);
        // triggerClick() only posts the click. Without settling, the snapshot below could be taken
        // before the switch has moved.
        EditorUsabilityTest::settle();
        const auto after = parameterValues (processor);
        const auto presetAfter = processor.bank.current();
        // An action without effect would pass the unrecorded cases for the wrong reason.
        EXPECT_NE (before, after) << c.name << ": the action changed nothing";

        if (! c.recorded)
        {
            EXPECT_FALSE (processor.history.canUndo()) << c.name;
            continue;
        }

        // Undo does its work within the call, so values and preset are compared at once. They
        // belong to the same step and have to come back together.
        ASSERT_TRUE (processor.history.undo()) << c.name;
        EXPECT_EQ (parameterValues (processor), before) << c.name;
        EXPECT_EQ (processor.bank.current(), presetBefore) << c.name;
        EXPECT_FALSE (processor.history.canUndo()) << c.name << ": more than one step";

        ASSERT_TRUE (processor.history.redo()) << c.name;
        EXPECT_EQ (parameterValues (processor), after) << c.name;
        EXPECT_EQ (processor.bank.current(), presetAfter) << c.name;

        // Undo and redo themselves are not new steps.
        EditorUsabilityTest::settle();
        // If the redo had been recorded as an edit of its own, the history would now hold two
        // steps and the last canUndo() would be true.
        EXPECT_FALSE (processor.history.canRedo()) << c.name;
        EXPECT_TRUE (processor.history.undo()) << c.name;
        EXPECT_FALSE (processor.history.canUndo()) << c.name;
    }
}

// Wheel notches and key presses on one knob, each within half a second of the
// one before, are one undo step; a longer pause, another knob or a drag starts
// a new one. The history reads a clock of the test's; the messages in between
// are delivered, so each nudge reaches the history as a step of its own.
TEST (EditorUndo, BurstsOfNudgesOnOneKnobAreOneStep)
{
    // afterMs moves the history's clock on before the action; it is not a real wait.
    struct Action
    {
        juce::uint32 afterMs;
        std::function<void (VarlinEditor&)> act;
    };

    // Serves the wheel events' time stamps only and is separate from the history's clock below. It
    // lives outside the cases, so no two notches in this test share a stamp.
    juce::int64 wheelEventMs = 0;
    const auto notch = [&wheelEventMs] (VarlinEditor& e)
    {
        // The slider ignores a wheel event with the time stamp of the one before.
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 0.0625f;
        const auto time = juce::Time (1000000 + ++wheelEventMs);
        auto& slider = e.output.slider;
        // Written out in full because the time has to be chosen: 1000001 for the first notch,
        // 1000002 for the second.
        slider.mouseWheelMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 60.0f, 60.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, time, { 60.0f, 60.0f }, time, 0, false),
                               wheel);
    };
    // Takes a pointer to member because each case builds its own editor; the knob is looked up in
    // whichever editor the action is given.
    const auto up = [] (ui::Knob VarlinEditor::*knob)
    { return [knob] (VarlinEditor& e)
      { (e.*knob).slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); }; };
    const auto drag = [] (VarlinEditor& e)
    { dragUp (e.output, 20.0f); };

    // The gap stands before each of the repeated actions, the first included.
    const auto repeated = [] (int times, juce::uint32 gapMs, std::function<void (VarlinEditor&)> act)
    { return std::vector<Action> ((size_t) times, Action { gapMs, std::move (act) }); };
    // The first list is taken by value and extended, so the lists passed in stay as they were.
    const auto joined = [] (std::vector<Action> a, const std::vector<Action>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // steps is the number of undos that has to lead back to the starting values, no more and no
    // fewer.
    struct Case
    {
        const char* name;
        std::vector<Action> actions;
        int steps;
    };

    // In the third case six quick notches make one step and the six that follow at 600 ms each
    // start their own: 1 + 6 = 7. In the fourth only the first notch of the second burst comes
    // late; the five after it join it, which gives 2.
    const Case cases[] = {
        { "12 wheel notches 40 ms apart", repeated (12, 40, notch), 1 },
        { "12 arrow presses 40 ms apart", repeated (12, 40, up (&VarlinEditor::output)), 1 },
        { "two bursts of notches 600 ms apart", joined (repeated (6, 40, notch), repeated (6, 600, notch)), 7 },
        { "two bursts of notches, the second 600 ms on", joined (repeated (6, 40, notch), joined ({ { 600, notch } }, repeated (5, 40, notch))), 2 },
        { "arrow presses on two knobs", joined (repeated (3, 40, up (&VarlinEditor::output)), repeated (3, 40, up (&VarlinEditor::mix))), 2 },
        { "two drags 40 ms apart", repeated (2, 40, drag), 2 },
        { "a drag, then notches", joined ({ { 40, drag } }, repeated (3, 40, notch)), 2 },
    };

    for (const auto& c : cases)
    {
        VarlinProcessor processor;
        // The mix starts at its top, where the up key could not raise it. The change comes from
        // outside the editor, so it leaves no undo step behind.
        processor.apvts.getParameter (params::id::mix)->setValueNotifyingHost (0.5f);
        VarlinEditor editor (processor);
        juce::uint32 nowMs = 100000;
        // The history takes its time from nowMs, so the real time spent in settle() does not count
        // towards the gaps.
        processor.history.clockMs = [&nowMs]
        { return nowMs; };

        const auto start = parameterValues (processor);

        for (const auto& action : c.actions)
        {
            // The clock has to move before the action, because the history compares times when the
            // change arrives. Settling afterwards delivers each nudge by itself, so joining them
            // is left to the history.
            nowMs += action.afterMs;
            action.act (editor);
            EditorUsabilityTest::settle();
        }

        const auto end = parameterValues (processor);
        ASSERT_NE (end, start) << c.name;

        // Too few steps are caught inside the loop, too many by the check after it.
        for (int step = 0; step < c.steps; ++step)
        {
            ASSERT_TRUE (processor.history.canUndo()) << c.name << ": only " << step << " steps";
            processor.history.undo();
        }

        EXPECT_FALSE (processor.history.canUndo()) << c.name << ": more than " << c.steps << " steps";
        EXPECT_EQ (parameterValues (processor), start) << c.name;

        // No count is needed here: redoing until nothing is left has to end on the final values,
        // however the nudges were grouped.
        while (processor.history.canRedo())
            processor.history.redo();

        EXPECT_EQ (parameterValues (processor), end) << c.name;
    }
}

TEST_F (EditorUsabilityTest, UndoOfAPresetLoadShowsThePresetBeforeAsUnedited)
{
    // The first load gives the undo a preset to return to that was itself chosen by a load.
    // Settling in between keeps the two loads apart as steps.
    processor.bank.load (1);
    settle();
    processor.bank.load (4);
    settle();

    ASSERT_TRUE (processor.history.undo());
    EXPECT_EQ (processor.bank.current(), 1);
    EXPECT_FALSE (processor.bank.isEdited());
}

TEST_F (EditorUsabilityTest, KeyboardShortcutsUndoAndRedo)
{
    const auto input = [this]
    { return processor.apvts.getParameter (params::id::fetInput)->getValue(); };
    const auto start = input();

    dragUp (editor.fetInput, 40.0f);
    settle();
    const auto dragged = input();
    // If the drag had no effect, the comparisons below would hold without any undo taking place.
    ASSERT_NE (dragged, start);

    // JUCE's command modifier is Ctrl on Linux and Windows and Cmd on macOS.
    const auto cmd = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
    EXPECT_EQ (input(), start);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (input(), dragged);
    // Redo has two shortcuts. This undo gives the second one, with Y, something to redo.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('z', cmd, 0)));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('y', cmd, 0)));
    EXPECT_EQ (input(), dragged);
}

TEST_F (EditorUsabilityTest, RestoringAStateClearsTheHistory)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    dragUp (editor.mix, -30.0f); // the mix starts at its top
    settle();
    // Makes sure there is something to clear, or the check after the restore would prove nothing.
    ASSERT_TRUE (processor.history.canUndo());

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (processor.history.canUndo());

    // ...and the history leaves no trace in what is saved.
    juce::MemoryBlock again;
    // The blocks are compared byte for byte, so saving, restoring and saving again has to give
    // identical data.
    processor.getStateInformation (again);
    EXPECT_EQ (again, saved);
}

//==============================================================================
// Accessibility handlers exist only for components in a window.
TEST (DisplayOnlyAccessibility, EveryControlHasATitleARoleAndAValue)
{
    // hasDisplay() also installs the tolerant X error handler, so it has to run before the editor
    // gets a window.
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);

    for (auto* control : editor.focusOrder())
    {
        auto* handler = control->getAccessibilityHandler();
        // Stops the test at a missing handler, since the lines below call through it.
        ASSERT_NE (handler, nullptr);
        const auto title = handler->getTitle();
        EXPECT_TRUE (title.isNotEmpty()) << control->getName();
        EXPECT_NE (handler->getRole(), juce::AccessibilityRole::unspecified) << title;
        EXPECT_TRUE (control->getWantsKeyboardFocus()) << title;

        auto* value = handler->getValueInterface();
        ASSERT_NE (value, nullptr) << title;
        EXPECT_TRUE (value->getCurrentValueAsString().isNotEmpty()) << title;
    }

    // Tooltips double as descriptions.
    EXPECT_EQ (editor.scHpf.getDescription(), editor.scHpf.getTooltip());
    EXPECT_EQ (editor.balance.slider.getDescription(), editor.balance.slider.getTooltip());
    EXPECT_TRUE (editor.balance.slider.getDescription().isNotEmpty());
    // The switch reports the label of its segment, not the index 0.
    EXPECT_EQ (editor.routing.getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "FET > OPTO");
}

TEST_F (EditorUsabilityTest, EverySwitchKindWorksFromTheKeyboard)
{
    // Gives the parameter in its own units: the index for a choice, 0 or 1 for a switch. A ratio
    // of 1.0 is therefore the second position, not the top one.
    const auto value = [this] (const char* id)
    { return processor.apvts.getRawParameterValue (id)->load(); };

    // Segmented: arrows step and stop at the ends, Space and Enter move on and wrap.
    EXPECT_TRUE (editor.fetRatio.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_EQ (value (params::id::fetRatio), 1.0f);
    // The ratio stands at index 1. The first press brings it to 0 and the second has to leave it
    // there instead of wrapping to the last segment.
    editor.fetRatio.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    editor.fetRatio.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (value (params::id::fetRatio), 0.0f);
    // With two positions, Space moves on from 0 to 1 and Enter, at the end, wraps back to 0.
    editor.optoMode.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_EQ (value (params::id::optoMode), 1.0f);
    editor.optoMode.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (value (params::id::optoMode), 0.0f);

    // On/off: Space flips, Left switches off, Right switches on.
    const auto fetWasOn = value (params::id::fetOn) > 0.5f;
    EXPECT_TRUE (editor.fetOn.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    // The on/off switches get time to deliver their click as a message; the segmented ones above
    // are read straight after the key.
    settle();
    EXPECT_EQ (value (params::id::fetOn) > 0.5f, ! fetWasOn);
    editor.scHpf.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    settle();
    EXPECT_GT (value (params::id::scHpf), 0.5f);
    editor.scHpf.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    settle();
    EXPECT_GT (value (params::id::scHpf), 0.5f) << "Right keeps it on";
    editor.scHpf.keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    settle();
    EXPECT_LT (value (params::id::scHpf), 0.5f);

    // Knobs: the arrow keys step.
    const auto mixBefore = value (params::id::mix);
    // Down rather than up, because the mix starts at its top.
    EXPECT_TRUE (editor.mix.slider.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_LT (value (params::id::mix), mixBefore);
}

TEST_F (EditorUsabilityTest, TabFollowsTheFaceplateAndNeverOpensAValueBox)
{
    // The route runs through the header, then the FET, Master and Opto sections. For a knob the
    // inner slider is listed, because that is what takes the focus.
    const std::vector<juce::Component*> expected {
        editor.presetBar.get(), &editor.compareButton, &editor.gainMatchButton, &editor.routing, &editor.fetOn, &editor.fetRatio, &editor.fetInput.slider, &editor.fetOutput.slider, &editor.fetAttack.slider, &editor.fetRelease.slider, &editor.mix.slider, &editor.balance.slider, &editor.output.slider, &editor.scHpf, &editor.optoOn, &editor.optoMode, &editor.optoPeak.slider, &editor.optoGain.slider
    };
    auto traverser = editor.faceplate.createKeyboardFocusTraverser();

    // Begins with the first control and collects one entry more than the 18 expected, so the
    // nineteenth has to be the first again. The fixed length also ends the walk if the traverser
    // circles through fewer controls.
    std::vector<juce::Component*> walked { expected.front() };

    while (walked.size() < expected.size() + 1)
        walked.push_back (traverser->getNextComponent (walked.back()));

    EXPECT_EQ (walked.back(), expected.front()) << "Tab wraps round";
    walked.pop_back();
    EXPECT_EQ (walked, expected);
    EXPECT_EQ (traverser->getPreviousComponent (expected.front()), expected.back());

    // From inside a knob's value box, Tab goes on to the next control, never
    // into another value box.
    juce::Label* valueBox = nullptr;

    // The slider creates its value box itself, as a Label among its children, so it is found by
    // type.
    for (auto* child : editor.fetInput.slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;

    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (traverser->getNextComponent (valueBox), &editor.fetOutput.slider);

    for (auto* component : traverser->getAllComponents (&editor.faceplate))
        EXPECT_EQ (dynamic_cast<juce::Label*> (component), nullptr);
}

//==============================================================================
TEST_F (EditorUsabilityTest, ShiftDragMovesATenthAsFar)
{
    auto& input = editor.fetInput;
    const auto startDb = input.slider.getValue();

    dragUp (input, 50.0f);
    const auto plainDb = input.slider.getValue() - startDb;
    // Set back directly, not by a drag the other way, so that the second drag starts from exactly
    // the same value.
    input.slider.setValue (startDb, juce::sendNotificationSync);

    dragUp (input, 50.0f, juce::ModifierKeys::shiftModifier);
    const auto fineDb = input.slider.getValue() - startDb;

    // With a plain drag of zero the comparison below would hold for any knob that does not move,
    // so a real movement is required first.
    EXPECT_GT (plainDb, 1.0);
    // The tolerance is 2 % of the plain distance: for a plain drag of 10 dB the fine one has to
    // come to between 0.8 and 1.2 dB.
    EXPECT_NEAR (fineDb, plainDb / 10.0, plainDb * 0.02) << "plain " << plainDb << " dB, fine " << fineDb << " dB";

    // Pressing Shift halfway through does not make the knob jump.
    input.slider.setValue (startDb, juce::sendNotificationSync);
    auto& slider = input.slider;
    const juce::Point<float> start (60.0f, 60.0f);
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto heldFine = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
    slider.mouseDown (mouseAt (slider, start, start, held));
    slider.mouseDrag (mouseAt (slider, start.translated (0.0f, -25.0f), start, held));
    // The first 25 pixels were dragged without Shift; this move takes the distance to 50 with
    // Shift held.
    slider.mouseDrag (mouseAt (slider, start.translated (0.0f, -50.0f), start, heldFine));
    slider.mouseUp (mouseAt (slider, start.translated (0.0f, -50.0f), start, {}));
    // The first half counts in full and the second at a tenth: 0.5 + 0.05 = 0.55 of the plain
    // drag. Applying the tenth to the whole distance would make the knob jump back to 0.1.
    EXPECT_NEAR (slider.getValue() - startDb, plainDb * 0.55, plainDb * 0.03);
}

TEST_F (EditorUsabilityTest, ShiftWheelTurnsATenthAsFarAndCtrlClickResets)
{
    auto& slider = editor.output.slider;
    const auto startValue = slider.getValue();
    // The braces clear the fields not set here, so there is no sideways movement, reversal or
    // inertia.
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;

    slider.mouseWheelMove (testing_support::mouseEventAt (slider, { 60.0f, 60.0f }), wheel);
    const auto plain = slider.getValue() - startValue;
    slider.setValue (startValue, juce::sendNotificationSync);

    // The slider ignores a second wheel event with the same time stamp.
    juce::Thread::sleep (2);
    slider.mouseWheelMove (testing_support::mouseEventAt (slider, { 60.0f, 60.0f }, juce::ModifierKeys::shiftModifier), wheel);
    const auto fine = slider.getValue() - startValue;

    EXPECT_GT (plain, 0.0);
    EXPECT_NEAR (fine, plain / 10.0, plain * 0.02);

    // Moves the knob away from its reset value, so that the Ctrl-click has something to do.
    slider.setValue (slider.getMaximum(), juce::sendNotificationSync);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier);
    slider.mouseDown (testing_support::mouseEventAt (slider, { 60.0f, 60.0f }, ctrl));
    slider.mouseUp (testing_support::mouseEventAt (slider, { 60.0f, 60.0f }));
    // A Ctrl-click leads to the same value as a double-click, whatever that is for this knob.
    EXPECT_DOUBLE_EQ (slider.getValue(), slider.getDoubleClickReturnValue());
}

//==============================================================================
namespace
{
/** Mean difference per channel (0..255) between two images of the same size. */
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Sums the red, green and blue differences and leaves alpha out. If red alone differs, by 3 in
    // each pixel, the result is 3 / 3 = 1. Both loops run over the size of a, so b must not be
    // smaller, and the images must not be empty.
    double total = 0.0;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y);
            const auto cb = pb.getPixelColour (x, y);
            total += std::abs (ca.getRed() - cb.getRed()) + std::abs (ca.getGreen() - cb.getGreen()) + std::abs (ca.getBlue() - cb.getBlue());
        }

    return total / (3.0 * a.getWidth() * a.getHeight());
}

// The pictures are for looking at; no check depends on them or on whether they could be written.
void save (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (PLOVERN_TEST_OUTPUT_DIR).getChildFile (name);
    file.getParentDirectory().createDirectory();
    // FileOutputStream goes on at the end of an existing file, so a picture from an earlier run
    // has to be removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST_F (EditorUsabilityTest, ZoomScalesTheWholeFaceplate)
{
    const auto plain = editor.createComponentSnapshot (editor.getLocalBounds());
    ASSERT_EQ (plain.getWidth(), 1320);

    // With false the step is not saved, so editors opened by later tests do not start at 150 %.
    editor.setZoomPercent (150, false);
    EXPECT_EQ (editor.getWidth(), 1980);
    EXPECT_EQ (editor.getHeight(), 960);
    const auto zoomed = editor.createComponentSnapshot (editor.getLocalBounds());
    save (plain, "editor-zoom-100.png");
    save (zoomed, "editor-zoom-150.png");

    // The zoomed editor draws its text and edges anew at the larger size, while this picture is
    // merely enlarged. They cannot match exactly, hence a limit on the mean difference instead of
    // equality.
    const auto scaledUp = plain.rescaled (1980, 960, juce::Graphics::highResamplingQuality);
    const auto difference = meanDifference (zoomed, scaledUp);
    EXPECT_LT (difference, 6.0);

    // A faceplate drawn a few pixels off would differ by far more.
    juce::Image offset (juce::Image::ARGB, 1980, 960, true);
    {
        // The inner block ends the drawing context before the image is compared.
        juce::Graphics g (offset);
        g.drawImageAt (scaledUp, 12, 0);
    }
    // The shift of 12 pixels equals 8 at 100 %. This guards the measure itself: a limit that a
    // misplaced faceplate could also meet would be worthless.
    EXPECT_GT (meanDifference (zoomed, offset), difference * 2.0);

    // The smallest and largest steps, to look at.
    for (const auto percent : { 75, 200 })
    {
        // The widths come to 990 and 2640 pixels. These steps are not saved either.
        editor.setZoomPercent (percent, false);
        EXPECT_EQ (editor.getWidth(), 1320 * percent / 100);
        save (editor.createComponentSnapshot (editor.getLocalBounds()), "editor-zoom-" + juce::String (percent) + ".png");
    }
}

TEST_F (EditorUsabilityTest, ZoomIsRememberedAndReachedFromTheMenuAndTheKeys)
{
    const auto menu = editor.createZoomMenu();
    juce::Array<int> offered;

    // An id of 0 belongs to entries that cannot be chosen, such as separators. For the others the
    // id is the percentage itself.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID != 0)
            offered.add (it.getItem().itemID);

    EXPECT_EQ (offered, juce::Array<int> ({ 75, 100, 125, 150, 200 }));

    const auto cmd = juce::ModifierKeys::commandModifier;
    // On many keyboards plus needs Shift, so the shortcut has to work with Shift held. One step up
    // from 100 is 125, and 1320 x 1.25 = 1650.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('+', cmd | juce::ModifierKeys::shiftModifier, '+')));
    EXPECT_EQ (editor.getZoomPercent(), 125);
    EXPECT_EQ (editor.getWidth(), 1650);

    // A new editor opens at the remembered zoom; the plug-in state knows nothing of it.
    juce::MemoryBlock state, stateAtStart;
    processor.getStateInformation (state);
    {
        VarlinProcessor fresh;
        fresh.getStateInformation (stateAtStart);
    }
    EXPECT_EQ (state, stateAtStart);
    {
        // A second editor on the same processor, opened while the first still exists, has to find
        // the step through the saved setting.
        VarlinEditor another (processor);
        EXPECT_EQ (another.getZoomPercent(), 125);
        EXPECT_EQ (another.getWidth(), 1650);
    }

    // The presses lead from 125 to 100 and to 75; the third finds no smaller step but still counts
    // as handled.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('-', cmd, '-')));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('-', cmd, '-')));
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('-', cmd, '-')));
    EXPECT_EQ (editor.getZoomPercent(), 75) << "stays at the smallest step";
    EXPECT_EQ (editorsettings::loadZoomPercent(), 75);

    // The keypad's plus and minus as they arrive from X11.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('+', cmd, '+')));
    EXPECT_EQ (editor.getZoomPercent(), 100);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (0xad, cmd, 0xad)));
    EXPECT_EQ (editor.getZoomPercent(), 75);

    // Saves 100 again, because the setting outlives this test and others expect new editors at
    // that size.
    editor.setZoomPercent (100, true);
    EXPECT_EQ (editorsettings::loadZoomPercent(), 100);
}

// A step fits when the editor's window, with room for its frame, fits in the
// usable area of the screen; a screen too small for every step still gets the
// smallest.
TEST (EditorZoom, TheLargestStepIsTheLargestWhoseWindowFitsTheScreen)
{
    struct Case
    {
        const char* screen;
        // The second-screen case starts at x = 1920: the position must not count, only the width
        // and height.
        juce::Rectangle<int> usableArea;
        int largestFitting; // 0: none fits
    };

    // The frame takes 40 pixels of width and 120 of height. At 125 % the window needs 1690 x 920
    // and fits 1920 x 1080, while 150 % needs 1980 + 40 = 2020. At 100 % it needs 1360 x 760,
    // which just fits 1366 x 768. An empty area means that no screen is known and admits each
    // step.
    const Case cases[] = {
        { "no display known", {}, 200 },
        { "3840 x 2160", { 0, 0, 3840, 2160 }, 200 },
        { "200 % and its frame, exactly", { 0, 0, 2640 + 40, 1280 + 120 }, 200 },
        { "a pixel too narrow for 200 %", { 0, 0, 2640 + 39, 1400 }, 150 },
        { "a pixel too low for 200 %", { 0, 0, 2680, 1280 + 119 }, 150 },
        { "1920 x 1080, where 150 % is 1980 wide", { 0, 0, 1920, 1080 }, 125 },
        { "a second 1920 x 1080 screen less a panel", { 1920, 32, 1920, 1048 }, 125 },
        { "1366 x 768", { 0, 0, 1366, 768 }, 100 },
        { "1280 x 720", { 0, 0, 1280, 720 }, 75 },
        { "800 x 600", { 0, 0, 800, 600 }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screen);

        // A step fits exactly when it is no larger than the largest fitting one; with 0 even 75 %
        // has to be refused.
        for (const auto step : editorsettings::zoomSteps)
            EXPECT_EQ (VarlinEditor::zoomFits (step, c.usableArea), step <= c.largestFitting) << step << " %";

        // Where nothing fits, zoomFits refuses 75 but this function still returns it: jmax (75, 0)
        // = 75.
        EXPECT_EQ (VarlinEditor::largestZoomThatFits (200, c.usableArea), juce::jmax (75, c.largestFitting));
        // The request caps the answer: a screen with room for 200 gives 100 here, and one with
        // room for none gives 75.
        EXPECT_EQ (VarlinEditor::largestZoomThatFits (100, c.usableArea), juce::jlimit (75, 100, c.largestFitting)) << "never above the step asked for";
    }
}

TEST_F (EditorUsabilityTest, EveryControlHasATooltipThatIsAlsoItsDescription)
{
    auto controls = editor.focusOrder();
    // The meters are not stops on the Tab route but explain themselves on hover too, so they are
    // added by hand.
    controls.insert (controls.end(), { &editor.fetMeter, &editor.optoMeter, &editor.inMeter, &editor.outMeter });

    for (auto* control : controls)
    {
        // Component and TooltipClient are separate base classes, so this is a cast across; a
        // control that offers no tooltip yields null and ends the test.
        const auto* client = dynamic_cast<juce::TooltipClient*> (control);
        ASSERT_NE (client, nullptr) << control->getTitle();
        const auto tip = const_cast<juce::TooltipClient*> (client)->getTooltip();
        // More than 20 characters rules out a tip that merely repeats a caption; "Peak Reduction"
        // has 14.
        EXPECT_GT (tip.length(), 20) << control->getTitle();
        EXPECT_EQ (control->getDescription(), tip) << control->getTitle();
    }

    // The balance's tip follows the routing, and the description with it.
    const auto seriesTip = editor.balance.slider.getTooltip();
    editor.routing.select (static_cast<int> (params::Routing::parallel));
    EXPECT_NE (editor.balance.slider.getTooltip(), seriesTip);
    EXPECT_EQ (editor.balance.slider.getDescription(), editor.balance.slider.getTooltip());

    // The tips show in the faceplate's colours.
    EXPECT_EQ (&editor.tooltipWindow.getLookAndFeel(), &editor.look);
}

TEST_F (EditorUsabilityTest, AForcedSizeScalesTheFaceplateInsteadOfBreakingIt)
{
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor.isResizable());
    // The shape is 2.0625 to 1 at any zoom. The width limits below are those of the smallest and
    // largest steps, 75 and 200 %.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1320.0 / 640.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 990);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2640);

    // A host that honours the limits gets a size of the faceplate's shape.
    for (const auto forced : { juce::Rectangle<int> (0, 0, 1000, 560), juce::Rectangle<int> (0, 0, 600, 300), juce::Rectangle<int> (0, 0, 4000, 1000) })
    {
        // checkBounds changes the rectangle it is given, so it works on a copy and the failure
        // messages can still show the size asked for.
        auto bounds = forced;
        // The last four flags name the edges being pulled: bottom and right. The three sizes are
        // one that is too tall for its width, one below the minimum and one above the maximum.
        constrainer->checkBounds (bounds, editor.getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1320.0 / 640.0, 0.01) << forced.toString();
        EXPECT_GE (bounds.getWidth(), 990) << forced.toString();
        EXPECT_LE (bounds.getWidth(), 2640) << forced.toString();
    }

    // A window manager that forces a size anyway: the whole faceplate, Master
    // section included, still fits, scaled down and centred.
    editor.setBounds (0, 0, 1000, 560);
    // getLocalArea includes the faceplate's transform, so this is the area it really covers in the
    // editor. Width is the tighter side: 1000 / 1320 is about 0.758, which makes the plate about
    // 485 high and leaves some 75 pixels of the 560 free.
    const auto shown = editor.getLocalArea (&editor.faceplate, editor.faceplate.getLocalBounds());
    EXPECT_TRUE (editor.getLocalBounds().contains (shown)) << shown.toString();
    EXPECT_NEAR (shown.getWidth(), 1000, 1);
    const auto master = editor.getLocalArea (&editor.faceplate, editor.masterArea);
    EXPECT_TRUE (editor.getLocalBounds().contains (master)) << master.toString();
    EXPECT_TRUE (editor.getLocalBounds().contains (editor.getLocalArea (&editor.faceplate, editor.presetBar->getBounds())));

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    save (image, "editor-forced-1000x560.png");
}

TEST (DisplayOnlyFocus, TabMovesTheFocusAndTheRingFollowsUntilAClick)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);

    editor.fetRatio.grabKeyboardFocus();
    ASSERT_TRUE (editor.fetRatio.hasKeyboardFocus (false));
    // The focus was set by the program here, and that alone must not show the ring.
    EXPECT_EQ (editor.focusRingTarget(), nullptr) << "no ring before a key moved the focus";

    // What the window does with a Tab nobody used.
    EXPECT_FALSE (editor.keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
    // The editor sees the Tab but returns false, so that the window goes on to move the focus. No
    // window does that here, so the test makes the move itself; the ring then follows.
    editor.fetRatio.moveKeyboardFocusToSibling (true);
    EXPECT_TRUE (editor.fetInput.slider.hasKeyboardFocus (false));
    EXPECT_EQ (editor.focusRingTarget(), &editor.fetInput.slider);

    editor.fetInput.slider.moveKeyboardFocusToSibling (true);
    EXPECT_TRUE (editor.fetOutput.slider.hasKeyboardFocus (false)) << "the value box is passed by";

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    save (image, "editor-focus-ring.png");

    // A press anywhere on the editor is enough to hide the ring; this point is near its corner,
    // away from the controls.
    editor.mouseDown (testing_support::mouseEventAt (editor, { 5.0f, 5.0f }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (editor.focusRingTarget(), nullptr);
}

using testing_support::valueBoxOf;

// After a knob's value box closes, however it closes, the keys work at once:
// the focus is back on the knob, not lost with the box.
TEST (DisplayOnlyFocus, AClosingValueBoxGivesTheFocusBackToItsKnob)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    // typed is put into the open box before close runs. Enter and a click elsewhere keep the text,
    // while Escape drops it and leaves the 0 dB each case starts from.
    struct Case
    {
        const char* name;
        const char* typed;
        std::function<void (VarlinEditor&, juce::TextEditor&)> close;
        float expectedDb; // the output after closing
    };

    // The click lands at y = 630, below the panels, which end at 80 + 534 = 614, so no control
    // takes it.
    const Case cases[] = {
        { "Enter", "-6", [] (VarlinEditor&, juce::TextEditor& box)
          { box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); },
          -6.0f },
        { "Escape", "-6", [] (VarlinEditor&, juce::TextEditor& box)
          { box.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); },
          0.0f },
        { "a click on the bare faceplate", "-3", [] (VarlinEditor& e, juce::TextEditor&)
          { e.faceplate.mouseDown (testing_support::mouseEventAt (e.faceplate, { 660.0f, 630.0f }, juce::ModifierKeys::leftButtonModifier)); },
          -3.0f },
    };

    // One window for every case: a window that closes hands the X server's
    // focus back to the root window, and the next may not get it at once.
    VarlinProcessor processor;
    VarlinEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto& slider = editor.output.slider;
    const auto outputDb = [&processor]
    { return processor.apvts.getRawParameterValue (params::id::output)->load(); };

    // The X server tells the window it has the focus a little later, and the
    // framework then gives it to the editor: let that happen before the cases.
    slider.grabKeyboardFocus();

    // Waits in slices of 20 ms for at most about a second and stops as soon as the editor has the
    // focus. If that does not happen the test goes on, and the focus check in the first case
    // decides.
    for (int waitedMs = 0; waitedMs < 1000 && juce::Component::getCurrentlyFocusedComponent() != &editor; waitedMs += 20)
        editortest::pumpMessages (20);

    for (const auto& c : cases)
    {
        // Wipes out what the case before left in the output, so the value expected after Escape
        // does not depend on the order of the cases.
        processor.apvts.getParameter (params::id::output)->setValueNotifyingHost (0.5f); // 0 dB, not recorded
        slider.grabKeyboardFocus();
        ASSERT_TRUE (slider.hasKeyboardFocus (false)) << c.name;
        ASSERT_TRUE (slider.keyPressed (juce::KeyPress (juce::KeyPress::returnKey))) << c.name << ": Enter opens the box";
        auto* label = valueBoxOf (slider);
        ASSERT_NE (label, nullptr);
        // A label has a text editor only while it is being edited, so null here means that Enter
        // did not open the box.
        auto* box = label->getCurrentTextEditor();
        ASSERT_NE (box, nullptr) << c.name;
        ASSERT_TRUE (box->hasKeyboardFocus (false)) << c.name;

        box->setText (c.typed);
        c.close (editor, *box);
        // Gives the closing box time to disappear and the focus time to move back before either is
        // checked.
        editortest::pumpMessages (60);

        EXPECT_EQ (label->getCurrentTextEditor(), nullptr) << c.name << ": the box is still open";
        EXPECT_TRUE (slider.hasKeyboardFocus (false)) << c.name;
        EXPECT_FLOAT_EQ (outputDb(), c.expectedDb) << c.name;

        // Keys as the window delivers them: the knob's own, then the editor's.
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        // Goes through the window, not directly to the slider, so it works only if the focus
        // really is on the knob. Home takes the output to its lowest value.
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::homeKey))) << c.name;
        EXPECT_FLOAT_EQ (outputDb(), -24.0f) << c.name;
        // Lets the history finish the Home key's step before the undo is asked for.
        editortest::pumpMessages (40);
        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 'z'))) << c.name;
        // The undo stops at the value from before the Home key; going back further would mean that
        // the key had been joined to the typed change.
        EXPECT_FLOAT_EQ (outputDb(), c.expectedDb) << c.name << ": Ctrl+Z undid the Home key";
    }
}

// On the screen the tests run on (the one `make test` starts, and the smaller
// ones of the window tests), the editor offers and opens only steps that fit.
TEST (DisplayOnlyZoom, TheEditorStaysWithinTheScreen)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // userArea leaves out panels and docks, so it can be smaller than the display's full size.
    const auto screen = display->userArea;

    struct Screen
    {
        int width, height, largestPercent;
    };

    // These follow from the window sizes with their frame: 125 % needs 1690 x 920 and is too wide
    // for 1600, while 100 % needs 1360 x 760 and is too large for 1280 x 720.
    const Screen screens[] = { { 1920, 1080, 125 }, { 1600, 1000, 100 }, { 1280, 720, 75 } };
    const auto* known = std::find_if (std::begin (screens), std::end (screens), [&] (const Screen& s)
                                      { return s.width == screen.getWidth() && s.height == screen.getHeight(); });

    // On a screen of another size there is no number to compare with, so the test is skipped
    // rather than failed.
    if (known == std::end (screens))
        GTEST_SKIP() << "no expected zoom for a " << screen.getWidth() << " x " << screen.getHeight() << " screen";

    const auto largest = known->largestPercent;
    // Saved before the editor is built, because the constructor is what reads it.
    ASSERT_TRUE (editorsettings::saveZoomPercent (200));

    {
        VarlinProcessor processor;
        VarlinEditor editor (processor);
        EXPECT_EQ (editor.getZoomPercent(), largest) << "a remembered 200 % opens at the largest step that fits";
        EXPECT_EQ (editor.getWidth(), 1320 * largest / 100);
        EXPECT_EQ (editorsettings::loadZoomPercent(), 200) << "the remembered zoom is kept for a larger screen";

        const auto menu = editor.createZoomMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.itemID == 0)
                continue;

            // The ids are percentages, so they compare directly with the largest step.
            const auto fits = item.itemID <= largest;
            EXPECT_EQ (item.isEnabled, fits) << item.text;
            // A step that does not fit stays in the menu, disabled and with its reason. On a 1920
            // x 1080 screen the 150 entry reads "150 % (larger than this screen)".
            EXPECT_EQ (item.text, juce::String (item.itemID) + " %" + (fits ? "" : " (larger than this screen)"));
        }

        const auto cmd = juce::ModifierKeys::commandModifier;
        EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('+', cmd, '+')));
        EXPECT_EQ (editor.getZoomPercent(), largest) << "Ctrl+plus stops at the largest step that fits";
        // A key press that cannot enlarge the editor must not overwrite the saved step with the
        // smaller one in use.
        EXPECT_EQ (editorsettings::loadZoomPercent(), 200);

        // Shown on the screen, the window is on it whole.
        editor.addToDesktop (0);
        editor.setVisible (true);
        // The window is moved to the screen's corner for the comparison, so its size is what
        // counts, not where the window manager put it.
        EXPECT_TRUE (screen.contains (editor.getScreenBounds().withPosition (screen.getPosition())));
    }

    // Written once the editor above is gone, so that later tests open at 100 % again.
    ASSERT_TRUE (editorsettings::saveZoomPercent (100));
}

// The zoom menu is drawn in the faceplate's colours, not JUCE's stock blue-grey.
TEST (DisplayOnlyMenus, TheZoomMenuHasTheFaceplatesDarkBackground)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "needs an X display";

    VarlinProcessor processor;
    VarlinEditor editor (processor);
    editor.addToDesktop (0);
    editor.setVisible (true);

    // A right click on the bare strip below the panels, which end at y = 614, opens the menu. It
    // appears by message, hence the pump before the search.
    editor.faceplate.mouseDown (testing_support::mouseEventAt (editor.faceplate, { 660.0f, 630.0f }, juce::ModifierKeys::rightButtonModifier));
    editortest::pumpMessages (100);

    juce::Component* menuWindow = nullptr;

    // The menu opens inside the editor as one more child, so it is whichever visible child is
    // neither the faceplate nor the tooltip window.
    for (auto* child : editor.getChildren())
        if (child != &editor.faceplate && child != &editor.tooltipWindow && child->isVisible())
            menuWindow = child;

    ASSERT_NE (menuWindow, nullptr) << "no menu opened";
    const auto image = menuWindow->createComponentSnapshot (menuWindow->getLocalBounds());
    // Counts the pixels of each colour. The background covers more of a menu than its text does,
    // so the most frequent colour stands for it, with no need to know where a bare spot lies.
    std::map<juce::uint32, int> counts;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];

    const auto mostUsed = std::max_element (counts.begin(), counts.end(), [] (const auto& a, const auto& b)
                                            { return a.second < b.second; });
    EXPECT_EQ (juce::Colour (mostUsed->first), editor.look.findColour (juce::PopupMenu::backgroundColourId));
    // Names the stock colour outright, so the test also fails if the editor's look merely hands
    // back JUCE's default.
    EXPECT_NE (juce::Colour (mostUsed->first), juce::Colour (0xff323e44));

    // The menu is a child of the editor, so it is closed and its messages are delivered while the
    // editor still exists.
    juce::PopupMenu::dismissAllActiveMenus();
    editortest::pumpMessages (40);
}
