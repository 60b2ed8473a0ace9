#include "ui/LayerCache.h"

#include <atomic>
#include <cmath>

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
} // namespace

void LayerCache::setEnabled (bool shouldCache) noexcept
{
    cachingEnabled = shouldCache;
}

void LayerCache::invalidate() noexcept
{
    image = {};
}

std::optional<LayerCache::Placement> LayerCache::placementFor (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! cachingEnabled || area.isEmpty())
        return std::nullopt;

    const auto transform = RendererTransform::of (g.getInternalContext());

    // Only a uniform scale and a shift map cached pixels back one to one.
    if (! transform || transform->mat01 != 0.0f || transform->mat10 != 0.0f
        || transform->mat00 <= 0.0f || transform->mat00 != transform->mat11)
        return std::nullopt;

    const auto scale = transform->mat00;
    const auto left = onSubPixelGrid (scale * area.getX() + transform->mat02);
    const auto top = onSubPixelGrid (scale * area.getY() + transform->mat12);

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

    if (image.isValid() && image.getFormat() == format && image.getWidth() == placement.size.x && image.getHeight() == placement.size.y)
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
