#include "plugin/EditorSnapshot.h"

#include "plugin/PluginEditor.h"

namespace
{
// Enough refresh ticks for the needles to settle (the rise closes 45 % of the
// gap per tick). An odd count leaves the LED bars on the published level rather
// than on the 1.2 dB dip that follows every instant rise.
constexpr int settleTicks = 45;
} // namespace

juce::Image renderEditorSnapshot (VarlinProcessor& processor, float scale)
{
    VarlinEditor editor (processor);

    // The caller's scale decides the size, not the zoom this user last picked.
    editor.setZoomPercent (100, false);

    for (int tick = 0; tick < settleTicks; ++tick)
        editor.timerCallback();

    // The bar's own refresh decides whether the preset shows as edited.
    editor.presetBar->timerCallback();

    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
}
