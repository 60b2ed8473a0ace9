#pragma once

#include "tests/support/RecordingContext.h"
#include "ui/FontCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace uitest
{
using testing_support::Op;
using testing_support::TextRun;

/** What a painter put on the surface, in drawing order. */
struct Recording
{
    std::vector<Op> ops;
    std::vector<TextRun> text;

    std::vector<Op> ofKind (Op::Kind kind) const
    {
        std::vector<Op> result;

        for (const auto& op : ops)
            if (op.kind == kind)
                result.push_back (op);

        return result;
    }

    std::vector<Op> pathsIn (juce::Colour colour) const
    {
        std::vector<Op> result;

        for (const auto& op : ops)
            if (op.kind == Op::Kind::fillPath && op.colour() == colour)
                result.push_back (op);

        return result;
    }

    std::vector<TextRun> textIn (juce::Colour colour) const
    {
        std::vector<TextRun> result;

        for (const auto& run : text)
            if (run.fill.colour == colour)
                result.push_back (run);

        return result;
    }
};

template <typename Paint>
Recording record (Paint&& paint)
{
    testing_support::RecordingContext context ({ 0, 0, 2000, 2000 });

    {
        juce::Graphics g (context);
        paint (g);
    }

    return { context.drawingOps(), context.textRuns() };
}

inline Recording recordComponent (juce::Component& component)
{
    return record ([&component] (juce::Graphics& g)
                   { component.paint (g); });
}

/** A thick line as juce::Graphics::drawLine (line, thickness) fills it: a four-corner path. */
struct Stroke
{
    juce::Point<float> start, end;
    float thickness = 0.0f;

    /** Clockwise from straight up, as the painters measure angles. */
    float angle() const { return std::atan2 (end.x - start.x, start.y - end.y); }
};

/** The line a fill op draws, if its path is one thick line segment. */
inline std::optional<Stroke> lineIn (const Op& op)
{
    std::vector<juce::Point<float>> corners;

    for (juce::Path::Iterator it (op.path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            corners.push_back (juce::Point<float> (it.x1, it.y1).transformedBy (op.transform));
        else if (it.elementType != juce::Path::Iterator::closePath)
            return std::nullopt;
    }

    if (op.kind != Op::Kind::fillPath || corners.size() != 4)
        return std::nullopt;

    return Stroke { (corners[0] + corners[1]) * 0.5f, (corners[2] + corners[3]) * 0.5f, corners[0].getDistanceFrom (corners[1]) };
}

inline Stroke strokeOf (const Op& op)
{
    if (auto stroke = lineIn (op))
        return *stroke;

    ADD_FAILURE() << "not a line segment";
    return {};
}

/** The box JUCE lays a single line of text out in: from its first glyph's
    origin, as wide as the text, as high as the font. */
inline juce::Rectangle<float> lineBox (const TextRun& run)
{
    return { run.origin.x, run.origin.y - run.font.getAscent(), ui::textWidth (run.font, run.text), run.font.getHeight() };
}

inline ::testing::AssertionResult near (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 0.01f)
{
    const auto close = [tolerance] (float a, float b)
    { return std::abs (a - b) <= tolerance; };

    if (close (actual.getX(), expected.getX()) && close (actual.getY(), expected.getY())
        && close (actual.getWidth(), expected.getWidth()) && close (actual.getHeight(), expected.getHeight()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got " << actual.toString() << ", expected " << expected.toString();
}

inline ::testing::AssertionResult near (juce::Point<float> actual, juce::Point<float> expected, float tolerance = 0.01f)
{
    if (actual.getDistanceFrom (expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got " << actual.toString() << ", expected " << expected.toString();
}

/** The union of several ops' device bounds, e.g. the nine cells of one nine-slice. */
inline juce::Rectangle<float> unionOf (const std::vector<Op>& ops, size_t first, size_t count)
{
    auto area = ops.at (first).bounds;

    for (auto i = first + 1; i < first + count; ++i)
        area = area.getUnion (ops.at (i).bounds);

    return area;
}
} // namespace uitest
