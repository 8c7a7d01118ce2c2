/*
 * Runs PresetManager and PresetScanner against real files in a temporary folder and checks
 * results, file contents and listener calls. Fixture owns the folder, the parameter list, the
 * listener and the manager with its scanner. A test usually writes files, restarts or rescans so
 * that the manager lists them, acts through the manager, then reads the disk and the list back. A
 * rescan replaces the user presets, so tests look them up again by name instead of keeping
 * pointers. Later tests bring in a second instance, another process holding a lock, and a second
 * thread.
 */
#include "framework/presets/PresetManager.h"

#include "framework/platform/StateText.h"
#include "framework/presets/PresetFiles.h"
#include "framework/presets/PresetScanner.h"

#include "PresetTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace Zenket::DSP
{
namespace
{

using PresetTests::EveryKindList;
using PresetTests::RecordingStateListener;
using PresetTests::TemporaryFolder;
using PresetTests::listFiles;
#if ! JUCE_WINDOWS
using PresetTests::exitedCleanly;
using PresetTests::waitStatusUnderFileSizeLimit;
#endif

// These three paths are relative to the temporary folder. Fixture hands over only the roots
// factory, documents and appdata; the rest of each path is added by the code under test, so a
// change of layout there must be made here too.
const std::string userFolder = "documents/ZENKET/ZENKET Varne/Presets/";
const std::string factoryFolder = "factory/ZENKET/ZENKET Varne/Presets/";
const std::string dataFile = "appdata/ZENKET/ZENKET Varne/ZENKET Varne.znktuser";

/** A manager over temporary folders, started as the plug-in starts it. */
struct Fixture
{
    Fixture() { start(); }

    // Needs manager and scanner to be empty, as they are at construction and after the two resets
    // in restart(). The manager comes first because the scanner is given its address, and the link
    // back with setDirectoryManager comes last.
    void start()
    {
        manager = std::make_unique<PresetManager> (f.list, "tst", std::vector<std::string> { "Pad", "Lead" });
        manager->setStateListener (&listener);
        scanner = std::make_unique<PresetScanner> (manager.get(), PresetFolders ({ temp.child ("factory"), temp.child ("documents"),
                                                                                   temp.child ("appdata") }));
        manager->setDirectoryManager (scanner.get());
        // Drops whatever was recorded while starting, so a test sees only the calls that its own
        // actions cause.
        listener.calls.clear();
    }

    /** A second instance over the same folders. */
    struct Instance
    {
        // Takes the parameter list and the three roots from the fixture, so both instances work on
        // the same files and values but keep separate preset lists and marks. The fixture must
        // outlive it.
        explicit Instance (const Fixture& f)
            : manager (f.f.list, "tst", {}),
              scanner (&manager, PresetFolders ({ f.temp.child ("factory"), f.temp.child ("documents"), f.temp.child ("appdata") }))
        {
            manager.setDirectoryManager (&scanner);
        }

        Preset* find (const std::string& name)
        {
            for (auto* preset : manager.getPresetList())
                if (preset->name == name)
                    return preset;

            return nullptr;
        }

        // Declared before the scanner, which is built with this manager's address and is destroyed
        // before it.
        PresetManager manager;
        PresetScanner scanner;
    };

    /** A restart: a new manager and scanner over the same folders. */
    void restart()
    {
        // The scanner goes first because it holds a pointer to the manager. The folders, the
        // parameter list and the listener stay, so whatever the new manager knows about presets
        // comes from the files.
        scanner.reset();
        manager.reset();
        start();
    }

    // Compares name and type, since a factory and a user preset may share a name. Returns null
    // when nothing matches; tests that dereference the result at once rely on the preset being
    // listed.
    Preset* find (const std::string& name, int type = PresetType::user) const
    {
        for (auto* preset : manager->getPresetList())
            if (preset->name == name && preset->type == type)
                return preset;

        return nullptr;
    }

    std::vector<std::string> names (const std::vector<Preset*>& presets) const
    {
        std::vector<std::string> result;

        for (const auto* preset : presets)
            result.push_back (preset->name);

        return result;
    }

    std::vector<std::string> bankNames() const
    {
        std::vector<std::string> result;

        for (const auto* bank : manager->getBanks())
            result.push_back (bank->name);

        return result;
    }

    // Returns null for a name with no bank. The pointer belongs to the present manager's banks, so
    // fetch it again after a restart.
    PresetBank* bank (const std::string& name) const
    {
        for (auto* candidate : manager->getBanks())
            if (candidate->name == name)
                return candidate;

        return nullptr;
    }

    // The path may hold folders: "Zeta/Bell.tst" also gives a bank named Zeta. The manager is not
    // told of the file; a restart or rescan has to follow before it is listed.
    void writePreset (const std::string& relativePath, const std::string& text, bool factory = false) const
    {
        temp.write ((factory ? factoryFolder : userFolder) + relativePath, text);
    }

    // The declaration order matters: members are destroyed from the last to the first, so the
    // scanner goes before the manager, and the manager before the list and listener it was given
    // pointers or references to.
    TemporaryFolder temp;
    EveryKindList f;
    RecordingStateListener listener;
    std::unique_ptr<PresetManager> manager;
    std::unique_ptr<PresetScanner> scanner;
};

using Calls = std::vector<std::pair<bool, bool>>;

//==============================================================================
TEST (PresetManager, AFirstStartMakesTheFoldersAndListsOnlyTheDefault)
{
    Fixture x;

    EXPECT_TRUE (x.temp.get().getChildFile (userFolder).isDirectory());
    // Starting makes the user and data folders, but a missing factory folder is left missing and
    // simply gives no presets.
    EXPECT_FALSE (x.temp.get().getChildFile ("factory").exists());
    EXPECT_TRUE (x.temp.get().getChildFile (dataFile).getParentDirectory().isDirectory());

    // The built-in default has no file behind it, so even empty folders give a list of one, and
    // that entry is current.
    ASSERT_EQ (x.manager->getPresetList().size(), 1u);
    EXPECT_EQ (x.manager->getCurrentPreset(), x.manager->getPresetList().front());
    EXPECT_EQ (x.manager->getCurrentPreset()->type, PresetType::builtInDefault);
    EXPECT_EQ (x.manager->getDisplayName(), "Default");
    EXPECT_EQ (x.bankNames(), (std::vector<std::string> { "All", "User", "Favorites" }));
    EXPECT_EQ (x.f.parameter ("Gain").getValue(), 0.5f);
}

TEST (PresetManager, SavingWritesTheFileAndMakesItCurrent)
{
    Fixture x;
    x.f.changeEverything();

    ASSERT_EQ (x.manager->saveUserPreset ("Bass", { "Pad" }), PresetResult::ok);

    const auto text = x.temp.read (userFolder + "Bass.tst");
    // rfind with position 0 can match only at the start, so this checks the head of the file:
    // categories first, then indented values. The float 0.1f is written as the double it converts
    // to, 0.10000000149011612.
    EXPECT_EQ (text.rfind ("{\n    \"Categories\": [\n        \"Pad\"\n    ],\n    \"Gain\": 0.10000000149011612,\n", 0), 0u) << text;
    // A save makes exactly one call, recorded as false and true. The state restores further down
    // record true and true instead.
    EXPECT_EQ (x.listener.calls, (Calls { { false, true } }));

    auto* current = x.manager->getCurrentPreset();
    ASSERT_NE (current, nullptr);
    EXPECT_EQ (current->name, "Bass");
    EXPECT_EQ (current->path, "Bass.tst");
    EXPECT_EQ (current->banks, (std::vector<std::string> { "All", "User" }));
    EXPECT_EQ (current->categories, (std::vector<std::string> { "Pad" }));
    EXPECT_EQ (x.manager->getDisplayName(), "Bass");

    // Loading it back after a reset restores the saved values.
    x.manager->resetToDefaults();
    // The reset moved Gain away from 0.1, so finding exactly 0.1f again shows that the written
    // digits lose nothing on the way back to a float.
    EXPECT_EQ (x.manager->loadPreset (current, true), PresetResult::ok);
    EXPECT_EQ (x.f.parameter ("Gain").getValue(), 0.1f);
    EXPECT_EQ (x.f.string ("Label").getValue(), "Warm \xc3\xa9" "cho");
}

TEST (PresetManager, SavingAsAnExistingNameReplacesThatPreset)
{
    Fixture x;
    x.f.parameter ("Gain").setValue (0.1f);
    ASSERT_EQ (x.manager->saveUserPreset ("Bass", {}), PresetResult::ok);
    x.f.parameter ("Gain").setValue (0.75f);
    ASSERT_EQ (x.manager->saveUserPreset ("Bass", {}), PresetResult::ok);

    // Two saves under one name must leave one entry and one file. The file then holds the second
    // value, 0.75, not the first.
    EXPECT_EQ (x.names (x.manager->getPresetList()), (std::vector<std::string> { "Default", "Bass" }));
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Bass"));
    EXPECT_NE (x.temp.read (userFolder + "Bass.tst").find ("\"Gain\": 0.75,"), std::string::npos);
    EXPECT_EQ (listFiles (x.temp.get().getChildFile (userFolder)), (std::vector<std::string> { "Bass.tst" }));
}

TEST (PresetManager, OverwritingTouchesOnlyTheCurrentUserPreset)
{
    // Puts one preset in each folder, so the same edit and Save can be tried on a user preset and
    // on a factory one.
    Fixture x;
    x.writePreset ("Keys.tst", "{\"Gain\": 0.2}", true);
    x.writePreset ("Pads/Soft.tst", "{\"Gain\": 0.3}");
    x.restart();

    ASSERT_EQ (x.manager->loadPreset (x.find ("Soft")), PresetResult::ok);
    x.f.parameter ("Gain").setValue (0.9f);
    EXPECT_EQ (x.manager->saveCurrentPreset(), PresetResult::ok);
    // Saving in place keeps the subfolder: the text is found in Pads/Soft.tst. 0.9f prints as
    // 0.8999999761581421, the nearest float widened to a double.
    EXPECT_NE (x.temp.read (userFolder + "Pads/Soft.tst").find ("\"Gain\": 0.8999999761581421"), std::string::npos);
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Soft"));

    ASSERT_EQ (x.manager->loadPreset (x.find ("Keys", PresetType::factory)), PresetResult::ok);
    x.f.parameter ("Gain").setValue (0.9f);
    EXPECT_EQ (x.manager->saveCurrentPreset(), PresetResult::notAUserPreset);
    // The refusal must come before anything is written, so the factory file still holds its first
    // text byte for byte.
    EXPECT_EQ (x.temp.read (factoryFolder + "Keys.tst"), "{\"Gain\": 0.2}");
}

TEST (PresetManager, DeletingTheCurrentPresetLeavesItsNameMarkedModified)
{
    Fixture x;
    ASSERT_EQ (x.manager->saveUserPreset ("Bass", {}), PresetResult::ok);

    EXPECT_EQ (x.manager->deleteCurrentPreset(), PresetResult::ok);

    EXPECT_FALSE (x.temp.get().getChildFile (userFolder + "Bass.tst").exists());
    // The values stay loaded although their file is gone. With no current preset, the shown name
    // keeps Bass and gains a star, because nothing on disk holds these values now.
    EXPECT_EQ (x.manager->getCurrentPreset(), nullptr);
    EXPECT_EQ (x.manager->getDisplayName(), "*Bass");
    EXPECT_EQ (x.manager->getPresetList().size(), 1u);
    // A second delete finds no current preset and gives the same result as a preset of the wrong
    // type.
    EXPECT_EQ (x.manager->deleteCurrentPreset(), PresetResult::notAUserPreset);
}

TEST (PresetManager, FactoryPresetsAreNeverDeleted)
{
    Fixture x;
    // The same relative path in both folders: two presets.
    x.writePreset ("Keys.tst", "{}", true);
    x.writePreset ("Keys.tst", "{}");
    x.restart();

    // The built-in default and the two Keys. Equal paths do not merge, because the type is part of
    // what tells presets apart.
    ASSERT_EQ (x.manager->getPresetList().size(), 3u);
    auto* factory = x.find ("Keys", PresetType::factory);
    ASSERT_EQ (x.manager->loadPreset (factory), PresetResult::ok);

    EXPECT_EQ (x.manager->deleteCurrentPreset(), PresetResult::notAUserPreset);
    EXPECT_EQ (x.manager->deletePreset (*factory), PresetResult::notAUserPreset);
    // The first entry is the built-in default, which is no user preset either.
    EXPECT_EQ (x.manager->deletePreset (*x.manager->getPresetList().front()), PresetResult::notAUserPreset);

    EXPECT_TRUE (x.temp.get().getChildFile (factoryFolder + "Keys.tst").exists());
    EXPECT_TRUE (x.temp.get().getChildFile (userFolder + "Keys.tst").exists());
    // The refused deletes caused no rescan that lost the entry, so the pointer taken before them
    // is still the current preset.
    EXPECT_EQ (x.manager->getCurrentPreset(), factory);
}

TEST (PresetManager, DeletingAnotherPresetKeepsTheCurrentOneFoundByPath)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{\"Gain\": 0.2}");
    x.writePreset ("Lead.tst", "{\"Gain\": 0.3}");
    x.restart();
    ASSERT_EQ (x.manager->loadPreset (x.find ("Bass")), PresetResult::ok);
    // Taken before the delete, so the later comparison can show that the list was rebuilt.
    const auto generation = x.manager->getPresetListGeneration();

    // The argument refers to an entry that the delete itself removes from the list, so it must not
    // be used after this call.
    EXPECT_EQ (x.manager->deletePreset (*x.find ("Lead")), PresetResult::ok);

    // The rescan replaced every user preset; the current one is the new entry.
    EXPECT_GT (x.manager->getPresetListGeneration(), generation);
    // Both sides are read after the rescan. The pointer that loadPreset was given earlier is not
    // compared, since that entry has been replaced.
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Bass"));
    EXPECT_EQ (x.names (x.manager->getPresetList()), (std::vector<std::string> { "Default", "Bass" }));
}

//==============================================================================
TEST (PresetManager, FavouritesAreKeptInTheDataFileAndFormABank)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.writePreset ("Pads/Soft.tst", "{}");
    x.writePreset ("Keys.tst", "{}", true);
    x.restart();

    EXPECT_EQ (x.manager->setFavorite (*x.find ("Soft"), true), PresetResult::ok);
    EXPECT_EQ (x.manager->setFavorite (*x.find ("Keys", PresetType::factory), true), PresetResult::ok);
    // Keys comes first although Soft was marked first. Type 1 is a factory preset and 2 a user
    // one, and each path is relative to the Presets folder of its type.
    EXPECT_EQ (x.temp.read (dataFile),
               "{\n    \"Favorites\": [\n"
               "        {\n            \"Name\": \"Keys\",\n            \"Type\": 1,\n            \"Path\": \"Keys.tst\"\n        },\n"
               "        {\n            \"Name\": \"Soft\",\n            \"Type\": 2,\n            \"Path\": \"Pads/Soft.tst\"\n        }\n"
               "    ]\n}\n");

    // Only the data file carries the marks into the new manager, so this shows that they are read
    // back and not merely remembered.
    x.restart();
    x.manager->setCurrentBank (x.bank ("Favorites"));
    EXPECT_EQ (x.names (x.manager->getFilteredPresets()), (std::vector<std::string> { "Keys", "Soft" }));

    x.manager->setFavorite (*x.find ("Keys", PresetType::factory), false);
    // The shown list follows a change of mark at once, with no rescan between.
    EXPECT_EQ (x.names (x.manager->getFilteredPresets()), (std::vector<std::string> { "Soft" }));

    x.manager->setFavorite (*x.find ("Soft"), false);
    // When the last mark goes, the file stays and holds a JSON null instead of an empty list.
    EXPECT_EQ (x.temp.read (dataFile), "null\n");
}

TEST (PresetManager, AFavouriteOfAMissingPresetIsDroppedAtTheNextSave)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    // One entry names a preset with no file, the other one that exists. The missing one must not
    // keep the good one from being read.
    x.temp.write (dataFile, "{\"Favorites\": [{\"Name\": \"Gone\", \"Type\": 2, \"Path\": \"Gone.tst\"},"
                            " {\"Name\": \"Bass\", \"Type\": 2, \"Path\": \"Bass.tst\"}]}");
    x.restart();

    EXPECT_TRUE (x.find ("Bass")->isFavorite());
    // Reading leaves the file alone; it is this save that writes the list without the entry for
    // Gone.
    ASSERT_EQ (x.manager->saveFavorites(), PresetResult::ok);
    EXPECT_EQ (x.temp.read (dataFile).find ("Gone"), std::string::npos);
}

TEST (PresetManager, ABadDataFileOrPresetFileNeverStopsTheStart)
{
    Fixture x;
    // Three files for three outcomes: Bass is sound, Broken is cut before it has a value and is
    // not listed, and Odd has a string where a list of categories belongs, so it is listed with no
    // categories.
    x.writePreset ("Bass.tst", "{}");
    x.writePreset ("Broken.tst", "{\"Gain\": ");
    x.writePreset ("Odd.tst", "{\"Categories\": \"Pad\", \"Gain\": 0.2}");

    // The first text has a sound entry for Bass beside one whose path is a number. One bad entry
    // makes the whole file count as unreadable, so Bass is not marked either.
    for (const auto* data : { "{\"Favorites\": [{\"Path\": \"Bass.tst\", \"Type\": 2}, {\"Path\": 7}]}", "{\"Favorites\": [", "" })
    {
        x.temp.write (dataFile, data);
        ASSERT_NO_THROW (x.restart()) << data;

        EXPECT_EQ (x.names (x.manager->getPresetList()), (std::vector<std::string> { "Default", "Bass", "Odd" })) << data;
        EXPECT_FALSE (x.find ("Bass")->isFavorite()) << data;
        EXPECT_TRUE (x.find ("Odd")->categories.empty());
        // Asked for directly, loading reports the failure that the start itself passes over.
        EXPECT_FALSE (x.manager->loadFavorites());
    }
}

//==============================================================================
TEST (PresetManager, AnUnreadableDataFileIsKeptAsideWhenFavouritesAreNextSaved)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.temp.write (dataFile, "{\"Favorites\": [");
    x.restart();

    ASSERT_EQ (x.manager->setFavorite (*x.find ("Bass"), true), PresetResult::ok);
    // The old bytes are moved or copied beside the data file before the new list is written, so a
    // user can still recover them after the first save.
    EXPECT_EQ (x.temp.read (dataFile + ".unreadable"), "{\"Favorites\": [");
    EXPECT_NE (x.temp.read (dataFile).find ("Bass.tst"), std::string::npos);

    // Only the unreadable file is kept: later saves leave the copy alone.
    x.manager->setFavorite (*x.find ("Bass"), false);
    // The mark and its removal are two saves after the start. Had the second one made the copy
    // again, it would now hold the valid list from the first.
    EXPECT_EQ (x.temp.read (dataFile + ".unreadable"), "{\"Favorites\": [");
}

TEST (PresetManager, PresetsAndBanksHaveTheirOwnOrders)
{
    Fixture x;
    x.writePreset ("bass.tst", "{}", true);
    x.writePreset ("Chord.tst", "{}", true);
    x.writePreset ("Acid.tst", "{}");
    x.writePreset ("Zeta/Bell.tst", "{}");
    x.writePreset ("alpha/A1.tst", "{}");
    x.writePreset ("Beta/B1.tst", "{}");
    x.writePreset ("Factory/F1.tst", "{}");
    x.writePreset ("User/U1.tst", "{}");
    x.writePreset ("ALPHA/A2.tst", "{}");
    x.restart();

    // Names sort without regard to case, and factory and user presets mix: B1, then bass from the
    // factory folder, then Bell. The built-in default stays in front of them all.
    EXPECT_EQ (x.names (x.manager->getPresetList()),
               (std::vector<std::string> { "Default", "A1", "A2", "Acid", "B1", "bass", "Bell", "Chord", "F1", "U1" }));

    auto banks = x.bankNames();
    // Four fixed banks and one for each of ALPHA, alpha, Beta and Zeta. The count needs a file
    // system that tells case apart; otherwise the two alpha folders would be one and give seven.
    ASSERT_EQ (banks.size(), 8u);
    EXPECT_EQ (std::vector<std::string> (banks.begin(), banks.begin() + 4),
               (std::vector<std::string> { "All", "User", "Favorites", "Factory" }));
    // Two folders differing in case are two banks, next to each other.
    std::sort (banks.begin() + 4, banks.begin() + 6);
    // The two alpha folders compare as equal, so which comes first is not fixed. Sorting just that
    // pair gives a known order without hiding a wrong place for Beta or Zeta.
    EXPECT_EQ (std::vector<std::string> (banks.begin() + 4, banks.end()),
               (std::vector<std::string> { "ALPHA", "alpha", "Beta", "Zeta" }));

    // A folder named like a fixed bank adds none; its presets are in that bank.
    x.manager->setCurrentBank (x.bank ("User"));
    // Each user preset is in the User bank, whatever its folder is called. F1 lies in a user
    // folder named Factory and still counts here; the factory presets bass and Chord do not.
    EXPECT_EQ (x.names (x.manager->getFilteredPresets()),
               (std::vector<std::string> { "A1", "A2", "Acid", "B1", "Bell", "F1", "U1" }));
    x.manager->setCurrentBank (x.bank ("Zeta"));
    EXPECT_EQ (x.names (x.manager->getFilteredPresets()), (std::vector<std::string> { "Bell" }));
}

TEST (PresetManager, SearchAndCategoriesNarrowTheShownPresets)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{\"Categories\": [\"Lead\"]}", true);
    x.writePreset ("Sub BASS.tst", "{\"Categories\": [\"Pad\", \"Keys\"]}");
    x.writePreset ("Pad.tst", "{\"Categories\": [\"Keys\"]}");
    x.writePreset ("Basic.tst", "{}");
    x.restart();

    // The search looks for the text anywhere in the name and ignores case. Basic does not match,
    // because it has "basi" where the text needs "bass".
    EXPECT_EQ (x.names (x.manager->setSearchText ("bAsS")), (std::vector<std::string> { "Bass", "Sub BASS" }));
    EXPECT_EQ (x.names (x.manager->setSearchText ("")), (std::vector<std::string> { "Default", "Basic", "Bass", "Pad", "Sub BASS" }));
    // One shared category is enough: Bass has only Lead and Sub BASS only Pad of the two chosen.
    // The preset named Pad drops out, since its single category is Keys.
    EXPECT_EQ (x.names (x.manager->setSelectedCategories ({ "Lead", "Pad" })), (std::vector<std::string> { "Bass", "Sub BASS" }));
    // Search and categories apply together. Each setter changes its own filter, leaves the others
    // and returns the list that results.
    EXPECT_EQ (x.names (x.manager->setSearchText ("sub")), (std::vector<std::string> { "Sub BASS" }));
    x.manager->setCurrentBank (nullptr);
    // With no bank chosen and the categories cleared, the earlier search for "sub" still applies,
    // which is why one preset is left.
    EXPECT_EQ (x.names (x.manager->setSelectedCategories ({})), (std::vector<std::string> { "Sub BASS" }));
}

//==============================================================================
TEST (PresetManager, APresetThatCannotBeReadLeavesThePreviousOneCurrent)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{\"Gain\": 0.2}");
    x.writePreset ("Lead.tst", "{\"Gain\": 0.3}");
    x.restart();
    ASSERT_EQ (x.manager->loadPreset (x.find ("Bass")), PresetResult::ok);
    // The load of Bass made calls of its own; clearing them lets the end of the test expect none
    // from the failures.
    x.listener.calls.clear();

    // Spoils the file after it was listed, so the list still offers Lead and the fault shows only
    // when the load reads the file.
    x.writePreset ("Lead.tst", "{\"Gain\": ");
    EXPECT_EQ (x.manager->loadPreset (x.find ("Lead")), PresetResult::readFailed);
    x.temp.get().getChildFile (userFolder + "Lead.tst").deleteFile();
    EXPECT_EQ (x.manager->loadPreset (x.find ("Lead")), PresetResult::readFailed);
    EXPECT_EQ (x.manager->loadPresetFile (x.temp.child ("nowhere.tst")), PresetResult::readFailed);

    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Bass"));
    // A file that fails to parse must not have set any value on the way, so Gain is still what
    // Bass gave it.
    EXPECT_EQ (x.f.parameter ("Gain").getValue(), 0.2f);
    EXPECT_TRUE (x.listener.calls.empty());
}

TEST (PresetManager, AFailedSaveSaysSoAndTellsNobody)
{
    Fixture x;
    // Writing a file below "Bass.tst" makes that name a folder, so the preset file cannot be put
    // in its place.
    x.temp.write (userFolder + "Bass.tst/inner", "a folder in the way");

    EXPECT_EQ (x.manager->saveUserPreset ("Bass", {}), PresetResult::writeFailed);
    EXPECT_TRUE (x.listener.calls.empty());
    // The manager must not switch to a preset that was never written; the built-in default from
    // the start stays current.
    EXPECT_EQ (x.manager->getCurrentPreset(), x.manager->getPresetList().front());

    // A manager with no scanner knows no folder to save in, and says so with a result of its own
    // instead of a write failure.
    PresetManager unbound (x.f.list, "tst", {});
    EXPECT_EQ (unbound.saveUserPreset ("Bass", {}), PresetResult::noDirectoryManager);
}

//==============================================================================
TEST (PresetManager, TheStateIsCompactAndNamesTheCurrentPreset)
{
    Fixture x;
    x.f.changeEverything();
    ASSERT_EQ (x.manager->saveUserPreset ("Bass", { "Pad" }), PresetResult::ok);
    // Sets the flag by hand after the save, so the text below has a true Modified to show.
    x.manager->setHasUnsavedEdits (true);

    // The same values as in a preset file but without spaces or line breaks, plus the record of
    // the current preset. Type 2 stands for a user preset. PageSelector1 and Note come after that
    // record, so the order of the keys is checked too.
    EXPECT_EQ (x.manager->getStateText(),
               "{\"Categories\":[\"Pad\"],\"Gain\":0.10000000149011612,\"Steps\":7,\"Active\":false,\"Sync\":0.5,"
               "\"Mode\":\"Saw\",\"Source\":\"LFO 1\",\"Target\":\"Steps\",\"Label\":\"Warm \xc3\xa9" "cho\","
               "\"Order\":[\"Gate\",\"Drive\"],"
               "\"Preset\":{\"Name\":\"Bass\",\"Path\":\"Bass.tst\",\"Type\":2,\"Modified\":true},"
               "\"PageSelector1\":2.0,\"Note\":\"hi\"}");
}

TEST (PresetManager, RestoringAStateBringsBackValuesAndPreset)
{
    Fixture x;
    x.writePreset ("Pads/Soft.tst", "{}");
    x.restart();
    x.f.changeEverything();
    x.manager->selectPreset ("Pads/Soft.tst", PresetType::user);
    // Saves the changed values into Soft, so the state taken next and the file agree and Soft is
    // not modified.
    ASSERT_EQ (x.manager->saveCurrentPreset(), PresetResult::ok);
    const auto state = x.manager->getStateText();

    Fixture y;
    // The second fixture needs the same file contents, because a restored preset counts as
    // unmodified only when its file holds the restored values.
    y.writePreset ("Pads/Soft.tst", x.temp.read (userFolder + "Pads/Soft.tst"));
    y.restart();
    y.manager->readState (state);

    // Comparing the whole text covers each value, the preset record and its Modified flag at once.
    EXPECT_EQ (y.manager->getStateText(), state);
    EXPECT_EQ (y.manager->getCurrentPreset(), y.find ("Soft"));
    EXPECT_EQ (y.listener.calls, (Calls { { true, true } }));
}

TEST (PresetManager, ABadStateChangesNothing)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.restart();
    x.manager->loadPreset (x.find ("Bass"));
    // Moves the values away from those of Bass, so a bad state that reset or overwrote them would
    // show in the comparison.
    x.f.changeEverything();
    x.listener.calls.clear();
    const auto before = x.manager->getStateText();

    // Several texts set Gain to 0.3 and then go wrong in the preset record. Gain must not change,
    // so the whole text has to be checked before the first value is applied. 1e309 is beyond the
    // largest double, about 1.8e308.
    for (const auto* text : { "", "{\"Gain\": 0.3", "{\"Gain\": 0.3, \"Preset\": {\"Modified\": \"yes\"}}",
                              "{\"Gain\": 0.3, \"Preset\": {\"Name\": 5}}", "{\"Gain\": 0.3, \"Preset\": {\"Type\": \"2\"}}",
                              "5", "[{\"Gain\": 0.3}]", "\"text\"", "{\"Gain\": 1e309}" })
    {
        EXPECT_FALSE (x.manager->readState (text)) << text;
        EXPECT_FALSE (x.manager->getStateRefusal().empty()) << text;
        EXPECT_EQ (x.manager->getStateText(), before) << text;
    }

    // A zero byte inside the text ends nothing early.
    EXPECT_FALSE (x.manager->readState (std::string ("{\"Gain\": 0.3}\0{", 15)));
    EXPECT_EQ (x.manager->getStateText(), before);
    // With true as the second argument even null is refused. Without it, null is accepted and
    // resets the values, as the next test shows.
    EXPECT_FALSE (x.manager->readState ("null", true));
    EXPECT_EQ (x.manager->getStateText(), before);

    EXPECT_TRUE (x.listener.calls.empty());
}

TEST (PresetManager, ANullStateResetsEverythingAndKeepsThePreset)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.restart();
    x.manager->loadPreset (x.find ("Bass"));
    x.f.changeEverything();
    x.listener.calls.clear();

    // Null is valid JSON that holds no values, so each parameter and string goes to its default.
    // It names no preset either, and the current one stays.
    x.manager->readState ("null");

    EXPECT_EQ (x.f.parameter ("Gain").getValue(), 0.5f);
    EXPECT_EQ (x.f.parameter ("PageSelector1").getValue(), 0.0f);
    EXPECT_EQ (x.f.string ("Note").getValue(), "");
    EXPECT_EQ (x.f.string ("Label").getValue(), "Untitled");
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Bass"));
    // The whole reset is told in one call, not one for each value.
    EXPECT_EQ (x.listener.calls, (Calls { { true, true } }));
}

TEST (PresetManager, AStateNamingAMissingPresetShowsItsNameWithNoCurrentPreset)
{
    Fixture x;
    x.manager->readState ("{\"Preset\": {\"Name\": \"Gone\", \"Path\": \"Gone.tst\", \"Type\": 2.9, \"Modified\": false}}");

    // No file holds these values, so a Save must not pass them off as the preset's.
    EXPECT_EQ (x.manager->getCurrentPreset(), nullptr);
    // The star appears although the state says Modified is false: the missing file cannot confirm
    // the values.
    EXPECT_EQ (x.manager->getDisplayName(), "*Gone");
    // The type is read as a number and cut to a whole one, so 2.9 becomes 2 and still means a user
    // preset.
    EXPECT_EQ (x.manager->getCurrentPresetRecord().type, 2);

    // Type 0 is the built-in default, which needs no file, so it is found and becomes current.
    x.manager->readState ("{\"Preset\": {\"Name\": \"Default\", \"Path\": \"\", \"Type\": 0}}");
    EXPECT_EQ (x.manager->getCurrentPreset(), x.manager->getPresetList().front());
}

//==============================================================================
TEST (PresetManager, HostileNamesAndStoredPathsTouchNothingOutsideThePresetFolders)
{
    Fixture x;
    // Places files that the paths below could reach: a factory preset, a file of another kind in
    // the preset folder, one just above that folder and one at the top of the temporary folder.
    x.writePreset ("Keys.tst", "{}", true);
    x.writePreset ("notes.txt", "mine");
    x.temp.write ("documents/ZENKET/ZENKET Varne/Outside.tst", "{}");
    x.temp.write ("x.tst", "{}");
    x.restart();
    // Lists the whole temporary folder after the start has made its folders, so a file created,
    // renamed or removed anywhere in it shows at the end.
    const auto before = listFiles (x.temp.get());

    for (const auto* name : { "a/b", "../x", "/tmp/x", "~/x", "a/../../x", "con", "", "  ", "a\\b", "tab\there" })
        EXPECT_EQ (x.manager->saveUserPreset (name, {}), PresetResult::invalidName) << name;

    for (const auto* path : { "a/b", "../x.tst", "/tmp/x.tst", "~/x.tst", "a/../../x.tst", "con", "", "notes.txt",
                              "../../../../x.tst", "..\\Outside.tst", "../../../factory/ZENKET/ZENKET Varne/Presets/Keys.tst" })
    {
        // The JSON library does the quoting, so backslashes and other special characters in the
        // path arrive in the state as they are.
        nlohmann::json state = { { "Preset", { { "Name", "Evil" }, { "Path", path }, { "Type", 2 } } } };
        x.manager->readState (state.dump());
        EXPECT_EQ (x.manager->getCurrentPreset(), nullptr) << path;
        // Which refusal comes back depends on the path, so the test asks only that the save does
        // not succeed.
        EXPECT_NE (x.manager->saveCurrentPreset(), PresetResult::ok) << path;
        EXPECT_EQ (x.manager->deleteCurrentPreset(), PresetResult::notAUserPreset) << path;

        // Offers the same path through the favourites file as well, then rescans and saves to run
        // the code that reads and rewrites it.
        x.temp.write (dataFile, nlohmann::json { { "Favorites", { { { "Path", path }, { "Type", 2 } } } } }.dump());
        x.manager->rescanUserPresets();
        EXPECT_EQ (x.manager->saveFavorites(), PresetResult::ok);
    }

    // The loop itself made the data file and its lock file. With both gone the listing must equal
    // the first one exactly.
    x.temp.get().getChildFile (dataFile).deleteFile();
    x.temp.get().getChildFile (dataFile).getSiblingFile (".ZENKET Varne.znktuser.lock").deleteFile();
    EXPECT_EQ (listFiles (x.temp.get()), before);
}

//==============================================================================
#if ! JUCE_WINDOWS
TEST (PresetManager, ASaveCutShortKeepsTheOldFilesAndSaysSo)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.writePreset ("Lead.tst", "{}");
    x.restart();
    ASSERT_EQ (x.manager->setFavorite (*x.find ("Lead"), true), PresetResult::ok);
    ASSERT_EQ (x.manager->loadPreset (x.find ("Bass")), PresetResult::ok);

    // Long labels make both texts longer than the limit.
    x.f.string ("Label").setValue (std::string (6000, 'x'));
    // Both texts are read before the child runs, as the child works on the same files as this
    // process.
    const auto presetBefore = x.temp.read (userFolder + "Bass.tst");
    const auto favoritesBefore = x.temp.read (dataFile);

    // In a child: the signal at its default action would end it.
    const auto saved = waitStatusUnderFileSizeLimit (4096, [&]
    {
        // The child's manager is a copy, and a failed expectation there would not be reported
        // here. So the checks are joined into one bool that comes back as the exit status.
        return x.manager->saveCurrentPreset() == PresetResult::writeFailed
            && x.manager->saveUserPreset ("Other", {}) == PresetResult::writeFailed;
    });
    EXPECT_TRUE (exitedCleanly (saved)) << "wait status " << saved;

    EXPECT_EQ (x.temp.read (userFolder + "Bass.tst"), presetBefore);
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Bass"));
    EXPECT_EQ (x.find ("Other"), nullptr);

    // A favourites file longer than the limit: the marks survive a failed save.
    for (int k = 0; k < 60; ++k)
        x.writePreset ("Many " + std::to_string (k) + ".tst", "{}");

    x.manager->rescanUserPresets();

    for (int k = 0; k < 60; ++k)
        ASSERT_EQ (x.manager->setFavorite (*x.find ("Many " + std::to_string (k)), true), PresetResult::ok);

    // Each entry for a one-digit name takes 107 bytes in the layout shown in the favourites test,
    // so sixty come to more than 6400, well over the limit of 4096.
    const auto manyBefore = x.temp.read (dataFile);
    ASSERT_GT (manyBefore.size(), 4096u);

    const auto marked = waitStatusUnderFileSizeLimit (4096, [&]
    {
        return x.manager->setFavorite (*x.find ("Bass"), true) == PresetResult::writeFailed;
    });
    EXPECT_TRUE (exitedCleanly (marked)) << "wait status " << marked;

    EXPECT_EQ (x.temp.read (dataFile), manyBefore);
    EXPECT_NE (favoritesBefore, manyBefore);
    // Bass, Lead and the sixty Many presets. One more would mean that the failed save of Other had
    // left something behind.
    EXPECT_EQ (listFiles (x.temp.get().getChildFile (userFolder)).size(), 62u);

    // No temporary file is left anywhere.
    for (const auto& file : listFiles (x.temp.get()))
        EXPECT_FALSE (file.ends_with (".tmp")) << file;
}
#endif

TEST (PresetManager, TwoInstancesKeepEachOthersFavourites)
{
    Fixture a;
    a.writePreset ("Bass.tst", "{}");
    a.writePreset ("Lead.tst", "{}");
    a.restart();

    // A second instance over the same folders, started before either marks anything.
    Fixture::Instance second (a);
    auto& other = second.manager;

    // Returns a reference so that it can be passed straight to setFavorite; a missing preset
    // therefore throws instead of giving null.
    const auto find = [] (PresetManager& manager, const std::string& name) -> Preset&
    {
        for (auto* preset : manager.getPresetList())
            if (preset->name == name)
                return *preset;

        throw std::runtime_error ("no preset " + name);
    };

    ASSERT_EQ (a.manager->setFavorite (find (*a.manager, "Bass"), true), PresetResult::ok);
    // The second instance has not rescanned since the first one saved, so its own list knows
    // nothing of the mark on Bass.
    ASSERT_EQ (other.setFavorite (find (other, "Lead"), true), PresetResult::ok);

    // Each instance's change went into the file as it found it, and each sees both.
    EXPECT_TRUE (find (other, "Bass").isFavorite());
    // The first instance wrote before the second, so it learns of the mark on Lead only by reading
    // the file again.
    a.manager->rescanUserPresets();
    EXPECT_TRUE (find (*a.manager, "Bass").isFavorite());
    EXPECT_TRUE (find (*a.manager, "Lead").isFavorite());

    // Removing a mark merges as well: it takes out Bass alone and leaves the entry that the other
    // instance added.
    ASSERT_EQ (a.manager->setFavorite (find (*a.manager, "Bass"), false), PresetResult::ok);
    other.rescanUserPresets();
    EXPECT_FALSE (find (other, "Bass").isFavorite());
    EXPECT_TRUE (find (other, "Lead").isFavorite());

    // Saving the favourites from a stale list merges too: the other instance marks a preset
    // after this one last read the file.
    a.writePreset ("Pad.tst", "{}");
    a.manager->rescanUserPresets();
    // Both instances must list Pad before either can mark it, and each finds new files only by its
    // own rescan.
    other.rescanUserPresets();
    ASSERT_EQ (other.setFavorite (find (other, "Pad"), true), PresetResult::ok);
    // At this point the first instance has no mark on Pad. Writing out its own list alone would
    // drop the mark just made by the other.
    ASSERT_EQ (a.manager->saveFavorites(), PresetResult::ok);
    other.rescanUserPresets();
    EXPECT_TRUE (find (other, "Pad").isFavorite());
    EXPECT_TRUE (find (other, "Lead").isFavorite());
}

#if ! JUCE_WINDOWS
TEST (PresetManager, TheFavouritesLockIsNeverTakenThroughAPlantedLink)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.restart();

    // The lock file lies beside the data file, named with a dot in front and ".lock" behind. The
    // name must match the one the manager uses, or the link would stand where nobody looks.
    const auto lockPath = x.temp.get().getChildFile (dataFile).getSiblingFile (".ZENKET Varne.znktuser.lock").getFullPathName().toStdString();
    const auto outside = x.temp.child ("elsewhere");
    ::unlink (lockPath.c_str());
    // symlink fails when the name already exists, which is why the path is unlinked first. The
    // target does not exist, so opening the link with permission to create would make it.
    ASSERT_EQ (::symlink (outside.c_str(), lockPath.c_str()), 0);

    // No file is made where the link leads, and the mark waits here for a lock of its own.
    EXPECT_EQ (x.manager->setFavorite (*x.find ("Bass"), true), PresetResult::favoritesBusy);
    EXPECT_FALSE (x.temp.get().getChildFile ("elsewhere").exists());
    EXPECT_TRUE (x.find ("Bass")->isFavorite());
}
#endif

#if ! JUCE_WINDOWS
/** Another process holding a file's lock (as another instance's save does) until released. */
class LockHolder
{
public:
    // Returns only when the child has answered, so the lock is held, or known to have failed,
    // before the test goes on. Check locked before relying on it.
    explicit LockHolder (const std::string& path)
    {
        // Takes the path of the guarded file, not of its lock file. The lock path is worked out
        // before the fork, because building strings allocates memory, which the child must not do.
        const auto file = juce::File (path);
        const auto lockPath = file.getSiblingFile (juce::String::fromUTF8 (lockFileNameFor (file.getFileName().toStdString()).c_str()))
                                  .getFullPathName().toStdString();
        // toParent carries one byte, y or n, for whether the child got the lock. toChild carries
        // no data: closing its write end is the signal to let go.
        int toParent[2], toChild[2];

        if (::pipe (toParent) != 0 || ::pipe (toChild) != 0)
            throw std::runtime_error ("no pipe");

        child = ::fork();

        if (child == 0)
        {
            // Only async-signal-safe calls in the child of a threaded process. Its copy of
            // the release end is closed, so the parent's close reaches its read.
            ::close (toChild[1]);
            ::close (toParent[0]);
            // Creates the lock file when there is none yet, so the holder also works before the
            // first save has made one.
            const auto descriptor = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // Without LOCK_NB this waits as long as another process has the lock, and the
            // constructor waits with it.
            const char held = descriptor >= 0 && ::flock (descriptor, LOCK_EX) == 0 ? 'y' : 'n';
            [[maybe_unused]] const auto sent = ::write (toParent[1], &held, 1);
            char go = 0;
            // Blocks until the parent closes its end, when read returns 0. The exit that follows
            // closes the descriptor, and that frees the lock.
            [[maybe_unused]] const auto got = ::read (toChild[0], &go, 1);
            ::_exit (0);
        }

        ::close (toParent[1]);
        ::close (toChild[0]);
        release = toChild[1];
        char held = 'n';
        // If the child ends without an answer, read returns 0 and locked stays false. That works
        // only because the parent has closed its own copy of the write end by now.
        locked = ::read (toParent[0], &held, 1) == 1 && held == 'y';
        ::close (toParent[0]);
    }

    ~LockHolder() { stop(); }

    // Closes the pipe first and waits afterwards; the other way round, the child would never get
    // its signal and waitpid would not return. Once it is back, the lock is free. Setting child to
    // -1 makes a second call, such as the destructor's, do nothing.
    void stop()
    {
        if (child <= 0)
            return;

        ::close (release);
        ::waitpid (child, nullptr, 0);
        child = -1;
    }

    bool locked = false;

private:
    pid_t child = -1;
    int release = -1;
};

TEST (PresetManager, AFavouriteIsNotWrittenWithoutTheFileLockAndIsSavedWithTheNextChange)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{}");
    x.writePreset ("Lead.tst", "{}");
    x.writePreset ("Pad.tst", "{}");
    x.restart();
    ASSERT_EQ (x.manager->setFavorite (*x.find ("Pad"), true), PresetResult::ok);

    // Another instance marked Lead and holds the lock for a save of its own.
    x.temp.write (dataFile, "{\"Favorites\": [{\"Path\": \"Lead.tst\", \"Type\": 2}, {\"Path\": \"Pad.tst\", \"Type\": 2}]}");
    // Kept to show that neither refused change below has touched the file.
    const auto theirs = x.temp.read (dataFile);

    {
        // Lives only in this block, so its destructor gives the lock back before the next change
        // is made.
        LockHolder other (x.temp.child (dataFile));
        ASSERT_TRUE (other.locked);

        // Tries one mark added and one removed, because a waiting removal must be remembered just
        // like a waiting mark.
        EXPECT_EQ (x.manager->setFavorite (*x.find ("Bass"), true), PresetResult::favoritesBusy);
        EXPECT_EQ (x.manager->setFavorite (*x.find ("Pad"), false), PresetResult::favoritesBusy);
        EXPECT_EQ (x.temp.read (dataFile), theirs);

        // The marks hold here, through a rescan that reads the file too.
        x.manager->rescanUserPresets();
        EXPECT_TRUE (x.find ("Bass")->isFavorite());
        // The file still lists Pad at this point, so the waiting removal has to win over what the
        // rescan reads.
        EXPECT_FALSE (x.find ("Pad")->isFavorite());
        EXPECT_TRUE (x.find ("Lead")->isFavorite());
    }

    // The next change gets the lock and saves the kept marks with its own, beside theirs.
    x.writePreset ("Keys.tst", "{}");
    x.manager->rescanUserPresets();
    ASSERT_EQ (x.manager->setFavorite (*x.find ("Keys"), true), PresetResult::ok);

    // A manager that has marked nothing itself knows only the file, so it shows what was really
    // saved and not what the first one remembers.
    PresetManager fresh (x.f.list, "tst", {});
    PresetScanner freshScanner (&fresh, PresetFolders ({ x.temp.child ("factory"), x.temp.child ("documents"), x.temp.child ("appdata") }));
    fresh.setDirectoryManager (&freshScanner);

    // Bass and Pad were changed while the lock was held elsewhere, Lead was marked by the other
    // instance, and Keys is the change that got the lock.
    for (const auto& [name, favourite] : { std::pair { "Bass", true }, { "Lead", true }, { "Pad", false }, { "Keys", true } })
        for (auto* preset : fresh.getPresetList())
        {
            if (preset->name == name)
            {
                EXPECT_EQ (preset->isFavorite(), favourite) << name;
            }
        }
}

TEST (PresetFiles, ALockFileNameTooLongFallsBackToOneThatFitsAndStillLocks)
{
    // Short names keep the name every version used, so instances of older builds agree.
    EXPECT_EQ (lockFileNameFor ("ZENKET Varne.znktuser"), ".ZENKET Varne.znktuser.lock");

    const auto longName = std::string (200, 'a') + std::string (49, 'b') + ".x";   // 251 bytes: fits, its ".lock" name does not
    // Shares its first 200 bytes with the other name, so a lock name made just by cutting the end
    // off would be the same for both.
    const auto otherLongName = std::string (200, 'a') + std::string (49, 'c') + ".x";
    const auto name = lockFileNameFor (longName);

    EXPECT_LE (name.size(), maxFileNameBytes);
    // The same file must give the same lock name each time, or two instances would lock different
    // files and not see each other.
    EXPECT_EQ (name, lockFileNameFor (longName));
    EXPECT_NE (name, lockFileNameFor (otherLongName));
    EXPECT_TRUE (name.starts_with (".aaaa") && name.ends_with (".lock")) << name;

    // A multi-byte character is never cut in half.
    std::string accented;

    // Each round adds a two-byte character, ending at 250 bytes. With the dot and ".lock" the
    // plain lock name would take 256 bytes.
    while (accented.size() < 250)
        accented += "\xc3\xa9";

    // A name cut inside a character would be invalid UTF-8 and would not come through juce::String
    // unchanged.
    EXPECT_TRUE (juce::String::fromUTF8 (lockFileNameFor (accented).c_str()).toStdString() == lockFileNameFor (accented));

    PresetTests::TemporaryFolder temp;
    temp.write (longName, "null");
    const auto path = temp.child (longName);

    {
        // The block frees this lock before LockHolder asks for it. LockHolder waits without a
        // limit, so a lock still held here would hang the test.
        const FileLock lock (path, 50);
        EXPECT_TRUE (lock.isLocked());
        EXPECT_TRUE (temp.get().getChildFile (juce::String::fromUTF8 (name.c_str())).existsAsFile());
    }

    // It is a real lock: with another process holding it, it cannot be had.
    LockHolder other (path);
    ASSERT_TRUE (other.locked);
    const FileLock lock (path, 50);
    EXPECT_FALSE (lock.isLocked());
}
#endif

TEST (PresetManager, AStateCountsAsItsPresetOnlyWithThatPresetsValues)
{
    Fixture x;
    x.writePreset ("Mine.tst", "{\"Gain\": 0.25}");
    x.restart();

    // One row for each state: name is a label for failure messages, path and gain go into the
    // state, and modified is what the manager must then report.
    struct Case
    {
        const char* name;
        const char* path;
        float gain;
        bool modified;
    };

    // "./Mine.tst" and "Bank//../" spellings name the same file as "Mine.tst".
    for (const auto& c : { Case { "the file's values", "Mine.tst", 0.25f, false },
                           Case { "an alias, the file's values", "./Mine.tst", 0.25f, false },
                           Case { "other values", "Mine.tst", 0.75f, true },
                           Case { "an alias, other values", "./Mine.tst", 0.75f, true } })
    {
        // The state claims Modified is false in each row, so a true result has to come from
        // comparing values: 0.75 in the state against 0.25 in the file.
        nlohmann::json state = { { "Gain", c.gain }, { "Preset", { { "Name", "Mine" }, { "Path", c.path }, { "Type", 2 }, { "Modified", false } } } };
        ASSERT_TRUE (x.manager->readState (state.dump())) << c.name;
        EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Mine")) << c.name;
        EXPECT_EQ (x.manager->isModified(), c.modified) << c.name;
        // The alias is kept under the path of the listed file, so later saves and lookups use one
        // spelling.
        EXPECT_EQ (x.manager->getCurrentPresetRecord().path, "Mine.tst") << c.name;
    }

    // A Save of the alias writes the preset it names and finds it again.
    EXPECT_EQ (x.manager->saveCurrentPreset(), PresetResult::ok);
    EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Mine"));
    // The last row left Gain at 0.75, so that is what the save writes over the 0.25 from the
    // start.
    EXPECT_NE (x.temp.read (userFolder + "Mine.tst").find ("\"Gain\": 0.75"), std::string::npos);
    EXPECT_EQ (listFiles (x.temp.get().getChildFile (userFolder)), (std::vector<std::string> { "Mine.tst" }));
}

TEST (PresetManager, AMissingArrayReadsAsItsDefaultItems)
{
    Fixture x;
    x.f.array().setItems ({ { 3, "Gate" } });
    x.writePreset ("NoOrder.tst", "{\"Gain\": 0.2}");
    x.writePreset ("EmptyOrder.tst", "{\"Order\": []}");
    x.restart();

    // What a fresh instance has, as a reset to defaults gives it.
    x.manager->resetToDefaults();
    // Read from the list itself after a reset, so the test does not depend on what the default
    // items are.
    const auto defaults = x.f.array().getTexts();
    // Moves the items away from the defaults again; without this, a load that ignored the array
    // would pass as well.
    x.f.array().setItems ({ { 3, "Gate" } });

    ASSERT_EQ (x.manager->loadPreset (x.find ("NoOrder")), PresetResult::ok);
    EXPECT_EQ (x.f.array().getTexts(), defaults);

    ASSERT_EQ (x.manager->loadPreset (x.find ("EmptyOrder")), PresetResult::ok);
    // An empty array that is present means no items. Only a missing key falls back to the
    // defaults.
    EXPECT_TRUE (x.f.array().getTexts().empty());

    ASSERT_TRUE (x.manager->readState ("{\"Gain\": 0.2}"));
    EXPECT_EQ (x.f.array().getTexts(), defaults);
}

TEST (PresetManager, EachRefusalHasItsOwnResultAndMessage)
{
    Fixture x;
    x.writePreset ("Huge.tst", "{\"Gain\": 1e309}");
    x.writePreset ("Cut.tst", "{\"Categories\": [\"Pad\"], \"Gain\": ");
    x.writePreset ("Back\\slash.tst", "{}");
    // Leading spaces are allowed in JSON, so size alone is wrong with this file: it is three bytes
    // over the limit, one space and the two braces.
    x.temp.write (userFolder + "Large.tst", std::string ((std::size_t) maxJsonFileSize + 1, ' ') + "{}");
    x.restart();

    // A number beyond a double is malformed like any parse error: not listed. A backslash
    // would read as a folder: not listed either. Too large: listed, with its own refusal.
    EXPECT_EQ (x.find ("Huge"), nullptr);

    // The list reads a file only up to its categories: cut after them, it is listed, and
    // loading, which reads it whole, refuses it.
    ASSERT_NE (x.find ("Cut"), nullptr);
    EXPECT_EQ (x.find ("Cut")->categories, std::vector<std::string> { "Pad" });
    EXPECT_EQ (x.manager->loadPreset (x.find ("Cut")), PresetResult::readFailed);
    EXPECT_EQ (x.find ("Back\\slash"), nullptr);
    ASSERT_NE (x.find ("Large"), nullptr);
    EXPECT_EQ (x.manager->loadPreset (x.find ("Large")), PresetResult::fileTooLarge);

    // 200 characters is the longest name accepted, 201 the first one refused.
    EXPECT_EQ (x.manager->saveUserPreset (std::string (200, 'n'), {}), PresetResult::ok);
    EXPECT_EQ (x.manager->saveUserPreset (std::string (201, 'n'), {}), PresetResult::nameTooLong);
    // Spaces at the ends are removed before the length is checked: 203 characters are passed in,
    // and the 200 that remain just fit.
    EXPECT_EQ (x.manager->saveUserPreset ("  " + std::string (200, 'm') + " ", {}), PresetResult::ok);
    EXPECT_EQ (x.manager->saveUserPreset ("a/b", {}), PresetResult::invalidName);

    // A stored path that leaves the folder through a link inside it.
    ASSERT_EQ (::symlink (x.temp.path().c_str(), x.temp.child (userFolder + "Out").c_str()), 0);
    // The link Out leads to the top of the temporary folder, so the path has no ".." and still
    // ends outside the presets. The state is accepted, and the refusal comes when a save would
    // write there.
    ASSERT_TRUE (x.manager->readState ("{\"Preset\": {\"Name\": \"X\", \"Path\": \"Out/X.tst\", \"Type\": 2}}"));
    EXPECT_EQ (x.manager->saveCurrentPreset(), PresetResult::invalidPath);

    // No user folder at all: its root is a file.
    Fixture blocked;
    // The folder made at the first start has to go before a file can take its name; the restart
    // then cannot make the user folder.
    blocked.temp.get().getChildFile ("documents").deleteRecursively();
    blocked.temp.write ("documents", "a file");
    blocked.restart();
    EXPECT_EQ (blocked.manager->saveUserPreset ("Bass", {}), PresetResult::noFolder);

    // Gathers the texts to be sorted below. Sorting puts equal ones side by side, and unique
    // returns the end only if no two are the same.
    std::vector<std::string> messages;

    for (const auto result : { PresetResult::invalidName, PresetResult::nameTooLong, PresetResult::invalidPath,
                               PresetResult::noFolder, PresetResult::readFailed, PresetResult::fileTooLarge })
        messages.push_back (describe (result));

    std::sort (messages.begin(), messages.end());
    EXPECT_EQ (std::unique (messages.begin(), messages.end()), messages.end());
}

TEST (PresetManager, NamesThatCannotBeLoadedAreNotListed)
{
    // Latin-1 names from an archive (E0 and F0 lead bytes before plain ones), a name with a
    // newline and one cut inside a character: written by the system's own calls, past JUCE.
    Fixture x;
    x.writePreset ("Good.tst", "{\"Gain\": 0.2}");
    // E0 opens a three-byte character and F0 a four-byte one, but y cannot continue either. The
    // last name has just two bytes of a four-byte character.
    const std::vector<std::string> unlistable {
        "\xe0" + std::string (24, 'y'), "\xf0" + std::string (24, 'y'), "New\nline", "Cut\xf0\x9f",
    };

    for (const auto& name : unlistable)
    {
        const auto path = x.temp.child (userFolder) + "/" + name + ".tst";
        const auto descriptor = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // PrintToString writes the odd bytes as escapes, so a failure message stays readable.
        ASSERT_GE (descriptor, 0) << testing::PrintToString (name);
        ASSERT_EQ (::write (descriptor, "{}", 2), 2);
        ::close (descriptor);
    }

    x.restart();

    // Every listed preset loads; the others are passed over, and nothing else is lost.
    std::vector<std::string> userNames;

    for (auto* preset : x.manager->getPresetList())
    {
        // Tries each listed preset, the built-in default included, so a name that can be listed
        // but not opened would fail here.
        EXPECT_EQ (x.manager->loadPreset (preset, true), PresetResult::ok) << testing::PrintToString (preset->name);

        if (preset->type == PresetType::user)
            userNames.push_back (preset->name);
    }

    EXPECT_EQ (userNames, std::vector<std::string> { "Good" });
    // A delete rescans the folder, so the unlistable files must not get in the way of that either.
    EXPECT_EQ (x.manager->deletePreset (*x.find ("Good")), PresetResult::ok);
}

#if ! JUCE_WINDOWS
TEST (PresetManager, ARescanSeesAFileRewrittenAtItsSizeAndTime)
{
    // A rescan reads again only what changed: a file rewritten in place, to the same size
    // and with its modification time put back, still counts as changed.
    Fixture x;
    x.writePreset ("Bass.tst", "{\"Categories\": [\"Pad\"]}");
    x.restart();
    ASSERT_EQ (x.find ("Bass")->categories, std::vector<std::string> { "Pad" });

    const auto path = x.temp.child (userFolder + "Bass.tst");
    // Keeps the size and times from before the rewrite, to put the times back and to prove that
    // the size is equal.
    struct stat before {};
    ASSERT_EQ (::stat (path.c_str(), &before), 0);

    // Truncates and rewrites the existing file instead of replacing it, so it keeps its identity
    // on disk as well as its name.
    const auto descriptor = ::open (path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE (descriptor, 0);
    // Lid has as many letters as Pad, so the text keeps its 23 bytes.
    const std::string text = "{\"Categories\": [\"Lid\"]}";
    ASSERT_EQ (::write (descriptor, text.data(), text.size()), (ssize_t) text.size());
    ::close (descriptor);

    const timespec times[] { before.st_atim, before.st_mtim };
    // Puts back the access and modification times. The system still moves the file's status change
    // time, which utimensat cannot set.
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ (::stat (path.c_str(), &after), 0);
    ASSERT_EQ (after.st_size, before.st_size);

    x.manager->rescanUserPresets();
    EXPECT_EQ (x.find ("Bass")->categories, std::vector<std::string> { "Lid" });

    // Gone and back: read again.
    x.temp.get().getChildFile (userFolder + "Bass.tst").deleteFile();
    x.manager->rescanUserPresets();
    EXPECT_EQ (x.find ("Bass"), nullptr);
    // The name was listed before with other categories. Getting Lead shows that nothing remembered
    // from the deleted file is used again.
    x.writePreset ("Bass.tst", "{\"Categories\": [\"Lead\"]}");
    x.manager->rescanUserPresets();
    EXPECT_EQ (x.find ("Bass")->categories, std::vector<std::string> { "Lead" });
}
#endif

TEST (PresetManager, ARefusalCutInsideACharacterIsKeptAsWholeCharacters)
{
    Fixture x;

    // A number followed directly by a four-byte or a three-byte character. The parser stops inside
    // the character, and its message quotes what it has read so far, which may be only a part of
    // it.
    for (const std::string text : { "{\"Feedback\":1\xf0\x9f\x98\x80}", "{\"Feedback\":1\xe0\xa4\x95}" })
    {
        EXPECT_FALSE (x.manager->readState (text, true));
        EXPECT_FALSE (x.manager->getStateRefusal().empty());
        EXPECT_TRUE (Platform::isValidUtf8 (x.manager->getStateRefusal())) << testing::PrintToString (x.manager->getStateRefusal());
    }
}

TEST (PresetManager, ARefusedStateKeepsItsReasonUntilTheNextOne)
{
    Fixture x;
    EXPECT_FALSE (x.manager->readState ("{\"Gain\": "));
    // Looks for one word of the JSON library's message, to see that the reason for the refusal is
    // passed on.
    EXPECT_NE (x.manager->getStateRefusal().find ("parse"), std::string::npos) << x.manager->getStateRefusal();

    EXPECT_TRUE (x.manager->readState ("{\"Gain\": 0.2}"));
    // A state that is accepted clears the reason, so text found here belongs to the latest
    // attempt.
    EXPECT_EQ (x.manager->getStateRefusal(), "");
}

//==============================================================================
/** Runs the operation while a host thread restores a state from inside its rescan, at the
    moment the list is empty; true when the restore had not finished by the end of that
    moment (it waited for the lock). */
template <typename Operation>
bool restoreDuringRescan (PresetManager& manager, const std::string& state, Operation&& operation)
{
    // Started by the hook and joined after the operation. The operation must therefore run at
    // least one rescan, since joining a thread that was never started throws.
    std::thread host;
    std::atomic<bool> started { false }, finished { false };
    auto finishedInside = true;

    manager.setRescanHook ([&]
    {
        // An operation may rescan more than once. Only the first time counts, and assigning to a
        // thread that is still joinable would end the program.
        if (host.joinable())
            return;

        host = std::thread ([&]
        {
            started = true;
            manager.readState (state);
            finished = true;
        });

        // Waits until the host thread really runs, so the pause below is not used up by a slow
        // thread start.
        while (! started)
            std::this_thread::yield();

        // Long enough for an unserialised restore to run through.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        // Read while still inside the rescan. A restore that waits for the lock cannot have
        // finished yet; one that ran through the empty list would have.
        finishedInside = finished.load();
    });

    operation();
    // Must come after the operation: joining inside the hook would wait for a restore that itself
    // waits for the rescan to end.
    host.join();
    // The hook refers to this function's local variables, so it must be taken out before they go.
    manager.setRescanHook ({});
    return ! finishedInside;
}

TEST (PresetManagerThreads, AHostRestoreWaitsForARescanAndASaveAndComesLast)
{
    Fixture x;
    x.writePreset ("Bass.tst", "{\"Gain\": 0.2}");
    x.writePreset ("Lead.tst", "{\"Gain\": 0.9}");
    x.restart();
    ASSERT_EQ (x.manager->loadPreset (x.find ("Lead")), PresetResult::ok);
    // Taken straight after loading, so its values equal those in Lead.tst and a restore has to
    // leave the preset unmodified.
    const auto leadState = x.manager->getStateText();

    const std::vector<std::pair<const char*, std::function<void()>>> operations {
        { "rescan", [&] { x.manager->rescanUserPresets(); } },
        { "save", [&] { EXPECT_EQ (x.manager->saveUserPreset ("Mine", {}), PresetResult::ok); } },
    };

    for (const auto& [name, operation] : operations)
    {
        // Starts each round from Bass, so Lead being current afterwards can only come from the
        // restore.
        ASSERT_EQ (x.manager->loadPreset (x.find ("Bass")), PresetResult::ok) << name;

        EXPECT_TRUE (restoreDuringRescan (*x.manager, leadState, operation)) << name;

        // The save makes Mine current when it finishes. Finding Lead shows that the waiting
        // restore ran after the whole save and not in the middle of it.
        EXPECT_EQ (x.manager->getCurrentPreset(), x.find ("Lead")) << name;
        EXPECT_FALSE (x.manager->isModified()) << name;
        EXPECT_EQ (x.f.parameter ("Gain").getValue(), 0.9f) << name;
        // Compares the complete text as well, to catch a mix of the operation's values and those
        // of the restored state.
        EXPECT_EQ (x.manager->getStateText(), leadState) << name;
    }
}

} // namespace
} // namespace Zenket::DSP
