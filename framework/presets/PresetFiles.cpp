#include "framework/presets/PresetFiles.h"

#include "framework/presets/FilePaths.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <pthread.h>
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace Zenket::DSP
{

namespace
{
    using FilePaths::fileAt;
    using FilePaths::toFileSystemPath;

    constexpr std::string_view temporarySuffix = ".tmp";
    constexpr std::size_t temporaryTagDigits = 16;

    /** One rename that replaces the target, so readers see the old file or the new one. */
    bool replaceWith (const juce::File& temporary, const juce::File& target)
    {
        std::error_code error;
        std::filesystem::rename (toFileSystemPath (temporary), toFileSystemPath (target), error);
        return ! error;
    }

   #if ! JUCE_WINDOWS
    /** Whether a file of that many bytes stays within the process's file size limit. */
    bool fitsFileSizeLimit (std::size_t bytes) noexcept
    {
        rlimit limit {};
        return ::getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
            || static_cast<rlim_t> (bytes) <= limit.rlim_cur;
    }

    /** While it lives, a write past the file size limit fails with EFBIG in this thread
        instead of raising SIGXFSZ, whose default action ends the host. A signal such a
        write raised is taken before the thread's mask is restored. */
    class FileSizeSignalHeld
    {
    public:
        FileSizeSignalHeld() noexcept
        {
            sigemptyset (&signal);
            sigaddset (&signal, SIGXFSZ);
            sigset_t pending;
            wasPending = sigpending (&pending) == 0 && sigismember (&pending, SIGXFSZ) == 1;
            held = pthread_sigmask (SIG_BLOCK, &signal, &previous) == 0;
        }

        ~FileSizeSignalHeld()
        {
            if (! held)
                return;

            sigset_t pending;

            if (! wasPending && sigpending (&pending) == 0 && sigismember (&pending, SIGXFSZ) == 1)
            {
                const timespec noWait {};
                sigtimedwait (&signal, nullptr, &noWait);
            }

            pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        }

        FileSizeSignalHeld (const FileSizeSignalHeld&) = delete;
        FileSizeSignalHeld& operator= (const FileSizeSignalHeld&) = delete;

    private:
        sigset_t signal {}, previous {};
        bool wasPending = false, held = false;
    };
   #endif

    /** Writes the whole text to a new file and makes it durable. A short write (a full disk,
        a file size limit) is retried until it fails outright, which reports false. */
    bool writeWhole (const juce::File& file, const std::string& text)
    {
       #if JUCE_WINDOWS
        {
            juce::FileOutputStream stream (file);

            if (! stream.openedOk() || ! stream.write (text.data(), text.size()))
                return false;

            stream.flush();

            if (stream.getStatus().failed())
                return false;
        }
       #else
        // Nothing is written that the limit would cut short.
        if (! fitsFileSizeLimit (text.size()))
            return false;

        const FileSizeSignalHeld signalHeld;
        const auto path = file.getFullPathName().toStdString();
        const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (descriptor < 0)
            return false;

        auto ok = true;

        for (std::size_t done = 0; ok && done < text.size();)
        {
            const auto written = ::write (descriptor, text.data() + done, text.size() - done);

            if (written > 0)
                done += static_cast<std::size_t> (written);
            else if (written < 0 && errno == EINTR)
                continue;
            else
                ok = false;
        }

        ok = ok && ::fsync (descriptor) == 0;
        ok = ::close (descriptor) == 0 && ok;

        if (! ok)
            return false;
       #endif

        // What the disk holds, whatever the calls above reported.
        return file.getSize() == static_cast<juce::int64> (text.size());
    }

    /** Makes the rename itself durable. */
    void syncFolder ([[maybe_unused]] const juce::File& folder)
    {
       #if ! JUCE_WINDOWS
        const auto path = folder.getFullPathName().toStdString();
        const auto descriptor = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (descriptor >= 0)
        {
            ::fsync (descriptor);
            ::close (descriptor);
        }
       #endif
    }

    bool isTemporaryFileName (const std::string& name)
    {
        // "." + a prefix of the target's name + "." + the tag + ".tmp"
        const auto tail = 1 + temporaryTagDigits + temporarySuffix.size();

        if (name.size() < 2 + tail || name.front() != '.' || ! name.ends_with (temporarySuffix))
            return false;

        const auto tagStart = name.size() - temporarySuffix.size() - temporaryTagDigits;

        return name[tagStart - 1] == '.'
            && std::all_of (name.begin() + static_cast<std::ptrdiff_t> (tagStart),
                            name.end() - static_cast<std::ptrdiff_t> (temporarySuffix.size()),
                            [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }
} // namespace

namespace
{
    /** "." + as much of the name as fits + "." + the tag + the suffix: at most 255 bytes,
        the name cut at a character boundary. The tag has a fixed width, so the length
        never depends on its value. */
    std::string hiddenTaggedName (const std::string& targetFileName, std::uint64_t tagValue, std::string_view suffix)
    {
        const auto tag = juce::String::toHexString ((juce::int64) tagValue).paddedLeft ('0', (int) temporaryTagDigits).toStdString();
        auto prefixLength = std::min (targetFileName.size(), maxFileNameBytes - 2 - temporaryTagDigits - suffix.size());

        while (prefixLength > 0 && prefixLength < targetFileName.size()
               && (static_cast<unsigned char> (targetFileName[prefixLength]) & 0xc0) == 0x80)
            --prefixLength;

        return "." + targetFileName.substr (0, prefixLength) + "." + tag + std::string (suffix);
    }

    // FNV-1a: the same in every process and build, unlike std::hash.
    std::uint64_t stableHash (const std::string& text) noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;

        for (const auto c : text)
            hash = (hash ^ static_cast<unsigned char> (c)) * 1099511628211ull;

        return hash;
    }

    constexpr std::string_view lockSuffix = ".lock";
}

std::string temporaryFileNameFor (const std::string& targetFileName)
{
    return hiddenTaggedName (targetFileName, (std::uint64_t) juce::Random::getSystemRandom().nextInt64(), temporarySuffix);
}

std::string lockFileNameFor (const std::string& targetFileName)
{
    if (1 + targetFileName.size() + lockSuffix.size() <= maxFileNameBytes)
        return "." + targetFileName + std::string (lockSuffix);

    return hiddenTaggedName (targetFileName, stableHash (targetFileName), lockSuffix);
}

namespace
{
    /** The bytes of a regular file of at most maxJsonFileSize bytes, or why not. */
    JsonFileStatus readFileBytes (const std::string& path, juce::MemoryBlock& content)
    {
        const auto file = fileAt (path);

        // Only a regular file: a pipe or device named like a preset would block the reader.
        std::error_code error;

        if (file == juce::File() || ! std::filesystem::is_regular_file (toFileSystemPath (file), error))
            return JsonFileStatus::missing;

        if (file.getSize() > maxJsonFileSize)
            return JsonFileStatus::tooLarge;

        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return JsonFileStatus::unreadable;

        stream.readIntoMemoryBlock (content, maxJsonFileSize + 1);

        // The file may have grown since its size was checked.
        return content.getSize() > static_cast<std::size_t> (maxJsonFileSize) ? JsonFileStatus::tooLarge : JsonFileStatus::ok;
    }

    std::string_view textOf (const juce::MemoryBlock& content)
    {
        return { static_cast<const char*> (content.getData()), content.getSize() };
    }
} // namespace

JsonFileRead readJsonFile (const std::string& path)
{
    JsonFileRead result;
    juce::MemoryBlock content;
    result.status = readFileBytes (path, content);

    if (! result.ok())
        return result;

    if (auto failure = catchJsonError ([&] { result.document = parseJsonText (textOf (content)); }))
    {
        result.status = JsonFileStatus::malformed;
        result.document = nullptr;
        result.error = std::move (*failure);
    }

    return result;
}

bool writeJsonFile (const PresetJson& value, const std::string& path)
{
    const auto target = fileAt (path);

    if (target == juce::File() || ! target.getParentDirectory().isDirectory() || target.isDirectory())
        return false;

    const auto text = toFileText (value);
    const auto temporary = target.getSiblingFile (
        juce::String::fromUTF8 (temporaryFileNameFor (target.getFileName().toStdString()).c_str()));

    if (! writeWhole (temporary, text) || ! replaceWith (temporary, target))
    {
        temporary.deleteFile();
        return false;
    }

    syncFolder (target.getParentDirectory());
    return true;
}

void removeStaleTemporaryFiles (const std::string& folder)
{
    const auto directory = fileAt (folder);

    if (directory == juce::File() || ! directory.isDirectory())
        return;

    const auto cutOff = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (staleTemporaryAgeSeconds);

    for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*" + juce::String (temporarySuffix.data()),
                                                            juce::File::findFiles))
    {
        const auto file = entry.getFile();

        if (! file.isSymbolicLink() && isTemporaryFileName (file.getFileName().toStdString())
            && file.getLastModificationTime() < cutOff)
            file.deleteFile();
    }
}

FileLock::FileLock ([[maybe_unused]] const std::string& path, [[maybe_unused]] int waitMilliseconds)
{
   #if ! JUCE_WINDOWS
    // A lock file of its own beside the file: the file itself is replaced by each write.
    const auto file = fileAt (path);

    if (file == juce::File())
        return;

    const auto lockName = juce::String::fromUTF8 (lockFileNameFor (file.getFileName().toStdString()).c_str());
    const auto lockPath = file.getSiblingFile (lockName).getFullPathName().toStdString();
    // Never through a link planted in its place: the lock would create or lock a file anywhere.
    descriptor = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);

    if (descriptor < 0)
        return;

    for (int waited = 0; ::flock (descriptor, LOCK_EX | LOCK_NB) != 0; waited += 5)
    {
        if (waited >= waitMilliseconds)
        {
            ::close (descriptor);
            descriptor = -1;
            return;
        }

        juce::Thread::sleep (5);
    }
   #endif
}

FileLock::~FileLock()
{
   #if ! JUCE_WINDOWS
    if (descriptor >= 0)
        ::close (descriptor); // which releases the lock
   #endif
}

bool keepUnreadableCopy (const std::string& path)
{
    const auto file = fileAt (path);

    if (file == juce::File() || ! file.existsAsFile())
        return false;

    const auto copy = file.getSiblingFile (file.getFileName() + ".unreadable");
    return file.copyFileTo (copy);
}

std::optional<std::vector<std::string>> readPresetCategories (const std::string& path)
{
    juce::MemoryBlock content;
    std::vector<std::string> categories;

    // The list needs only the categories: no document is built, and the text is read only
    // up to them.
    if (readFileBytes (path, content) == JsonFileStatus::ok
        && catchJsonError ([&] { categories = readPresetCategoriesOfText (textOf (content)); }))
        return std::nullopt;

    return categories;
}

std::optional<FileStamp> stampOf (const std::string& path)
{
   #if JUCE_WINDOWS
    std::error_code error;
    const auto fsPath = toFileSystemPath (fileAt (path));
    const auto size = std::filesystem::file_size (fsPath, error);

    if (error)
        return std::nullopt;

    const auto time = std::filesystem::last_write_time (fsPath, error);

    if (error)
        return std::nullopt;

    return FileStamp { (std::uint64_t) size, (std::int64_t) time.time_since_epoch().count(), 0, 0 };
   #else
    struct stat status {};

    if (::stat (path.c_str(), &status) != 0)
        return std::nullopt;

    return FileStamp { (std::uint64_t) status.st_size,
                       (std::int64_t) status.st_mtim.tv_sec * 1000000000 + status.st_mtim.tv_nsec,
                       (std::int64_t) status.st_ctim.tv_sec * 1000000000 + status.st_ctim.tv_nsec,
                       (std::uint64_t) status.st_ino };
   #endif
}

} // namespace Zenket::DSP
