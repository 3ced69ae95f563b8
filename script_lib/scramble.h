// A reversible, length-preserving scrambling of a byte buffer in place, as
// the scrambled-text built-ins carry it in base64.
//
// This is obfuscation, not encryption: anyone holding the program and its
// key setting reads the texts back. The key table comes from the setting
// ScrambleKey of the preference file's Settings section (1 to 16 bytes as
// hexadecimal digits) and defaults to the built-in table; texts scrambled
// under one table read back only under the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct ScrambleKeyTable {
    unsigned char bytes[16];
    uint32_t count;  // 1 to 16
};

// The built-in table.
const ScrambleKeyTable &DefaultScrambleKeyTable();
// The table the setting names, or the built-in one when it is not set;
// xmsg naming the setting when its text is no 1 to 16 hexadecimal bytes.
ScrambleKeyTable CurrentScrambleKeyTable();
// Reads hexadecimal text into a table; false when it is not 1 to 16 bytes.
bool ParseScrambleKey(const std::string &hex, ScrambleKeyTable &table);

void ScrambleBytes(std::span<unsigned char> buffer, const ScrambleKeyTable &key);
// Restores exactly what ScrambleBytes changed.
void UnscrambleBytes(std::span<unsigned char> buffer, const ScrambleKeyTable &key);
// The buffer holds a zero-terminated text: the bytes behind the terminator
// become random filler, then the whole buffer is scrambled.
void ScrambleWithPadding(std::span<unsigned char> buffer, const ScrambleKeyTable &key);

// The passes, for tests.
void ScrambleSwapPass(std::span<unsigned char> b);
void ScrambleXorPass(std::span<unsigned char> b);
void ScrambleKeyPass(std::span<unsigned char> b, const ScrambleKeyTable &key);
void UnscrambleKeyPass(std::span<unsigned char> b, const ScrambleKeyTable &key);
void UnscrambleXorPass(std::span<unsigned char> b);
void UnscrambleSwapPass(std::span<unsigned char> b);
