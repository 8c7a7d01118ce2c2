/*
 * Checks, on real files in temporary folders, where presets are kept, which names and paths are
 * accepted, what a scan reports or cleans up, and how preset files are read, written and deleted.
 * The scanner tests lay out a tree first, then build PresetFolders from roots inside it and pass
 * that to a PresetScanner, whose findings a recording delegate collects for comparison. Preset
 * kinds are plain integers: 1 means the factory folder and 2 the user folder, while the other
 * values tried here lead to no folder. Most refusals show up as an empty path or false, so the
 * tests also compare folder contents to prove nothing changed.
 */
#include "framework/platform/StateText.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetFolders.h"
#include "framework/presets/PresetScanner.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace Zenket::DSP
{
namespace
{

using PresetTests::TemporaryFolder;
using PresetTests::listFiles;
#if ! JUCE_WINDOWS
using PresetTests::FileSizeLimit;
#endif

// Both paths are relative to the temporary folder and end in a slash so that a file name can be
// appended directly. PresetFolders returns its folders without that slash, so comparisons with it
// cut off the last character.
const std::string userPresets = "documents/ZENKET/ZENKET Varne/Presets/";
const std::string factoryPresets = "factory/ZENKET/ZENKET Varne/Presets/";

// The order matters, since the struct is filled by position: factory, documents, then application
// data. Nothing is created here, so a test can tell which folders PresetFolders makes by itself.
PresetFolderRoots rootsIn (const TemporaryFolder& folder)
{
    return { folder.child ("factory"), folder.child ("documents"), folder.child ("appdata") };
}

// Stands in for the plugin side of a scan and keeps what the scanner reports. The scanner is given
// only its address, so a test declares the delegate before the scanner, and it is then destroyed
// after it.
struct RecordingDelegate : public PresetScanDelegate
{
    using Found = std::tuple<int, std::string, std::string, std::vector<std::string>>;

    // The extension is given without its dot, and decides which files count as presets in these
    // tests.
    std::string getPresetExtension() override { return "tst"; }
    void bankFound (std::string name) override { banks.push_back (name); }

    void presetFound (int type, std::string name, std::string fullPath, std::string relativePath,
                      std::vector<std::string> folderBanks) override
    {
        // The full path stays out of the tuple because it contains the temporary folder's
        // location; the relative path can be written out as an expected value.
        found.emplace_back (type, name, relativePath, folderBanks);
        fullPaths.push_back (fullPath);
    }

    // A scan promises no order for what it finds, so tests compare a sorted copy. Tuples sort by
    // kind, then name, relative path and banks.
    std::vector<Found> sortedFound() const
    {
        auto result = found;
        std::sort (result.begin(), result.end());
        return result;
    }

    std::vector<std::string> banks;
    std::vector<Found> found;
    std::vector<std::string> fullPaths;
};

// The target is stored as a full path, so the link resolves the same from whatever folder it sits
// in. The folder that will hold the link must already exist; create_symlink throws otherwise and
// the test fails.
void makeLink (const TemporaryFolder& folder, const std::string& target, const std::string& link)
{
    std::filesystem::create_symlink (folder.child (target), folder.child (link));
}

//==============================================================================
TEST (PresetFolders, EachPlaceIsMadeUnderItsRootWhenFirstAskedFor)
{
    TemporaryFolder temp;
    const PresetFolders folders (rootsIn (temp));

    // The call itself creates the folder, so it has to come before the isDirectory checks below.
    EXPECT_EQ (folders.userPresetFolder(), temp.child (userPresets.substr (0, userPresets.size() - 1)));
    EXPECT_EQ (folders.userDataFile(), temp.child ("appdata/ZENKET/ZENKET Varne/ZENKET Varne.znktuser"));
    EXPECT_TRUE (temp.get().getChildFile (userPresets).isDirectory());
    EXPECT_TRUE (temp.get().getChildFile ("appdata/ZENKET/ZENKET Varne").isDirectory());

    // The factory folder comes with the installation: read where it is, never made (as
    // root, making it would write into the system's folders).
    EXPECT_EQ (folders.presetFolder (1), "");
    EXPECT_FALSE (temp.get().getChildFile ("factory").exists());
    // The same PresetFolders object must now find the folder it reported as absent a moment ago,
    // so a missing factory folder may not be remembered as missing.
    ASSERT_TRUE (temp.get().getChildFile (factoryPresets).createDirectory().wasOk());
    EXPECT_EQ (folders.presetFolder (1), temp.child (factoryPresets.substr (0, factoryPresets.size() - 1)));
    EXPECT_EQ (folders.presetFolder (0), "");
    EXPECT_EQ (folders.presetFolder (3), "");
}

TEST (PresetFolders, AFolderThatCannotBeMadeIsTheEmptyPath)
{
    TemporaryFolder temp;
    temp.write ("blocked", "a file where a folder should be");

    // Each root fails in its own way: the factory root is a file, the documents root is empty and
    // the application data root is relative.
    const PresetFolders folders ({ temp.child ("blocked"), "", "relative/root" });

    EXPECT_EQ (folders.factoryPresetFolder(), "");
    EXPECT_EQ (folders.userPresetFolder(), "");
    EXPECT_EQ (folders.userDataFile(), "");
}

TEST (PresetFolders, TheFactoryRootFollowsTheEnvironment)
{
    // The value is copied into a string before the variable is changed, because setenv and
    // unsetenv may invalidate the pointer that getenv returned.
    const auto* previous = std::getenv (factoryRootVariable);
    const std::string saved = previous != nullptr ? previous : "";

    ::setenv (factoryRootVariable, "/opt/packaged/", 1);
    // The environment is read during this call, so it has to happen between setting and unsetting
    // the variable.
    const auto overridden = PresetFolderRoots::fromSystem().factoryRoot;
    ::unsetenv (factoryRootVariable);
    const auto standard = PresetFolderRoots::fromSystem().factoryRoot;

    // The variable belongs to the whole process, so it is put back for later tests. If it was not
    // set before, the unsetenv above has already restored that state.
    if (previous != nullptr)
        ::setenv (factoryRootVariable, saved.c_str(), 1);

    EXPECT_EQ (overridden, "/opt/packaged/");
    EXPECT_EQ (standard, "/usr/share/");
}

//==============================================================================
TEST (PresetFolders, NamesThatWouldLeaveTheFolderAreRejected)
{
    // Device names are refused only as the whole part before a dot: Console and con-tact pass,
    // while con and nul.txt fail below. A leading space is accepted, a trailing one is not.
    for (const auto* name : { "Bass", "Warm Pad 2", "a.b", "Caf\xc3\xa9", "Console", "con-tact", " lead" })
        EXPECT_TRUE (isValidPresetName (name)) << name;

    // The limit counts bytes, not characters, and is inclusive.
    EXPECT_TRUE (isValidPresetName (std::string (maxPresetNameBytes, 'n')));
    EXPECT_FALSE (isValidPresetName (std::string (maxPresetNameBytes + 1, 'n')));
    EXPECT_EQ (trimPresetName ("  ok \t\n"), "ok");
    EXPECT_EQ (trimPresetName (" \t "), "");

    for (const auto* name : { "", "   ", "a/b", "a\\b", "../x", "..", "x..", "/tmp/x", "~/x", "~x", "a\tb", "a\nb",
                              "con", "CON", "nul.txt", "com1", "lpt9", "bad\xff", "a<b", "a>b", "a:b", "a\"b",
                              "a|b", "a?b", "a*b", "dot.", "space " })
        EXPECT_FALSE (isValidPresetName (name)) << name;
}

// Puts the same bytes through the UTF-8 check and the three functions that rely on well-formed
// text, so they cannot come to disagree. The invalid cases include code points outside the allowed
// range: ED A0 80 would decode to U+D800, a surrogate, and F4 90 80 80 to U+110000, one past the
// last code point.
TEST (PresetFolders, OnlyWellFormedUtf8NamesAndPathsPass)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };

    // Overlong forms spell "." and "/" in more bytes than needed: JUCE's check lets them by.
    const std::vector<Case> cases {
        { "two-byte", "Caf\xc3\xa9", true },
        { "three-byte", "\xe2\x82\xac", true },
        { "four-byte (non-BMP)", "\xf0\x9f\x8e\xb9", true },
        { "overlong dot", "x\xc0\xae", false },
        { "overlong slash", "x\xc0\xaf", false },
        { "overlong three-byte", "x\xe0\x80\xaf", false },
        { "overlong four-byte", "x\xf0\x80\x80\xaf", false },
        { "surrogate", "x\xed\xa0\x80", false },
        { "above U+10FFFF", "x\xf4\x90\x80\x80", false },
        { "cut short", "x\xe2\x82", false },
        { "lone continuation", "x\x80", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Zenket::Platform::isValidUtf8 (c.bytes), c.valid) << c.name;
        EXPECT_EQ (isValidPresetName (c.bytes), c.valid) << c.name;
        // With the extension appended, a sequence that was cut short is followed by a dot instead
        // of the end of the text, and must still be refused.
        EXPECT_EQ (isSafeRelativePath (c.bytes + ".tst"), c.valid) << c.name;
        EXPECT_EQ (resolveInFolder ("/tmp", c.bytes + ".tst").empty(), ! c.valid) << c.name;
    }
}

TEST (PresetFolders, StoredPathsMustStayRelativeAndInside)
{
    // Both kinds of slash separate folders. Two dots inside a name, as in a..b.tst, are ordinary
    // characters; only a whole component of two dots is a step upwards.
    for (const auto* path : { "Bass.tst", "Pads/Bass.tst", "Pads\\Bass.tst", "a..b.tst", "./Bass.tst" })
        EXPECT_TRUE (isSafeRelativePath (path)) << path;

    // A step upwards is refused wherever it stands, even in a/.. which would end in the starting
    // folder itself.
    for (const auto* path : { "", "/tmp/x", "\\x", "~/x", "~", "../x", "..\\x", "a/../../x", "a/..", "C:/x", "a\nb" })
        EXPECT_FALSE (isSafeRelativePath (path)) << path;
}

TEST (PresetFolders, APathThroughALinkOutOfTheFolderIsRejected)
{
    TemporaryFolder temp;
    temp.write ("outside/victim.tst", "{}");
    temp.write ("inside/own.tst", "{}");
    makeLink (temp, "outside", "inside/link");
    makeLink (temp, "outside/victim.tst", "inside/alias.tst");

    EXPECT_EQ (resolveInFolder (temp.child ("inside"), "own.tst"), temp.child ("inside/own.tst"));
    // A file that does not exist yet still resolves, since a new preset needs a path before it is
    // written.
    EXPECT_EQ (resolveInFolder (temp.child ("inside"), "new.tst"), temp.child ("inside/new.tst"));
    // The text of this path is harmless, so only following the link on disk reveals that it leaves
    // the folder. The next case does the same with a link as the last component.
    EXPECT_EQ (resolveInFolder (temp.child ("inside"), "link/victim.tst"), "");
    EXPECT_EQ (resolveInFolder (temp.child ("inside"), "alias.tst"), "");
    // Without a folder there is nothing to stay inside, so the result is empty and not a path
    // relative to the working directory.
    EXPECT_EQ (resolveInFolder ("", "own.tst"), "");
}

//==============================================================================
TEST (PresetScanner, FindsPresetsInEveryFolderWithTheInnermostFolderAsBank)
{
    TemporaryFolder temp;
    temp.write (userPresets + "Bass.tst", "{}");
    temp.write (userPresets + "Pads/Soft.tst", "{}");
    temp.write (userPresets + "Pads/Deep/Low.tst", "{}");
    temp.write (userPresets + "Synth.Leads/Lead.tst", "{}");
    // A folder may carry the preset extension: it must be entered like any other folder and not be
    // reported as a preset. Its bank name drops the extension, giving Dir.
    temp.write (userPresets + "Dir.tst/In.tst", "{}");
    temp.write (userPresets + "notes.txt", "{}");
    temp.write (userPresets + "Bass.tst.bak", "{}");
    temp.write ("outside/Evil.tst", "{}");
    // Neither a linked folder nor a linked file may be reported, although both lead to a real .tst
    // file.
    makeLink (temp, "outside", userPresets + "Linked");
    makeLink (temp, "outside/Evil.tst", userPresets + "Alias.tst");

    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));
    scanner.scan (2);

    using Found = RecordingDelegate::Found;
    // Only the innermost folder becomes the bank, so Pads/Deep/Low.tst has Deep and not Pads. A
    // preset directly in the preset folder has no bank.
    const std::vector<Found> expected {
        { 2, "Bass", "Bass.tst", {} },
        { 2, "In", "Dir.tst/In.tst", { "Dir" } },
        { 2, "Lead", "Synth.Leads/Lead.tst", { "Synth" } },
        { 2, "Low", "Pads/Deep/Low.tst", { "Deep" } },
        { 2, "Soft", "Pads/Soft.tst", { "Pads" } },
    };
    EXPECT_EQ (delegate.sortedFound(), expected);

    // Each folder is announced once, including Pads, which holds both a preset and a subfolder.
    auto banks = delegate.banks;
    std::sort (banks.begin(), banks.end());
    EXPECT_EQ (banks, (std::vector<std::string> { "Deep", "Dir", "Pads", "Synth" }));

    // The same scanner finds nothing in the empty factory folder, and no kind beyond.
    delegate.found.clear();
    scanner.scan (1);
    scanner.scan (5);
    EXPECT_TRUE (delegate.found.empty());
}

TEST (PresetScanner, StopsAtTheDepthLimit)
{
    TemporaryFolder temp;
    std::string deepest;

    // Puts one preset on each level, down to one level past the limit. At depth 3, for example,
    // the file is d1/d2/d3/At3.tst.
    for (int depth = 1; depth <= PresetScanner::maxScanDepth + 1; ++depth)
    {
        const auto number = std::to_string (depth);
        deepest.append ("d").append (number).append ("/");
        temp.write (userPresets + deepest + "At" + number + ".tst", "{}");
    }

    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));
    scanner.scan (2);

    EXPECT_EQ (delegate.found.size(), (std::size_t) PresetScanner::maxScanDepth);
    const auto names = delegate.sortedFound();
    // The count alone would not show which preset was left out; it has to be the deepest one.
    EXPECT_TRUE (std::none_of (names.begin(), names.end(), [] (const auto& f)
    {
        return std::get<1> (f) == "At" + std::to_string (PresetScanner::maxScanDepth + 1);
    }));
}

TEST (PresetScanner, MakesPathsOnlyInsideItsFolders)
{
    TemporaryFolder temp;
    // The factory folder must be made by hand, because PresetFolders does not create it; the user
    // folder appears when asked for.
    temp.get().getChildFile (factoryPresets).createDirectory();
    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));

    EXPECT_EQ (scanner.makePresetPath ("New.tst", 2), temp.child (userPresets + "New.tst"));
    EXPECT_EQ (scanner.makePresetPath ("Pads/New.tst", 1), temp.child (factoryPresets + "Pads/New.tst"));
    EXPECT_EQ (scanner.makePresetPath ("New.tst", 0), "");

    for (const auto* hostile : { "../x.tst", "/tmp/x.tst", "~/x.tst", "a/../../x.tst", "a/../../../../x.tst", "" })
        EXPECT_EQ (scanner.makePresetPath (hostile, 2), "") << hostile;
}

TEST (PresetScanner, DeletesOnlyPresetFilesOfTheUserFolder)
{
    TemporaryFolder temp;
    temp.write (userPresets + "Mine.tst", "{}");
    temp.write (userPresets + "notes.txt", "keep");
    temp.write (userPresets + "Dir.tst/In.tst", "{}");
    temp.write (factoryPresets + "Factory.tst", "{}");
    temp.write ("documents/ZENKET/ZENKET Varne/Outside.tst", "{}");
    temp.write ("outside/Victim.tst", "{}");
    makeLink (temp, "outside/Victim.tst", userPresets + "Alias.tst");
    makeLink (temp, "outside", userPresets + "Linked");

    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));
    // Taken once the whole tree is in place, so that a refused call which still removed something
    // would show up in the comparison below.
    const auto before = listFiles (temp.get());

    // Several of these point at files that do exist, so a refusal cannot be put down to a missing
    // file. The long path climbs four levels, from Presets to the temporary folder, and then down
    // to the real factory preset.
    for (const auto* path : { "notes.txt", "Dir.tst", "Factory.tst", "../Outside.tst", "../../../../factory/ZENKET/ZENKET Varne/Presets/Factory.tst",
                              "Alias.tst", "Linked/Victim.tst", "/tmp/x.tst", "~/x.tst", "a/../../Outside.tst", "" })
        EXPECT_FALSE (scanner.deleteUserPresetFile (path)) << path;

    EXPECT_EQ (listFiles (temp.get()), before);

    // The permitted deletion comes last because it changes the tree that was compared with the
    // listing.
    EXPECT_TRUE (scanner.deleteUserPresetFile ("Mine.tst"));
    EXPECT_FALSE (temp.get().getChildFile (userPresets + "Mine.tst").exists());
}

TEST (PresetScanner, TheFavouritesFileIsInTheDataFolder)
{
    TemporaryFolder temp;
    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));

    EXPECT_EQ (scanner.getFavoritesFilePath(), temp.child ("appdata/ZENKET/ZENKET Varne/ZENKET Varne.znktuser"));
    EXPECT_EQ (scanner.getPresetExtension(), "tst");
}

//==============================================================================
TEST (PresetFiles, AWriteReplacesTheFileWholeAndLeavesNothingElse)
{
    TemporaryFolder temp;
    const auto path = temp.child ("a.tst");
    temp.write ("a.tst", "old");

   #if ! JUCE_WINDOWS
    // A second name for the old file: a write in place would change what it holds too.
    ASSERT_EQ (::link (path.c_str(), temp.child ("old-link").c_str()), 0);
   #endif

    ASSERT_TRUE (writeJsonFile (PresetJson { { "Gain", 1 } }, path));

    EXPECT_EQ (temp.read ("a.tst"), "{\n    \"Gain\": 1\n}\n");
   #if ! JUCE_WINDOWS
    // The old contents survive under the second name, which shows that the new text went into a
    // new file that then took over the name.
    EXPECT_EQ (temp.read ("old-link"), "old");
    // Removed so that the listing below shows only what the write left behind.
    temp.get().getChildFile ("old-link").deleteFile();
   #endif
    EXPECT_EQ (listFiles (temp.get()), (std::vector<std::string> { "a.tst" }));
    EXPECT_EQ (readJsonFile (path).document, (ParsedJson { { "Gain", 1 } }));
}

#if ! JUCE_WINDOWS
// A write that fails halfway must leave the old file untouched and no temporary file beside it.
// The size limit makes the write fail: the new text of just over 9000 bytes meets a limit of 4096,
// and that of just over 40000 meets 24576.
TEST (PresetFiles, AWriteCutShortLeavesTheOldFileByteForByteAndSaysSo)
{
    struct Case
    {
        const char* name;
        std::size_t oldSize, newSize;
        rlim_t limit;
    };

    // Under 16 KiB a text reached the disk in one buffered flush, over it in direct writes.
    for (const auto& c : { Case { "under 16 KiB", 6000, 9000, 4096 }, Case { "over 16 KiB", 20000, 40000, 24576 } })
    {
        TemporaryFolder temp;
        const auto path = temp.child ("a.tst");
        const auto oldText = toFileText (PresetJson { { "Label", std::string (c.oldSize, 'o') } });
        // The old file is written before the limit applies; in the first case its own 6000 or so
        // bytes would already exceed it.
        temp.get().getChildFile ("a.tst").replaceWithText (oldText, false, false, "\n");

        {
            // The braces end the limit's lifetime before the results are checked.
            const FileSizeLimit limit (c.limit);
            EXPECT_FALSE (writeJsonFile (PresetJson { { "Label", std::string (c.newSize, 'n') } }, path)) << c.name;
        }

        EXPECT_EQ (temp.read ("a.tst"), oldText) << c.name;
        EXPECT_EQ (listFiles (temp.get()), (std::vector<std::string> { "a.tst" })) << c.name;
    }
}
#endif

TEST (PresetFiles, TheTemporaryNameFitsWheneverTheFinalNameDoes)
{
    TemporaryFolder temp;

    // Temporary names of the form used in the stale file test below add 22 bytes: a leading dot,
    // another dot, 16 hex digits and .tmp. A final name of 233 bytes therefore just fits into 255,
    // and longer ones have to be shortened.
    for (const std::size_t length : std::initializer_list<std::size_t> { 10, 200, 230, 233, 240, 251, 255 })
    {
        const auto name = std::string (length - 4, 'a') + ".tst";

        // A two-byte character across the place where a long name is cut.
        const auto accented = length < 240 ? name : std::string (232, 'a') + "\xc3\xa9" + std::string (length - 238, 'b') + ".tst";

        // From 240 bytes on, the accented name has the same length as the plain one: 232 + 2 +
        // (length - 238) + 4. Its two-byte character fills bytes 233 and 234, so a cut after byte
        // 233 would split it and the UTF-8 check would fail.
        for (const auto& target : { name, accented })
        {
            const auto temporary = temporaryFileNameFor (target);
            EXPECT_LE (temporary.size(), 255u) << length;
            EXPECT_TRUE (Zenket::Platform::isValidUtf8 (temporary)) << length;
            EXPECT_EQ (temporary.front(), '.');
        }

        // Lets the real file system confirm that the name is usable, beyond the arithmetic above.
        ASSERT_TRUE (writeJsonFile (PresetJson { { "Gain", 1 } }, temp.child (name))) << length;
    }
}

TEST (PresetFiles, AScanRemovesOnlyStaleTemporaryFilesOfOurOwnNaming)
{
    TemporaryFolder temp;
    const auto folder = temp.get().getChildFile (userPresets);
    temp.write (userPresets + "a.tst", "{}");

    // In order: a stale leftover, a recent one, one without the hex part, one without the leading
    // dot, and a stale one inside a bank folder. Only the first and the last may go.
    const std::vector<std::string> names { ".a.tst.0123456789abcdef.tmp", ".fresh.tst.0123456789abcdef.tmp", ".a.tst.tmp",
                                           "notes.0123456789abcdef.tmp", "Bank/.b.tst.fedcba9876543210.tmp" };

    for (const auto& name : names)
        temp.write (userPresets + name, "partial");

    const auto dataFolder = temp.get().getChildFile ("appdata/ZENKET/ZENKET Varne");
    temp.write ("appdata/ZENKET/ZENKET Varne/.ZENKET Varne.znktuser.00000000deadbeef.tmp", "partial");

    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    // All but the recent file are made an hour old, so the two with foreign names can be spared
    // only for their names. A recent temporary file may belong to a write still under way.
    for (const auto& name : { names[0], names[2], names[3], names[4] })
        ASSERT_TRUE (folder.getChildFile (name).setLastModificationTime (old));
    ASSERT_TRUE (dataFolder.getChildFile (".ZENKET Varne.znktuser.00000000deadbeef.tmp").setLastModificationTime (old));

    RecordingDelegate delegate;
    PresetScanner scanner (&delegate, PresetFolders (rootsIn (temp)));
    // Scanning the user presets also cleans the data folder, where the favourites file is written.
    scanner.scanUserPresets();

    EXPECT_EQ (listFiles (folder), (std::vector<std::string> { ".a.tst.tmp", ".fresh.tst.0123456789abcdef.tmp", "a.tst",
                                                               "notes.0123456789abcdef.tmp" }));
    EXPECT_EQ (listFiles (dataFolder), std::vector<std::string>());
}

TEST (PresetFiles, FilesLargerThanAPresetAreRefusedWithTheirOwnResult)
{
    TemporaryFolder temp;
    // The text around the label takes 20 bytes in the four-space layout, so this file is exactly
    // as large as allowed and shows that the limit is inclusive.
    const auto fits = toFileText (PresetJson { { "Label", std::string ((std::size_t) maxJsonFileSize - 20, 'x') } });
    ASSERT_LE (fits.size(), (std::size_t) maxJsonFileSize);
    temp.write ("fits.tst", fits);
    // Leading spaces are valid JSON, so size is the only reason to refuse this file, and the
    // result must be tooLarge and not malformed.
    temp.write ("large.tst", std::string ((std::size_t) maxJsonFileSize + 1, ' ') + "{}");

    EXPECT_EQ (readJsonFile (temp.child ("fits.tst")).status, JsonFileStatus::ok);
    EXPECT_EQ (readJsonFile (temp.child ("large.tst")).status, JsonFileStatus::tooLarge);
    EXPECT_LE (maxJsonFileSize, 1024 * 1024);
}

TEST (PresetFiles, AWriteThatCannotHappenSaysSoAndChangesNothing)
{
    TemporaryFolder temp;
    temp.write ("dir.tst/inner", "x");
    temp.write ("file", "x");

    // In order: no path, a folder that does not exist, a target that is a folder, a parent that is
    // a file, and a relative path.
    for (const auto& path : { std::string(), temp.child ("missing/a.tst"), temp.child ("dir.tst"), temp.child ("file/a.tst"),
                              std::string ("relative.tst") })
        EXPECT_FALSE (writeJsonFile (PresetJson { { "Gain", 1 } }, path)) << path;

    EXPECT_EQ (listFiles (temp.get()), (std::vector<std::string> { "dir.tst/inner", "file" }));
}

TEST (PresetFiles, UnreadableFilesAreNothingAndMalformedOnesRaise)
{
    TemporaryFolder temp;
    temp.write ("bad.tst", "{\"Gain\": ");
    temp.write ("empty.tst", "");
    // The file starts with a UTF-8 byte order mark, which must not keep it from being read.
    temp.write ("bom.tst", "\xef\xbb\xbf{\"Categories\": [\"Pad\"]}");

    // The number is well-formed JSON but exceeds the largest double, about 1.8e308, so the library
    // reports a range error and not a syntax error.
    temp.write ("huge-number.tst", "{\"Gain\": 1e309}");
    temp.write ("bad-categories.tst", "{\"Categories\": 3}");

    EXPECT_EQ (readJsonFile (temp.child ("missing.tst")).status, JsonFileStatus::missing);
    EXPECT_EQ (readJsonFile (temp.path()).status, JsonFileStatus::missing);
   #if ! JUCE_WINDOWS
    // Opening a pipe for reading normally blocks until a writer appears, so the file type has to
    // be known before the file is opened, or a scan could hang here.
    ASSERT_EQ (::mkfifo (temp.child ("pipe.tst").c_str(), 0600), 0);
    EXPECT_EQ (readJsonFile (temp.child ("pipe.tst")).status, JsonFileStatus::missing);
   #endif
    EXPECT_TRUE (readJsonFile (temp.child ("missing.tst")).document.is_null());

    // Every error of the JSON library reads as malformed, a range error as a parse error.
    for (const auto* name : { "bad.tst", "empty.tst", "huge-number.tst" })
    {
        const auto read = readJsonFile (temp.child (name));
        EXPECT_EQ (read.status, JsonFileStatus::malformed) << name;
        EXPECT_FALSE (read.error.empty()) << name;
        // No value means the file could not be parsed. A missing file, or Categories of the wrong
        // type, gives an empty list instead, so callers can tell a damaged preset from one without
        // categories.
        EXPECT_FALSE (readPresetCategories (temp.child (name)).has_value()) << name;
    }

    EXPECT_EQ (readPresetCategories (temp.child ("bom.tst")), (std::vector<std::string> { "Pad" }));
    EXPECT_EQ (readPresetCategories (temp.child ("missing.tst")), std::vector<std::string>());
    EXPECT_EQ (readPresetCategories (temp.child ("bad-categories.tst")), std::vector<std::string>());
}

} // namespace
} // namespace Zenket::DSP
