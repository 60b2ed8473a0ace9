#pragma once

#include "ui/LayerCache.h"

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

/** What the first editor of a process would otherwise do itself in its first
    paint, done once on a background thread soon after the plug-in loads:
    decoding the art the editor draws, reading the system's font files and
    the glyphs of the two faces the editor writes with (plain and bold), and
    drawing the first steps of the faceplate (its texture and shading, most of
    a first paint's remaining cost) at the primary display's scale. It changes
    no pixel: the editor draws from the same decoded images and cached
    typefaces, and its faceplate layer starts as an exact copy of what its own
    painter would have drawn first (ui::LayerCache::paintOnBase).

    Thread safety: JUCE's font code on Linux must not run on two threads at
    once (the list of font files is built without a lock, and typefaces share
    their FreeType faces), so the preparation and the editors are kept apart:
    an editor waits for a running preparation before it touches a font or an
    image (Wait, its first member), and a preparation that has not begun when
    an editor opens is dropped. Nothing else in the plug-in draws text. A
    font lookup reads the default LookAndFeel and so JUCE's Desktop, which are
    created on the message thread before the thread starts; the typeface cache
    and juce::ImageCache take their own locks. A processor's destruction stops
    a running preparation (it is taken up again by the next start), so JUCE is
    never shut down under it. */
namespace ui::preparation
{
/** A shared layer's first steps: its area, and what draws them there. The
    painter runs on the preparation's thread: it may draw images, gradients
    and shapes, never text. */
struct LayerBase
{
    juce::Rectangle<float> area;
    void (*paint) (juce::Graphics&) = nullptr;
};

/** Message thread: starts the preparation unless it ran, an editor opened, or
    there is no display (no DISPLAY set: a render or a scan). */
void start (LayerBase plate);

/** Queues start() for the message thread's next turn, so that the host's
    call (an instantiation) is not kept waiting for it. */
void startSoon (LayerBase plate);

/** Cancels a running preparation and waits for its thread; any thread but
    the preparation's. */
void stop();

/** Whether the preparation ran to its end (for measurements). */
bool isDone();

/** Waits for a running preparation, drops one not yet begun, and keeps the
    decoded images alive while it lives: juce::ImageCache lets go of an image
    nobody has used for a few seconds, and an editor may open minutes after
    the decoding. */
class Wait
{
public:
    Wait();

    /** The faceplate's prepared first steps, once; then an empty base. */
    LayerCache::Base takePlateBase() { return std::exchange (plateBase, {}); }

private:
    std::vector<juce::Image> decoded;
    LayerCache::Base plateBase;
};
} // namespace ui::preparation
