/*
 * Checks how parameter values become JSON text and come back, and how the smaller documents for
 * preset references, favourites and categories are read. Most tests change a whole list of
 * parameters, write or apply a document, and compare either the text or the values of a second,
 * fresh list. Wrong types inside a preset's values are tolerated and end in some fallback value,
 * whereas malformed or oversized text and badly typed references throw the JSON library's
 * exceptions. The final tests compare a reader that takes only the categories from the text with
 * parsing the whole document.
 */
#include "framework/presets/PresetDocument.h"

#include "PresetTestSupport.h"
#include "tests/support/SkipOrFail.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Zenket::DSP
{
namespace
{

using PresetTests::EveryKindList;

// Reads the slots and not getTexts, so padding shows up: a list that fills two of three slots ends
// with "- None -".
std::vector<std::string> itemTexts (const StringArrayParameter& parameter)
{
    std::vector<std::string> texts;

    for (const auto& item : parameter.getItems())
        texts.push_back (item.text);

    return texts;
}

//==============================================================================
TEST (PresetDocument, APresetFileHoldsEveryStoredKindInRegistrationOrder)
{
    EveryKindList f;
    // Moves the values away from their start, so that a writer that fell back to defaults would be
    // noticed.
    f.changeEverything();

    PresetJson document;
    // The categories go in first. Gain is the float 0.1 widened to double, hence its long tail of
    // digits. Sync is stored as the fraction's value and not as its position, Mode and Source as
    // their texts. Order has three slots, but the unused last one is not written.
    writePresetValues (document, *f.list, { "Warm", "Pad" });

    // Registration order, not index order; the scoped id is stored by its plain name; the
    // parameter kept out of presets is absent.
    EXPECT_EQ (toFileText (document),
               "{\n"
               "    \"Categories\": [\n"
               "        \"Warm\",\n"
               "        \"Pad\"\n"
               "    ],\n"
               "    \"Gain\": 0.10000000149011612,\n"
               "    \"Steps\": 7,\n"
               "    \"Active\": false,\n"
               "    \"Sync\": 0.5,\n"
               "    \"Mode\": \"Saw\",\n"
               "    \"Source\": \"LFO 1\",\n"
               "    \"Target\": \"Steps\",\n"
                              "    \"Label\": \"Warm \xc3\xa9" "cho\",\n"
               "    \"Order\": [\n"
               "        \"Gate\",\n"
               "        \"Drive\"\n"
               "    ]\n"
               "}\n");
}

TEST (PresetDocument, ReadingThePresetTextBackRestoresEveryStoredValue)
{
    EveryKindList f;
    f.changeEverything();

    PresetJson document;
    writePresetValues (document, *f.list, {});
    const auto text = toCompactText (document);

    // A second list that was never changed, so each matching value below must have come from the
    // text.
    EveryKindList g;
    applyPresetValues (parseJsonText (text), *g.list);

    for (const auto* name : { "Gain", "Steps", "Active", "Sync", "Mode", "Source", "Target" })
        EXPECT_EQ (g.parameter (name).getValue(), f.parameter (name).getValue()) << name;

    // The literal is split because a hex escape takes as many hex digits as follow, and the c of
    // "cho" would be one of them.
    EXPECT_EQ (g.string ("Label").getValue(), "Warm \xc3\xa9" "cho");
    // The file holds two entries; applying them pads the third slot again.
    EXPECT_EQ (itemTexts (g.array()), (std::vector<std::string> { "Gate", "Drive", "- None -" }));

    // Not stored, so back at their defaults.
    EXPECT_EQ (g.parameter ("Unsaved").getValue(), 0.25f);
}

TEST (PresetDocument, NonFiniteNumbersAreWrittenAsNull)
{
    // JSON has no notation for infinity or NaN, so both text forms have to fall back to null.
    const PresetJson document = { { "A", std::numeric_limits<double>::infinity() },
                                  { "B", std::numeric_limits<double>::quiet_NaN() } };

    EXPECT_EQ (toCompactText (document), "{\"A\":null,\"B\":null}");
    EXPECT_EQ (toFileText (document), "{\n    \"A\": null,\n    \"B\": null\n}\n");
}

TEST (PresetDocument, NoCategoriesMeansTheFirstMemberIsTheFirstParameter)
{
    EveryKindList f;
    PresetJson document;
    writePresetValues (document, *f.list, {});

    ASSERT_TRUE (document.is_object());
    // An empty category list adds no member at all, not even an empty array. The document keeps
    // insertion order, so begin() is the first member written.
    EXPECT_EQ (document.begin().key(), "Gain");
}

// Keys are appended without a search, but a repeated name still replaces the value where the
// name first came, as an ordered document's own insertion does.
TEST (PresetDocument, ARepeatedNameKeepsItsFirstPlaceAndTheLastValue)
{
    // Indices 0 and 2 share the name Gain with Mix between them, so both the place and the value
    // of the repeated member can be told apart.
    ParameterList list (3);
    const FloatParameterAttributes unitRange (0.0f, 1.0f, UnitType::none);
    list.addParameter (std::make_unique<FloatParameter> (ParameterId::of (0), "Gain", 0.25f, unitRange));
    list.addParameter (std::make_unique<FloatParameter> (ParameterId::of (1), "Mix", 0.5f, unitRange));
    list.addParameter (std::make_unique<FloatParameter> (ParameterId::of (2), "Gain", 0.75f, unitRange));

    PresetJson document;
    writePresetValues (document, list, { "Warm" });

    // Gain enters as 0.25 ahead of Mix and is later overwritten with 0.75 where it stands.
    EXPECT_EQ (toCompactText (document), "{\"Categories\":[\"Warm\"],\"Gain\":0.75,\"Mix\":0.5}");
}

TEST (PresetDocument, AnEmptyListWritesNull)
{
    ParameterList empty (1);
    // Starts with an old member, to show that writing replaces the document instead of adding to
    // it.
    PresetJson document = { { "Old", 1 } };
    writePresetValues (document, empty, {});

    EXPECT_EQ (toFileText (document), "null\n");
}

TEST (PresetDocument, SystemValuesAreNumbersAndStringsAfterThePreset)
{
    EveryKindList f;
    f.changeEverything();

    PresetJson document;
    writeSystemValues (document, *f.list);
    // The selector is stored as a number, unlike the choice Mode in a preset, which is stored as
    // text.
    EXPECT_EQ (toCompactText (document), "{\"PageSelector1\":2.0,\"Note\":\"hi\"}");

    EveryKindList g;
    // Changed first, so that the 0 and the empty text below cannot be mistaken for values nobody
    // touched.
    g.changeEverything();
    // Each member has the other one's type: text for the number and a number for the text.
    applySystemValues (parseJsonText ("{\"PageSelector1\":\"B\",\"Note\":4}"), *g.list);
    EXPECT_EQ (g.parameter ("PageSelector1").getValue(), 0.0f);
    EXPECT_EQ (g.string ("Note").getValue(), "");
}

//==============================================================================
struct DecodeCase
{
    const char* label;
    const char* text;
    // The one parameter whose value is checked after the whole document has been applied.
    const char* name;
    float expected;
};

TEST (PresetDocument, EachNumericKindTakesOnlyItsOwnJsonTypes)
{
    // The changed list holds Gain 0.1 and Steps 7, so 0.5 and 3 show that a missing or wrongly
    // typed member resets the value and does not keep it. Numbers of the right type but out of
    // range are limited instead: 1e300 gives Gain 1 and -1e300 gives Steps 0. Sync results are
    // positions in the fraction list, and a value beyond its end takes the last, 3.
    const DecodeCase cases[] = {
        { "missing member", "{}", "Gain", 0.5f },
        { "float given an integer", "{\"Gain\": 1}", "Gain", 1.0f },
        { "float given a huge number", "{\"Gain\": 1e300}", "Gain", 1.0f },
        { "float given a boolean", "{\"Gain\": true}", "Gain", 0.5f },
        { "bool given 1", "{\"Active\": 1}", "Active", 1.0f },
        { "bool given false", "{\"Active\": false}", "Active", 0.0f },
        { "fraction given an integer", "{\"Sync\": 1}", "Sync", 2.0f },
        { "fraction given 0.1", "{\"Sync\": 0.1}", "Sync", 1.0f },
        { "fraction halfway takes the earlier", "{\"Sync\": 0.1875}", "Sync", 1.0f },
        { "fraction beyond the list", "{\"Sync\": 7.5}", "Sync", 3.0f },
        { "int given an integer", "{\"Steps\": 9}", "Steps", 9.0f },
        { "int given a huge number", "{\"Steps\": -1e300}", "Steps", 0.0f },
        { "int given text", "{\"Steps\": \"9\"}", "Steps", 3.0f },
        { "choice by text in another case", "{\"Mode\": \"sQUARE\"}", "Mode", 1.0f },
        { "choice given a number", "{\"Mode\": 2}", "Mode", 0.0f },
        { "destination by text", "{\"Target\": \"gain\"}", "Target", 1.0f },
        { "not an object", "[1, 2]", "Gain", 0.5f },
    };

    for (const auto& c : cases)
    {
        // A new list for each case, as applying a document touches the other parameters too.
        EveryKindList f;
        f.changeEverything();
        applyPresetValues (parseJsonText (c.text), *f.list);
        EXPECT_EQ (f.parameter (c.name).getValue(), c.expected) << c.label;
    }
}

TEST (PresetDocument, StringsAndStringArraysTakeOnlyStringsTheyKnow)
{
    struct ArrayCase
    {
        const char* text;
        std::vector<std::string> expected;
    };

    // What three unused slots read as. The changed list held Gate and Drive, so this result means
    // they were cleared.
    const std::vector<std::string> none { "- None -", "- None -", "- None -" };
    // A number after the first entry is skipped and the rest closes up, but a number as the first
    // entry makes the whole list count as empty. Unknown texts are skipped as well, while "- None
    // -" keeps its slot. Case matters here, unlike for choices: "dust" finds nothing.
    const ArrayCase cases[] = {
        { "{\"Order\": [\"Dust\", 3, \"Gate\"]}", { "Dust", "Gate", "- None -" } },
        { "{\"Order\": [\"Gate\", \"Nope\", \"- None -\", \"Drive\"]}", { "Gate", "- None -", "Drive" } },
        { "{\"Order\": []}", none },
        { "{\"Order\": [3, \"Dust\"]}", none },
        { "{\"Order\": \"Dust\"}", none },
        { "{\"Order\": [\"dust\"]}", none },
    };

    for (const auto& c : cases)
    {
        EveryKindList f;
        f.changeEverything();
        applyPresetValues (parseJsonText (c.text), *f.list);
        EXPECT_EQ (itemTexts (f.array()), c.expected) << c.text;
    }

    EveryKindList f;
    f.changeEverything();
    applyPresetValues (parseJsonText ("{\"Label\": 5}"), *f.list);
    // A number is not turned into the text "5", and the changed label does not survive either.
    EXPECT_EQ (f.string ("Label").getValue(), "Untitled");
}

TEST (PresetDocument, MalformedTextRaisesTheParseError)
{
    // Comments, single quotes and trailing commas are refused along with empty and unfinished
    // text: only strict JSON is accepted.
    for (const auto* text : { "", "{", "{} x", "// note\n{}", "{'Gain': 1}", "{\"Gain\": 0.5,}", "nul" })
        EXPECT_THROW (parseJsonText (text), nlohmann::json::parse_error) << text;

    // A leading UTF-8 byte order mark is skipped.
    EXPECT_EQ (parseJsonText ("\xef\xbb\xbf{\"Gain\": 1}").at ("Gain"), 1);
}

TEST (PresetDocument, ParsingRefusesWhatNoDocumentHolds)
{
    // Builds an object with distinct names, as repeated ones would not raise the member count: 2
    // gives members m0 and m1.
    const auto objectOf = [] (std::size_t members)
    {
        std::string text = "{";

        for (std::size_t k = 0; k < members; ++k)
            text += (k > 0 ? ",\"m" : "\"m") + std::to_string (k) + "\": 0";

        return text + "}";
    };

    // The limit is inclusive: exactly this many members parse, and one more throws.
    EXPECT_EQ (parseJsonText (objectOf (maxObjectMembers)).size(), maxObjectMembers);
    EXPECT_THROW (parseJsonText (objectOf (maxObjectMembers + 1)), nlohmann::json::out_of_range);

    // Members count per object, not per document.
    const auto nested = "{\"a\": " + objectOf (maxObjectMembers) + ", \"b\": " + objectOf (maxObjectMembers) + "}";
    EXPECT_EQ (parseJsonText (nested).size(), 2u);
    // Keeps the limit from being raised so far that it no longer restrains anything.
    EXPECT_LT (maxObjectMembers, 100000u);

    // Larger than the biggest double, about 1.8e308, so it is an error and not infinity.
    EXPECT_THROW (parseJsonText ("{\"Gain\": 1e309}"), nlohmann::json::out_of_range);

    // Every level costs memory before its end is seen: arrays and objects alike nest only
    // so deep, a million levels (two megabytes of text) no different.
    const auto arraysTo = [] (std::size_t levels) { return std::string (levels, '[') + std::string (levels, ']'); };
    // The closing "{}" is itself one level, so the loop adds one fewer: 3 gives {"a":{"a":{}}}. It
    // needs at least 1, since levels - 1 is unsigned and would wrap at 0.
    const auto objectsTo = [] (std::size_t levels)
    {
        std::string text;

        for (std::size_t k = 1; k < levels; ++k)
            text += "{\"a\":";

        return text + "{}" + std::string (levels - 1, '}');
    };

    // The two lambdas have different types, so std::function is what lets one vector hold both.
    for (const auto& nestedTo : std::vector<std::function<std::string (std::size_t)>> { arraysTo, objectsTo })
    {
        // At the limit the outermost level holds one child, hence size 1.
        EXPECT_EQ (parseJsonText (nestedTo (maxNestingDepth)).size(), 1u);
        EXPECT_THROW (parseJsonText (nestedTo (maxNestingDepth + 1)), nlohmann::json::out_of_range);
        // Should be refused on the way down, before the end of the text has been reached.
        EXPECT_THROW (parseJsonText (nestedTo (1000000)), nlohmann::json::out_of_range);
    }

    EXPECT_GE (maxNestingDepth, 3u); // the favourites' document

    // Nor longer than a preset file may be, however plain; a run of zeros at the end aside.
    const auto padded = [] (std::size_t size)
    {
        std::string text = "{\"Gain\": 1}";
        // Pads with spaces, which JSON ignores, so only the length can cause a refusal. The size
        // must not be below the eleven characters of the object, or the text would be cut.
        text.resize (size, ' ');
        return text;
    };

    EXPECT_EQ (parseJsonText (padded (maxDocumentTextSize)).at ("Gain"), 1);
    // Zeros at the end do not count towards the size, so 64 bytes over the limit are still
    // accepted.
    EXPECT_EQ (parseJsonText (padded (maxDocumentTextSize) + std::string (64, '\0')).at ("Gain"), 1);
    EXPECT_THROW (parseJsonText (padded (maxDocumentTextSize + 1)), nlohmann::json::out_of_range);

    // A zero byte would end the library's input: the rest must not slip through.
    EXPECT_THROW (parseJsonText (std::string ("{}\0garbage", 10)), nlohmann::json::parse_error);
    // The explicit length keeps the zero bytes, at which a plain C string would end. 14 is the
    // object's eleven characters, the zero, the brace and the literal's own terminator.
    EXPECT_THROW (parseJsonText (std::string ("{\"Gain\": 1}\0{", 14)), nlohmann::json::parse_error);
    // Nothing but zeros follows the object here, so it parses.
    EXPECT_EQ (parseJsonText (std::string ("{\"Gain\": 1}\0\0", 14)).at ("Gain"), 1);
}

// The helper returns an empty optional on success. The three failing texts reach it by different
// routes: "{" is a parse error, 1e309 is out of range, and "[1]" parses but then throws a type
// error, because at ("x") needs an object.
TEST (PresetDocument, EveryJsonErrorIsCaughtInOnePlace)
{
    EXPECT_FALSE (catchJsonError ([] { parseJsonText ("{}"); }).has_value());

    // Parse, range and type errors alike.
    for (const auto* text : { "{", "{\"Gain\": 1e309}", "[1]" })
        EXPECT_TRUE (catchJsonError ([text] { parseJsonText (text).at ("x"); }).has_value()) << text;

    // Errors thrown by the readers are caught in the same way as those of the parser.
    EXPECT_TRUE (catchJsonError ([] { readPresetCategoryList (parseJsonText ("{\"Categories\": 3}")); }).has_value());
}

TEST (PresetDocument, StoredPathsHaveOneSpellingPerFile)
{
    // Backslashes count as separators, and "." parts and doubled separators are dropped, so
    // "Pads\.\Soft.tst" becomes "Pads/Soft.tst". A leading slash, a ".." part and dots inside a
    // file name stay as they are.
    for (const auto& [stored, normal] : std::vector<std::pair<std::string, std::string>> {
             { "Mine.tst", "Mine.tst" }, { "./Mine.tst", "Mine.tst" }, { "Pads//Soft.tst", "Pads/Soft.tst" },
             { "Pads\\.\\Soft.tst", "Pads/Soft.tst" }, { "./././a/./b.tst", "a/b.tst" }, { "/tmp/x.tst", "/tmp/x.tst" },
             { "../x.tst", "../x.tst" }, { "a..b.tst", "a..b.tst" }, { "", "" } })
        EXPECT_EQ (toStoredPath (stored), normal) << stored;
}

TEST (PresetDocument, ValuesMatchADocumentOnlyWhenApplyingItChangesNothing)
{
    EveryKindList f;
    // Applying an empty document would put everything at its default, where a fresh list already
    // is.
    EXPECT_TRUE (matchesPresetValues (ParsedJson(), *f.list));

    f.changeEverything();
    PresetJson written;
    writePresetValues (written, *f.list, {});
    EXPECT_TRUE (matchesPresetValues (written, *f.list));

    // A value the file does not hold exactly compares through its stored form.
    f.parameter ("Steps").setValue (7.2f);
    // 7.2 would be written as the integer 7, which is what the document holds, so this does not
    // count as a change.
    EXPECT_TRUE (matchesPresetValues (written, *f.list));

    f.parameter ("Gain").setValue (0.11f);
    EXPECT_FALSE (matchesPresetValues (written, *f.list));
    // Puts Gain back, so that the next mismatch can only come from the label.
    f.parameter ("Gain").setValue (0.1f);
    f.string ("Label").setValue ("Other");
    EXPECT_FALSE (matchesPresetValues (written, *f.list));
    f.string ("Label").setValue ("Warm \xc3\xa9" "cho");
    // Leaves Drive alone in the slots, while the document lists Gate and then Drive.
    f.array().setItems ({ { 1, "Drive" } });
    EXPECT_FALSE (matchesPresetValues (written, *f.list));
}

TEST (PresetDocument, InvalidUtf8IsReplacedWhenWritten)
{
    EveryKindList f;
    // The byte FF never occurs in valid UTF-8, and the JSON library throws on it when writing
    // unless told otherwise.
    f.string ("Label").setValue ("bad\xff");

    PresetJson document;
    writePresetValues (document, *f.list, {});

    // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte.
    EXPECT_NE (toFileText (document).find ("\"bad\xef\xbf\xbd\""), std::string::npos);
    EXPECT_NE (toCompactText (document).find ("\"bad\xef\xbf\xbd\""), std::string::npos);
}

TEST (PresetDocument, NumbersIgnoreTheProcessLocale)
{
    // Copied into a string, since the next setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string previous = std::setlocale (LC_ALL, nullptr);

    if (std::setlocale (LC_ALL, "de_DE.utf8") == nullptr)
        ZENKET_SKIP_OR_FAIL() << "no locale with a decimal comma (de_DE.utf8)";

    // Writing and reading both happen while the comma locale is active, so either direction could
    // go wrong on its own.
    EveryKindList f;
    f.parameter ("Gain").setValue (0.25f);
    PresetJson document;
    writePresetValues (document, *f.list, {});
    const auto text = toCompactText (document);

    EveryKindList g;
    applyPresetValues (parseJsonText (text), *g.list);
    // Restored before the checks, so their outcome cannot leave the comma locale behind for later
    // tests.
    std::setlocale (LC_ALL, previous.c_str());

    // The trailing comma is the separator before the next member; it also rules out extra digits.
    EXPECT_NE (text.find ("\"Gain\":0.25,"), std::string::npos);
    EXPECT_EQ (g.parameter ("Gain").getValue(), 0.25f);
}

//==============================================================================
TEST (PresetDocument, PresetReferencesCheckTypesAndLimitNumbers)
{
    const auto read = [] (const char* text) { return readPresetReference (parseJsonText (text), true); };

    // After C++ and JSON unescaping the path has one backslash, which is normalised to a slash.
    // The type 2.9 is cut to 2, not rounded to 3.
    const auto full = read ("{\"Name\": \"Bass\", \"Path\": \"Pads\\\\Bass.tst\", \"Type\": 2.9, \"Modified\": true}");
    EXPECT_EQ (full.name, "Bass");
    EXPECT_EQ (full.path, "Pads/Bass.tst");
    EXPECT_EQ (full.type, 2);
    EXPECT_EQ (full.modified, true);

    // Too large for an int, so it is limited before the conversion, which would otherwise be
    // undefined.
    EXPECT_EQ (read ("{\"Type\": 1e300}").type, INT_MAX);
    // Cut towards zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ (read ("{\"Type\": -2.9}").type, -2);
    EXPECT_FALSE (read ("{}").name.has_value());
    // An array has no named members, so it reads like an empty object and is not an error.
    EXPECT_FALSE (read ("[\"Name\"]").name.has_value());

    // Every member is checked for its type, and a null path counts as a wrong type, not as a
    // missing one.
    for (const auto* bad : { "{\"Name\": 5}", "{\"Path\": null}", "{\"Type\": \"2\"}", "{\"Modified\": \"yes\"}" })
    {
        try
        {
            read (bad);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << bad << " was accepted";
        }
        catch (const nlohmann::json::type_error& error)
        {
            // 302 is the JSON library's id for a value of a different type than the one requested.
            EXPECT_EQ (error.id, 302) << bad;
        }
    }
}

TEST (PresetDocument, FavouritesAreReadAsAWholeOrNotAtAll)
{
    const auto list = readFavoriteList (parseJsonText (
        "{\"Favorites\": [{\"Name\": \"A\", \"Type\": 2, \"Path\": \"A.tst\"}, {\"Type\": 1}, 7]}"));
    // The bare 7 still takes a place in the list, as an entry without a name or path, so the
    // entries keep their positions.
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].path, "A.tst");
    EXPECT_EQ (list[1].type, 1);
    EXPECT_FALSE (list[2].path.has_value());

    // An object is accepted in place of the array; its values become the entries and the key "x"
    // is ignored.
    EXPECT_EQ (readFavoriteList (parseJsonText ("{\"Favorites\": {\"x\": {\"Path\": \"B.tst\"}}}")).at (0).path, "B.tst");
    EXPECT_TRUE (readFavoriteList (parseJsonText ("null")).empty());
    // The first entry is valid, but the second one's numeric path throws, so no partial list is
    // returned.
    EXPECT_THROW (readFavoriteList (parseJsonText ("{\"Favorites\": [{\"Path\": \"A.tst\"}, {\"Path\": 3}]}")),
                  nlohmann::json::type_error);

    // Reading null gives an empty list, so an empty list survives being written and read back.
    EXPECT_EQ (toCompactText (makeFavoritesDocument ({})), "null");
    // The unset modified flag is left out, and Type comes before Path although the path is given
    // first here.
    EXPECT_EQ (toCompactText (makeFavoritesDocument ({ { "A", "Pads/A.tst", 2, std::nullopt } })),
               "{\"Favorites\":[{\"Name\":\"A\",\"Type\":2,\"Path\":\"Pads/A.tst\"}]}");
}

TEST (PresetDocument, CategoriesMustBeAnArrayOfStrings)
{
    EXPECT_EQ (readPresetCategoryList (parseJsonText ("{\"Categories\": [\"Pad\", \"Lead\"]}")),
               (std::vector<std::string> { "Pad", "Lead" }));
    EXPECT_TRUE (readPresetCategoryList (parseJsonText ("{\"Gain\": 1}")).empty());
    // A document that is not an object simply has no categories; only a member of the wrong type
    // is an error.
    EXPECT_TRUE (readPresetCategoryList (parseJsonText ("3")).empty());
    EXPECT_THROW (readPresetCategoryList (parseJsonText ("{\"Categories\": \"Pad\"}")), nlohmann::json::type_error);
    // One wrong entry refuses the whole list, where a preset's Order array would skip it.
    EXPECT_THROW (readPresetCategoryList (parseJsonText ("{\"Categories\": [\"Pad\", 1]}")), nlohmann::json::type_error);
}

} // namespace
} // namespace Zenket::DSP

namespace Zenket::DSP
{
namespace
{

TEST (PresetCategoriesOfText, AgreeWithTheWholeDocumentsUpToThem)
{
    // The loop includes its upper bound, so one member more than allowed comes before the
    // categories, and both readers have to refuse the text.
    const std::string manyMembers = [] {
        std::string text = "{";
        for (std::size_t k = 0; k <= maxObjectMembers; ++k)
            text += (k > 0 ? ",\"m" : "\"m") + std::to_string (k) + "\":0";
        return text + ",\"Categories\":[\"Pad\"]}";
    }();

    // The length 26 is the object's 23 characters, the two written bytes and the literal's
    // terminator. Its first use ends in zeros only; the second has a space between zeros, so its
    // zeros are not all at the end. The object and the Categories array are two levels by
    // themselves, so maxNestingDepth - 2 further arrays reach the limit exactly: that text parses
    // and merely has the wrong type. The last text exceeds the size limit by its 23 characters.
    const std::vector<std::string> texts {
        R"({"Categories": ["Pad", "Lead"], "Gain": 0.2})",
        R"({"Gain": 0.2, "Categories": ["Lead"]})",
        R"({"Categories": ["Pad", 3]})",
        R"({"Categories": ["Pad", ["Lead"]]})",
        R"({"Categories": {"a": "Pad"}})",
        R"({"Categories": "Pad"})",
        R"({"Inner": {"Categories": ["Pad"]}})",
        R"([{"Categories": ["Pad"]}])",
        R"("Categories")",
        R"({"Categories": []})",
        "\xef\xbb\xbf{\"Categories\": [\"Pad\"]}",
        std::string ("{\"Categories\": [\"Pad\"]}\0\0", 26),
        std::string ("{\"Categories\": [\"Pad\"]}\0 ", 26),
        manyMembers,
        // Too deep before the categories, and inside them.
        "{\"Gain\": " + std::string (maxNestingDepth, '[') + std::string (maxNestingDepth, ']') + ", \"Categories\": [\"Pad\"]}",
        "{\"Categories\": [\"Pad\", " + std::string (maxNestingDepth, '[') + std::string (maxNestingDepth, ']') + "]}",
        "{\"Categories\": [\"Pad\", " + std::string (maxNestingDepth - 2, '[') + std::string (maxNestingDepth - 2, ']') + "]}",
        "{\"Categories\": [\"Pad\"]}" + std::string (maxDocumentTextSize, ' '),
    };

    for (const auto& text : texts)
    {
        // Cut short because some texts are as long as the size limit; PrintToString makes the zero
        // bytes and the byte order mark visible.
        SCOPED_TRACE (testing::PrintToString (text.substr (0, 60)));
        std::vector<std::string> whole, streamed;
        bool wellTyped = true;

        const auto wholeError = catchJsonError ([&]
        {
            const auto document = parseJsonText (text);
            // The inner catch keeps a type error away from wholeError, which therefore reports
            // only text that the parser refuses.
            wellTyped = ! catchJsonError ([&] { whole = readPresetCategoryList (document); }).has_value();
        });
        const auto streamedError = catchJsonError ([&] { streamed = readPresetCategoriesOfText (text); });

        // Both must agree on whether the text is refused, but wrongly typed categories are no
        // error for the streaming reader.
        EXPECT_EQ (streamedError.has_value(), wholeError.has_value());

        if (! wholeError.has_value())
        {
            // For wrong types the streaming reader returns nothing, not the part it had already
            // seen: "Pad" followed by 3 gives an empty list.
            EXPECT_EQ (streamed, wellTyped ? whole : std::vector<std::string> {});
        }
    }

    // What follows the first categories is not read: neither a second "Categories" nor an
    // error after them counts (loading the file reads it whole and refuses it).
    for (const std::string text : { R"({"Categories": ["Pad"], "Categories": ["Lead"]})", R"({"Categories": ["Pad"], "Categories": 3})",
                                    R"({"Categories": ["Pad"], "Gain": 1e309})", R"({"Categories": ["Pad"], "Gain": )",
                                    R"({"Categories": ["Pad"]} x)" })
    {
        std::vector<std::string> streamed;
        EXPECT_FALSE (catchJsonError ([&] { streamed = readPresetCategoriesOfText (text); }).has_value()) << text;
        // The first list wins here, even where a second one says "Lead".
        EXPECT_EQ (streamed, std::vector<std::string> { "Pad" }) << text;
    }
}

} // namespace
} // namespace Zenket::DSP
