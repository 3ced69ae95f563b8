// Record-key blocks on the real drivers: reservation from the id table,
// the in-memory sequence, the rebuild from stored keys, forgetting a block
// on rollback, and keys that never repeat across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/vdb_mgr.h"
#include "db/tests/support/query_text.h"
#include "tests/support/test_dsn.h"

namespace {

class RRIDTest : public testing::Test {
protected:
    void SetUp() override {
        dsn_ = velmor_test::MakeDsnForCurrentTest();
        db_ = OpenDatabase(dsn_);
        RRID::ForgetDatabase(dsn_);
    }
    void TearDown() override {
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
    }

    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }
    bool Postgres() const { return velmor_test::TestDriver() == "postgres"; }
    std::string IdTable() const { return Postgres() ? "\"velmorids\"" : "\"VelmorIds\""; }
    std::string Counter() { return Query("SELECT * FROM " + IdTable()); }
    void SetCounter(uint32_t block) {
        auto st = CSTMT::CreateForDb(*db_);
        ASSERT_TRUE(OdbcSucceeded(RRID::CreateIdTable(*st, block)));
    }
    // A table with the record-key column holding the given keys.
    void KeyTable(const std::string &name, const std::vector<std::string> &keys) {
        db_->DoSql(("CREATE TABLE " + name + " (RK VARCHAR(15), Note VARCHAR(10))").c_str());
        for (const auto &k : keys)
            db_->DoSql(("INSERT INTO " + name + " (RK) VALUES ('" + k + "')").c_str());
    }
    static uint32_t BlockOf(const std::string &key) {
        uint32_t site = 0, block = 0;
        uint16_t seq = 0;
        EXPECT_TRUE(RRID::Decode(key, site, block, seq)) << key;
        return block;
    }
    static uint16_t SequenceOf(const std::string &key) {
        uint32_t site = 0, block = 0;
        uint16_t seq = 0;
        RRID::Decode(key, site, block, seq);
        return seq;
    }

    VdbMgr mgr_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

TEST_F(RRIDTest, CounterFortyOneGivesBlockFortyTwoAndTheNextKeyNeedsNoDatabase) {
    SetCounter(41);
    const std::string first = RRID::NewIdText(*db_);
    EXPECT_EQ(first.size(), RRID::TextLength());
    EXPECT_EQ(BlockOf(first), 42u);
    EXPECT_EQ(SequenceOf(first), RRID::kStartSequence);
    EXPECT_EQ(Counter(), "42");
    // The id table gone: the second key still comes from the cached block.
    db_->DoSql(("DROP TABLE " + IdTable()).c_str());
    const std::string second = RRID::NewIdText(*db_);
    EXPECT_EQ(BlockOf(second), 42u);
    EXPECT_EQ(SequenceOf(second), RRID::kStartSequence + 1);
}

TEST_F(RRIDTest, TheKeyAfterSequenceFFFFComesFromANewBlock) {
    SetCounter(7);
    std::string key;
    do
        key = RRID::NewIdText(*db_);
    while (SequenceOf(key) != 0xFFFF);
    EXPECT_EQ(BlockOf(key), 8u);
    const std::string next = RRID::NewIdText(*db_);
    EXPECT_EQ(BlockOf(next), 9u);
    EXPECT_EQ(SequenceOf(next), RRID::kStartSequence);
}

TEST_F(RRIDTest, RebuildNeverLowersTheCounterAndReportsWhatItDid) {
    const uint32_t site = RRID::SiteNumber();
    struct Case {
        const char *name;
        int counter;  // -1: no id table
        std::vector<std::string> keys;
        uint32_t expected;
    };
    const std::string k700 = RRID::Encode(site, 700, 3);
    const std::string unclean = k700.substr(0, 14) + "1";         // padding bits set
    const std::string otherSite = RRID::Encode(site + 1, 5000, 1);  // outside this site's range
    const Case cases[] = {
        {"no keys, counter 1", 1, {}, 2},
        {"highest 700, counter 1", 1, {RRID::Encode(site, 12, 1), k700}, 701},
        {"highest 700, counter 900", 900, {k700}, 901},
        {"no id table, highest 700", -1, {k700, otherSite}, 701},
        {"unclean key passed over", 1, {RRID::Encode(site, 650, 1), unclean.substr(0, 5) + "zzzzzzzzzz"}, 651},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "keys" + std::to_string(n++);
        db_->DoSql(("DROP TABLE IF EXISTS " + IdTable()).c_str());
        if (c.counter >= 0)
            SetCounter(uint32_t(c.counter));
        KeyTable(table, c.keys);
        const RRIDRebuildReport report = RRID::RebuildFromDb(*db_);
        EXPECT_EQ(report.newCounter, c.expected) << report.Describe();
        EXPECT_EQ(report.idTableExisted, c.counter >= 0);
        EXPECT_EQ(Counter(), std::to_string(c.expected));
        // The rebuilt block is cached, so the next key lies above every stored one.
        EXPECT_EQ(BlockOf(RRID::NewIdText(*db_)), c.expected);
        db_->DoSql(("DROP TABLE " + table).c_str());
        RRID::ForgetDatabase(dsn_);
    }
}

// Raising the counter to a block never lowers it, makes a missing id
// table, and drops a cached block that lies below.
TEST_F(RRIDTest, RaisingTheCounterNeverLowersItAndDropsTheCachedBlock) {
    const struct {
        const char *name;
        int counter;  // -1: no id table
        uint32_t raiseTo, expected;
    } cases[] = {
        {"above", 41, 700, 701},
        {"below", 41, 10, 42},
        {"equal", 41, 41, 42},
        {"no id table", -1, 300, 301},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        db_->DoSql(("DROP TABLE IF EXISTS " + IdTable()).c_str());
        RRID::ForgetDatabase(dsn_);
        if (c.counter >= 0) {
            SetCounter(uint32_t(c.counter));
            RRID::NewIdText(*db_);  // a block below is cached
            db_->DoSql(("UPDATE " + IdTable() + " SET " + (Postgres() ? "lastblock" : "LastBlock") + " = " +
                        std::to_string(c.counter))
                           .c_str());
        }
        RRID::RaiseCounterTo(*db_, c.raiseTo);
        EXPECT_EQ(BlockOf(RRID::NewIdText(*db_)), c.expected);
    }
}

TEST_F(RRIDTest, RollbackForgetsTheBlockItReserved) {
    SetCounter(10);
    {
        Trx trx(*db_);
        EXPECT_EQ(BlockOf(RRID::NewIdText(*db_)), 11u);
    }  // not committed: the counter step is gone
    RRID cached;
    EXPECT_FALSE(RRID::CachedFor(dsn_, cached));
    EXPECT_EQ(Counter(), "10");
    EXPECT_EQ(BlockOf(RRID::NewIdText(*db_)), 11u);
}

// Two processes drawing keys at once, each forcing a block reservation
// for every key, into one table whose key column is unique: no key may
// repeat and every posting must land. Keys are drawn inside a posting's
// transaction and also on their own (autocommit), as scripts may draw them.
TEST_F(RRIDTest, TwoProcessesDrawingAtOnceNeverRepeatAKey) {
    SetCounter(1);
    db_->DoSql("CREATE TABLE drawn (RK VARCHAR(15) PRIMARY KEY, who INTEGER)");
    db_ = Ptr<OdbcDb>();
    constexpr int kPerProcess = 150;
    int expected = 0;
    enum class Mode { InTransaction, OnTheirOwn, Rebuilding };
    for (const Mode mode : {Mode::InTransaction, Mode::OnTheirOwn, Mode::Rebuilding}) {
        SCOPED_TRACE(int(mode));
        std::vector<pid_t> children;
        for (int who = 0; who < 2; ++who) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int failures = 0;
                {
                    VdbMgr mgr;
                    Ptr<OdbcDb> db = OpenDatabase(dsn_);
                    for (int i = 0; i < kPerProcess; ++i) {
                        for (int attempt = 0;; ++attempt) {
                            try {
                                RRID::ForgetDatabase(dsn_);
                                std::unique_ptr<Trx> trx;
                                if (mode != Mode::OnTheirOwn)
                                    trx = std::make_unique<Trx>(*db);
                                if (mode == Mode::Rebuilding && who == 0)
                                    RRID::RebuildFromDb(*db);
                                const std::string key = RRID::NewIdText(*db);
                                db->DoSql(("INSERT INTO drawn (RK, who) VALUES ('" + key + "', " +
                                           std::to_string(who) + ")")
                                              .c_str());
                                if (trx)
                                    trx->Commit();
                                break;
                            } catch (const ExceptDb &e) {
                                // A busy database may refuse a posting; it is
                                // posted again, never with a repeated key.
                                if (e.Why().find("UNIQUE") != std::string::npos ||
                                    e.Why().find("duplicate") != std::string::npos || attempt > 20) {
                                    ++failures;
                                    break;
                                }
                            }
                        }
                    }
                }
                _exit(failures == 0 ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child saw a repeated key or gave up";
        }
        expected += 2 * kPerProcess;
        db_ = OpenDatabase(dsn_);
        EXPECT_EQ(Query("SELECT COUNT(DISTINCT RK) FROM drawn"), std::to_string(expected));
        db_ = Ptr<OdbcDb>();
    }
    db_ = OpenDatabase(dsn_);
}

}  // namespace
