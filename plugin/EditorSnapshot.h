#pragma once

#include <juce_graphics/juce_graphics.h>

class VarlinProcessor;

/** Renders a processor's editor into an image without opening a window.

    The editor is built on the message thread, its refresh timer is ticked
    until the meters have settled on the values the processor published last
    (so process some audio first to see real readings), and it is painted at
    the given scale: 1 gives 1320 x 640 pixels, 2 gives 2640 x 1280. */
juce::Image renderEditorSnapshot (VarlinProcessor& processor, float scale = 1.0f);
