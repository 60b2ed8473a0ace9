#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace testing_support
{
/** One call that reached the recording context.

    Geometry is kept as the painter passed it (`rect`, `rects`, `path`, `line`,
    the image's own pixel space, the glyph's origin at (0, 0)); `transform` maps
    that local geometry to device space (the context's origin and added
    transforms, combined with the call's own transform for paths, images,
    glyphs and clips). `bounds` is the device-space bounding box of what the
    call covers, so most tests only need `kind`, `bounds` and `fill`.
*/
struct Op
{
    enum class Kind
    {
        fillRect, // fillRect (int or float) and fillAll: `rect`
        fillRectList, // `rects`
        fillPath, // `path`
        image, // drawImage: `image` is the source (a clipped view keeps its own size)
        line, // hairline drawLine: `line`
        glyph, // drawGlyph: `glyph`, `character` (0 if unknown), `font`
        clipRect, // clipToRectangle / clipToRectangleList: `rect` or `rects`
        excludeClipRect, // `rect`
        clipPath, // `path`
        clipImage, // clipToImageAlpha: `image`
        beginLayer, // beginTransparencyLayer: `layerOpacity` is the new layer's own opacity
        endLayer
    };

    Kind kind = Kind::fillRect;
    juce::AffineTransform transform;
    juce::Rectangle<float> bounds;

    juce::Rectangle<float> rect;
    juce::RectangleList<float> rects;
    juce::Path path;
    juce::Image image;
    juce::Line<float> line;
    int glyph = -1;
    juce::juce_wchar character = 0;
    juce::Font font;
    bool replaceExistingContents = false;

    /** The fill in force: colour, gradient or image fill with its own transform.
        As in JUCE's renderers, setOpacity sets the fill's alpha, so
        `fill.getOpacity()` is the opacity the call was drawn with. */
    juce::FillType fill;
    /** Product of the opacities of the transparency layers the call is inside. */
    float layerOpacity = 1.0f;
    /** Device-space bounds of the clip region when the call was made (after it, for clip calls). */
    juce::Rectangle<float> clip;
    /** The image whose alpha masks the call (from clipToImageAlpha), null if none,
        and the transform that maps it to device space. */
    juce::Image mask;
    juce::AffineTransform maskTransform;

    juce::Colour colour() const { return fill.colour; }
    bool isDrawing() const;
};

/** A run of glyphs drawn one after another with the same font and fill on one
    baseline, read back as text. Spaces are restored from the gaps between
    glyphs (JUCE does not draw whitespace). */
struct TextRun
{
    juce::String text;
    juce::Font font;
    juce::FillType fill;
    juce::Point<float> origin; // device-space baseline start of the first glyph
    juce::Rectangle<float> bounds;
    std::vector<size_t> opIndices;
};

/** A juce::LowLevelGraphicsContext that records instead of drawing.

        testing_support::RecordingContext context ({ 0, 0, 300, 200 });
        {
            juce::Graphics g (context);
            widget.paint (g);
        }
        auto images = context.opsOfKind (testing_support::Op::Kind::image);
        EXPECT_EQ (images[0].image.getWidth(), 200);
        EXPECT_EQ (context.textRuns()[0].text, "THRESHOLD");

    The clip region is tracked in device space as a list of rectangles, so
    clipToRectangle, excludeClipRectangle and isClipEmpty behave as in a real
    renderer for translations and scales (rotated clips take their bounding
    box; path and image-alpha clips reduce it to their bounds and are recorded
    as ops). saveState / restoreState and transparency layers keep a stack of
    transform, clip, fill, font and mask. Drawing calls made while the clip is
    empty are not recorded, as a real renderer would paint nothing.
*/
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    explicit RecordingContext (juce::Rectangle<int> deviceBounds = { 0, 0, 4096, 4096 });
    ~RecordingContext() override;

    const std::vector<Op>& ops() const noexcept { return recorded; }
    std::vector<Op> opsOfKind (Op::Kind kind) const;
    /** Only the calls that put paint on the surface (fills, images, lines, glyphs). */
    std::vector<Op> drawingOps() const;
    std::vector<TextRun> textRuns() const;
    void clear() { recorded.clear(); }

    const juce::AffineTransform& currentTransform() const noexcept { return state.transform; }
    const juce::FillType& currentFill() const noexcept { return state.fill; }
    juce::Rectangle<float> currentClip() const { return state.clip.getBounds(); }
    juce::Graphics::ResamplingQuality currentInterpolationQuality() const noexcept { return state.quality; }
    int stateDepth() const noexcept { return (int) stack.size(); }

    //==============================================================================
    bool isVectorDevice() const override { return false; }

    void setOrigin (juce::Point<int>) override;
    void addTransform (const juce::AffineTransform&) override;
    float getPhysicalPixelScaleFactor() override;

    bool clipToRectangle (const juce::Rectangle<int>&) override;
    bool clipToRectangleList (const juce::RectangleList<int>&) override;
    void excludeClipRectangle (const juce::Rectangle<int>&) override;
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override;
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override;

    bool clipRegionIntersects (const juce::Rectangle<int>&) override;
    juce::Rectangle<int> getClipBounds() const override;
    bool isClipEmpty() const override;

    void saveState() override;
    void restoreState() override;

    void beginTransparencyLayer (float opacity) override;
    void endTransparencyLayer() override;

    void setFill (const juce::FillType&) override;
    void setOpacity (float) override;
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override;

    void fillRect (const juce::Rectangle<int>&, bool replaceExistingContents) override;
    void fillRect (const juce::Rectangle<float>&) override;
    void fillRectList (const juce::RectangleList<float>&) override;
    void fillPath (const juce::Path&, const juce::AffineTransform&) override;
    void drawImage (const juce::Image&, const juce::AffineTransform&) override;
    void drawLine (const juce::Line<float>&) override;

    void setFont (const juce::Font&) override;
    const juce::Font& getFont() override;
    void drawGlyph (int glyphNumber, const juce::AffineTransform&) override;

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::RectangleList<float> clip;
        juce::FillType fill;
        juce::Font font;
        juce::Image mask;
        juce::AffineTransform maskTransform;
        juce::Graphics::ResamplingQuality quality = juce::Graphics::mediumResamplingQuality;
        float layerOpacity = 1.0f;
    };

    struct GlyphTable
    {
        juce::Typeface::Ptr typeface;
        std::vector<std::pair<int, juce::juce_wchar>> glyphToCharacter;
    };

    Op& record (Op::Kind kind, juce::Rectangle<float> bounds, const juce::AffineTransform& transform);
    void clipToDeviceRectangle (juce::Rectangle<float> deviceArea);
    juce::juce_wchar characterFor (const juce::Font& font, int glyph);

    State state;
    std::vector<State> stack;
    std::vector<Op> recorded;
    Op discarded;
    std::vector<GlyphTable> glyphTables;
};
} // namespace testing_support
