#include "framework/presets/PresetDocument.h"

#include "framework/platform/ApproximatelyEqual.h"
#include "framework/presets/Preset.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace Zenket::DSP
{

namespace
{
    /** Halves away from zero; the value is limited first so the cast stays defined. */
    std::int64_t roundToInteger (float value) noexcept
    {
        constexpr auto limit = 9.0e18f;

        if (! std::isfinite (value))
            return 0;

        return static_cast<std::int64_t> (std::round (std::clamp (value, -limit, limit)));
    }

    float toFloat (double value) noexcept
    {
        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
        return static_cast<float> (std::clamp (value, -largest, largest));
    }

    std::size_t toIndex (float value, std::size_t count) noexcept
    {
        const auto rounded = std::clamp<std::int64_t> (roundToInteger (value), 0, static_cast<std::int64_t> (count) - 1);
        return static_cast<std::size_t> (rounded);
    }

    const ParsedJson* findMember (const ParsedJson& document, const std::string& name)
    {
        if (! document.is_object())
            return nullptr;

        const auto found = document.find (name);
        return found != document.end() ? &*found : nullptr;
    }

    //==============================================================================
    /** The stored form of a numeric parameter, or nothing for a kind that is not stored. */
    std::optional<PresetJson> storedValue (const Parameter& parameter)
    {
        const auto value = parameter.getValue();

        if (dynamic_cast<const FloatParameter*> (&parameter) != nullptr)
            return PresetJson (static_cast<double> (value));

        if (dynamic_cast<const BoolParameter*> (&parameter) != nullptr)
            return PresetJson (roundToInteger (value) != 0);

        if (const auto* fraction = dynamic_cast<const FractionParameter*> (&parameter))
        {
            if (fraction->fractions.empty())
                return std::nullopt;

            return PresetJson (static_cast<double> (fraction->fractions[toIndex (value, fraction->fractions.size())].value));
        }

        if (dynamic_cast<const IntParameter*> (&parameter) != nullptr)
            return PresetJson (roundToInteger (value));

        if (const auto* choice = dynamic_cast<const ChoiceParameter*> (&parameter))
        {
            if (choice->choices.empty())
                return std::nullopt;

            return PresetJson (choice->choices[toIndex (value, choice->choices.size())]);
        }

        return std::nullopt;
    }

    /** The value a stored member gives the parameter, or nothing when the member's type is
        not the one the parameter's kind takes. */
    std::optional<float> readStoredValue (const Parameter& parameter, const ParsedJson& member)
    {
        if (dynamic_cast<const FloatParameter*> (&parameter) != nullptr)
            return member.is_number() ? std::optional (toFloat (member.get<double>())) : std::nullopt;

        if (dynamic_cast<const BoolParameter*> (&parameter) != nullptr)
            return member.is_boolean() ? std::optional (member.get<bool>() ? 1.0f : 0.0f) : std::nullopt;

        if (const auto* fraction = dynamic_cast<const FractionParameter*> (&parameter))
        {
            if (! member.is_number_float() || ! fraction->storedToValue)
                return std::nullopt;

            auto position = toFloat (member.get<double>());
            fraction->storedToValue (fraction->minValue, fraction->maxValue, &position, 1);
            return position;
        }

        if (dynamic_cast<const IntParameter*> (&parameter) != nullptr)
            return member.is_number() ? std::optional (toFloat (member.get<double>())) : std::nullopt;

        if (const auto* choice = dynamic_cast<const ChoiceParameter*> (&parameter))
        {
            if (! member.is_string() || ! choice->textToValue)
                return std::nullopt;

            return choice->textToValue (member.get<std::string>());
        }

        return std::nullopt;
    }

    /** The stored items; the parameter's default items for a missing or ill-typed member
        (an empty array is an empty list). */
    std::vector<StringArrayParameter::Item> readItems (const StringArrayParameter& parameter, const ParsedJson* member)
    {
        if (member == nullptr || ! member->is_array() || (! member->empty() && ! member->front().is_string()))
            return parameter.getDefaultItems();

        std::vector<StringArrayParameter::Item> items;

        const auto choices = parameter.getItemsWithNewItem();

        for (const auto& element : *member)
        {
            if (! element.is_string())
                continue;

            const auto& text = element.get_ref<const std::string&>();
            const auto match = std::find_if (choices.begin(), choices.end(),
                                             [&text] (const auto& item) { return item.text == text; });

            if (match != choices.end())
                items.push_back (*match);
        }

        return items;
    }

    std::string readString (const ParsedJson& document, const std::string& name, const std::string& fallback)
    {
        const auto* member = findMember (document, name);
        return member != nullptr && member->is_string() ? member->get<std::string>() : fallback;
    }

    int readType (const ParsedJson& member)
    {
        // get<double> raises the library's "type must be number" for anything else.
        const auto number = member.get<double>();
        const auto limited = std::clamp (std::trunc (number), static_cast<double> (std::numeric_limits<int>::min()),
                                         static_cast<double> (std::numeric_limits<int>::max()));
        return static_cast<int> (limited);
    }
} // namespace

//==============================================================================
void writePresetValues (PresetJson& document, const ParameterList& parameters, const std::vector<std::string>& categories)
{
    document = PresetJson::object();

    // An ordered document looks for a key among all its members before it adds one, which
    // made a state of some hundred parameters cost tens of thousands of string comparisons:
    // a key not written yet is appended at once, and only a repeated one (which replaces the
    // value where the key first came, as before) takes the search.
    std::unordered_set<std::string_view> written;
    written.reserve (parameters.getParameters().size() + parameters.getStringParameters().size()
                     + parameters.getStringArrayParameters().size() + 1);
    auto& members = document.get_ref<PresetJson::object_t&>();

    const auto write = [&] (const std::string& key, PresetJson value)
    {
        if (written.insert (key).second)
            members.PresetJson::object_t::Container::emplace_back (key, std::move (value));
        else
            document[key] = std::move (value);
    };

    static const std::string categoriesKey = "Categories";

    if (! categories.empty())
        write (categoriesKey, categories);

    for (const auto* parameter : parameters.getParameters())
    {
        if (! parameter->savedInPresets)
            continue;

        if (auto value = storedValue (*parameter))
            write (parameter->name, std::move (*value));
    }

    for (const auto* parameter : parameters.getStringParameters())
        write (parameter->name, parameter->getValue());

    for (const auto* parameter : parameters.getStringArrayParameters())
        write (parameter->name, parameter->getTexts());

    // As before, a document with nothing to hold stays null.
    if (members.empty())
        document = nullptr;
}

void applyPresetValues (const ParsedJson& document, ParameterList& parameters)
{
    for (auto* parameter : parameters.getParameters())
    {
        auto value = parameter->defaultValue;

        if (const auto* member = findMember (document, parameter->name))
            value = readStoredValue (*parameter, *member).value_or (value);

        parameter->setValue (value);
    }

    for (auto* parameter : parameters.getStringParameters())
        parameter->setValue (readString (document, parameter->name, parameter->defaultText));

    for (auto* parameter : parameters.getStringArrayParameters())
        parameter->setItems (readItems (*parameter, findMember (document, parameter->name)));
}

bool matchesPresetValues (const ParsedJson& document, const ParameterList& parameters)
{
    for (const auto* parameter : parameters.getParameters())
    {
        if (! parameter->savedInPresets)
            continue;

        // Both sides through the stored form, so a value the file cannot hold exactly (an
        // index between two steps) compares as it would be saved.
        const auto* member = findMember (document, parameter->name);
        const auto fromFile = member != nullptr ? readStoredValue (*parameter, *member).value_or (parameter->defaultValue)
                                                : parameter->defaultValue;
        const auto stored = storedValue (*parameter);
        const auto current = stored.has_value() ? readStoredValue (*parameter, ParsedJson (*stored)).value_or (parameter->getValue())
                                                : parameter->getValue();

        // A value that went through the host's normalised range and back is off by more
        // than a float's last bit (10000 comes back as 9999.995): a hundred-thousandth of
        // the range is far below what anyone hears or a host can set.
        const auto tolerance = 1.0e-5f * std::abs (parameter->maxValue - parameter->minValue);

        if (! Platform::approximatelyEqual (fromFile, current) && ! (std::abs (fromFile - current) <= tolerance))
            return false;
    }

    for (const auto* parameter : parameters.getStringParameters())
        if (readString (document, parameter->name, parameter->defaultText) != parameter->getValue())
            return false;

    for (const auto* parameter : parameters.getStringArrayParameters())
        if (parameter->acceptItems (readItems (*parameter, findMember (document, parameter->name))).second != parameter->getTexts())
            return false;

    return true;
}

void writeSystemValues (PresetJson& document, const ParameterList& parameters)
{
    for (const auto* parameter : parameters.getSystemParameters())
        document[parameter->name] = static_cast<double> (parameter->getValue());

    for (const auto* parameter : parameters.getSystemStringParameters())
        document[parameter->name] = parameter->getValue();
}

void applySystemValues (const ParsedJson& document, ParameterList& parameters)
{
    for (auto* parameter : parameters.getSystemParameters())
    {
        const auto* member = findMember (document, parameter->name);
        parameter->setValue (member != nullptr && member->is_number() ? toFloat (member->get<double>())
                                                                      : parameter->defaultValue);
    }

    for (auto* parameter : parameters.getSystemStringParameters())
        parameter->setValue (readString (document, parameter->name, parameter->defaultText));
}

//==============================================================================
StoredPresetReference readPresetReference (const ParsedJson& object, bool withModified)
{
    StoredPresetReference reference;

    if (! object.is_object())
        return reference;

    if (const auto* name = findMember (object, "Name"))
        reference.name = name->get<std::string>();

    if (const auto* path = findMember (object, "Path"))
        reference.path = toStoredPath (path->get<std::string>());

    if (const auto* type = findMember (object, "Type"))
        reference.type = readType (*type);

    if (withModified)
        if (const auto* modified = findMember (object, "Modified"))
            reference.modified = modified->get<bool>();

    return reference;
}

std::vector<std::string> readPresetCategoryList (const ParsedJson& document)
{
    const auto* member = findMember (document, "Categories");
    return member != nullptr ? member->get<std::vector<std::string>>() : std::vector<std::string> {};
}

std::vector<StoredPresetReference> readFavoriteList (const ParsedJson& document)
{
    std::vector<StoredPresetReference> favorites;
    const auto* member = findMember (document, "Favorites");

    if (member == nullptr || member->is_null())
        return favorites;

    const auto addEntry = [&favorites] (const ParsedJson& element)
    {
        auto entry = readPresetReference (element, false);
        favorites.push_back (std::move (entry));
    };

    if (member->is_array() || member->is_object())
        for (const auto& element : *member)
            addEntry (element);
    else
        addEntry (*member);

    return favorites;
}

PresetJson makeFavoritesDocument (const std::vector<StoredPresetReference>& favorites)
{
    PresetJson document;

    for (const auto& favorite : favorites)
    {
        PresetJson entry;
        entry["Name"] = favorite.name.value_or ("");
        entry["Type"] = favorite.type.value_or (PresetType::factory);
        entry["Path"] = toStoredPath (favorite.path.value_or (""));
        document["Favorites"].push_back (std::move (entry));
    }

    return document;
}

//==============================================================================
namespace
{
    /** Raised before the level beyond maxNestingDepth is entered. */
    void checkNesting (std::size_t depth)
    {
        if (depth > maxNestingDepth)
            throw ParsedJson::out_of_range::create (409, "the text nests deeper than a document can", nullptr);
    }

    /** The text without the run of zero bytes some hosts append; raises for a zero byte
        inside it, which would end the library's input early and accept anything after, and
        for text longer than any document. */
    std::string_view withoutTrailingZeros (std::string_view text)
    {
        const auto end = text.find_last_not_of ('\0');
        text = text.substr (0, end == std::string_view::npos ? 0 : end + 1);

        if (text.size() > maxDocumentTextSize)
            throw ParsedJson::out_of_range::create (409, "the text is longer than a document can be", nullptr);

        if (const auto zero = text.find ('\0'); zero != std::string_view::npos)
            throw ParsedJson::parse_error::create (101, zero + 1, "a zero byte inside the text", nullptr);

        return text;
    }

    /** Follows a parse without building the document, checking it as parseJsonText does up
        to the top-level "Categories", and stops once they are read (empty when ill-typed):
        a list needs no more of a file, and our files begin with them. */
    class CategoriesReader : public nlohmann::json_sax<ParsedJson>
    {
    public:
        std::vector<std::string> categories;

        bool null() override { return value(); }
        bool boolean (bool) override { return value(); }
        bool number_integer (number_integer_t) override { return value(); }
        bool number_unsigned (number_unsigned_t) override { return value(); }

        bool number_float (number_float_t number, const string_t& text) override
        {
            if (! std::isfinite (number))
                throw ParsedJson::out_of_range::create (406, "number overflow parsing '" + text + "'", nullptr);

            return value();
        }

        bool string (string_t& text) override
        {
            if (! collecting || depth != 2)
                return value();

            collected.push_back (text);
            return true;
        }

        bool binary (binary_t&) override { return value(); }

        bool start_object (std::size_t) override
        {
            checkNesting (static_cast<std::size_t> (depth) + 1);

            if (! value())
                return false;

            ++depth;
            memberCounts.push_back (0);
            return true;
        }

        bool key (string_t& name) override
        {
            if (++memberCounts.back() > maxObjectMembers)
                throw ParsedJson::out_of_range::create (409, "an object has more members than a document can hold", nullptr);

            if (depth == 1)
                topLevelKey = name;

            return true;
        }

        bool end_object() override
        {
            memberCounts.pop_back();
            --depth;
            return true;
        }

        bool start_array (std::size_t) override
        {
            checkNesting (static_cast<std::size_t> (depth) + 1);

            if (depth == 1 && topLevelKey == "Categories")
            {
                collecting = true;
                wellTyped = true;
                collected.clear();
            }
            else if (! value())
            {
                return false;
            }

            ++depth;
            return true;
        }

        bool end_array() override
        {
            --depth;

            if (collecting && depth == 1)
            {
                categories = wellTyped ? std::move (collected) : std::vector<std::string> {};
                return false; // read: the rest is not needed
            }

            return true;
        }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception& error) override
        {
            throw ParsedJson::parse_error::create (101, 0, error.what(), nullptr);
        }

    private:
        /** Any value but a string inside the categories makes them ill-typed; a top-level
            "Categories" that is no array has none. False to stop reading. (Keys at depth 1
            are the top level's.) */
        bool value()
        {
            if (collecting && depth >= 2)
                wellTyped = false;
            else if (depth == 1 && topLevelKey == "Categories")
                return false; // ill-typed: none, and the rest is not needed

            return true;
        }

        int depth = 0;
        std::vector<std::size_t> memberCounts;
        std::string topLevelKey;
        bool collecting = false, wellTyped = false;
        std::vector<std::string> collected;
    };
} // namespace

std::vector<std::string> readPresetCategoriesOfText (std::string_view text)
{
    text = withoutTrailingZeros (text);
    CategoriesReader reader;
    ParsedJson::sax_parse (text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true, false);
    return std::move (reader.categories);
}

ParsedJson parseJsonText (std::string_view text)
{
    text = withoutTrailingZeros (text);

    // One count per open object; the callback sees every key before it is stored, and
    // every level before anything of it is.
    std::vector<std::size_t> memberCounts;

    const ParsedJson::parser_callback_t countMembers = [&memberCounts] (int depth, ParsedJson::parse_event_t event, ParsedJson&)
    {
        switch (event)
        {
            case ParsedJson::parse_event_t::object_start:
                checkNesting (static_cast<std::size_t> (depth) + 1);
                memberCounts.push_back (0);
                break;
            case ParsedJson::parse_event_t::key:
                if (! memberCounts.empty() && ++memberCounts.back() > maxObjectMembers)
                    throw ParsedJson::out_of_range::create (409, "an object has more members than a document can hold", nullptr);
                break;
            case ParsedJson::parse_event_t::object_end:
                if (! memberCounts.empty())
                    memberCounts.pop_back();
                break;
            case ParsedJson::parse_event_t::array_start:
                checkNesting (static_cast<std::size_t> (depth) + 1);
                break;
            case ParsedJson::parse_event_t::array_end:
            case ParsedJson::parse_event_t::value:
                break;
        }

        return true;
    };

    return ParsedJson::parse (text.begin(), text.end(), countMembers, true, false);
}

std::optional<std::string> catchJsonError (const std::function<void()>& read)
{
    try
    {
        read();
        return std::nullopt;
    }
    catch (const nlohmann::json::exception& error)
    {
        return std::string (error.what());
    }
}

std::string toCompactText (const PresetJson& document)
{
    return document.dump (-1, ' ', false, PresetJson::error_handler_t::replace);
}

std::string toFileText (const PresetJson& document)
{
    return document.dump (4, ' ', false, PresetJson::error_handler_t::replace) + "\n";
}

std::string toStoredPath (std::string path)
{
    std::replace (path.begin(), path.end(), '\\', '/');

    // "./a.tst" and "a//b.tst" name the files "a.tst" and "a/b.tst" do: one spelling per
    // file, so a stored path finds its preset in the list. A leading "/" stays, to be refused.
    std::string normal = path.starts_with ('/') ? "/" : "";
    std::size_t start = 0;

    while (start <= path.size())
    {
        const auto end = std::min (path.find ('/', start), path.size());
        const auto part = std::string_view (path).substr (start, end - start);

        if (! part.empty() && part != ".")
        {
            if (! normal.empty() && normal.back() != '/')
                normal += '/';

            normal += part;
        }

        start = end + 1;
    }

    return normal;
}

} // namespace Zenket::DSP
