// Feeds arbitrary bytes to the editor's settings reader, as the contents of the
// user's settings file, then saves a zoom over them: whatever the file held,
// the zoom read is a step and the file saved reads back with the zoom saved.
#include "FuzzTarget.h"
#include "plugin/EditorSettings.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock contents (data, size);
    const auto& steps = editorsettings::zoomSteps;
    const auto zoom = editorsettings::zoomPercentIn (contents);

    if (std::find (steps.begin(), steps.end(), zoom) == steps.end())
        __builtin_trap();

    // another step than the one read, so keeping the old zoom is caught
    const auto saved = zoom == 150 ? 75 : 150;

    if (editorsettings::zoomPercentIn (editorsettings::contentsWithZoom (contents, saved)) != saved)
        __builtin_trap();

    return 0;
}
