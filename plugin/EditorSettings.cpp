#include "plugin/EditorSettings.h"

#include "plugin/StateXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>

namespace editorsettings
{
namespace
{
    // The names juce::PropertiesFile gives its XML, so the files it wrote for
    // earlier versions still load, and earlier versions read ours.
    const juce::String fileTag ("PROPERTIES");
    const juce::String valueTag ("VALUE");
    const juce::String nameAttribute ("name");
    const juce::String valueAttribute ("val");
    const juce::String zoomKey ("zoomPercent");

    // The file nests two levels (three for a value stored as XML).
    constexpr int maxDepth = 8;

    bool isStep (int percent)
    {
        return std::find (zoomSteps.begin(), zoomSteps.end(), percent) != zoomSteps.end();
    }

    bool isZoomEntry (const juce::XmlElement& element)
    {
        return element.getTagName() == valueTag && element.getStringAttribute (nameAttribute) == zoomKey;
    }

    std::unique_ptr<juce::XmlElement> readDocument (const juce::MemoryBlock& contents)
    {
        if (contents.getSize() > static_cast<size_t> (maxFileBytes))
            return {};

        auto document = plugin::readLimitedXml (static_cast<const char*> (contents.getData()), contents.getSize(), maxDepth);

        if (document == nullptr || document->getTagName() != fileTag)
            return {};

        return document;
    }

    juce::MemoryBlock readFile (const juce::File& file)
    {
        // The size is asked before anything is opened: a pipe or a device shows
        // an empty size, and opening a pipe would wait for a writer.
        const auto sizeInBytes = file.existsAsFile() ? file.getSize() : 0;

        if (sizeInBytes <= 0 || sizeInBytes > maxFileBytes)
            return {};

        juce::MemoryBlock contents;
        juce::FileInputStream in (file);

        // one byte past the limit, so a file that grew since is still refused
        if (in.openedOk())
            in.readIntoMemoryBlock (contents, maxFileBytes + 1);

        return contents;
    }

    juce::MemoryBlock toContents (const juce::XmlElement& document)
    {
        const auto text = document.toString();
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }
} // namespace

juce::File settingsFile()
{
#if JUCE_LINUX || JUCE_BSD
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : juce::File ("~/.config");
    return base.getChildFile ("MOXEN").getChildFile ("Plovern.settings");
#else
    juce::PropertiesFile::Options options;
    options.applicationName = "Plovern";
    options.filenameSuffix = "settings";
    options.folderName = "MOXEN";
    options.osxLibrarySubFolder = "Application Support";
    return options.getDefaultFile();
#endif
}

int zoomPercentIn (const juce::MemoryBlock& contents)
{
    const auto document = readDocument (contents);
    int stored = 100;

    if (document != nullptr)
    {
        // the last entry wins, as it did when juce::PropertiesFile read the file
        for (const auto* entry : document->getChildIterator())
        {
            if (! isZoomEntry (*entry))
                continue;

            const auto text = entry->getStringAttribute (valueAttribute);
            stored = text.isNotEmpty() && text.length() <= 3 && text.containsOnly ("0123456789") ? text.getIntValue() : 100;
        }
    }

    return isStep (stored) ? stored : 100;
}

juce::MemoryBlock contentsWithZoom (const juce::MemoryBlock& previous, int percent)
{
    const auto withZoom = [percent] (std::unique_ptr<juce::XmlElement> document)
    {
        if (document == nullptr)
            document = std::make_unique<juce::XmlElement> (fileTag);

        for (auto* entry = document->getFirstChildElement(); entry != nullptr;)
        {
            auto* next = entry->getNextElement();

            if (isZoomEntry (*entry))
                document->removeChildElement (entry, true);

            entry = next;
        }

        auto* entry = document->createNewChildElement (valueTag);
        entry->setAttribute (nameAttribute, zoomKey);
        entry->setAttribute (valueAttribute, percent);
        return toContents (*document);
    };

    auto contents = withZoom (readDocument (previous));

    // Written out, the kept values may pass a limit that they did not pass as
    // read (an escaped character counts as an entity): then they give way, so
    // the file saved is always one that reads back.
    if (readDocument (contents) == nullptr)
        contents = withZoom (nullptr);

    return contents;
}

int loadZoomPercent()
{
    return zoomPercentIn (readFile (settingsFile()));
}

bool saveZoomPercent (int percent)
{
    const auto file = settingsFile();

    if (! file.getParentDirectory().createDirectory())
        return false;

    const auto contents = contentsWithZoom (readFile (file), percent);

    // Written beside the file and renamed over it, so that a crash or a full
    // disk mid-write leaves the old file or the new one, never half of one.
    const juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (contents.getData(), contents.getSize()))
            return false;

        out.flush(); // syncs to the disk before the rename makes it the file

        if (out.getStatus().failed())
            return false;
    }

    return temporary.getFile().replaceFileIn (file);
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
