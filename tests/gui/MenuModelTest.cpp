// The menu bar as the application's menu model builds it over the main
// window: the four menus and their submenus item by item, the states the
// items show in given document states, the "Open Recent" entries, and the
// names commands are reported under.

#include "app/CommandIds.h"
#include "support/TestDocument.h"
#include "gui/MainWindowFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace torvex;
using namespace torvex::test;

namespace
{
    /** One line per item: "-" for a separator, "[name]" for a submenu, else
        the id in hex and the text. */
    std::vector<std::string> describe (const juce::PopupMenu& menu)
    {
        std::vector<std::string> lines;

        // Not recursive: a submenu gives one line here, and its contents are described by a
        // separate call.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // Separators and submenus are sorted out first, as their ids mean nothing here. An
            // ordinary item with id 0x300005 becomes "300005 Save", without the 0x prefix.
            if (item.isSeparator)
                lines.push_back ("-");
            else if (item.subMenu != nullptr)
                lines.push_back ("[" + item.text.toStdString() + "]");
            else
                lines.push_back (juce::String::toHexString (item.itemID).toStdString() + " " + item.text.toStdString());
        }

        return lines;
    }

    // Searches submenus as well and returns the first match, or null. The pointer leads into the
    // given menu, so that menu must outlive it. Submenu entries are offered to the predicate too;
    // callers who want one kind must check subMenu themselves.
    const juce::PopupMenu::Item* findMenuItem (const juce::PopupMenu& menu, const std::function<bool (const juce::PopupMenu::Item&)>& matches)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (matches (it.getItem()))
                return &it.getItem();

        return nullptr;
    }

    // Reaches the menus through the application's model and asks for them anew on each call, so a
    // test sees the state at the moment it asks.
    class MenuModel : public MainWindowFixture
    {
    protected:
        juce::PopupMenu menuNamed (const juce::String& name)
        {
            const auto names = application->menuModel->getMenuBarNames();
            // The model wants both index and name. The index comes from the menu bar's own order,
            // and an unknown name gives -1.
            return application->menuModel->getMenuForIndex (names.indexOf (name), name);
        }

        // Returns a copy, so the result stays usable when the menu passed in was a temporary, as
        // in openRecent(). When nothing matches it returns an empty menu, which shows up as a
        // failed comparison and not as a crash.
        juce::PopupMenu submenu (const juce::PopupMenu& menu, const juce::String& name)
        {
            const auto* item = findMenuItem (menu, [&] (const auto& i) { return i.subMenu != nullptr && i.text == name; });
            return item != nullptr ? *item->subMenu : juce::PopupMenu();
        }

        /** The enabled and ticked states of the command's item in the menu
            bar, "absent" when no menu holds it. */
        std::string stateOf (juce::CommandID id)
        {
            for (const auto& name : application->menuModel->getMenuBarNames())
            {
                // Kept in a local variable because the item found below points into it.
                const auto menu = menuNamed (name);

                // Submenu entries are skipped, so an id can match an ordinary item and nothing
                // else.
                if (const auto* item = findMenuItem (menu, [&] (const auto& i) { return i.itemID == id && i.subMenu == nullptr; }))
                    return std::string (item->isEnabled ? "on" : "off") + (item->isTicked ? " ticked" : "");
            }

            return "absent";
        }

        juce::PopupMenu openRecent() { return submenu (menuNamed ("File"), "Open Recent"); }
    };
}

// Spells out whole menus, separators included, so adding, moving or renaming an item means
// changing these lists. Ids are in hex, as describe() writes them.
TEST_F (MenuModel, FourMenusHoldTheCommandsInOrder)
{
    EXPECT_EQ (application->menuModel->getMenuBarNames(), juce::StringArray ("File", "Edit", "Create", "View"));

    const std::vector<std::string> file {
        "300000 New Project...", "-", "300003 Open...", "[Open Recent]", "-", "300005 Save", "300006 Save as...",
        "300008 Revert to Saved", "300004 Set current project as default", "-", "300007 Export Audio...", "-",
        "300024 About", "300030 Settings...", "300025 Check for Updates...", "-", "1001 Quit",
    };
    const std::vector<std::string> edit {
        "1008 Undo", "1009 Redo", "-", "1003 Cut", "1004 Copy", "1005 Paste", "1002 Delete", "1006 Select All", "-",
        "300064 Split", "300063 Delete Unused Regions", "-", "300052 Loop Selection", "-", "[Auto Edit]", "-",
        "300067 Separate Stems...", "300068 Stretch Clip...",
    };
    const std::vector<std::string> create { "300085 Create Audio Track...", "-", "300060 Create Region..." };
    const std::vector<std::string> view {
        "300077 Full Screen", "-", "300076 Open File Browser", "-", "300071 Zoom In", "300072 Zoom Out",
        "300078 Page Left", "300079 Page Right", "-", "300075 Follow Transport",
    };

    EXPECT_EQ (describe (menuNamed ("File")), file);
    EXPECT_EQ (describe (menuNamed ("Edit")), edit);
    EXPECT_EQ (describe (menuNamed ("Create")), create);
    EXPECT_EQ (describe (menuNamed ("View")), view);

    const auto autoEdit = submenu (menuNamed ("Edit"), "Auto Edit");
    // The nested submenu appears as a single bracketed line; the next check opens it.
    EXPECT_EQ (describe (autoEdit), (std::vector<std::string> { "300061 1. Create Segments...", "[2. Assemble]" }));
    EXPECT_EQ (describe (submenu (autoEdit, "2. Assemble")),
               (std::vector<std::string> { "300065 Sequential...", "300066 Random..." }));

    // The four menus have the indices 0 to 3, so 4 lies just past the end and must give an empty
    // menu.
    EXPECT_TRUE (describe (application->menuModel->getMenuForIndex (4, "Help")).empty());

    // Play/Stop, Duplicate and Loop Playlist are in no menu.
    for (auto id : { 0x300050, 0x300062, 0x300051 })
        EXPECT_EQ (stateOf (id), "absent") << std::hex << id;
}

// Works in two halves: the command manager knows the right keys, and the items are tied to that
// manager. JUCE takes an item's shortcut text from there, so the text itself need not be compared.
TEST_F (MenuModel, CommandItemsShowTheirKeysThroughTheCommandManager)
{
    struct Case { juce::CommandID id; juce::KeyPress key; };
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const Case cases[] {
        { 0x300000, juce::KeyPress ('n', ctrl, 0) },
        { 0x300003, juce::KeyPress ('o', ctrl, 0) },
        { 0x300005, juce::KeyPress ('s', ctrl, 0) },
        { 0x300006, juce::KeyPress ('s', ctrl | juce::ModifierKeys::shiftModifier, 0) },
        { 0x300030, juce::KeyPress (',', ctrl, 0) },
        { 0x1001, juce::KeyPress ('q', ctrl, 0) },
        { 0x300076, juce::KeyPress (0x100000B5, juce::ModifierKeys::shiftModifier, 0) },
        { 0x300077, juce::KeyPress (juce::KeyPress::F11Key) },
        { 0x300064, juce::KeyPress ('e', ctrl, 0) },
    };

    for (const auto& c : cases)
    {
        const auto keys = commands().getKeyMappings()->getKeyPressesAssignedToCommand (c.id);
        // Fatal, as the next line reads the first key. Further keys of a command are not looked
        // at.
        ASSERT_FALSE (keys.isEmpty()) << std::hex << c.id;
        EXPECT_EQ (keys[0], c.key) << std::hex << c.id << ": " << keys[0].getTextDescription();
    }

    for (const auto& name : application->menuModel->getMenuBarNames())
    {
        const auto menu = menuNamed (name);

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        {
            // Leaves out entries that are no commands. Recent files, for example, are numbered
            // from 0x64 and have no command manager.
            if (it.getItem().itemID >= 0x1000)
            {
                EXPECT_EQ (it.getItem().commandManager, &commands()) << it.getItem().text;
            }
        }
    }
}

// Reads the same items twice, in a fresh document and after one set of edits, so each row shows
// which items react. The edits are made together, and a row can depend on more than one of them.
TEST_F (MenuModel, ItemsShowTheStatesOfTheDocument)
{
    struct Case { juce::CommandID id; const char* fresh; const char* edited; };
    const Case cases[] {
        { 0x1008, "off", "on" },                      // Undo
        { 0x1009, "off", "off" },                     // Redo
        { 0x1003, "off", "on" },                      // Cut
        { 0x1002, "off", "on" },                      // Delete
        { 0x1005, "off", "on" },                      // Paste
        { 0x1006, "on", "on" },                       // Select All
        { 0x300064, "off", "on" },                    // Split
        { 0x300052, "off", "on" },                    // Loop Selection
        { 0x300060, "off", "on" },                    // Create Region...
        { 0x300065, "off", "on" },                    // Sequential...
        { 0x300067, "off", "on" },                    // Separate Stems...
        { 0x300068, "off", "on" },                    // Stretch Clip...
        { 0x300075, "on ticked", "on" },              // Follow Transport
        { 0x300077, "on", "on" },                     // Full Screen
        { 0x300008, "off", "off" },                   // Revert to Saved: no project file
        { 0x300000, "on", "on" },                     // New Project...
        { 0x300085, "on", "on" },                     // Create Audio Track...
    };

    // The fresh states must all be read before the first edit below, because the document is
    // shared by both loops.
    for (const auto& c : cases)
        EXPECT_EQ (stateOf (c.id), c.fresh) << std::hex << c.id << " fresh";

    const auto clip = addClip (2.0, 0.0);
    ASSERT_NE (clip, nullptr);
    clip->setSelected (true);
    // The range lies inside the clip, which starts at 0. That enables Split and Create Region as
    // well as Loop Selection.
    document().timeRange.setRange (timeunit::clocks, 10.0, 20.0);
    engine().undoManager->perform (new NoOpAction(), "step");
    clipboard->text = R"({"drem": {}})";
    // Set directly on the state, without the command. The item loses its tick but stays enabled.
    engine().scheduler->getState().followTransport = false;

    for (const auto& c : cases)
        EXPECT_EQ (stateOf (c.id), c.edited) << std::hex << c.id << " edited";
}

TEST_F (MenuModel, OpenRecentIsEmptyWithoutEntries)
{
    application->recentFiles.clear();
    EXPECT_TRUE (describe (openRecent()).empty());

    // Named, not passed as a temporary, because the item found below points into it.
    const auto file = menuNamed ("File");
    const auto* item = findMenuItem (file, [] (const auto& i) { return i.text == "Open Recent"; });
    ASSERT_NE (item, nullptr);
    // The submenu entry itself stays enabled even though there is nothing in it.
    EXPECT_TRUE (item->isEnabled);

    // Entries whose files are all gone count as none.
    application->recentFiles.restoreFromString ((sandbox / "gone1.torvex").getFullPathName() + "\n"
                                                + (sandbox / "gone2.torvex").getFullPathName());
    EXPECT_TRUE (describe (openRecent()).empty());
}

// An entry's id is 0x64 plus its index in the stored list, not its row in the menu. The missing
// file at index 1 leaves a gap: the ids are 64, 66 and 67, so a chosen id still leads straight
// back to its path.
TEST_F (MenuModel, OpenRecentEntriesKeepTheIdOfTheirPlaceInTheList)
{
    juce::StringArray paths;

    for (const auto* name : { "a.torvex", "gone.torvex", "c.torvex", "d.torvex" })
    {
        const auto file = sandbox / name;

        // The missing file's path goes into the list like the others, but the file is not created.
        if (juce::String (name) != "gone.torvex")
        {
            ASSERT_TRUE (file.create());
        }

        paths.add (file.getFullPathName());
    }

    application->recentFiles.restoreFromString (paths.joinIntoString ("\n"));

    // When entries exist, a separator and the clear command follow them.
    const std::vector<std::string> expected {
        "64 " + paths[0].toStdString(), "66 " + paths[2].toStdString(), "67 " + paths[3].toStdString(), "-",
        "300049 Clear Recent Files",
    };
    EXPECT_EQ (describe (openRecent()), expected);
    EXPECT_EQ (stateOf (0x300049), "on");
}

// The name is built from the short text: dots and slashes are dropped, outer spaces trimmed, inner
// spaces turned into underscores, and letters put in lower case. "1. Create Segments..." becomes
// "1_create_segments".
TEST (MenuCommandEventName, IsTheShortNameInLowerCaseWithUnderscores)
{
    struct Case { const char* shortName; juce::CommandID id; const char* expected; };
    const Case cases[] {
        { "Save as...", 0x300006, "save_as" },
        { "1. Create Segments...", 0x300061, "1_create_segments" },
        { "Play/Stop", 0x300050, "playstop" },
        { "Set current project as default", 0x300004, "set_current_project_as_default" },
        { "  Zoom In  ", 0x300071, "zoom_in" },
        { "", 0x300050, "0x300050" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (menuCommandEventName (c.shortName, c.id), juce::String (c.expected)) << c.shortName;
}
