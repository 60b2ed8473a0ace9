#pragma once

#include "ui/LayerCache.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <vector>

/** What the first editor of a process would otherwise do itself in its first
    paint, done once on a background thread soon after the plug-in loads:
    decoding the art the editor draws, reading the system's font files and
    the glyphs of the two faces the editor writes with (plain and bold), and
    drawing the layers the editor shares between its instances (faceplate,
    meter dials and glass, knob artwork and captions) for the place each
    takes in the editor at the primary display's scale. It changes no pixel:
    each layer is drawn by the painter the editor's own layer cache would
    call, into the image that cache would make (ui::LayerCache::drawAhead),
    and the first editor takes it as it would take an earlier editor's.

    Thread safety: JUCE's font code on Linux must not run on two threads at
    once (the list of font files is built without a lock, and typefaces share
    their FreeType faces), so the preparation and the editors are kept apart:
    an editor waits for a running preparation before it touches a font or an
    image (Wait, its first member), and a preparation that has not begun when
    an editor opens is dropped. Nothing else in the plug-in draws text. A
    font lookup reads the default LookAndFeel and so JUCE's Desktop, which are
    created on the message thread before the thread starts; the typeface
    cache, JUCE's glyph caches and juce::ImageCache take their own locks. The
    layers drawn are the thread's own until it ends; the first editor hands
    them to the shared ones on the message thread, where every other shared
    layer is read and written. A processor's destruction stops a running
    preparation (it is taken up again by the next start), so JUCE is never
    shut down under it. */
namespace ui::preparation
{
/** Where the editor will be drawn: the device scale and the usable area of
    the display it opens on. */
struct Device
{
    float scale = 1.0f;
    juce::Rectangle<int> usableArea;
};

/** Draws the shared layers of an editor's first paint on `device`, stopping
    early once `cancelled` is set. Runs on the preparation's thread: it may
    draw images, gradients, shapes and text, and must read nothing that the
    message thread may be changing. */
using LayerPainter = std::vector<LayerCache::Drawn> (*) (const Device& device, const std::atomic<bool>& cancelled);

/** Message thread: starts the preparation unless it ran, an editor opened, or
    there is no display (no DISPLAY set: a render or a scan). The layers are
    drawn for the primary display. */
void start (LayerPainter layers);

/** The same for a given device: what a measurement uses to stand for a
    display of another scale. */
void start (LayerPainter layers, Device device);

/** Queues start() for the message thread's next turn, so that the host's
    call (an instantiation) is not kept waiting for it. */
void startSoon (LayerPainter layers);

/** Cancels a running preparation and waits for its thread; any thread but
    the preparation's. */
void stop();

/** Whether the preparation ran to its end (for measurements). */
bool isDone();

/** Waits for a running preparation, drops one not yet begun, hands the layers
    it drew to the shared ones (ui::LayerCache::share), and keeps the decoded
    images alive while it lives: juce::ImageCache lets go of an image nobody
    has used for a few seconds, and an editor may open minutes after the
    decoding. Message thread. */
class Wait
{
public:
    Wait();

private:
    std::vector<juce::Image> decoded;
};
} // namespace ui::preparation
