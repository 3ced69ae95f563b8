// Private-profile (INI) files with the Windows rules: "[section]" headers
// and "key=value" lines, section and key names compared ignoring ASCII
// case, blanks around names (in the file and in the names asked for) and
// around values and one pair of quotes around a value removed, lines
// starting with ';' are comments. A missing file or key gives the default.
// Writing keeps every other line, comments and order included, and
// replaces the file in one rename.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// While one lives, the reads of `file` on this thread parse it only once,
// keeping just the sections named (a read of another section reads the file
// as usual). For many keys of a file that may be large, read at start-up.
class ProfileReadBatch {
public:
    ProfileReadBatch(std::string file, std::vector<std::string> sections);
    ~ProfileReadBatch();
    ProfileReadBatch(const ProfileReadBatch &) = delete;
    ProfileReadBatch &operator=(const ProfileReadBatch &) = delete;

    struct Parsed;

private:
    ProfileReadBatch *outer_;
    std::string file_;
    std::vector<std::string> sections_;
    std::unique_ptr<Parsed> parsed_;
    friend struct ProfileBatchAccess;
};

// Reads a value into buffer (terminated), the default when the key or file
// is missing; a longer value is cut to buffer.size() - 1 characters. Returns
// the number of characters copied, without the terminator. An empty buffer
// gets nothing and returns 0.
std::size_t GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::span<char> buffer,
                                    const std::string &file);

// The value uncut, or nothing when the key or file is missing.
std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key,
                                            const std::string &file);

// Reads an integer: the default when the key is missing or its value is
// empty, else the leading signed decimal number (0 when there are no
// digits; saturated at the int range).
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue,
                         const std::string &file);

// Reads a whole section as "key=value\0...key=value\0\0" (comments left
// out, each value as a key read gives it: blanks and one pair of quotes
// removed). Returns the characters written without the final zero; when the
// buffer is too small the entries are cut, the buffer ends in two zeros and
// the result is buffer.size() - 2. A missing section gives an empty list.
std::size_t GetPrivateProfileSection(std::string_view section, std::span<char> buffer,
                                     const std::string &file);

// Creates or replaces a key (the section is added at the end when missing).
// Refuses, with InvalidParameter, names or values holding CR, LF or NUL, a
// section holding ']' and a key holding '=' or starting with '[' or ';', so
// no value can add lines or sections. On failure returns false with the
// last error set and the file unchanged.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string &file);

// Replaces the whole section (the first of that name in place, any further
// one of that name dropped; added at the end when missing) by a header and
// the entries, in one rename: a reader never meets half of it. The names
// and values are checked as WritePrivateProfileString checks them.
bool WriteProfileSection(std::string_view section,
                         const std::vector<std::pair<std::string, std::string>> &entries,
                         const std::string &file);

// Removes every section of that name with its entries; the comments and
// blank lines behind its last entry stay (they belong to what follows).
// True, with *removed saying whether there was one, when the file is as
// asked (a missing file included); false with the last error set and the
// file unchanged otherwise.
bool RemoveProfileSection(std::string_view section, const std::string &file, bool *removed = nullptr);
