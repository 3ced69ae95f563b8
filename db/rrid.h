// Record keys: 15-character texts that pack the installation's site
// number, a block reserved from the counter in the database's id table,
// and a sequence number counted in memory within the block.
//
// Keys never repeat: a block is taken by adding one to the counter and
// reading it back inside the posting's transaction, and another client
// that moved the counter in between makes the reservation try again. A
// rolled-back transaction takes its counter step back, so the cached block
// is dropped with it (ForgetDatabase).
#pragma once

#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VelmorDb;
class OdbcDb;
class CSTMT;

// What a rebuild of the counter found and did.
struct RRIDRebuildReport {
    bool idTableExisted = false;
    uint32_t oldCounter = 0;      // the counter before (0 when there was no id table)
    uint32_t highestBlock = 0;    // the highest block among this site's stored keys (1 when none)
    std::string highestTable;     // the table that holds it (empty when none)
    uint32_t newCounter = 0;      // max(oldCounter, highestBlock) + 1
    uint32_t tablesScanned = 0;   // tables with the record-key column
    uint32_t keysSkipped = 0;     // highest texts that did not decode cleanly
    // One line for the operator.
    std::string Describe() const;
};

struct RRID {
    uint32_t block = 0;
    uint16_t sequence = 0;

    // The first sequence of a reserved block and of a rebuilt one; never 0,
    // which Next treats as exhausted.
    static constexpr uint16_t kStartSequence = 1;
    static constexpr uint16_t kRebuildSequence = 1;
    // The counter is a 32-bit signed integer column.
    static constexpr uint32_t kMaxBlock = 0x7FFFFFFF;

    static constexpr size_t TextLength() { return 15; }
    static constexpr int32_t SqlType() { return 1; }  // character

    // The next key of the database. Raises ExceptDb / ExceptOdbcDb.
    static std::string NewIdText(VelmorDb &db);
    static RRID Next(VelmorDb &db);
    static RRID ReserveNew(VelmorDb &db);
    // Reserves the next block in the id table, on the database's shared
    // connection inside its open transaction.
    static uint32_t ReserveBlock(OdbcDb &db);

    static std::string Encode(uint32_t site, uint32_t block, uint16_t sequence);
    // False, and the outputs untouched, unless text is exactly 15 symbols
    // of the alphabet with zero padding bits: a key that does not decode
    // cleanly is never taken for another.
    static bool Decode(std::string_view text, uint32_t &site, uint32_t &block, uint16_t &sequence);
    // The keys of this site lie between these two, in byte order.
    static std::string LowestText();
    static std::string HighestText();

    // Read once from the preference file ([Settings] SiteNumber, default 1).
    static uint32_t SiteNumber();
    // For tests: the next SiteNumber reads the setting again.
    static void ResetSiteNumberForTesting();

    // Sets the counter above every block this site's stored keys use; it
    // never lowers the counter. Creates a missing id table. Raises ExceptDb
    // on any failure and then has written nothing.
    static RRIDRebuildReport RebuildFromDb(OdbcDb &db);
    // Raises the counter to at least `block`, so no key of a block up to it
    // is drawn from now on (keys about to be stored under their own, as a
    // reload's); it never lowers the counter. Creates a missing id table.
    // Runs in a transaction of its own; raises ExceptDb on failure.
    static void RaiseCounterTo(OdbcDb &db, uint32_t block);
    // Creates the id table and its one row holding block.
    static SQLRETURN CreateIdTable(CSTMT &statement, uint32_t block);
    // Drops the cached block of the database.
    static void ForgetDatabase(std::string_view name);
    // For tests: the cached counter value, or false.
    static bool CachedFor(std::string_view name, RRID &out);
};

// The id table: one row, one integer column, the last block handed out.
inline constexpr char kIdTableName[] = "VelmorIds";
inline constexpr char kIdCounterColumn[] = "LastBlock";
