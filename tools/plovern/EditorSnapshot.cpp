#include "tools/plovern/EditorSnapshot.h"

#include "plugin/EditorSnapshot.h"
#include "plugin/PluginProcessor.h"
#include "tools/plovern/Demo.h"
#include "tools/plovern/OutputFile.h"

#include <memory>

namespace plovern
{
juce::Image renderEditorImage (juce::AudioProcessor& processor, float scale)
{
    if (auto* varlin = dynamic_cast<VarlinProcessor*> (&processor))
        return renderEditorSnapshot (*varlin, scale);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    if (editor == nullptr || editor->getWidth() <= 0 || editor->getHeight() <= 0)
        return {};

    return editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
}

void writeSnapshot (const SnapshotOptions& options)
{
    if (! options.output.hasFileExtension (".png"))
        throw Failure { "snapshot '" + options.output.getFullPathName() + "' must be a .png file" };

    if (! (options.scale >= 0.25f && options.scale <= 4.0f))
        throw Failure { "--scale must be between 0.25 and 4" };

    OutputFile file (options.output, "snapshot");

    VarlinProcessor processor;
    applySettings (processor, options.settings);

    constexpr int blockSize = 512;
    processor.setRateAndBufferSizeDetails (demoSampleRate, blockSize);
    processor.prepareToPlay (demoSampleRate, blockSize);

    // Up to just after the first kick of the third bar, so the meters read a hit.
    auto demo = makeDemo (demoSampleRate);
    const auto numSamples = (int) (5.03 * demoSampleRate);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        juce::AudioBuffer<float> block (demo.getArrayOfWritePointers(), 2, start, std::min (blockSize, numSamples - start));
        processor.processBlock (block, midi);
    }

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
