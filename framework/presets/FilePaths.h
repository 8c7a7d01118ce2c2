#pragma once

#include "framework/platform/StateText.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>

/*  Conversions between the UTF-8 path strings the preset code hands around and the file
    types that touch the disk. For the preset sources only. */

namespace Zenket::DSP::FilePaths
{

/** The file at an absolute path; the null file for an empty or relative one, which thus
    never names a place relative to the working folder, and for one that is not valid
    UTF-8 (or holds a zero byte), which JUCE's conversion cannot take safely. */
inline juce::File fileAt (const std::string& path)
{
    if (path.empty() || path.find ('\0') != std::string::npos || ! Platform::isValidUtf8 (path))
        return {};

    const auto text = juce::String::fromUTF8 (path.data(), static_cast<int> (path.size()));
    return juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File();
}

/** The full path, or the empty string for the null file. */
inline std::string pathOf (const juce::File& file)
{
    return file == juce::File() ? std::string() : file.getFullPathName().toStdString();
}

inline std::filesystem::path toFileSystemPath (const juce::File& file)
{
    const auto utf8 = file.getFullPathName().toStdString();
    return std::filesystem::path (std::u8string (utf8.begin(), utf8.end()));
}

} // namespace Zenket::DSP::FilePaths
