#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace params
{
/** The JUCE parameters of the table, in host order: ranges, defaults and labels
    as declared, and text both ways through valueToText and valueFromText, so a
    host's text field reads typed text as the editor does. Text that is refused
    leaves the parameter's value as it is. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
} // namespace params
