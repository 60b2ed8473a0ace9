#include "plugin/EditorTestSupport.h"
#include "plugin/PluginProcessor.h"
#include "plugin/StateXml.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>

using processor_test::moveEverything;
using processor_test::setParameter;

namespace
{
// Snapshot keyed by parameter ID, so two processors can be compared with a single ==. The floats
// are compared exactly, which means a restore has to reproduce the same bits of value and not just
// come close. Parameters that are not ranged are skipped.
std::map<juce::String, float> rawValues (VarlinProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = processor.apvts.getRawParameterValue (ranged->paramID)->load();

    return values;
}

juce::MemoryBlock stateOf (VarlinProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Skips the 8 header bytes (4 of magic, 4 of length) and leaves out the closing zero byte, hence
// the 9: a block of 109 bytes holds 100 bytes of text. The block must be at least 9 bytes long.
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

// Frames bytes the way the framework does; `lengthField` overrides the stored length.
juce::MemoryBlock blockFromBytes (const std::string& text, std::optional<juce::uint32> lengthField = {})
{
    // The block is created zero-filled, so its last byte already is the terminator and is never
    // written below.
    juce::MemoryBlock block (8 + text.size() + 1, true);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // The stored length counts only the text, without header or terminator. An override changes
    // this field alone; the bytes that follow stay complete, which is how a test makes length and
    // data disagree.
    const auto length = lengthField.value_or (static_cast<juce::uint32> (text.size()));

    std::memcpy (bytes, "VC2!", 4);

    // Lowest byte first, whatever the machine's own order: a length of 300 (0x12C) is stored as 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8> (length >> (8 * i));

    std::memcpy (bytes + 8, text.data(), text.size());
    return block;
}

// Goes through UTF-8 bytes, so the default length is a byte count even when the text holds
// characters longer than one byte.
juce::MemoryBlock blockFromText (const juce::String& text, std::optional<juce::uint32> lengthField = {})
{
    return blockFromBytes (text.toStdString(), lengthField);
}

juce::MemoryBlock blockFromXml (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Takes a parameter's child out of a state, as a state saved without it has none.
void removeParameter (juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
    {
        if (child->getStringAttribute ("id") == id)
        {
            xml.removeChildElement (child, true);
            return;
        }
    }
}

void restore (VarlinProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** Counts every value change the host would hear of. */
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    // Registers with each parameter and keeps a reference to the processor, so the counter has to
    // be declared after the processor and destroyed before it.
    explicit ChangeCounter (VarlinProcessor& p)
        : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }

    // Takes the listener off again; otherwise the parameters would keep a pointer to a counter
    // that no longer exists.
    ~ChangeCounter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }

    void parameterValueChanged (int, float) override { ++changes; }
    // Gestures are ignored because only changed values count as a change here.
    void parameterGestureChanged (int, bool) override {}

    VarlinProcessor& processor;
    int changes = 0;
};

::testing::AssertionResult everyParameterInRange (VarlinProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto& range = ranged->getNormalisableRange();
        const auto raw = processor.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto normalised = ranged->getValue();

        // Written as a negated "inside the range" so that NaN fails as well: each comparison with
        // NaN is false, and the negation turns that into a failure. Testing for "below start or
        // above end" would let NaN through.
        if (! (raw >= range.start && raw <= range.end) || ! (normalised >= 0.0f && normalised <= 1.0f))
            return ::testing::AssertionFailure() << ranged->paramID << " reads " << raw << " (normalised " << normalised << ")";
    }

    return ::testing::AssertionSuccess();
}

::testing::AssertionResult processesNormally (VarlinProcessor& processor)
{
    // The processor must have been prepared for blocks of 512 samples before this runs, since
    // nothing here prepares it.
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        // The phase includes the block number, so the sine runs on without a jump: block 1 starts
        // at sample 512, where block 0 left off. The buffer is refilled each time because
        // processing replaces its contents with the output.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * std::sin (0.05f * static_cast<float> (i + block * 512)));

        processor.processBlock (buffer, midi);

        // One NaN or infinite sample ends the check. Looking at all four blocks also catches bad
        // values that build up inside the processor and appear only later.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << " is not finite";
    }

    return ::testing::AssertionSuccess();
}
} // namespace

TEST (State, BlockLayoutIsTheFrameworksFraming)
{
    VarlinProcessor processor;
    processor.setCurrentProgram (5);
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());

    // Stops the test early, because the reads at offset 4 and the unsigned subtraction of 9 below
    // need a block longer than that.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    // The 9 bytes not counted are the 8 of the header and the terminating zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<juce::uint32> (block.getSize() - 9));
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlTextOf (block);
    // The text is one line: a space, not a line break, separates the XML declaration from the root
    // element. Other tests here edit the saved text by plain string replacement and depend on this
    // exact spelling.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VarlinState ")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("preset"), "5");

    for (auto* p : processor.getParameters())
    {
        // Exactly one child per parameter: none would mean the value is not saved, and two would
        // leave it open which value counts.
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (p)->paramID;
        int children = 0;

        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                ++children;

        EXPECT_EQ (children, 1) << id;
    }
}

// Without a program load the attribute is absent altogether. It is not written as 0, which would
// name the first preset.
TEST (State, NoPresetAttributeBeforeAnyLoad)
{
    VarlinProcessor processor;
    const auto xml = juce::parseXML (xmlTextOf (stateOf (processor)));
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("preset"));
}

TEST (State, RoundTripIntoAFreshInstance)
{
    VarlinProcessor source;
    // The program is loaded first and the parameters moved afterwards. If restoring index 9 also
    // loaded preset 9, the moved values would be overwritten and the comparison below would fail.
    source.setCurrentProgram (9);
    moveEverything (source);
    const auto saved = rawValues (source);

    VarlinProcessor restored;
    restore (restored, stateOf (source));

    EXPECT_EQ (rawValues (restored), saved);
    EXPECT_EQ (restored.bank.current(), 9);
    EXPECT_EQ (restored.getCurrentProgram(), 9);
}

namespace
{
// The test blocks are sized from the reader's own limits, so they follow when a limit is changed.
constexpr int stateLimitsAttributes = plugin::stateLimits::maxAttributesPerElement;
constexpr int stateLimitsEntities = plugin::stateLimits::maxEntities;

// Built in a std::string: appending to a juce::String copies it each time.
juce::String manyAttributes (int count)
{
    // Each name is different, so the result never trips the check for repeated attributes. A count
    // of 2 gives a0="0" a1="1" with a space in front of each, ready to be appended behind a tag
    // name or another attribute.
    std::string text;

    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";

    return text;
}

constexpr int stateLimitsBytes = plugin::stateLimits::maxTextBytes;
constexpr int stateLimitsElements = plugin::stateLimits::maxElements;
constexpr int stateLimitsAllAttributes = plugin::stateLimits::maxAttributes;

// `count` elements of `attributesEach` attributes.
juce::String manyElements (int count, int attributesEach)
{
    // The element is built once and then repeated; a count of 2 with 1 attribute each gives two
    // copies of an element "a" carrying a0="0". Names repeat between elements but not within one.
    const auto element = ("<a" + manyAttributes (attributesEach) + "/>").toStdString();
    std::string text;

    for (int i = 0; i < count; ++i)
        text += element;

    return text;
}

} // namespace

// A refusal must be complete: no value, no listener call, no new tree and no new preset index. The
// donor sits at program 1 and the processor under test at 12, so a block taken by mistake shows in
// the index too.
TEST (State, RejectedBlocksChangeNothing)
{
    VarlinProcessor donor;
    donor.setCurrentProgram (1);
    const auto valid = stateOf (donor);
    const auto validText = xmlTextOf (valid);

    // Returns a changed copy and leaves the valid block alone. Offsets 0 to 3 hit the magic, and
    // offset 8 is the first byte of the text.
    auto withByte = [&valid] (size_t offset, juce::uint8 value)
    {
        auto block = valid;
        static_cast<juce::uint8*> (block.getData())[offset] = value;
        return block;
    };

    auto prefix = [&valid] (size_t size)
    { return juce::MemoryBlock (valid.getData(), size); };

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };

    // Most cases make one change to a valid state, so the named defect is what gets them refused.
    // Replacing "VarlinState" changes the opening and the closing tag together, which keeps the
    // XML well formed. The count cases go just past a limit: the mix element gets the full number
    // of attributes on top of its own two, and filler elements that nearly or fully use up a total
    // are tipped over it by what the state itself contains.
    const Case cases[] = {
        { "empty", {} },
        { "magic and length only", prefix (8) },
        { "wrong magic", withByte (0, 'X') },
        { "magic in lower case", withByte (1, 'c') },
        { "zero length", blockFromText (validText, 0u) },
        { "negative length", blockFromText (validText, 0x80000000u) },
        { "length of -1", blockFromText (validText, 0xffffffffu) },
        { "empty text", blockFromText ({}) },
        { "text starting with a zero byte", withByte (8, 0) },
        { "unparsable XML", blockFromText ("<?xml version=\"1.0\"?> <VarlinState preset=\"3\"><PARAM id=\"mix\" value=\"1\"") },
        { "length cutting the XML short", blockFromText (validText, static_cast<juce::uint32> (validText.getNumBytesAsUTF8() / 2)) },
        { "truncated block", prefix (valid.getSize() / 2) },
        { "plain text", blockFromText ("VarlinState preset=3") },
        { "foreign root tag", blockFromText (validText.replace ("VarlinState", "OtherPlugState")) },
        { "root tag with a suffix", blockFromText (validText.replace ("VarlinState", "VarlinStateX")) },
        { "root tag cut short", blockFromText (validText.replace ("VarlinState", "Varlin")) },
        { "undefined entity", blockFromText (validText.replace ("value=\"", "value=\"&bogus;")) },
        { "document type with a self-referencing entity", blockFromText ("<!DOCTYPE VarlinState [ <!ENTITY a \"&a;\"> ]> " + validText.fromFirstOccurrenceOf ("?>", false, false).replace ("value=\"", "value=\"&a;")) },
        { "character reference beyond Unicode", blockFromText (validText.replace ("value=\"", "value=\"&#x110000;")) },
        { "processing instruction followed by text inside the state", blockFromText (validText.replace ("<PARAM id=\"mix\"", "<?note?>x<PARAM id=\"mix\"")) },
        { "unclosed processing instruction \"<?>\" before the root", blockFromText (validText.replace ("?>", "?>\n<?>\n")) },
        { "unclosed comment \"<!-->\" inside the state", blockFromText (validText.replace ("<PARAM id=\"mix\"", "<!--><PARAM id=\"mix\"")) },
        { "malformed UTF-8", blockFromBytes (validText.toStdString().insert (validText.toStdString().find ("value=\"") + 7, "\xf0")) },
        { "repeated value slipping NaN past the first", blockFromText (validText.replace ("<PARAM id=\"mix\" value=\"", "<PARAM id=\"mix\" value=\"nan\" value=\"nan\" x=\"")) },
        { "repeated attribute differing in case", blockFromText (validText.replace ("<PARAM id=\"mix\"", "<PARAM id=\"mix\" ID=\"mix\"")) },
        { "repeated attribute on the root", blockFromText (validText.replace ("<VarlinState ", "<VarlinState preset=\"2\" ")) },
        { "too many attributes on one element", blockFromText (validText.replace ("<PARAM id=\"mix\"", "<PARAM id=\"mix\"" + manyAttributes (stateLimitsAttributes))) },
        { "too many entities", blockFromText (validText.replace ("</VarlinState>", juce::String::repeatedString ("&amp;", stateLimitsEntities + 1) + "</VarlinState>")) },
        { "too many elements", blockFromText (validText.replace ("</VarlinState>", manyElements (stateLimitsElements, 0) + "</VarlinState>")) },
        { "too many attributes in all", blockFromText (validText.replace ("</VarlinState>", manyElements (stateLimitsAllAttributes / 16, 16) + "</VarlinState>")) },
        { "text beyond the size limit", blockFromText (validText.replace ("</VarlinState>", "<!--" + juce::String::repeatedString (" ", stateLimitsBytes) + "--></VarlinState>")) },
    };

    for (const auto& c : cases)
    {
        // A new processor for each case, so that a change let through by one block cannot hide or
        // cause a failure in the next.
        VarlinProcessor processor;
        processor.setCurrentProgram (12);
        // Set after the program load, so the values are no longer simply those of program 12 and a
        // refused block that reloads the program can be noticed.
        setParameter (processor, params::id::balance, 80.0f);
        setParameter (processor, params::id::compare, 1.0f);

        const auto valuesBefore = rawValues (processor);
        // Copying a ValueTree copies a handle to the same tree, and == asks whether two handles
        // refer to the same tree, not whether the contents match. The comparison below therefore
        // detects a swap even if the new tree has equal contents.
        const auto stateBefore = processor.apvts.state;
        // Created only after the setup above, so that the program load and the two settings are
        // not counted.
        ChangeCounter counter (processor);

        processor.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));

        EXPECT_EQ (rawValues (processor), valuesBefore) << c.what;
        EXPECT_EQ (counter.changes, 0) << c.what;
        EXPECT_TRUE (processor.apvts.state == stateBefore) << c.what << ": the tree was swapped";
        EXPECT_EQ (processor.bank.current(), 12) << c.what;
    }
}

TEST (State, RootTagIsComparedIgnoringCase)
{
    VarlinProcessor source;
    source.setCurrentProgram (4);
    moveEverything (source);
    // Changes the opening and closing tag alike, so the XML still parses and only the spelling of
    // the root differs.
    const auto lowerCase = blockFromText (xmlTextOf (stateOf (source)).replace ("VarlinState", "varlinstate"));

    VarlinProcessor restored;
    restore (restored, lowerCase);

    EXPECT_EQ (rawValues (restored), rawValues (source));
    EXPECT_EQ (restored.bank.current(), 4);

    // The next save still writes the usual root tag.
    EXPECT_TRUE (xmlTextOf (stateOf (restored)).contains ("<VarlinState ")) << xmlTextOf (stateOf (restored));
}

TEST (State, LengthFieldBeyondTheDataUsesTheBytesPresent)
{
    VarlinProcessor source;
    moveEverything (source);
    auto block = stateOf (source);
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // The lowest byte comes first, so these two lines store 0x7fffffff, the largest length that is
    // still positive as a signed 32-bit number. One more, 0x80000000, is refused as negative in
    // RejectedBlocksChangeNothing.
    bytes[4] = bytes[5] = bytes[6] = 0xff;
    bytes[7] = 0x7f;

    VarlinProcessor restored;
    restore (restored, block);
    EXPECT_EQ (rawValues (restored), rawValues (source));
}

TEST (State, MissingChildrenAndValues)
{
    VarlinProcessor source;
    moveEverything (source);
    auto xml = juce::parseXML (xmlTextOf (stateOf (source)));
    ASSERT_NE (xml, nullptr);

    removeParameter (*xml, params::id::mix);

    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == params::id::fetInput)
            child->removeAttribute ("value");

    const auto block = blockFromXml (*xml);

    VarlinProcessor restored;
    setParameter (restored, params::id::mix, 12.0f);
    setParameter (restored, params::id::fetInput, 30.0f);
    restore (restored, block);

    const auto values = rawValues (restored);
    EXPECT_FLOAT_EQ (values.at (params::id::mix), 12.0f) << "a parameter without a child keeps its value";
    EXPECT_FLOAT_EQ (values.at (params::id::fetInput), 8.0f) << "a child without a value gives the default";
    EXPECT_FLOAT_EQ (values.at (params::id::optoPeak), 77.7f);

    // The kept value is part of the next save again.
    VarlinProcessor again;
    restore (again, stateOf (restored));
    EXPECT_FLOAT_EQ (rawValues (again).at (params::id::mix), 12.0f);
}

// A session saved before the quality setting existed was heard at Standard:
// it opens so, even in a processor set to High, while every other value comes
// back as saved.
TEST (State, AStateFromBeforeTheQualitySettingLoadsAtStandard)
{
    VarlinProcessor source;
    moveEverything (source);
    auto xml = juce::parseXML (xmlTextOf (stateOf (source)));
    ASSERT_NE (xml, nullptr);

    removeParameter (*xml, params::id::quality);

    const auto block = blockFromXml (*xml);

    VarlinProcessor restored;
    setParameter (restored, params::id::quality, params::choiceValue (params::Quality::high));
    restore (restored, block);

    auto values = rawValues (restored);
    EXPECT_EQ (values.at (params::id::quality), params::choiceValue (params::Quality::standard));
    values.erase (params::id::quality);
    auto saved = rawValues (source);
    saved.erase (params::id::quality);
    EXPECT_EQ (values, saved);

    // Saved by this version, High comes back as High.
    VarlinProcessor again;
    restore (again, stateOf (source));
    EXPECT_EQ (rawValues (again).at (params::id::quality), params::choiceValue (params::Quality::high));
}

// A damaged block that is taken must be saved in a form that is taken again: a
// name differing only in case from one the processor writes would otherwise sit
// beside it at the next save, and the reader refuses such repeats.
TEST (State, TakenBlockWithCaseVariantNamesSavesABlockTakenAgain)
{
    VarlinProcessor source;
    source.setCurrentProgram (4);
    moveEverything (source);
    const auto text = xmlTextOf (stateOf (source));

    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        { "a value spelled \"Value\"", text.replace ("<PARAM id=\"mix\" value=", "<PARAM id=\"mix\" Value=") },
        { "a value spelled \"VALUE\"", text.replace ("<PARAM id=\"fet_input\" value=", "<PARAM id=\"fet_input\" VALUE=") },
        { "the preset index spelled \"Preset\"", text.replace (" preset=", " Preset=") },
    };

    for (const auto& c : cases)
    {
        // Guards the test itself: if the saved text were spelled differently, the replacement
        // would find nothing and an unmodified state would pass without testing anything.
        ASSERT_NE (c.text, text) << c.what;
        VarlinProcessor restored;
        // Both temporary blocks live until the end of the whole expression, so the data pointer
        // stays valid during the call. They are built from the same text and therefore have the
        // same size.
        ASSERT_TRUE (restored.restoreState (blockFromText (c.text).getData(), static_cast<int> (blockFromText (c.text).getSize()))) << c.what;

        // A program change writes the preset index again.
        restored.setCurrentProgram (2);
        // Makes the processor write the values again, after the program change has done so for the
        // index. A second attribute that differs only in case would appear at this point.
        moveEverything (restored);
        const auto saved = stateOf (restored);

        VarlinProcessor again;
        EXPECT_TRUE (again.restoreState (saved.getData(), static_cast<int> (saved.getSize()))) << c.what << ": " << xmlTextOf (saved);
        EXPECT_EQ (rawValues (again), rawValues (restored)) << c.what;
    }
}

TEST (State, StateWithoutPresetRemovesTheCurrentIndex)
{
    // A processor that has loaded no program is the source of a block without the preset
    // attribute.
    VarlinProcessor neverLoaded;
    const auto block = stateOf (neverLoaded);

    VarlinProcessor processor;
    processor.setCurrentProgram (6);
    restore (processor, block);

    // Two views of "no preset": the bank says -1, while the program number given to the host is 0,
    // because a host expects a valid program index. With no preset to differ from, the state does
    // not count as edited.
    EXPECT_EQ (processor.bank.current(), -1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FALSE (processor.bank.isEdited());
}

// A program load announces its values again from the message thread; a state
// restored before that happens replaces them, so nothing of the program is
// announced after it (a host restoring from its own thread would otherwise
// hear the program's values, read before the restore, over the restored ones).
// A rejected block leaves the announcement to be made.
TEST (State, RestoreDropsTheProgramsPendingAnnouncement)
{
    VarlinProcessor edited;
    setParameter (edited, params::id::fetInput, 5.0f);
    const auto saved = stateOf (edited);

    for (const auto accepted : { true, false })
    {
        SCOPED_TRACE (accepted ? "restored" : "rejected");
        VarlinProcessor processor;
        processor.setCurrentProgram (7);
        restore (processor, accepted ? saved : blockFromText ("plain text"));

        ChangeCounter counter (processor);
        editortest::pumpMessages (50);
        EXPECT_EQ (counter.changes > 0, ! accepted) << counter.changes << " announced";
    }
}

TEST (State, DamagedValuesAndIndexesStaySafe)
{
    VarlinProcessor source;
    source.setCurrentProgram (2);
    const auto text = xmlTextOf (stateOf (source));

    // A stored index names a preset only when it is a whole number inside the
    // table; anything else means no preset, so a host that sends the current
    // program back never loads some preset over the restored values.
    struct Case
    {
        const char* preset;
        int current;
    };

    // The table ends at 16, so 17 is the first index outside it. "1e1" is accepted because it
    // reads as the whole number 10, while 3.5 is a number but not a whole one. "0x3" and " 3" are
    // not plain decimals and must not be read leniently as 3.
    const Case cases[] = { { "5", 5 }, { "16", 16 }, { "17", -1 }, { "99", -1 }, { "-7", -1 }, { "junk", -1 }, { "", -1 }, { "2147483647", -1 }, { "3.5", -1 }, { "0x3", -1 }, { " 3", -1 }, { "1e1", 10 }, { "nan", -1 } };

    for (const auto& c : cases)
    {
        // Parsed afresh for each case, so the damage below is always applied to the original text.
        auto xml = juce::parseXML (text);
        xml->setAttribute ("preset", c.preset);

        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = child->getStringAttribute ("id");

            // The kinds of damage differ on purpose: "nan", "-inf", "0x10" and "1.5.2" are not
            // plain decimals and count as unreadable, whereas 1e300 and -1e2 are valid numbers
            // that lie far outside what a parameter may hold.
            if (id == params::id::optoPeak)
                child->setAttribute ("value", "nan");
            else if (id == params::id::mix)
                child->setAttribute ("value", "1e300");
            else if (id == params::id::fetRatio)
                child->setAttribute ("value", "-inf");
            else if (id == params::id::fetInput)
                child->setAttribute ("value", "0x10");
            else if (id == params::id::output)
                child->setAttribute ("value", "1.5.2");
            else if (id == params::id::balance)
                child->setAttribute ("value", "-1e2");
        }

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

        VarlinProcessor processor;
        // Program 3 is active beforehand, so the cases that expect -1 also show that the old index
        // is dropped and does not linger.
        processor.setCurrentProgram (3);
        // Away from the default of 35, so that the check below can tell a reset from a value that
        // was merely left alone.
        setParameter (processor, params::id::optoPeak, 60.0f);
        restore (processor, block);

        EXPECT_EQ (processor.bank.current(), c.current) << c.preset;
        // An index of -1 is reported to the host as 0, and any valid index is reported unchanged.
        EXPECT_EQ (processor.getCurrentProgram(), std::max (0, c.current)) << c.preset;
        EXPECT_TRUE (processor.getCurrentProgram() >= 0 && processor.getCurrentProgram() < processor.getNumPrograms()) << c.preset;
        EXPECT_EQ (processor.bank.currentPreset() != nullptr, c.current >= 0) << c.preset;
        EXPECT_TRUE (everyParameterInRange (processor)) << c.preset;

        const auto values = rawValues (processor);
        EXPECT_FLOAT_EQ (values.at (params::id::optoPeak), 35.0f) << "an unreadable value gives the default";
        EXPECT_FLOAT_EQ (values.at (params::id::fetInput), 8.0f) << "hex is not read as some other number";
        EXPECT_FLOAT_EQ (values.at (params::id::output), 0.0f);
        EXPECT_FLOAT_EQ (values.at (params::id::mix), 100.0f) << "a number beyond the range is clamped";
        EXPECT_FLOAT_EQ (values.at (params::id::fetRatio), 0.0f);
        EXPECT_FLOAT_EQ (values.at (params::id::balance), 0.0f);

        // The restored values are not the named preset's own.
        EXPECT_EQ (processor.bank.isEdited(), c.current >= 0) << c.preset;
    }
}

TEST (State, ParseDecimalTakesOnlyPlainNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<double> expected;
    };

    const Case cases[] = {
        { "0", 0.0 },
        { "-3", -3.0 },
        { "+0.25", 0.25 },
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "1e-3", 0.001 },
        { "2.5E+2", 250.0 },
        { "", std::nullopt },
        { ".", std::nullopt },
        { "-", std::nullopt },
        { "1.2.3", std::nullopt },
        { "0x10", std::nullopt },
        { "inf", std::nullopt },
        { "nan", std::nullopt },
        { "1e400", std::nullopt },
        { " 1", std::nullopt },
        { "1 ", std::nullopt },
        { "1e", std::nullopt },
        { "1,5", std::nullopt },
        { "12abc", std::nullopt },
        { "e5", std::nullopt },
        // Long runs of digits, as a damaged state may hold: read whole, with no
        // integer overflowing on the way (the sanitizer pass caught one).
        { "359999984359999984359999984.5", 359999984359999984359999984.5 },
        { "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", 1e-99 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (plugin::parseDecimal (c.text), c.expected) << "'" << c.text << "'";
}

TEST (State, EveryBlockRestoresQuickly)
{
    // Shapes on which the XML parser and the value tree are quadratic or recursive,
    // at sizes that took seconds to minutes, and the largest the reader accepts.
    VarlinProcessor source;
    moveEverything (source);
    const auto validText = xmlTextOf (stateOf (source));
    // Puts the extra text in as the last content of the root, behind the real parameters.
    const auto beforeEnd = [&validText] (const juce::String& extra)
    { return blockFromText (validText.replace ("</VarlinState>", extra + "</VarlinState>")); };

    std::string manyParams;

    for (int i = 0; i < 5000; ++i)
        manyParams += "<PARAM id=\"x" + std::to_string (i) + "\" value=\"1\"/>";

    // validText itself holds 18 elements and 35 attributes
    const auto mostElements = manyElements (stateLimitsElements - 20, 0);
    // The margins of 20 and 40 make room for what the state already holds: limit - 20 + 18
    // elements is two below the limit, and limit - 40 + 35 attributes at least five below, as the
    // division rounds down. Each filler element carries the most attributes one element may have.
    const auto mostAttributes = manyElements ((stateLimitsAllAttributes - 40) / stateLimitsAttributes, stateLimitsAttributes);
    // Exactly at the limit and still accepted; one entity more is refused in
    // RejectedBlocksChangeNothing, so the two tests pin the boundary from both sides.
    const auto mostEntities = "<a b=\"" + juce::String::repeatedString ("&amp;", stateLimitsEntities) + "\"/>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        // Cases that leave this out expect a refusal.
        bool accepted = false;
    };

    // Sizes follow from the pieces: 800,000 references of 5 bytes make 4 MB, and 16 << 20 is
    // 16,777,216 dashes. An empty element takes 4 bytes, hence the division by 4, with 2000 bytes
    // set aside for the state around them.
    const Case cases[] = {
        { "4 MB of entities", beforeEnd ("<a b=\"" + juce::String::repeatedString ("&#65;", 800000) + "\"/>") },
        { "150,000 attributes", beforeEnd ("<a" + manyAttributes (150000) + "/>") },
        { "100,000 nested elements", beforeEnd (juce::String::repeatedString ("<a>", 100000)) },
        { "5,000 unknown parameters", beforeEnd (juce::String (manyParams)) },
        { "empty elements up to the size limit", beforeEnd (juce::String::repeatedString ("<a/>", (stateLimitsBytes - 2000) / 4)) },
        { "attributes up to the size limit on one element", beforeEnd ("<a" + manyAttributes (20000) + "/>") },
        { "most elements accepted", beforeEnd (mostElements), true },
        { "most attributes accepted", beforeEnd (mostAttributes), true },
        { "most entities accepted", beforeEnd (mostEntities), true },
        { "16 MB of comment", beforeEnd ("<!--" + juce::String::repeatedString ("-", 16 << 20) + "-->") },
    };

    for (const auto& c : cases)
    {
        VarlinProcessor processor;
        // Started after the processor is built, so only the restore is timed. A steady clock is
        // not disturbed when the system time is adjusted.
        const auto started = std::chrono::steady_clock::now();
        const auto accepted = processor.restoreState (c.block.getData(), static_cast<int> (c.block.getSize()));
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        std::cout << "[ timing   ] " << c.what << ": " << ms << " ms" << std::endl;

        // 50 ms on an idle machine; the margin is for a loaded build server.
        EXPECT_LT (ms, 500.0) << c.what;
        // Checked along with the time: a fast refusal of a block that ought to be accepted would
        // otherwise look like a success.
        EXPECT_EQ (accepted, c.accepted) << c.what;
        EXPECT_TRUE (everyParameterInRange (processor)) << c.what;
    }
}

TEST (State, ModerateNestingIsAcceptedExtremeNestingIsRefused)
{
    VarlinProcessor source;
    moveEverything (source);
    const auto text = xmlTextOf (stateOf (source));

    // Opens the given number of elements and closes them all again, so the text stays well formed
    // and depth is the only thing that varies.
    auto withNesting = [&text] (int levels)
    {
        std::string extra;

        for (int i = 0; i < levels; ++i)
            extra += "<extra>";

        for (int i = 0; i < levels; ++i)
            extra += "</extra>";

        return blockFromText (text.replace ("</VarlinState>", juce::String (extra) + "</VarlinState>"));
    };

    {
        VarlinProcessor processor;
        restore (processor, withNesting (20));
        EXPECT_EQ (rawValues (processor), rawValues (source)) << "extra nested data from elsewhere does not stop a restore";
    }

    // A fresh processor must keep the values it had before the call, so these depths are refused
    // as a whole and not restored in part.
    for (const auto levels : { 5000, 200000 })
    {
        VarlinProcessor processor;
        const auto before = rawValues (processor);
        restore (processor, withNesting (levels));
        EXPECT_EQ (rawValues (processor), before) << levels;
    }
}

TEST (State, MutatedBlocksNeverBreakTheProcessor)
{
    VarlinProcessor source;
    source.setCurrentProgram (14);
    moveEverything (source);
    const auto valid = stateOf (source);
    const auto validText = xmlTextOf (valid);

    // One processor takes all the blocks in turn, so harm done by one round can still surface in a
    // later one. It is prepared for 512 samples, the block size processesNormally uses.
    VarlinProcessor processor;
    processor_test::prepare (processor, 512);

    // The fixed seed makes each run produce the same blocks, so the round number in a failure
    // message is enough to reproduce it.
    juce::Random random (20240611);
    int accepted = 0;
    constexpr int rounds = 5000;
    const auto started = std::chrono::steady_clock::now();

    // Pieces that open, close or break XML constructs, plus names and numbers the reader looks
    // for. "\xf0" is the first byte of a four-byte UTF-8 character with the rest missing, while
    // "\xc3\xa9" is a complete two-byte character.
    const char* fragments[] = { "<", ">", "/>", "</", "&", "&#x", "&#", ";", "\"", "'", "=", "nan", "-1e38", "<!--", "<![CDATA[", "<?", "?>", "PARAM", "VarlinState", "preset", "\xf0", "\xc3\xa9", "<a>", "</a>" };

    for (int round = 0; round < rounds; ++round)
    {
        juce::MemoryBlock block;

        // The kinds take turns, so each one gets 5000 / 8 = 625 rounds.
        switch (round % 8)
        {
            case 0: // random bytes behind a valid magic
            {
                // From 8 to 2007 bytes, so there is always room for the header. The random bytes
                // start at offset 4 and thus cover the length field as well as the text.
                block.setSize (static_cast<size_t> (8 + random.nextInt (2000)), true);
                auto* bytes = static_cast<juce::uint8*> (block.getData());

                for (size_t i = 4; i < block.getSize(); ++i)
                    bytes[i] = static_cast<juce::uint8> (random.nextInt (256));

                std::memcpy (bytes, "VC2!", 4);
                break;
            }

            case 1: // truncated valid state
                // The random size is below the full size, so at least the last byte is missing,
                // and the block may even be empty.
                block = juce::MemoryBlock (valid.getData(), static_cast<size_t> (random.nextInt (static_cast<int> (valid.getSize()))));
                break;

            case 2: // bit flips anywhere
            {
                block = valid;
                auto* bytes = static_cast<juce::uint8*> (block.getData());

                // Runs 1 to 8 times, since the counter is lowered before it is tested. Flips can
                // hit the header, the text or the terminator, and two flips of the same bit cancel
                // out.
                for (int flips = 1 + random.nextInt (8); --flips >= 0;)
                    bytes[random.nextInt (static_cast<int> (block.getSize()))] ^= static_cast<juce::uint8> (1 << random.nextInt (8));

                break;
            }

            case 3: // huge or odd length fields
                // The cast keeps the low 32 bits, so lengths that are negative as a signed number
                // occur as often as positive ones.
                block = blockFromText (validText, static_cast<juce::uint32> (random.nextInt64()));
                break;

            case 4: // XML-significant fragments spliced into the text, at byte level
            {
                auto text = validText.toStdString();

                // Makes 1 to 4 edits. Each removes up to 5 bytes, possibly none, and puts a
                // fragment in their place; later edits can land inside earlier ones.
                for (int edits = 1 + random.nextInt (4); --edits >= 0;)
                {
                    const auto at = static_cast<size_t> (random.nextInt (static_cast<int> (text.size())));
                    const auto cut = static_cast<size_t> (random.nextInt (6));
                    text.replace (at, cut, fragments[random.nextInt (juce::numElementsInArray (fragments))]);
                }

                block = blockFromBytes (text);
                break;
            }

            case 5: // deep nesting, closed or not
            {
                const auto levels = static_cast<size_t> (random.nextInt (100000));
                std::string text = "<VarlinState>";
                // Each level needs 7 bytes, 3 for the opening tag and 4 for the closing one, and
                // the 40 cover the root tags.
                text.reserve (levels * 7 + 40);

                for (size_t i = 0; i < levels; ++i)
                    text += "<a>";

                // About half of these blocks leave the nested elements open, which makes the XML
                // malformed unless there are no levels at all.
                if (random.nextBool())
                    for (size_t i = 0; i < levels; ++i)
                        text += "</a>";

                block = blockFromBytes (text + "</VarlinState>");
                break;
            }

            case 6: // enormous flat state
            {
                // Only rounds 6, 1006, 2006, 3006 and 4006 build the large text. The other 620
                // rounds of this kind restore the valid block, so good states keep arriving
                // between damaged ones.
                if (round % 1000 != 6)
                {
                    block = valid;
                    break;
                }

                juce::MemoryOutputStream text;
                text << "<VarlinState preset=\"" << random.nextInt() << "\">";

                // Every third child is another entry for mix, so the block has thousands of
                // duplicates of a known ID among unknown ones, with values from -500,000 up to
                // 500,000.
                for (int i = 0; i < 20000; ++i)
                    text << "<PARAM id=\"" << (i % 3 == 0 ? params::id::mix : "unknown" + juce::String (i)) << "\" value=\"" << (random.nextDouble() * 1.0e6 - 5.0e5) << "\"/>";

                text << "</VarlinState>";
                block = blockFromText (text.toString());
                break;
            }

            default: // a valid state with random numbers in it
            {
                auto xml = juce::parseXML (validText);

                // A factor between -0.5 and 0.5 is scaled by 1 to 10^11, so magnitudes reach 5 *
                // 10^10 and many values fall outside their range.
                for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                    child->setAttribute ("value", (random.nextDouble() - 0.5) * std::pow (10.0, random.nextInt (12)));

                // Gives -20 to 19, which covers negative indexes, valid ones and some beyond the
                // end of the table.
                xml->setAttribute ("preset", random.nextInt (40) - 20);
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
        }

        const auto stateBefore = processor.apvts.state;
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        // The trees are compared by identity, so a block counts as accepted when it brought in a
        // new tree, even if the values in it are the same as before.
        if (processor.apvts.state != stateBefore)
            ++accepted;

        ASSERT_TRUE (everyParameterInRange (processor)) << "round " << round;
        // Whatever index the block left, the preset and program queries stay consistent.
        const auto index = processor.bank.current();
        const auto* preset = processor.bank.currentPreset();
        // A preset must be available exactly when the index lies inside the bank, and this has to
        // hold after refused blocks as well.
        ASSERT_EQ (preset != nullptr, index >= 0 && index < processor.bank.size()) << "round " << round;

        if (preset != nullptr)
        {
            // Only the end of the program name is compared, so it may carry something in front of
            // the preset's name.
            ASSERT_TRUE (processor.getProgramName (processor.getCurrentProgram()).endsWith (preset->name)) << "round " << round;
        }

        // Audio is run in 100 of the 5000 rounds, with whatever values the blocks so far have left
        // behind.
        if (round % 50 == 0)
        {
            ASSERT_TRUE (processesNormally (processor)) << "round " << round;
        }
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::cout << "[ fuzz     ] " << rounds << " blocks, " << accepted << " restored, " << (rounds - accepted) << " refused, " << seconds << " s" << std::endl;

    // Both kinds must occur, or the mutations are not reaching the interesting paths.
    EXPECT_GT (accepted, rounds / 10);
    // Both counts must exceed 500 of the 5000 rounds.
    EXPECT_GT (rounds - accepted, rounds / 10);

    EXPECT_TRUE (processesNormally (processor));
    // The same processor must still take the original block and end up with the source's exact
    // values, so nothing from the earlier rounds may stick.
    restore (processor, valid);
    EXPECT_EQ (rawValues (processor), rawValues (source)) << "a good state still restores after all that";
}
