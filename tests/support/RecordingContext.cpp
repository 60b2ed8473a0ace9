/*
 * Takes the place of a renderer: drawing calls from JUCE's Graphics arrive here and become a list
 * of ops holding device-space bounds and the fill, font, clip and mask in force at that moment.
 * State calls change the current state, saveState and restoreState push and pop it, and drawing,
 * clipping and layer calls go through record, which copies the state into the op. Tests then query
 * the list by kind, for drawing alone, or as text runs put together again from single glyphs.
 */
#include "support/RecordingContext.h"

#include <algorithm>
#include <cmath>

namespace testing_support
{
bool Op::isDrawing() const
{
    // Has no default label, so a compiler can warn when a new kind is missing here. The answer
    // matters to record, which drops drawing ops under an empty clip, and to textRuns, which ends
    // a run at them.
    switch (kind)
    {
        case Kind::fillRect:
        case Kind::fillRectList:
        case Kind::fillPath:
        case Kind::image:
        case Kind::line:
        case Kind::glyph:
            return true;
        case Kind::clipRect:
        case Kind::excludeClipRect:
        case Kind::clipPath:
        case Kind::clipImage:
        case Kind::beginLayer:
        case Kind::endLayer:
            break;
    }

    return false;
}

RecordingContext::RecordingContext (juce::Rectangle<int> deviceBounds)
{
    // Drawing starts out limited to the device area; an empty area would leave the clip empty and
    // drawing ops unrecorded.
    state.clip.add (deviceBounds.toFloat());
}

RecordingContext::~RecordingContext() = default;

// Returns copies in recorded order, so the result can outlive the context.
std::vector<Op> RecordingContext::opsOfKind (Op::Kind kind) const
{
    std::vector<Op> result;

    for (const auto& op : recorded)
        if (op.kind == kind)
            result.push_back (op);

    return result;
}

std::vector<Op> RecordingContext::drawingOps() const
{
    std::vector<Op> result;

    for (const auto& op : recorded)
        if (op.isDrawing())
            result.push_back (op);

    return result;
}

// Joins glyph ops into runs. A glyph continues the current run when it has the font, fill and
// baseline of the glyph before it and lies further right; otherwise it starts a new run.
std::vector<TextRun> RecordingContext::textRuns() const
{
    std::vector<TextRun> runs;
    const Op* previous = nullptr;
    float previousEndX = 0.0f;

    for (size_t i = 0; i < recorded.size(); ++i)
    {
        const auto& op = recorded[i];

        if (op.kind != Op::Kind::glyph)
        {
            // Clips and layers do not break a run; other drawing does.
            if (op.isDrawing())
                previous = nullptr;

            continue;
        }

        const auto origin = juce::Point<float>().transformedBy (op.transform);
        // The length of the transformed x unit vector, so the horizontal scale is also right under
        // rotation.
        const auto scaleX = std::hypot (op.transform.mat00, op.transform.mat10);
        // The glyph's width in device units, used to find where the next one would start. A glyph
        // with no known character is measured as an n.
        const auto advance = op.font.getStringWidthFloat (juce::String::charToString (op.character != 0 ? op.character : 'n')) * scaleX;

        const auto continuesRun = previous != nullptr
                                  && previous->font == op.font
                                  && previous->fill == op.fill
                                  && std::abs (juce::Point<float>().transformedBy (previous->transform).y - origin.y) < 0.01f
                                  && origin.x > juce::Point<float>().transformedBy (previous->transform).x;

        if (! continuesRun)
        {
            runs.push_back ({ {}, op.font, op.fill, origin, op.bounds, {} });
        }
        else
        {
            const auto spaceWidth = op.font.getStringWidthFloat (" ") * scaleX;

            // A gap wider than half a space is read as a word break. If the last glyph ends at 40
            // and a space is 4 wide, a glyph at 43 gets a space before it and one at 41 does not.
            // A wider gap still adds just one.
            if (origin.x - previousEndX > 0.5f * spaceWidth)
                runs.back().text << ' ';

            runs.back().bounds = runs.back().bounds.getUnion (op.bounds);
        }

        runs.back().text << juce::String::charToString (op.character != 0 ? op.character : juce::juce_wchar ('?'));
        // Position in recorded, which leads from the run back to its glyph ops.
        runs.back().opIndices.push_back (i);
        previous = &op;
        previousEndX = origin.x + advance;
    }

    return runs;
}

//==============================================================================
void RecordingContext::setOrigin (juce::Point<int> origin)
{
    // The offset applies first and the earlier transform after it, so under a scale of 2 an origin
    // of (10, 0) moves drawing by 20 device pixels.
    state.transform = juce::AffineTransform::translation (origin).followedBy (state.transform);
}

void RecordingContext::addTransform (const juce::AffineTransform& transform)
{
    state.transform = transform.followedBy (state.transform);
}

float RecordingContext::getPhysicalPixelScaleFactor()
{
    // The determinant is the area scale: a scale of 2 gives 4 and so 2 here. Uneven scales give
    // their geometric mean, and abs covers mirrored transforms.
    return std::sqrt (std::abs (state.transform.getDeterminant()));
}

void RecordingContext::clipToDeviceRectangle (juce::Rectangle<float> deviceArea)
{
    state.clip.clipTo (deviceArea);
}

bool RecordingContext::clipToRectangle (const juce::Rectangle<int>& area)
{
    const auto local = area.toFloat();
    // Clips before recording, so the op's own clip already shows the narrowed region.
    clipToDeviceRectangle (local.transformedBy (state.transform));
    record (Op::Kind::clipRect, local.transformedBy (state.transform), state.transform).rect = local;
    return ! isClipEmpty();
}

bool RecordingContext::clipToRectangleList (const juce::RectangleList<int>& areas)
{
    // The device rectangles narrow the clip, while the local ones go into the op as the caller
    // gave them. The op is a clipRect with rects filled in instead of rect.
    juce::RectangleList<float> deviceAreas;
    juce::RectangleList<float> localAreas;

    for (const auto& r : areas)
    {
        localAreas.add (r.toFloat());
        deviceAreas.add (r.toFloat().transformedBy (state.transform));
    }

    state.clip.clipTo (deviceAreas);
    record (Op::Kind::clipRect, deviceAreas.getBounds(), state.transform).rects = localAreas;
    return ! isClipEmpty();
}

void RecordingContext::excludeClipRectangle (const juce::Rectangle<int>& area)
{
    const auto local = area.toFloat();
    // Ops store just the bounding box of the clip, so a hole cut from its middle does not show in
    // their clip field.
    state.clip.subtract (local.transformedBy (state.transform));
    record (Op::Kind::excludeClipRect, local.transformedBy (state.transform), state.transform).rect = local;
}

void RecordingContext::clipToPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    const auto full = transform.followedBy (state.transform);
    const auto deviceBounds = path.getBoundsTransformed (full);
    // Narrows the clip to the path's bounding box, not to its outline; the path itself is kept in
    // the op.
    clipToDeviceRectangle (deviceBounds);
    record (Op::Kind::clipPath, deviceBounds, full).path = path;
}

void RecordingContext::clipToImageAlpha (const juce::Image& image, const juce::AffineTransform& transform)
{
    const auto full = transform.followedBy (state.transform);
    const auto deviceBounds = image.getBounds().toFloat().transformedBy (full);
    clipToDeviceRectangle (deviceBounds);
    // The mask belongs to the saved state, so later ops carry it until a restore or another mask
    // replaces it.
    state.mask = image;
    state.maskTransform = full;
    record (Op::Kind::clipImage, deviceBounds, full).image = image;
}

bool RecordingContext::clipRegionIntersects (const juce::Rectangle<int>& area)
{
    return state.clip.intersectsRectangle (area.toFloat().transformedBy (state.transform));
}

juce::Rectangle<int> RecordingContext::getClipBounds() const
{
    if (state.clip.isEmpty())
        return {};

    // Converts back to local units and rounds outwards, so that no part of the clip is lost.
    return state.clip.getBounds().transformedBy (state.transform.inverted()).getSmallestIntegerContainer();
}

bool RecordingContext::isClipEmpty() const
{
    return state.clip.isEmpty();
}

void RecordingContext::saveState()
{
    stack.push_back (state);
}

void RecordingContext::restoreState()
{
    // An unbalanced restore is a fault in the painter under test; keep going so
    // that the test reports it through what was (not) drawn.
    jassert (! stack.empty());

    // jassert does nothing in a release build, so this check keeps back() from being called on an
    // empty stack.
    if (stack.empty())
        return;

    state = stack.back();
    stack.pop_back();
}

void RecordingContext::beginTransparencyLayer (float opacity)
{
    auto& op = record (Op::Kind::beginLayer, state.clip.getBounds(), state.transform);
    // record has filled in the combined opacity of the surrounding layers; the begin op carries
    // this layer's own value instead.
    op.layerOpacity = opacity;
    saveState();
    // Nested layers multiply: 0.5 inside 0.5 marks the ops within as 0.25. It follows saveState,
    // so that ending the layer brings the outer value back.
    state.layerOpacity *= opacity;
}

void RecordingContext::endTransparencyLayer()
{
    // Layers share the stack with saveState, so both kinds of call have to be properly nested.
    // Restoring first gives the end op the state outside the layer.
    restoreState();
    record (Op::Kind::endLayer, state.clip.getBounds(), state.transform);
}

void RecordingContext::setFill (const juce::FillType& fill)
{
    state.fill = fill;
}

void RecordingContext::setOpacity (float opacity)
{
    state.fill.setOpacity (opacity);
}

void RecordingContext::setInterpolationQuality (juce::Graphics::ResamplingQuality quality)
{
    state.quality = quality;
}

//==============================================================================
Op& RecordingContext::record (Op::Kind kind, juce::Rectangle<float> bounds, const juce::AffineTransform& transform)
{
    // A real renderer paints nothing while the clip is empty, whatever Graphics
    // passes down; the op is built but dropped so the caller can still fill it in.
    Op probe;
    probe.kind = kind;

    // Clip and layer ops are kept even under an empty clip, so begin and end ops still pair up.
    if (isClipEmpty() && probe.isDrawing())
    {
        // Cleared each time, so nothing written into an earlier dropped op remains. As a member it
        // outlives the call, which the returned reference needs.
        discarded = Op {};
        return discarded;
    }

    Op op;
    op.kind = kind;
    op.transform = transform;
    op.bounds = bounds;
    op.fill = state.fill;
    op.font = state.font;
    op.layerOpacity = state.layerOpacity;
    op.clip = state.clip.getBounds();
    op.mask = state.mask;
    op.maskTransform = state.maskTransform;
    recorded.push_back (std::move (op));
    // Refers into the vector, so callers have to finish with it before the next record call, which
    // may move the ops.
    return recorded.back();
}

void RecordingContext::fillRect (const juce::Rectangle<int>& area, bool replaceExistingContents)
{
    const auto local = area.toFloat();
    auto& op = record (Op::Kind::fillRect, local.transformedBy (state.transform), state.transform);
    op.rect = local;
    op.replaceExistingContents = replaceExistingContents;
}

void RecordingContext::fillRect (const juce::Rectangle<float>& area)
{
    record (Op::Kind::fillRect, area.transformedBy (state.transform), state.transform).rect = area;
}

void RecordingContext::fillRectList (const juce::RectangleList<float>& areas)
{
    juce::Rectangle<float> deviceBounds;

    // Grows the bounds over the transformed rectangles; an empty list leaves them empty.
    for (const auto& r : areas)
        deviceBounds = deviceBounds.isEmpty() ? r.transformedBy (state.transform)
                                              : deviceBounds.getUnion (r.transformedBy (state.transform));

    record (Op::Kind::fillRectList, deviceBounds, state.transform).rects = areas;
}

void RecordingContext::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    // The path's own transform applies first, then the current one. The op keeps the untransformed
    // path with the combined transform, which together give the device shape.
    const auto full = transform.followedBy (state.transform);
    record (Op::Kind::fillPath, path.getBoundsTransformed (full), full).path = path;
}

void RecordingContext::drawImage (const juce::Image& image, const juce::AffineTransform& transform)
{
    const auto full = transform.followedBy (state.transform);
    record (Op::Kind::image, image.getBounds().toFloat().transformedBy (full), full).image = image;
}

void RecordingContext::drawLine (const juce::Line<float>& line)
{
    const auto deviceLine = line.getStart().transformedBy (state.transform);
    const auto deviceEnd = line.getEnd().transformedBy (state.transform);
    // Spanned by the two end points without line thickness, so a horizontal line has bounds of
    // zero height.
    record (Op::Kind::line, juce::Rectangle<float> (deviceLine, deviceEnd), state.transform).line = line;
}

void RecordingContext::setFont (const juce::Font& font)
{
    state.font = font;
}

const juce::Font& RecordingContext::getFont()
{
    return state.font;
}

void RecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
{
    const auto full = transform.followedBy (state.transform);
    const auto character = characterFor (state.font, glyphNumber);
    const auto advance = state.font.getStringWidthFloat (juce::String::charToString (character != 0 ? character : 'n'));
    // A cell from font metrics, not the inked shape: it starts one ascent above the baseline and
    // is one font height tall.
    const juce::Rectangle<float> local (0.0f, -state.font.getAscent(), advance, state.font.getHeight());

    auto& op = record (Op::Kind::glyph, local.transformedBy (full), full);
    op.glyph = glyphNumber;
    op.character = character;
}

// Finds the character behind a glyph number, or 0 if there is none. The table for a typeface is
// built when its first glyph is drawn and reused after that.
juce::juce_wchar RecordingContext::characterFor (const juce::Font& font, int glyph)
{
    auto typeface = font.getTypefacePtr();

    if (typeface == nullptr)
        return 0;

    auto table = std::find_if (glyphTables.begin(), glyphTables.end(), [&] (const GlyphTable& t)
                               { return t.typeface == typeface; });

    if (table == glyphTables.end())
    {
        // Glyph numbers belong to the typeface; map them back through the
        // characters a faceplate uses (ASCII and a few symbols).
        GlyphTable newTable { typeface, {} };
        juce::String characters;

        // Starts just after the space, which is 32, and ends at 126.
        for (juce::juce_wchar c = 33; c < 127; ++c)
            characters += juce::String::charToString (c);

        characters += juce::String (juce::CharPointer_UTF8 ("\xc2\xb0\xc2\xb7\xc3\x97\xe2\x80\x93\xe2\x80\x94\xe2\x80\xa2\xe2\x80\xa6\xe2\x88\x92\xe2\x96\xb2\xe2\x96\xbc\xe2\x97\x80\xe2\x96\xb6\xe2\x80\xba\xe2\x80\xb9"));

        for (auto c : characters)
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

            // A character that yields no glyph or several can't be mapped back from a single
            // number, so it is left out.
            if (glyphs.size() == 1)
            {
                const auto known = std::any_of (newTable.glyphToCharacter.begin(), newTable.glyphToCharacter.end(), [&] (const auto& entry)
                                                { return entry.first == glyphs[0]; });

                // Where characters share a glyph, the first one keeps it, so ASCII wins over the
                // symbols added after it.
                if (! known)
                    newTable.glyphToCharacter.emplace_back (glyphs[0], c);
            }
        }

        glyphTables.push_back (std::move (newTable));
        // push_back may move the tables and invalidate the iterator from the search, so it is
        // taken anew.
        table = std::prev (glyphTables.end());
    }

    for (const auto& entry : table->glyphToCharacter)
        if (entry.first == glyph)
            return entry.second;

    return 0;
}
} // namespace testing_support
