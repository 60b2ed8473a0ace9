#include "tools/plovern/EditorSnapshot.h"

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "tools/offline/OfflineHost.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/OutputFile.h"

#include <memory>

namespace plovern
{
namespace
{
    // Enough refresh ticks for the needles to settle (the rise closes 45 % of the
    // gap per tick). An odd count leaves the LED bars on the published level rather
    // than on the 1.2 dB dip that follows every instant rise.
    constexpr int settleTicks = 45;

    juce::Image renderVarlinEditor (VarlinProcessor& processor, float scale)
    {
        VarlinEditor editor (processor);

        // The caller's scale decides the size, not the zoom this user last picked.
        editor.setZoomPercent (100, false);

        for (int tick = 0; tick < settleTicks; ++tick)
            editor.timerCallback();

        // The bar's own refresh decides whether the preset shows as edited.
        editor.presetBar->timerCallback();

        return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    }
} // namespace

juce::Image renderEditorImage (juce::AudioProcessor& processor, float scale)
{
    if (auto* varlin = dynamic_cast<VarlinProcessor*> (&processor))
        return renderVarlinEditor (*varlin, scale);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    if (editor == nullptr || editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return {};

    return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
}

void writeSnapshot (const SnapshotOptions& options)
{
    if (! options.output.hasFileExtension (".png"))
        throw usageError ("snapshot '" + options.output.getFullPathName() + "' must be a .png file");

    if (! (options.scale >= 0.25f && options.scale <= 4.0f))
        throw usageError ("--scale must be between 0.25 and 4");

    OutputFile file (options.output, "snapshot");

    VarlinProcessor processor;
    applySettings (processor, options.settings);

    constexpr int blockSize = 512;
    offline::prepare (processor, demoSampleRate, blockSize);

    // Up to just after the first kick of the third bar, so the meters read a hit.
    auto demo = makeDemo (demoSampleRate);
    juce::AudioBuffer<float> opening (demo.getArrayOfWritePointers(), 2, 0, (int) (5.03 * demoSampleRate));
    offline::processInBlocks (processor, opening, blockSize);

    const auto image = renderEditorImage (processor, options.scale);

    if (! image.isValid())
        throw Failure { "the editor could not be drawn" };

    auto stream = file.openStream();

    if (! juce::PNGImageFormat().writeImageToStream (image, *stream))
        throw Failure { "writing the snapshot '" + options.output.getFullPathName() + "' failed" };

    stream.reset();
    file.commit();
}
} // namespace plovern
