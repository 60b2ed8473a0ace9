#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

// JUCE's message manager and leak detectors need a live framework for the
// whole run; every test runs on this (the message) thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // Editors read the user's zoom from the user's settings file: give this run
    // (and the apps it starts) a private, empty one.
    const auto settingsHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("plovern-test-settings", {}, false);
    settingsHome.createDirectory();
    setenv ("XDG_CONFIG_HOME", settingsHome.getFullPathName().toRawUTF8(), 1);

    const auto result = RUN_ALL_TESTS();
    settingsHome.deleteRecursively();
    return result;
}
