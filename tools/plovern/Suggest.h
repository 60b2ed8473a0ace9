#pragma once

#include <juce_core/juce_core.h>

namespace plovern
{
// Edits (insert, delete, substitute, swap two neighbours) between a and b, case ignored.
int editDistance (const juce::String& a, const juce::String& b);

// The candidate closest to `typed` when it is close enough to be a slip of
// the keys (a quarter of the length, one to three edits), else empty. On a
// tie the earlier candidate wins.
juce::String closestMatch (const juce::String& typed, const juce::StringArray& candidates);

// "; did you mean 'render'?" for the closest candidate, or empty: appended to
// a message about an unknown word.
juce::String didYouMean (const juce::String& typed, const juce::StringArray& candidates);
} // namespace plovern
