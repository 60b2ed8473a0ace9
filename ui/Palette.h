/*
 * Holds opaque colours as inline constants, so all source files that include them share one object
 * of each; Segmented, for one, takes its label colours from here.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The faceplate's shared palette (ARGB). */
namespace ui::colours
{
inline const juce::Colour text { 0xffeee2c9 };
inline const juce::Colour dim { 0xffa69a87 };
inline const juce::Colour copper { 0xffc8925e };
inline const juce::Colour well { 0xff0a0a0a };
inline const juce::Colour lamp { 0xffffb84d };
inline const juce::Colour fet { 0xffffa53c };
inline const juce::Colour opto { 0xff3ee0c5 };
inline const juce::Colour master { 0xffd9b98c };
inline const juce::Colour compare { 0xffff6b5b };
} // namespace ui::colours
