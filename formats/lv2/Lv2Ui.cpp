// The LV2 UI: the plug-in's own editor inside the host's window.
#include "formats/lv2/Lv2Instance.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>

namespace
{
using lv2wrapper::findFeature;
using lv2wrapper::Instance;

// The editor in the host's window. Edits reach the host as port writes, so its
// generic controls and automation follow; host-side changes reach the editor
// through the parameters, which the idle callback keeps in step with the ports.
class Ui : private juce::Component, private juce::AudioProcessorListener, private juce::ComponentListener
{
public:
    // The order matters: the wrapper takes the editor's size before it becomes a native child
    // window of parent, and the handle for the host exists only after addToDesktop(). The
    // listeners are attached once the editor is in place.
    Ui (Instance& instanceIn, LV2UI_Write_Function writeIn, LV2UI_Controller controllerIn, void* parent, const LV2UI_Resize* resizeIn, LV2UI_Widget* widget)
        : instance (instanceIn)
        , write (writeIn)
        , controller (controllerIn)
        , resizeFeature (resizeIn)
    {
        editor.reset (instance.processor->createEditorIfNeeded());
        setSize (editor->getWidth(), editor->getHeight());
        addAndMakeVisible (*editor);
        setOpaque (true);
        addToDesktop (0, parent);
        *widget = getWindowHandle();
        setVisible (true);
        editor->addComponentListener (this);
        instance.processor->addListener (this);
        requestResize();
    }

    ~Ui() override
    {
        instance.processor->removeListener (this);
        editor->removeComponentListener (this);
        // The processor keeps a pointer to its active editor, so it has to be told before the
        // editor is destroyed, or that pointer would dangle.
        instance.processor->editorBeingDeleted (editor.get());
        editor.reset();
        removeFromDesktop();
    }

    void portEvent (uint32_t index, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol != 0 || size != sizeof (float))
            return;

        if (const auto parameter = instance.parameterAt (index))
            instance.applyHostValue (*parameter, *static_cast<const float*> (buffer));
    }

    int idle()
    {
        // Events go first, so an edit made in this pass is already time-stamped when the sync
        // decides whether to hold back an older port value.
        messageLoop->processPendingEvents();
        instance.syncParametersFromPorts();
        // Zero tells the host that the UI is still open.
        return 0;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float normalisedValue) override
    {
        if (auto* parameter = processor->getParameters()[parameterIndex])
            parameterChanged (parameter, normalisedValue);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    // The host (or the user, through the host's window) gave the window a size:
    // the editor fills it, its faceplate scaled to fit.
    void resized() override
    {
        if (followingEditor)
            return;

        const juce::ScopedValueSetter<bool> fitting (fittingEditor, true);
        editor->setBounds (getLocalBounds());
    }

    // The editor changed its own size (a zoom step): the window follows, and
    // the host is asked for the new size.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized && ! fittingEditor)
            requestResize();
    }

    void requestResize()
    {
        {
            const juce::ScopedValueSetter<bool> following (followingEditor, true);
            setSize (editor->getWidth(), editor->getHeight());
        }

        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, getWidth(), getHeight());
    }

    // Called for every parameter change; only the editor's own changes are written.
    void parameterChanged (const juce::AudioProcessorParameter* parameter, float normalisedValue)
    {
        if (instance.applyingHostValues || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        const auto index = instance.parameterIndexOf (parameter);

        if (index < 0)
            return;

        const auto* ranged = static_cast<const juce::RangedAudioParameter*> (parameter);
        const auto plain = ranged->convertFrom0to1 (normalisedValue);
        instance.noteEditorWrite ((size_t) index);
        write (controller, instance.portOf ((size_t) index), sizeof (float), 0, &plain);
    }

private:
    juce::SharedResourcePointer<lv2wrapper::HostDrivenEventLoop> messageLoop;
    Instance& instance;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resizeFeature;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool followingEditor = false; // the window takes the editor's size
    bool fittingEditor = false; // the editor takes the window's size
};
} // namespace

namespace
{
LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // Instance access hands over the plug-in's own handle, so the UI must share its process.
    // Without it or a parent window there is no UI; the resize feature is optional.
    auto* instance = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

    if (instance == nullptr || parent == nullptr)
        return nullptr;

    const auto* resize = static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize));
    return new Ui (*instance, write, controller, parent, resize, widget);
}

const void* uiExtensionData (const char* uri)
{
    // Static, because the host keeps using the returned pointer after this call.
    static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle h)
                                             { return static_cast<Ui*> (h)->idle(); } };
    return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
}

const LV2UI_Descriptor uiDescriptor {
    lv2ports::uiUri,
    instantiateUi,
    [] (LV2UI_Handle h)
    { delete static_cast<Ui*> (h); },
    [] (LV2UI_Handle h, uint32_t index, uint32_t size, uint32_t protocol, const void* buffer)
    { static_cast<Ui*> (h)->portEvent (index, size, protocol, buffer); },
    uiExtensionData
};
} // namespace

extern "C"
{
    LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
    {
        // The null for index 1 ends the host's enumeration.
        return index == 0 ? &uiDescriptor : nullptr;
    }
}
