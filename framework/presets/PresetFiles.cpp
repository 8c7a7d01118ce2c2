#include "framework/presets/PresetFiles.h"

#include "framework/presets/FilePaths.h"

#include <filesystem>
#include <system_error>

namespace Zenket::DSP
{

namespace
{
    using FilePaths::fileAt;
    using FilePaths::toFileSystemPath;

    /** A hidden name of its own per write, with an extension the scan never takes for a
        preset, so a left-over after a crash is never listed. */
    juce::File temporaryFileFor (const juce::File& target)
    {
        const auto suffix = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
        return target.getSiblingFile ("." + target.getFileName() + "." + suffix + ".tmp");
    }

    /** One rename that replaces the target, so readers see the old file or the new one. */
    bool replaceWith (const juce::File& temporary, const juce::File& target)
    {
        std::error_code error;
        std::filesystem::rename (toFileSystemPath (temporary), toFileSystemPath (target), error);
        return ! error;
    }
} // namespace

std::optional<PresetJson> tryReadJsonFile (const std::string& path)
{
    const auto file = fileAt (path);

    // Only a regular file: a pipe or device named like a preset would block the reader.
    std::error_code error;

    if (file == juce::File() || ! std::filesystem::is_regular_file (toFileSystemPath (file), error)
        || file.getSize() > maxJsonFileSize)
        return std::nullopt;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return std::nullopt;

    juce::MemoryBlock content;
    stream.readIntoMemoryBlock (content);

    return parseJsonText (std::string_view (static_cast<const char*> (content.getData()), content.getSize()));
}

PresetJson readJsonFile (const std::string& path)
{
    return tryReadJsonFile (path).value_or (PresetJson());
}

bool writeJsonFile (const PresetJson& value, const std::string& path)
{
    const auto target = fileAt (path);

    if (target == juce::File() || ! target.getParentDirectory().isDirectory() || target.isDirectory())
        return false;

    const auto text = toFileText (value);
    const auto temporary = temporaryFileFor (target);

    {
        juce::FileOutputStream stream (temporary);

        if (! stream.openedOk() || ! stream.write (text.data(), text.size()))
        {
            temporary.deleteFile();
            return false;
        }

        stream.flush();

        if (stream.getStatus().failed())
        {
            temporary.deleteFile();
            return false;
        }
    }

    if (! replaceWith (temporary, target))
    {
        temporary.deleteFile();
        return false;
    }

    return true;
}

bool keepUnreadableCopy (const std::string& path)
{
    const auto file = fileAt (path);

    if (file == juce::File() || ! file.existsAsFile())
        return false;

    const auto copy = file.getSiblingFile (file.getFileName() + ".unreadable");
    return file.copyFileTo (copy);
}

std::vector<std::string> readPresetCategories (const std::string& path)
{
    if (const auto document = tryReadJsonFile (path))
        return readPresetCategoryList (*document);

    return {};
}

} // namespace Zenket::DSP
