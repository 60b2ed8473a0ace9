/*
 * Lets the user pick one value of a parameter from a row of labelled buttons. Mouse, keyboard and
 * accessibility input all end in select(), which only writes to the parameter; the attachment's
 * callback then sets `selected`, repaints and tells listeners, so a change made by the host takes
 * the same path as a click. Painting goes through a cached layer, redrawn when the selection,
 * hover, colour, labels or placement change. An empty label list is allowed: input is ignored and
 * only the well is drawn.
 */
#include "ui/Segmented.h"

#include "art/ArtPainters.h"
#include "params/ValueText.h"
#include "ui/Palette.h"
#include "ui/Surface.h"

#include <MoxenArt.h>

#include <cmath>

namespace ui
{
Segmented::Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& segmentLabels, juce::Colour switchColour)
    : labels (segmentLabels)
    , colour (switchColour)
    , attachment (
          parameter,
          [this] (float value)
          {
              // The parameter's own value, not the normalised one, serves as the segment index, so
              // the labels must follow the order of its steps from 0.
              selected = juce::roundToInt (value);
              repaint();

              if (auto* handler = getAccessibilityHandler())
                  handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

              if (onChange)
                  onChange (selected);
          },
          nullptr)
{
    setWantsKeyboardFocus (true);
    // Runs the callback above at once, so `selected` starts from the parameter's current value. An
    // owner that sets onChange after construction does not hear of this first value.
    attachment.sendInitialUpdate();
}

Segmented::~Segmented() = default;

int Segmented::segmentAt (int x) const
{
    const auto count = labels.size();
    // With three labels over 90 px, x = 30 gives segment 1, and x = 90 would give 3 but is held to
    // 2. Callers check for an empty list first, since the upper limit would then be -1.
    return juce::jlimit (0, count - 1, (x * count) / juce::jmax (getWidth(), 1));
}

void Segmented::mouseMove (const juce::MouseEvent& event)
{
    hover = labels.isEmpty() ? -1 : segmentAt (event.x);
    repaint();
}

void Segmented::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void Segmented::mouseDown (const juce::MouseEvent& event)
{
    if (labels.isEmpty())
        return;

    select (segmentAt (event.x));
}

// An index that is already selected or out of range is dropped, so no empty gesture reaches the
// host. Any other is sent as one begin, change and end.
void Segmented::select (int index)
{
    // The lit segment follows when the parameter's change comes back.
    if (index != selected && juce::isPositiveAndBelow (index, labels.size()))
        attachment.setValueAsCompleteGesture ((float) index);
}

bool Segmented::keyPressed (const juce::KeyPress& key)
{
    // Returning false passes the key on to the parent component, which leaves modifier
    // combinations free for shortcuts.
    if (labels.isEmpty() || key.getModifiers().isAnyModifierKeyDown())
        return false;

    // Arrows stop at the ends, where select() ignores the unchanged index but the key still counts
    // as used. Space and Return wrap round: with three labels, 2 goes to 0.
    if (key == juce::KeyPress::leftKey || key == juce::KeyPress::downKey)
        select (juce::jmax (0, selected - 1));
    else if (key == juce::KeyPress::rightKey || key == juce::KeyPress::upKey)
        select (juce::jmin (labels.size() - 1, selected + 1));
    else if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
        select ((selected + 1) % labels.size());
    else
        return false;

    return true;
}

namespace
{
    class SegmentValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit SegmentValue (Segmented& s)
            : segmented (s) {}

        bool isReadOnly() const override { return false; }
        // StringArray returns an empty string for an index out of range, so this also holds with
        // no labels.
        juce::String getCurrentValueAsString() const override { return segmented.labels[segmented.selected]; }

        // Read as the command line reads a choice: a label, or a position as "#N".
        void setValueAsString (const juce::String& newValue) override
        {
            if (const auto index = params::readChoice (segmented.labels, newValue))
                segmented.select (*index);
        }

    private:
        Segmented& segmented;
    };
} // namespace

std::unique_ptr<juce::AccessibilityHandler> Segmented::createAccessibilityHandler()
{
    // A press moves on to the next segment, as Space does.
    auto actions = juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                           [this]
                                                           {
                                                               // The remainder below would divide by zero on an
                                                               // empty list.
                                                               if (! labels.isEmpty())
                                                                   select ((selected + 1) % labels.size());
                                                           });

    return std::make_unique<juce::AccessibilityHandler> (*this,
                                                         juce::AccessibilityRole::comboBox,
                                                         std::move (actions),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<SegmentValue> (*this) });
}

void Segmented::paint (juce::Graphics& g)
{
    // The key must cover everything paintSegments() reads apart from the size, which the cache
    // compares itself; a new input left out here would show a stale image. The newline keeps the
    // labels "ab", "c" distinct from "a", "bc".
    const auto key = LayerCache::keyOf ({ selected, hover, (juce::int64) colour.getARGB(), labels.joinIntoString ("\n").hashCode64() });
    segmentsLayer.paint (g, getLocalBounds().toFloat(), key, [this] (juce::Graphics& layer)
                         { paintSegments (layer); });
}

void Segmented::paintSegments (juce::Graphics& g) const
{
    const auto lit = colour.interpolatedWith (colours::lamp, 0.55f);
    const auto wellWidth = juce::jmax ((float) getWidth() - 1.0f, 0.0f);
    const auto wellHeight = juce::jmax ((float) getHeight() - 1.0f, 0.0f);

    g.setColour (juce::Colour (0xff0b0b0c));
    g.fillRoundedRectangle (0.5f, 0.5f, wellWidth, wellHeight, 5.0f);
    g.setColour (juce::Colour (0x0dffffff));
    g.drawLine (4.5f, wellHeight, wellWidth - 3.5f, wellHeight);

    const auto count = labels.size();

    if (count == 0)
        return;

    // A 181 px wide control with three labels has a 180 px well, a pitch of 60 and faces 56 px
    // wide, starting at 2.5, 62.5 and 122.5. The bar on the selected face is then 28 px, half its
    // width.
    const auto pitch = wellWidth / (float) count;
    const auto faceWidth = juce::jmax (pitch - 4.0f, 0.0f);
    const auto faceHeight = juce::jmax (wellHeight - 5.0f, 0.0f);
    const auto font = engraved (faceHeight < 22.0f ? 9.5f : 10.5f, true, 0.1f);
    const auto barInset = faceWidth / 4.0f;
    const auto barWidth = juce::jmax (faceWidth - 2.0f * barInset, 0.0f);

    const auto upFace = art::image (MoxenArt::button_up_png, MoxenArt::button_up_pngSize);
    const auto downFace = art::image (MoxenArt::button_down_png, MoxenArt::button_down_pngSize);

    g.setFont (font);

    for (int i = 0; i < count; ++i)
    {
        const auto x = (float) i * pitch + 2.5f;
        const auto isSelected = i == selected;
        const auto isHovered = ! isSelected && i == hover;

        // The artwork reaches 1.5 px past the face on each side, which still leaves 1 px between
        // neighbours.
        art::nine (g, isSelected ? downFace : upFace, { x - 1.5f, 1.5f, faceWidth + 3.0f, faceHeight + 3.0f }, 22);

        if (isHovered)
        {
            g.setColour (juce::Colour (0x0affffff));
            g.fillRoundedRectangle (x, 3.0f, faceWidth, faceHeight, 3.5f);
        }

        if (isSelected)
        {
            g.setColour (lit.withAlpha ((juce::uint8) 0x14));
            g.fillRoundedRectangle (x + 1.5f, 4.5f, juce::jmax (faceWidth - 3.0f, 0.0f), juce::jmax (faceHeight - 3.0f, 0.0f), 3.5f);
            // The translucent glow extends 1.5 px beyond the solid bar on all sides, so it has to
            // be drawn first.
            g.setColour (lit.withAlpha ((juce::uint8) 0x66));
            g.fillRoundedRectangle (x + barInset - 1.5f, 4.5f, barWidth + 3.0f, 5.0f, 1.5f);
            g.setColour (lit);
            g.fillRoundedRectangle (x + barInset, 6.0f, barWidth, 2.0f, 1.0f);
        }

        // The pressed face sits lower, so its label does too.
        const auto textTop = isSelected ? 4.5f : 3.0f;
        const auto textColour = isSelected ? lit : (isHovered ? colours::text : colours::dim);

        plateText (g, labels[i], { x, textTop, faceWidth, faceHeight }, juce::Justification::centred, font, textColour);
    }
}
} // namespace ui
