// The seven commands of the main window: their ids, menu entries and the
// control-bar layout. Toolkit-free, so the window layers and the tests share
// one table.
#pragma once

#include <array>

enum class CommandId : int {
    Reload = 100,
    Dump = 101,
    CreateDb = 102,
    RebuildIds = 201,
    TriggerDb = 203,
    EditDb = 205,
    About = 300,
};

enum class MenuGroup { File, Database, Help };

struct CommandInfo {
    CommandId id;
    MenuGroup menu;
    const char *label;  // menu text; '&' marks the mnemonic
    const char *hint;   // shown on the status line while the entry is chosen
    const char *shortHint;  // the control-bar button's tooltip
};

// In menu order.
inline constexpr std::array<CommandInfo, 7> kCommands{{
    {CommandId::Reload, MenuGroup::File, "&Reload dump file...", "Posts every record of a dump file", "Reload"},
    {CommandId::Dump, MenuGroup::File, "&Dump data source...", "Writes every table of a data source to a dump file",
     "Dump"},
    {CommandId::CreateDb, MenuGroup::Database, "&Create database...",
     "Creates a database and its data source from a schema file", "Create database"},
    {CommandId::EditDb, MenuGroup::Database, "&Edit schema...", "Shows and changes the schema of a data source",
     "Edit schema"},
    {CommandId::TriggerDb, MenuGroup::Database, "Fire &triggers...",
     "Fires the update triggers for every record of chosen tables", "Fire triggers"},
    {CommandId::RebuildIds, MenuGroup::Database, "Re&build record keys...",
     "Rebuilds the record-key blocks of a data source", "Rebuild record keys"},
    {CommandId::About, MenuGroup::Help, "&About...", "Shows the program's version", "About"},
}};

// The control bar: these buttons, left to right, a separator between each
// two.
inline constexpr std::array<CommandId, 4> kControlBarButtons{CommandId::Reload, CommandId::CreateDb,
                                                             CommandId::Dump, CommandId::EditDb};

inline const CommandInfo *FindCommand(int id) {
    for (const CommandInfo &c : kCommands)
        if (int(c.id) == id)
            return &c;
    return nullptr;
}

// Resource numbers of the dialogs.
enum class DialogId : int { CreateDb = 502, EditDb = 503, AddField = 504, TriggerDb = 505, About = 510 };

// Control ids of the about box beyond OK: the program's name and version.
inline constexpr int kAboutVersionText = 101;
