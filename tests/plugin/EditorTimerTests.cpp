/*
 * Steps the editor's timer callback by hand and checks the meter movement and button texts tick by
 * tick. A test writes readings straight into the processor's published fields, calls tick() and
 * compares the state kept in the editor's components. That state carries over from tick to tick,
 * so the order and number of calls decide the expected values. No real time passes into the
 * results, and pumping messages here could let the editor's own timer add ticks.
 */
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
struct EditorTimerTest : ::testing::Test
{
    void setParameter (const char* id, float value) { processor_test::setParameter (processor, id, value); }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor.timerCallback();
    }

    VarlinProcessor processor;
    VarlinEditor editor { processor };
};
} // namespace

// The first tick covers 45 % of the way from 0 to the clamped 30 dB, giving 13.5, while the peak
// marker jumps to the full 30 at once.
TEST_F (EditorTimerTest, GainReductionIsClampedToThirtyAndNeverNegative)
{
    processor.fetGainReductionDb = 35.0f;
    processor.optoGainReductionDb = -4.0f;
    tick();

    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 30.0f);
    EXPECT_FLOAT_EQ (editor.fetMeter.shownDb, 30.0f * 0.45f);
    EXPECT_EQ (editor.fetMeter.holdTicks, 45);

    EXPECT_FLOAT_EQ (editor.optoMeter.shownDb, 0.0f);
    EXPECT_FLOAT_EQ (editor.optoMeter.peakDb, 0.0f);

    tick (60);
    EXPECT_NEAR (editor.fetMeter.shownDb, 30.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 30.0f);
}

// The needle moves by a share of the remaining distance: 0.45 going up, 0.16 coming down. For a
// target of 10 it shows 4.5, then 4.5 + 5.5 x 0.45 = 6.975; with the target back at 0 it falls by
// 1.116 to 5.859.
TEST_F (EditorTimerTest, NeedleRisesFastAndFallsSlowly)
{
    processor.optoGainReductionDb = 10.0f;
    tick();
    EXPECT_FLOAT_EQ (editor.optoMeter.shownDb, 4.5f);
    tick();
    EXPECT_FLOAT_EQ (editor.optoMeter.shownDb, 4.5f + 5.5f * 0.45f);

    processor.optoGainReductionDb = 0.0f;
    const auto shown = editor.optoMeter.shownDb;
    tick();
    EXPECT_FLOAT_EQ (editor.optoMeter.shownDb, shown - shown * 0.16f);
}

TEST_F (EditorTimerTest, PeakHoldsFor44TicksThenFalls)
{
    processor.fetGainReductionDb = 10.0f;
    tick();
    ASSERT_FLOAT_EQ (editor.fetMeter.peakDb, 10.0f);

    // The tick that set the peak left the hold counter at 45. The next 44 ticks bring it down to 1
    // with the peak unmoved; the 45th takes the first 0.4 dB step, to 9.6.
    processor.fetGainReductionDb = 0.0f;

    for (int t = 1; t <= 44; ++t)
    {
        tick();
        ASSERT_FLOAT_EQ (editor.fetMeter.peakDb, 10.0f) << "tick " << t;
    }

    tick();
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 9.6f);
    tick();
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 9.2f);

    // Once the falling peak meets the needle it rides on it.
    tick (100);
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, editor.fetMeter.shownDb);
    // The counter keeps running below zero after the hold has ended, so code reading it must not
    // expect it to stop at 0.
    EXPECT_LT (editor.fetMeter.holdTicks, 0);
}

TEST_F (EditorTimerTest, AnEqualPeakRestartsTheHold)
{
    processor.fetGainReductionDb = 8.0f;
    tick();
    processor.fetGainReductionDb = 2.0f;
    tick (30);
    // Thirty lower ticks use up 30 of the 45, and the peak still stands at 8 dB. A new reading
    // equal to it must count as a new peak.
    ASSERT_EQ (editor.fetMeter.holdTicks, 15);

    processor.fetGainReductionDb = 8.0f;
    tick();
    EXPECT_EQ (editor.fetMeter.holdTicks, 45);
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 8.0f);
}

TEST_F (EditorTimerTest, SwitchingAStageOffDropsItsTargetAtOnce)
{
    processor.fetGainReductionDb = 12.0f;
    processor.optoGainReductionDb = 12.0f;
    tick (40);
    ASSERT_NEAR (editor.fetMeter.shownDb, 12.0f, 1.0e-3f);

    // The published reduction stays at 12 dB, so the fall to zero can only come from the switch.
    // One tick then leaves 1 - 0.16 = 0.84 of the needle's value.
    setParameter (params::id::fetOn, 0.0f);
    const auto shown = editor.fetMeter.shownDb;
    tick();
    EXPECT_FLOAT_EQ (editor.fetMeter.shownDb, shown * 0.84f);
    EXPECT_FLOAT_EQ (editor.fetMeter.peakDb, 12.0f) << "the peak holds first";
    EXPECT_NEAR (editor.optoMeter.shownDb, 12.0f, 1.0e-3f) << "the other stage is unaffected";

    // This is the 45th tick since switching off, the first on which the peak may fall.
    tick (44);
    EXPECT_LT (editor.fetMeter.peakDb, 12.0f);
    tick (200);
    EXPECT_NEAR (editor.fetMeter.shownDb, 0.0f, 1.0e-3f);
    EXPECT_NEAR (editor.fetMeter.peakDb, 0.0f, 1.0e-3f);
}

TEST_F (EditorTimerTest, LevelMetersRiseAtOnceAndFall1Point2PerTick)
{
    struct Case
    {
        float publishedDb;
        float firstTick;
        float secondTick;
    };

    // The level jumps up only to a higher reading and otherwise drops 1.2 dB, even when the
    // reading is equal. A steady -10 therefore gives -10, -11.2, -10.
    const Case cases[] = {
        { -10.0f, -10.0f, -11.2f }, // a steady level alternates
        { -180.0f, -61.2f, -60.0f }, // silence floor: clamped to -60, never lights a segment
        { 12.0f, 6.0f, 4.8f }, // clamped to +6
    };

    for (const auto& c : cases)
    {
        // A new editor for each row keeps the level left by the previous row out of the first
        // tick.
        VarlinEditor fresh (processor);
        processor.inputLevelDb = c.publishedDb;
        processor.outputLevelDb = c.publishedDb;

        fresh.timerCallback();
        EXPECT_FLOAT_EQ (fresh.inMeter.levelDb, c.firstTick) << c.publishedDb;
        EXPECT_FLOAT_EQ (fresh.outMeter.levelDb, c.firstTick) << c.publishedDb;
        fresh.timerCallback();
        EXPECT_FLOAT_EQ (fresh.inMeter.levelDb, c.secondTick) << c.publishedDb;
        fresh.timerCallback();
        EXPECT_FLOAT_EQ (fresh.inMeter.levelDb, c.firstTick) << c.publishedDb;
    }

    // A falling level drops 1.2 dB per tick until it meets the new one.
    processor.inputLevelDb = 0.0f;
    tick();
    processor.inputLevelDb = -5.0f;
    // From 0 the level goes -1.2, -2.4, -3.6, then -4.8, which is still above -5, so it overshoots
    // to -6.0 before the next tick lifts it to -5.
    tick (3);
    EXPECT_FLOAT_EQ (editor.inMeter.levelDb, -3.6f);
    tick (2);
    EXPECT_FLOAT_EQ (editor.inMeter.levelDb, -6.0f);
    tick();
    EXPECT_FLOAT_EQ (editor.inMeter.levelDb, -5.0f);
}

TEST_F (EditorTimerTest, CompareAndGainMatchButtonsShowTheirState)
{
    struct Case
    {
        float compare;
        float gainMatch;
        float matchDb;
        const char* compareText;
        const char* gainMatchText;
    };

    // The rows share one editor, so each sets all three inputs. Negative zero must still print
    // with a plus sign, and 12.04 is shown with one decimal.
    const Case cases[] = {
        { 0.0f, 0.0f, 3.0f, "COMPARE", "GAIN MATCH" },
        { 1.0f, 0.0f, 3.0f, "HEARING DRY", "GAIN MATCH" },
        { 0.0f, 1.0f, 0.0f, "COMPARE", "MATCH +0.0 dB" },
        { 0.0f, 1.0f, -0.0f, "COMPARE", "MATCH +0.0 dB" },
        { 1.0f, 1.0f, 3.0f, "HEARING DRY", "MATCH +3.0 dB" },
        { 0.0f, 1.0f, -1.5f, "COMPARE", "MATCH -1.5 dB" },
        { 0.0f, 1.0f, 12.04f, "COMPARE", "MATCH +12.0 dB" },
        { 0.0f, 0.0f, -1.5f, "COMPARE", "GAIN MATCH" },
    };

    for (const auto& c : cases)
    {
        setParameter (params::id::compare, c.compare);
        setParameter (params::id::gainMatch, c.gainMatch);
        processor.matchGainDb = c.matchDb;
        tick();
        EXPECT_EQ (editor.compareButton.getButtonText(), c.compareText) << c.compare << " " << c.gainMatch << " " << c.matchDb;
        EXPECT_EQ (editor.gainMatchButton.getButtonText(), c.gainMatchText) << c.compare << " " << c.gainMatch << " " << c.matchDb;
    }
}

TEST_F (EditorTimerTest, ButtonTextsChangeOnTheNextTickNotOnTheClick)
{
    // Settles the texts first, so that the click is the only change pending before the next tick.
    tick();
    editor.compareButton.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (processor.apvts.getRawParameterValue (params::id::compare)->load(), 1.0f);
    EXPECT_EQ (editor.compareButton.getButtonText(), "COMPARE");
    tick();
    EXPECT_EQ (editor.compareButton.getButtonText(), "HEARING DRY");

    processor.matchGainDb = 2.0f;
    editor.gainMatchButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "GAIN MATCH");
    tick();
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "MATCH +2.0 dB");
    editor.gainMatchButton.setToggleState (false, juce::sendNotificationSync);
    tick();
    EXPECT_EQ (editor.gainMatchButton.getButtonText(), "GAIN MATCH");
}
