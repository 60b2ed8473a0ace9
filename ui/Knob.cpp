#include "ui/Knob.h"

#include "ui/Surface.h"
#include "ui/VarlinLook.h"

namespace ui
{
namespace
{
    constexpr int captionHeight = 18;
    constexpr int valueBoxHeight = 18;
} // namespace

KnobSlider::KnobSlider()
{
    // Ctrl-click resets, so Ctrl must not also switch to velocity dragging.
    setVelocityModeParameters (1.0, 1, 0.0, false);
}

void KnobSlider::mouseDown (const juce::MouseEvent& event)
{
    dragging = false;
    const auto mods = event.mods.withoutMouseButtons();

    if (! event.mods.isPopupMenu() && isEnabled() && isDoubleClickReturnEnabled()
        && (mods == juce::ModifierKeys::ctrlModifier || mods == juce::ModifierKeys::altModifier))
    {
        mouseDoubleClick (event);
        return;
    }

    juce::Slider::mouseDown (event);

    if (! event.mods.isPopupMenu() && isEnabled())
    {
        dragging = true;
        lastDragPosition = event.position;
        dragProportion = valueToProportionOfLength (getValue());
    }
}

void KnobSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! dragging)
        return;

    // Measured from the last event rather than from the press, so that pressing
    // or releasing Shift mid-drag changes the speed without a jump.
    const auto moved = (event.position.x - lastDragPosition.x) + (lastDragPosition.y - event.position.y);
    lastDragPosition = event.position;

    const auto pixelsForFullTurn = (double) getMouseDragSensitivity() * (event.mods.isShiftDown() ? fineDivisor : 1.0);
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + (double) moved / pixelsForFullTurn);
    setValue (snapValue (proportionOfLengthToValue (dragProportion), absoluteDrag), juce::sendNotificationSync);
}

void KnobSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto turn = wheel;

    if (event.mods.isShiftDown())
    {
        turn.deltaX = (float) (wheel.deltaX / fineDivisor);
        turn.deltaY = (float) (wheel.deltaY / fineDivisor);
    }

    juce::Slider::mouseWheelMove (event, turn);

    if (onNudged != nullptr)
        onNudged();
}

void KnobSlider::nudge (const std::function<void()>& change)
{
    {
        // Each step is a gesture of its own, so hosts and the undo history see it.
        const ScopedDragNotification gesture (*this);
        change();
    }

    if (onNudged != nullptr)
        onNudged();
}

void KnobSlider::stepByInterval (int direction)
{
    const auto interval = getInterval() > 0.0 ? getInterval() : (getMaximum() - getMinimum()) * 0.01;
    setValue (getValue() + interval * direction, juce::sendNotificationSync);
}

void KnobSlider::stepByTravel (double travel)
{
    const auto before = getValue();
    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (before) + travel);
    setValue (snapValue (proportionOfLengthToValue (proportion), notDragging), juce::sendNotificationSync);

    // At the steep end of a skewed knob a share of travel can round back to
    // the value it started from; the key must still move it.
    if (juce::approximatelyEqual (getValue(), before))
        stepByInterval (travel > 0.0 ? 1 : -1);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Ctrl, Alt and Cmd combinations are the editor's shortcuts.
    if (! isEnabled() || mods.isCtrlDown() || mods.isCommandDown() || mods.isAltDown())
        return false;

    const auto code = key.getKeyCode();
    const auto fine = mods.isShiftDown();

    if (code == juce::KeyPress::returnKey && ! fine)
    {
        if (! isTextBoxEditable())
            return false;

        showTextBox();
        return true;
    }

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey || code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
    {
        const auto direction = (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey) ? 1 : -1;
        nudge ([this, direction, fine]
               { fine ? stepByInterval (direction) : stepByTravel (arrowTravel * direction); });
        return true;
    }

    if (fine)
        return false;

    if (code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey)
    {
        nudge ([this, code]
               { stepByTravel (code == juce::KeyPress::pageUpKey ? pageTravel : -pageTravel); });
        return true;
    }

    if (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey)
    {
        nudge ([this, code]
               { setValue (code == juce::KeyPress::homeKey ? getMinimum() : getMaximum(), juce::sendNotificationSync); });
        return true;
    }

    return false;
}

void KnobSlider::childrenChanged()
{
    juce::Slider::childrenChanged();

    // The value box is made (and remade) by the slider itself.
    for (auto* child : getChildren())
        if (auto* valueBox = dynamic_cast<juce::Label*> (child))
            valueBox->onEditorHide = [this]
            { valueBoxClosed(); };
}

void KnobSlider::valueBoxClosed()
{
    if (! getWantsKeyboardFocus())
        return;

    // Enter and Escape leave the focus on the box that is closing, a click on
    // the bare faceplate gives it to the editor, and either way it would end up
    // nowhere the keys reach: the knob takes it back. A click on another
    // control keeps it there, and a window that lost the focus is left alone.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const auto windowHasFocus = getPeer() != nullptr && getPeer()->isFocused();

    if ((focused == nullptr && windowHasFocus)
        || (focused != nullptr && (focused == this || isParentOf (focused) || focused->isParentOf (this))))
        grabKeyboardFocus();
}

Knob::Knob (juce::AudioProcessorValueTreeState& state,
            const juce::String& parameterId,
            const juce::String& captionText,
            juce::Colour colour,
            bool bipolar)
    : caption (captionText)
{
    auto* parameter = state.getParameter (parameterId);

    if (parameter != nullptr)
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, state.undoManager);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    slider.setVelocityBasedMode (false);
    slider.setMouseDragSensitivity (220);
    slider.getProperties().set ("bipolar", bipolar);

    // The attachment already set the default as the double-click value; this adds
    // Ctrl-click (and Alt-click, handled by the slider).
    if (parameter != nullptr)
        slider.setDoubleClickReturnValue (true,
                                          parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::ctrlModifier);

    // Typed text goes through the parameter (the attachment set that up), so the
    // box reads it as a host's text field does; refused text changes nothing.
    addAndMakeVisible (slider);
}

// Members die in reverse order, so the binding stops before the slider goes.
Knob::~Knob() = default;

juce::Rectangle<float> Knob::captionArea (juce::Point<int> size)
{
    return { 0.0f, 0.0f, (float) size.x, (float) juce::jmin (size.y, 16) };
}

juce::Colour Knob::captionColour (bool enabled, const RackSkin& skin)
{
    return enabled ? plateInk (skin).withAlpha ((juce::uint8) 0xe6)
                   : plateInkDim (skin).withAlpha ((juce::uint8) 0x80);
}

juce::int64 Knob::captionKey (const juce::String& caption, juce::Colour colour)
{
    return LayerCache::keyOf ({ (juce::int64) colour.getARGB(), caption.hashCode64() });
}

void Knob::paintCaption (juce::Graphics& g, const juce::String& caption, juce::Rectangle<float> area, juce::Colour colour)
{
    plateText (g, caption.toUpperCase(), area, juce::Justification::centred, engraved (10.0f, true, 0.2f), colour);
}

void Knob::paint (juce::Graphics& g)
{
    const auto colour = captionColour (isEnabled(), skinStore());
    const auto area = captionArea ({ getWidth(), getHeight() });

    captionLayer.paint (g, area, captionKey (caption, colour), [&] (juce::Graphics& layer)
                        { paintCaption (layer, caption, area, colour); });
}

void Knob::drawLayersAhead (std::vector<LayerCache::Drawn>& layers, juce::Point<int> size, const juce::String& caption, const RackSkin& skin, const juce::AffineTransform& toDevice)
{
    const auto colour = captionColour (true, skin);
    const auto area = captionArea (size);

    LayerCache::drawAhead (layers, captionLayerName, false, area, toDevice, captionKey (caption, colour), [&] (juce::Graphics& layer)
                           { paintCaption (layer, caption, area, colour); });

    // The slider as resized() places it, and its rotary area as JUCE's slider
    // layout leaves it above a value box of valueBoxHeight (kept at least 15
    // pixels high).
    const auto top = juce::jmin (captionHeight, size.y);
    const auto sliderHeight = size.y - top;
    const auto valueBox = juce::jmax (0, juce::jmin (valueBoxHeight, sliderHeight - 15));
    const auto knobArea = VarlinLook::knobArtArea ({ 0, 0, size.x, sliderHeight - valueBox });

    LayerCache::drawAhead (layers, KnobSlider::knobLayerName, false, knobArea, juce::AffineTransform::translation (0.0f, (float) top).followedBy (toDevice), true, [knobArea] (juce::Graphics& layer)
                           { VarlinLook::paintKnobArt (layer, knobArea, true); });
}

void Knob::resized()
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), valueBoxHeight);

    const auto top = juce::jmin (captionHeight, getHeight());
    slider.setBounds (0, top, getWidth(), getHeight() - top);
}
} // namespace ui
