#pragma once

#include "framework/parameters/ParameterList.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/*  The JSON documents the plug-in stores: preset files, the host state and the favourites.
    Written documents keep their members in insertion order, so the writer's order is the
    text's order. Read documents keep them in a map: readers look members up by name and
    ignore members they do not know, so order does not matter there, and an object of many
    members parses in n log n instead of the ordered map's quadratic time.

    Reading a parameter value never fails: a missing member or one of a type the
    parameter's kind does not take gives the parameter its default. Only the members that
    describe a preset ("Preset", "Favorites", "Categories") can be ill-typed, and their
    readers raise the library's type error before anything is applied.
*/

namespace Zenket::DSP
{

/** What the writers build. */
using PresetJson = nlohmann::ordered_json;

/** What the readers take: a written document converts to it. */
using ParsedJson = nlohmann::json;

/** No object of a document holds more members: a state has one per parameter, far fewer.
    Parsing refuses an object with more. */
constexpr std::size_t maxObjectMembers = 4096;

/** No document is longer (a run of zero bytes at its end aside): a preset of every
    parameter is a few KiB, a state a little more. Parsing refuses longer text, which the
    host state could otherwise be, of any length. */
constexpr std::size_t maxDocumentTextSize = 1024 * 1024;

/** No document nests deeper: a state nests two levels, the favourites three. Parsing refuses
    deeper text, each of whose levels costs memory before its end is seen (ten megabytes of
    "[" took 800 MB). */
constexpr std::size_t maxNestingDepth = 64;

//==============================================================================
/** The preset document of the current values: "Categories" when there are any, then the
    numeric parameters saved in presets, the string parameters and the string-array
    parameters, each in registration order. Stays null when nothing qualifies. */
void writePresetValues (PresetJson& document, const ParameterList& parameters,
                        const std::vector<std::string>& categories);

/** Sets every numeric, string and string-array parameter from the document, or to its
    default where the document has no member of an accepted type. Notifies nobody. */
void applyPresetValues (const ParsedJson& document, ParameterList& parameters);

/** True when applying the document would leave every numeric, string and string-array
    parameter as it is (numbers approximately, through their stored form). */
bool matchesPresetValues (const ParsedJson& document, const ParameterList& parameters);

/** One member per system parameter (its value as a floating-point number) and per system
    string parameter. */
void writeSystemValues (PresetJson& document, const ParameterList& parameters);

/** The system parameters and system string parameters from the document, or their defaults. */
void applySystemValues (const ParsedJson& document, ParameterList& parameters);

//==============================================================================
/** The members of a stored preset reference ("Preset" in the state, an entry of
    "Favorites"); a member the object lacks is left empty. */
struct StoredPresetReference
{
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<int> type;
    std::optional<bool> modified;
};

/** Reads "Name", "Path", "Type" and, with withModified, "Modified" of an object; anything
    else reads as no members. A member of the wrong type raises the library's type error.
    A fractional "Type" is truncated toward zero, a huge one limited to the int range.
    Paths are returned with "/" between folders whatever separator they were stored with. */
StoredPresetReference readPresetReference (const ParsedJson& object, bool withModified);

/** The "Categories" of a preset document: empty without the member; a member that is no
    array of strings raises the library's type error. */
std::vector<std::string> readPresetCategoryList (const ParsedJson& document);

/** The elements of "Favorites" of a user data document, checked as a whole: one ill-typed
    entry raises the library's type error, so a bad document yields no favourites at all. */
std::vector<StoredPresetReference> readFavoriteList (const ParsedJson& document);

/** The user data document for the given favourites: null when there are none. */
PresetJson makeFavoritesDocument (const std::vector<StoredPresetReference>& favorites);

//==============================================================================
/** Strict parse of the whole text (no comments, nothing but white space after the value,
    no zero byte but a run of them at the very end, which some hosts append); a UTF-8
    byte-order mark is skipped. Raises the library's parse error, or its out-of-range error
    for a number beyond a double, an object of more than maxObjectMembers members, text
    longer than maxDocumentTextSize or nesting deeper than maxNestingDepth. */
ParsedJson parseJsonText (std::string_view text);

/** The "Categories" of a preset's text, as readPresetCategoryList (parseJsonText (text))
    gives them, without building the document: the text is read, and checked, only up to
    the end of the first top-level "Categories" (all of it when there are none), so an
    error after them is not raised. */
std::vector<std::string> readPresetCategoriesOfText (std::string_view text);

/** Runs the reading and returns the message of any error the JSON library raises in it
    (parse, type or range alike), or nothing when it raised none. The one place those
    errors are caught: every reader of outside text goes through it. */
std::optional<std::string> catchJsonError (const std::function<void()>& read);

/** The compact text of the host state. Invalid UTF-8 in strings is replaced, not thrown on. */
std::string toCompactText (const PresetJson& document);

/** The text of a file: indented by 4, then one line break; invalid UTF-8 replaced. */
std::string toFileText (const PresetJson& document);

/** Slashes between folders on every platform, so stored documents read the same anywhere;
    "." parts and repeated slashes dropped. */
std::string toStoredPath (std::string path);

} // namespace Zenket::DSP
