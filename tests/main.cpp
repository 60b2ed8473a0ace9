#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// JUCE's message manager and leak detectors need a live framework for the
// whole run; every test runs on this (the message) thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
