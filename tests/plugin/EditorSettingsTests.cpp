#include "plugin/EditorSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// How earlier versions of the editor kept the file, through juce::PropertiesFile.
juce::PropertiesFile::Options earlierOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Plovern";
    options.filenameSuffix = "settings";
    options.folderName = "MOXEN";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return options;
}

// What juce::PropertiesFile writes for a zoom of 125.
const std::string writtenByJuce = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                  "<PROPERTIES>\r\n"
                                  "  <VALUE name=\"zoomPercent\" val=\"125\"/>\r\n"
                                  "</PROPERTIES>\r\n";

std::string repeated (const std::string& text, int times)
{
    std::string result;

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

/** Gives each test a settings folder of its own, so that what it writes is
    read by nobody else and the user's own file is never touched. */
class EditorSettingsTest : public ::testing::Test
{
protected:
    EditorSettingsTest()
    {
        if (const auto* previous = std::getenv ("XDG_CONFIG_HOME"))
            previousConfigHome = previous;

        configHome.createDirectory();
        setenv ("XDG_CONFIG_HOME", configHome.getFullPathName().toRawUTF8(), 1);
    }

    ~EditorSettingsTest() override
    {
        if (previousConfigHome.has_value())
            setenv ("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");

        configHome.deleteRecursively();
    }

    static void writeSettings (const std::string& contents)
    {
        const auto file = editorsettings::settingsFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (contents.data(), contents.size()));
    }

    const juce::File configHome = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("plovern-editor-settings", {}, false);
    std::optional<std::string> previousConfigHome;
};
} // namespace

TEST_F (EditorSettingsTest, FilesOfEarlierVersionsLoadAndEarlierVersionsReadOurs)
{
    const auto file = editorsettings::settingsFile();
    EXPECT_TRUE (file.isAChildOf (configHome));
    EXPECT_EQ (editorsettings::loadZoomPercent(), 100) << "no file yet";

    {
        juce::PropertiesFile earlier (file, earlierOptions());
        earlier.setValue ("zoomPercent", 125);
        earlier.setValue ("theme", "dark & <bright>");
        ASSERT_TRUE (earlier.saveIfNeeded());
    }

    EXPECT_EQ (editorsettings::loadZoomPercent(), 125);

    ASSERT_TRUE (editorsettings::saveZoomPercent (150));
    EXPECT_EQ (editorsettings::loadZoomPercent(), 150);

    const juce::PropertiesFile earlier (file, earlierOptions());
    EXPECT_EQ (earlier.getIntValue ("zoomPercent"), 150);
    EXPECT_EQ (earlier.getValue ("theme"), "dark & <bright>") << "a value this version does not know is kept";
}

TEST_F (EditorSettingsTest, StoredZoomsThatAreNotStepsGiveTheDefault)
{
    const struct
    {
        const char* value;
        int expectedPercent;
    } cases[] = {
        { "200", 200 },
        { "130", 100 },
        { "-75", 100 },
        { "125abc", 100 },
        { "", 100 },
    };

    for (const auto& c : cases)
    {
        writeSettings (std::string ("<PROPERTIES><VALUE name=\"zoomPercent\" val=\"") + c.value + "\"/></PROPERTIES>");
        EXPECT_EQ (editorsettings::loadZoomPercent(), c.expectedPercent) << c.value;
    }
}

// The first three hung or crashed every editor at start-up (and the Standalone
// with it), and a file of any size was read whole; a truncated file is what a
// crash mid-write leaves. Each gives the default zoom, and a save replaces it
// with a file that reads back.
TEST_F (EditorSettingsTest, DamagedFilesGiveTheDefaultAndASaveReplacesThem)
{
    // each entity sixteen of the one before
    std::string nestedEntities = "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [\n<!ENTITY a \"aaaaaaaaaaaaaaaa\">\n";

    for (const auto* names : { "ab", "bc", "cd" })
        nestedEntities += std::string ("<!ENTITY ") + names[1] + " \"" + repeated (std::string ("&") + names[0] + ";", 16) + "\">\n";

    nestedEntities += "]>\n<PROPERTIES><VALUE name=\"zoomPercent\" val=\"&d;\"/></PROPERTIES>\n";

    const struct
    {
        const char* name;
        std::string contents;
    } cases[] = {
        { "a processing instruction inside an element, followed by text", "<PROPERTIES><?a?>b</PROPERTIES>" },
        { "four nested entities", nestedEntities },
        { "200,000 nested elements", "<PROPERTIES>" + repeated ("<a>", 200000) },
        { "truncated mid-write", writtenByJuce.substr (0, writtenByJuce.size() - 20) },
        { "truncated inside a character reference", "<PROPERTIES><VALUE name=\"theme\" val=\"&#x" },
        { "truncated inside a UTF-8 character", "<PROPERTIES><VALUE name=\"theme\" val=\"\xe2\x98" },
        { "larger than any settings file", writtenByJuce + repeated (" ", editorsettings::maxFileBytes) },
    };

    const auto file = editorsettings::settingsFile();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeSettings (c.contents);
        EXPECT_EQ (editorsettings::loadZoomPercent(), 100);

        ASSERT_TRUE (editorsettings::saveZoomPercent (150));
        EXPECT_EQ (editorsettings::loadZoomPercent(), 150);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
            << "nothing is left beside the file";
    }
}

TEST_F (EditorSettingsTest, ASaveReplacesTheFileWhole)
{
    writeSettings (writtenByJuce);
    const auto file = editorsettings::settingsFile();

    // A reader that opened the file before the save (another host, say) reads
    // all of the old file: the new one is written apart and renamed over it.
    juce::FileInputStream reader (file);
    ASSERT_TRUE (reader.openedOk());
    ASSERT_TRUE (editorsettings::saveZoomPercent (200));

    EXPECT_EQ (reader.readEntireStreamAsString().toStdString(), writtenByJuce);
    EXPECT_EQ (editorsettings::loadZoomPercent(), 200);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (EditorSettingsTest, APipeInPlaceOfTheFileGivesTheDefault)
{
    const auto file = editorsettings::settingsFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    // Opening a pipe waits for a writer, which never comes.
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (editorsettings::loadZoomPercent(), 100);
    ASSERT_TRUE (editorsettings::saveZoomPercent (150));
    EXPECT_EQ (editorsettings::loadZoomPercent(), 150);
}
