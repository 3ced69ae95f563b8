// Record-key texts, the site number and the per-database block cache.
#include "db/rrid.h"

#include <map>
#include <optional>

#include "core/alphabet_codec.h"
#include "core/str_printf.h"
#include "core/string_less.h"
#include "core/user_pref.h"
#include "trace_net/trace.h"

namespace {

// Three bytes of site, four of block and two of sequence: 72 bits, which take 15 base-32 symbols
// of five bits each.
constexpr size_t kKeyBytes = 9;

// Empty means the setting has not been read yet; SiteNumber fills it and the test reset empties it
// again.
std::optional<uint32_t> &SiteSetting() {
    static std::optional<uint32_t> site;
    return site;
}

// Digits only, at most 32 bits; anything else is no site number.
std::optional<uint32_t> ParseSiteNumber(std::string_view text) {
    // Ten digits are enough for 4294967295 and keep the 64-bit sum below from overflowing;
    // 4294967296 passes here but fails the range check after the loop.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return std::nullopt;
    return uint32_t(v);
}

}  // namespace

// The current counter value of each database, by database name.
std::map<std::string, RRID, StringILess> &RRIDCache() {
    static std::map<std::string, RRID, StringILess> cache;
    return cache;
}

// Packs the fields high byte first, site before block before sequence: site 1, block 2, sequence 3
// become 00 00 01 00 00 00 02 00 03. Only the low 24 bits of the site fit, so a comparison with a
// decoded site must mask SiteNumber() the same way.
std::string RRID::Encode(uint32_t site, uint32_t block, uint16_t sequence) {
    const unsigned char bytes[kKeyBytes] = {
        static_cast<unsigned char>(site >> 16),  static_cast<unsigned char>(site >> 8),
        static_cast<unsigned char>(site),        static_cast<unsigned char>(block >> 24),
        static_cast<unsigned char>(block >> 16), static_cast<unsigned char>(block >> 8),
        static_cast<unsigned char>(block),       static_cast<unsigned char>(sequence >> 8),
        static_cast<unsigned char>(sequence),
    };
    return EncodeBase32(bytes, sizeof bytes);
}

bool RRID::Decode(std::string_view text, uint32_t &site, uint32_t &block, uint16_t &sequence) {
    if (text.size() != TextLength())
        return false;
    for (char c : text)
        if (AlphabetIndex(c, kBase32Alphabet, 32) >= 32)
            return false;
    const std::string terminated(text);
    auto [bytes, count] = DecodeBase32(terminated.c_str());
    // 15 symbols carry 75 bits: 9 bytes and 3 padding bits, which a key
    // made by Encode leaves zero.
    if (count < kKeyBytes + 1 || bytes[kKeyBytes] != 0)
        return false;
    // The outputs are written only from here on, after the last check that can fail.
    const unsigned char *b = bytes.Get();
    site = (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
    block = (uint32_t(b[3]) << 24) | (uint32_t(b[4]) << 16) | (uint32_t(b[5]) << 8) | b[6];
    sequence = uint16_t((b[7] << 8) | b[8]);
    return true;
}

std::string RRID::LowestText() { return Encode(SiteNumber(), 0, 0); }
// The block goes beyond kMaxBlock, so a range scan also meets keys with larger blocks and has to
// pass over them itself.
std::string RRID::HighestText() { return Encode(SiteNumber(), 0xFFFFFFFFu, 0xFFFF); }

// The fallback 1 is kept just like a valid number, so a corrected setting takes effect only after
// a reset or restart.
uint32_t RRID::SiteNumber() {
    auto &site = SiteSetting();
    if (!site) {
        const std::string text = UserPref::ReadString("Settings", "SiteNumber", "1");
        auto parsed = ParseSiteNumber(text);
        if (!parsed) {
            VTRACE(Error, "SiteNumber setting '%s' is not a number; using 1", text.c_str());
            parsed = 1;
        }
        site = *parsed;
    }
    return *site;
}

void RRID::ResetSiteNumberForTesting() { SiteSetting().reset(); }

// With the entry gone, Next reserves a fresh block instead of counting on in the old one. An
// unknown name changes nothing.
void RRID::ForgetDatabase(std::string_view name) {
    auto &cache = RRIDCache();
    VTRACE(Detail, "RRID forget %.*s", int(name.size()), name.data());
    auto it = cache.find(name);
    if (it != cache.end()) {
        VTRACE(Detail, "RRID forgot %.*s at sequence %u", int(name.size()), name.data(),
                    unsigned(it->second.sequence));
        cache.erase(it);
    }
}

// Copies the entry without advancing its sequence; out stays untouched when there is none.
bool RRID::CachedFor(std::string_view name, RRID &out) {
    auto &cache = RRIDCache();
    auto it = cache.find(name);
    if (it == cache.end())
        return false;
    out = it->second;
    return true;
}

// Counter 5 and highest block 9 in table T, with three tables scanned, give "Record-key counter 5,
// highest stored block 9 (table T), 3 table(s) scanned; counter now 10."
std::string RRIDRebuildReport::Describe() const {
    std::string text = idTableExisted ? StrPrintf("Record-key counter %u", unsigned(oldCounter))
                                      : std::string("No id table; created it");
    text += StrPrintf(", highest stored block %u", unsigned(highestBlock));
    if (!highestTable.empty())
        text += " (table " + highestTable + ")";
    text += StrPrintf(", %u table(s) scanned", unsigned(tablesScanned));
    if (keysSkipped)
        text += StrPrintf(", %u unreadable key(s) skipped", unsigned(keysSkipped));
    text += StrPrintf("; counter now %u.", unsigned(newCounter));
    return text;
}
