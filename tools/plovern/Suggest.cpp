/*
 * Guesses which known word a mistyped one was meant to be. didYouMean turns the result of
 * closestMatch into the tail of an error message, and closestMatch ranks the candidates by
 * editDistance. No match is an empty string throughout, so the message then gets nothing added.
 */
#include "tools/plovern/Suggest.h"

#include <vector>

namespace plovern
{
namespace
{
    // Indexing a juce::String walks its UTF-8 text from the start, so the table loops get plain
    // arrays.
    std::vector<juce::juce_wchar> lowerCharacters (const juce::String& text)
    {
        std::vector<juce::juce_wchar> characters;

        for (const auto c : text.toLowerCase())
            characters.push_back (c);

        return characters;
    }
} // namespace

int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = lowerCharacters (a);
    const auto y = lowerCharacters (b);
    const auto rows = x.size() + 1;
    const auto columns = y.size() + 1;

    // Optimal string alignment: Levenshtein plus the swap of two neighbours,
    // the most common slip when typing ("tagret").
    std::vector<int> d (rows * columns);
    // at (i, j) is the distance between the first i characters of a and the first j of b; row and
    // column 0 are distances from an empty text.
    const auto at = [columns, &d] (size_t i, size_t j) -> int&
    { return d[i * columns + j]; };

    for (size_t i = 0; i < rows; ++i)
        at (i, 0) = (int) i;

    for (size_t j = 0; j < columns; ++j)
        at (0, j) = (int) j;

    for (size_t i = 1; i < rows; ++i)
    {
        for (size_t j = 1; j < columns; ++j)
        {
            const auto cost = x[i - 1] == y[j - 1] ? 0 : 1;
            auto best = std::min ({ at (i - 1, j) + 1, at (i, j - 1) + 1, at (i - 1, j - 1) + cost });

            // "tagret" to "target" costs 1 by this step; as two substitutions it would cost 2.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                best = std::min (best, at (i - 2, j - 2) + 1);

            at (i, j) = best;
        }
    }

    return at (rows - 1, columns - 1);
}

juce::String closestMatch (const juce::String& typed, const juce::StringArray& candidates)
{
    const auto word = typed.trim();
    // Integer division: up to 7 letters allow one edit, 8 to 11 two, 12 or more three.
    const auto allowed = juce::jlimit (1, 3, word.length() / 4);
    juce::String best;
    auto bestDistance = allowed + 1;

    for (const auto& candidate : candidates)
    {
        const auto distance = editDistance (word, candidate);

        // Nothing for a word so short that any candidate is a few edits away.
        if (distance < bestDistance && distance < word.length())
        {
            best = candidate;
            bestDistance = distance;
        }
    }

    return best;
}

juce::String didYouMean (const juce::String& typed, const juce::StringArray& candidates)
{
    const auto match = closestMatch (typed, candidates);
    return match.isEmpty() ? juce::String() : "; did you mean '" + match + "'?";
}
} // namespace plovern
