#include "ui/LayerCache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace ui
{
namespace
{
    std::atomic<bool> cachingEnabled { true };

    // The software renderer keeps its transform to itself. A class derived from
    // it may name the protected state, and a member pointer formed there reads
    // it on any renderer object; nothing is written.
    struct RendererTransform : juce::LowLevelGraphicsSoftwareRenderer
    {
        static std::optional<juce::AffineTransform> of (juce::LowLevelGraphicsContext& context)
        {
            auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context);

            if (renderer == nullptr)
                return std::nullopt;

            const auto stackMember = &RendererTransform::stack;
            return ((*renderer).*stackMember)->transform.getTransform();
        }
    };

    // Device positions are compared on the renderer's own 1/256 pixel grid, so
    // float noise in a zoom transform does not count as a move.
    float onSubPixelGrid (float position)
    {
        return std::round (position * 256.0f) / 256.0f;
    }

    // The images shared across editors, the latest first: enough for editors
    // at two scales or two zooms not to keep drawing over each other's (a
    // faceplate at 2x is 10 MB), not every layer ever drawn. Painting, and so
    // this list, belongs to the message thread.
    constexpr juce::int64 maxSharedBytes = 32 * 1024 * 1024;

    juce::int64 bytesOf (const juce::Image& image)
    {
        return (juce::int64) image.getWidth() * image.getHeight() * (image.getFormat() == juce::Image::RGB ? 3 : 4);
    }

    std::vector<LayerCache::Drawn>& sharedLayers()
    {
        static std::vector<LayerCache::Drawn> layers;
        return layers;
    }
} // namespace

void LayerCache::setEnabled (bool shouldCache) noexcept
{
    cachingEnabled = shouldCache;
}

void LayerCache::invalidate() noexcept
{
    image = {};
}

void LayerCache::forgetShared()
{
    sharedLayers().clear();
}

namespace
{
    bool isLayer (const LayerCache::Drawn& layer, const char* name, float scale, juce::Point<float> fraction, juce::Point<int> size, juce::Rectangle<float> area, juce::int64 key)
    {
        return layer.name == name && layer.key == key && layer.area == area && layer.scale == scale && layer.fraction == fraction
               && layer.image.getWidth() == size.x && layer.image.getHeight() == size.y;
    }
} // namespace

bool LayerCache::adoptShared (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey)
{
    if (shareName == nullptr)
        return false;

    auto& layers = sharedLayers();

    for (auto it = layers.begin(); it != layers.end(); ++it)
    {
        if (isLayer (*it, shareName, placement.scale, placement.fraction, placement.size, area, contentKey))
        {
            image = it->image;
            cached = placement;
            cachedArea = area;
            cachedKey = contentKey;
            std::rotate (layers.begin(), it, it + 1);
            return true;
        }
    }

    return false;
}

bool LayerCache::holds (const std::vector<Drawn>& layers, const char* name, const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey)
{
    return std::any_of (layers.begin(), layers.end(), [&] (const Drawn& layer)
                        { return isLayer (layer, name, placement.scale, placement.fraction, placement.size, area, contentKey); });
}

namespace
{
    bool sameLayer (const LayerCache::Drawn& a, const LayerCache::Drawn& b)
    {
        return isLayer (a, b.name.toRawUTF8(), b.scale, b.fraction, { b.image.getWidth(), b.image.getHeight() }, b.area, b.key);
    }

    // The newest first, then as many older ones as the budget leaves room for.
    void addShared (LayerCache::Drawn layer)
    {
        auto& layers = sharedLayers();
        layers.insert (layers.begin(), std::move (layer));
        auto bytes = bytesOf (layers.front().image);

        for (auto it = layers.begin() + 1; it != layers.end(); ++it)
        {
            bytes += bytesOf (it->image);

            if (bytes > maxSharedBytes)
            {
                layers.erase (it, layers.end());
                break;
            }
        }
    }
} // namespace

void LayerCache::publishShared()
{
    if (shareName != nullptr && image.isValid())
        addShared (drawn());
}

LayerCache::Drawn LayerCache::drawn() const
{
    return { shareName != nullptr ? juce::String (shareName) : juce::String(), cached.scale, cached.fraction, cachedArea, cachedKey, image };
}

void LayerCache::share (std::vector<Drawn> layers)
{
    auto& shared = sharedLayers();

    for (auto& layer : layers)
    {
        const auto known = std::any_of (shared.begin(), shared.end(), [&layer] (const Drawn& other)
                                        { return sameLayer (layer, other); });

        if (layer.image.isValid() && layer.name.isNotEmpty() && ! known)
            addShared (std::move (layer));
    }
}

std::optional<LayerCache::Placement> LayerCache::placementFor (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! cachingEnabled)
        return std::nullopt;

    const auto transform = RendererTransform::of (g.getInternalContext());
    return transform ? placementOn (*transform, area) : std::nullopt;
}

std::optional<LayerCache::Placement> LayerCache::placementOn (const juce::AffineTransform& transform, juce::Rectangle<float> area)
{
    // Only a uniform scale and a shift map cached pixels back one to one.
    if (area.isEmpty() || transform.mat01 != 0.0f || transform.mat10 != 0.0f
        || transform.mat00 <= 0.0f || transform.mat00 != transform.mat11)
        return std::nullopt;

    const auto scale = transform.mat00;
    const auto left = onSubPixelGrid (scale * area.getX() + transform.mat02);
    const auto top = onSubPixelGrid (scale * area.getY() + transform.mat12);

    Placement placement;
    placement.scale = scale;
    placement.fraction = { left - std::floor (left), top - std::floor (top) };
    placement.size = { (int) std::ceil (onSubPixelGrid (placement.fraction.x + scale * area.getWidth())),
                       (int) std::ceil (onSubPixelGrid (placement.fraction.y + scale * area.getHeight())) };

    if (placement.size.x <= 0 || placement.size.y <= 0)
        return std::nullopt;

    return placement;
}

bool LayerCache::matches (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey) const noexcept
{
    return image.isValid() && contentKey == cachedKey && area == cachedArea
           && placement.scale == cached.scale && placement.fraction == cached.fraction && placement.size == cached.size;
}

juce::Image& LayerCache::prepare (const Placement& placement, juce::Rectangle<float> area, juce::int64 contentKey)
{
    // Only a layer that fills whole device pixels to its edges can do without
    // alpha: at a sub-pixel offset its edge pixels are partly covered.
    const auto wholePixels = placement.fraction.isOrigin()
                             && juce::approximatelyEqual ((float) placement.size.x, placement.scale * area.getWidth())
                             && juce::approximatelyEqual ((float) placement.size.y, placement.scale * area.getHeight());
    const auto format = opaque && wholePixels ? juce::Image::RGB : juce::Image::ARGB;

    // An image another cache still shows is left to it: this one draws into a new one.
    if (image.isValid() && image.getReferenceCount() == 1 && image.getFormat() == format
        && image.getWidth() == placement.size.x && image.getHeight() == placement.size.y)
        image.clear (image.getBounds());
    else
        image = juce::Image (format, placement.size.x, placement.size.y, true, juce::SoftwareImageType());

    cached = placement;
    cachedArea = area;
    cachedKey = contentKey;
    return image;
}

juce::AffineTransform LayerCache::layerTransform() const noexcept
{
    return juce::AffineTransform::translation (-cachedArea.getX(), -cachedArea.getY())
        .scaled (cached.scale)
        .translated (cached.fraction);
}

void LayerCache::drawCached (juce::Graphics& g) const
{
    const juce::Graphics::ScopedSaveState state (g);

    // Full opacity, and a copy to the nearest whole pixel: the image already
    // sits on the device's pixel grid, so nothing is resampled.
    g.setColour (juce::Colours::black);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, layerTransform().inverted());
}
} // namespace ui
