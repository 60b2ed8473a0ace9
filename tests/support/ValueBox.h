#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** The text box a slider shows its value in (and takes typed values through). */
inline juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}
} // namespace testing_support
