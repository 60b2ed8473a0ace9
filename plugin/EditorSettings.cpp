#include "plugin/EditorSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace editorsettings
{
namespace
{
    const juce::String zoomKey ("zoomPercent");

    juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options result;
        result.applicationName = "Plovern";
        result.filenameSuffix = "settings";
        result.folderName = "MOXEN";
        result.osxLibrarySubFolder = "Application Support";
        result.storageFormat = juce::PropertiesFile::storeAsXML;
        // Written only when the user picks a zoom, straight away.
        result.millisecondsBeforeSaving = -1;
        return result;
    }

    bool isStep (int percent)
    {
        return std::find (zoomSteps.begin(), zoomSteps.end(), percent) != zoomSteps.end();
    }
} // namespace

juce::File settingsFile()
{
#if JUCE_LINUX || JUCE_BSD
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");
    return base.getChildFile ("MOXEN").getChildFile ("Plovern.settings");
#else
    return options().getDefaultFile();
#endif
}

int loadZoomPercent()
{
    juce::PropertiesFile file (settingsFile(), options());
    const auto stored = file.getIntValue (zoomKey, 100);
    return isStep (stored) ? stored : 100;
}

bool saveZoomPercent (int percent)
{
    juce::PropertiesFile file (settingsFile(), options());
    file.setValue (zoomKey, percent);
    return file.saveIfNeeded();
}

int nextZoomStep (int percent, int direction)
{
    if (direction > 0)
    {
        for (const auto step : zoomSteps)
            if (step > percent)
                return step;

        return zoomSteps.back();
    }

    for (auto it = zoomSteps.rbegin(); it != zoomSteps.rend(); ++it)
        if (*it < percent)
            return *it;

    return zoomSteps.front();
}
} // namespace editorsettings
