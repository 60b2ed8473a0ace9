#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace ui
{
/** Keeps a layer of a component's painting that rarely changes as an image at
    the device's resolution, so a repaint copies pixels instead of resampling
    artwork, filling gradients and laying out text again.

    The image is drawn for the exact device scale and sub-pixel offset the
    layer lands on, and copied back without resampling, so a cached layer
    shows the pixels of painting it directly, but for the rounding of
    compositing the layer in one step instead of stroke by stroke (a channel
    step or two, a few more on edges at a fractional zoom). It costs its
    area in device pixels of memory, 4 bytes each. It is drawn again when the
    scale or offset changes (zoom, another display), when the caller's content
    key changes, or after invalidate() (a shared layer then first looks for
    an image another cache drew for the same key). Where the pixels cannot be
    matched (a rotated or skewed transform, a renderer other than the
    software one) the layer is painted directly every time. */
class LayerCache
{
public:
    /** An opaque layer covers its whole area with solid pixels (a background);
        it is then kept without an alpha channel, which takes a quarter less
        memory and copies back faster. */
    explicit LayerCache (bool opaqueLayer = false) noexcept
        : opaque (opaqueLayer) {}

    /** A layer whose pixels follow from its area, device placement and content
        key alone (nothing else of the component that owns it) may be shared
        under a name: another instance's editor, or one opened again, then
        takes the image the first drew instead of drawing it anew. */
    LayerCache (bool opaqueLayer, const char* sharedName) noexcept
        : opaque (opaqueLayer), shareName (sharedName) {}

    /** Paints `area` (in g's coordinates) as `painter` would, from the cached
        image when it is still valid. `contentKey` stands for everything the
        painter reads that the cache cannot see: a change redraws the layer. */
    template <typename Painter>
    void paint (juce::Graphics& g, juce::Rectangle<float> area, juce::int64 contentKey, Painter&& painter)
    {
        const auto placement = placementFor (g, area);

        if (! placement)
        {
            painter (g);
            return;
        }

        if (! matches (*placement, area, contentKey) && ! adoptShared (*placement, area, contentKey))
        {
            draw (*placement, area, contentKey, painter);
            publishShared();
        }

        drawCached (g);
    }

    /** A shared layer drawn ahead of the paint that shows it (see
        ui/Preparation.h): its image, and all that a cache matches it by. */
    struct Drawn
    {
        juce::String name;
        float scale = 1.0f;
        juce::Point<float> fraction; // sub-pixel offset of the area's corner on the device
        juce::Rectangle<float> area;
        juce::int64 key = 0;
        juce::Image image;
    };

    /** Draws the layer that a cache shared under `sharedName` would draw in
        paint() for `area` and `contentKey` where g's transform is `toDevice`
        (the component's place and the device's scale), into the image it
        would make, and adds it to `layers`; nothing is drawn where paint()
        would paint directly, or where `layers` holds that layer already.
        Safe on any thread as far as the layer cache goes (it touches no
        shared layer); the painter must be too. */
    template <typename Painter>
    static void drawAhead (std::vector<Drawn>& layers, const char* sharedName, bool opaqueLayer, juce::Rectangle<float> area, const juce::AffineTransform& toDevice, juce::int64 contentKey, Painter&& painter)
    {
        const auto placement = placementOn (toDevice, area);

        if (! placement || holds (layers, sharedName, *placement, area, contentKey))
            return;

        LayerCache layer (opaqueLayer, sharedName);
        layer.draw (*placement, area, contentKey, painter);
        layers.push_back (layer.drawn());
    }

    /** Adds layers drawn ahead to the shared ones: a cache shared under the
        same name takes one as it would take another editor's. A layer that is
        shared already stays as it is. Message thread, as painting is. */
    static void share (std::vector<Drawn> layers);

    /** Combines the values a layer depends on into one content key. */
    static juce::int64 keyOf (std::initializer_list<juce::int64> values) noexcept
    {
        juce::uint64 key = 14695981039346656037ull;

        for (const auto value : values)
            key = (key ^ (juce::uint64) value) * 1099511628211ull;

        return (juce::int64) key;
    }

    /** Forgets the cached image: the next paint draws the layer again. */
    void invalidate() noexcept;

    /** Whether an image is held (for tests of the invalidation rules). */
    bool holdsImage() const noexcept { return image.isValid(); }

    /** Turns caching off (or back on) for every layer in the process; with it
        off each layer is painted directly, the reference a test compares with. */
    static void setEnabled (bool shouldCache) noexcept;

    /** Lets go of every shared image: the next editor draws its layers anew,
        as the first one in a process does. */
    static void forgetShared();

private:
    struct Placement
    {
        float scale = 1.0f;
        juce::Point<float> fraction; // sub-pixel offset of the area's corner on the device
        juce::Point<int> size; // device pixels
    };

    static std::optional<Placement> placementOn (const juce::AffineTransform& transform, juce::Rectangle<float> area);
    std::optional<Placement> placementFor (juce::Graphics& g, juce::Rectangle<float> area) const;
    bool matches (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey) const noexcept;
    juce::Image& prepare (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey);
    bool adoptShared (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey);
    static bool holds (const std::vector<Drawn>& layers, const char* name, const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey);
    void publishShared();
    Drawn drawn() const;

    template <typename Painter>
    void draw (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey, Painter& painter)
    {
        prepare (placement, area, contentKey);
        juce::Graphics layer (image);
        layer.addTransform (layerTransform());
        painter (layer);
    }

    juce::AffineTransform layerTransform() const noexcept;
    void drawCached (juce::Graphics& g) const;

    bool opaque = false;
    const char* shareName = nullptr;
    juce::Image image;
    Placement cached;
    juce::Rectangle<float> cachedArea;
    juce::int64 cachedKey = 0;
};
} // namespace ui
