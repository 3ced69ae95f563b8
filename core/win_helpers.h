// Small helpers over platform services: path forms, the program's own
// folders, debugger output, printf-style message boxes and the creation of
// a directory path level by level.
#pragma once

#include <string>
#include <string_view>

#include "core/str_printf.h"
#include "platform/message_box.h"

// There are no short (8.3) names here: the path is returned as given.
std::string ShortPathName(std::string_view path);

// The folder of the running program's file, ending in '/'.
std::string ProgramDirectory();

// The user's folder for the files the tool writes (settings, reload log,
// default dump file): ${XDG_CONFIG_HOME:-$HOME/.config}/velmordb/, made
// with mode 0700 on first use. Raises xmsg when it cannot be made.
std::string UserConfigDirectory();

// The read-only resources (dialogs, icons, sample schema) beside the
// program: ProgramDirectory() + "../share/velmordb/".
std::string ShareDirectory();

// Formats and sends the text to the debugger output; no length limit.
void DebugPrintf(const char *format, ...) VELMOR_PRINTF(1, 2);

// Formats the text and shows it with the tool's caption and an OK button;
// no length limit.
MessageBoxResult MessageBoxPrintf(const char *format, ...) VELMOR_PRINTF(1, 2);
MessageBoxResult MessageBoxPrintfOwned(const void *owner, const char *caption, const char *format, ...)
    VELMOR_PRINTF(3, 4);

// The caption of MessageBoxPrintf.
inline constexpr const char *kMessageBoxCaption = "velmordb";

// Makes sure a directory exists at the path: creates it when nothing is
// there, raises xmsg when the path names something else or a system call
// fails (with the Windows error number and the path).
void EnsureDirectory(std::string_view path);

// Creates every missing directory along the path, each level once: a/b/c
// ensures a/, a/b/ and a/b/c. Directories made before a failure stay.
void MakeDirectoryPath(std::string_view path);
