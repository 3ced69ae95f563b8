// The worked trigger script at the end of the script guide, stored as a
// real trigger and fired by postings, on each driver.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/user_pref.h"
#include "db/db_cache.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/rrid.h"
#include "db/tests/support/query_text.h"
#include "db/vdb_mgr.h"
#include "platform/tests/temp_dir.h"
#include "posting/fire_triggers.h"
#include "posting/post_record.h"
#include "posting/trigger_table.h"
#include "script_lib/std_builtins.h"
#include "tests/support/test_dsn.h"

namespace {

// The first block fenced as "trigger" in the guide.
std::string GuideTriggerScript() {
    std::ifstream in(VELMOR_DOCS_DIR "/script-language.md");
    EXPECT_TRUE(in);
    std::string line, script;
    bool inBlock = false;
    while (std::getline(in, line)) {
        // Fence lines are compared whole, so a trailing blank would hide the block. Reading stops
        // at the first closing fence, and later trigger blocks are ignored.
        if (!inBlock && line == "```trigger")
            inBlock = true;
        else if (inBlock && line == "```")
            break;
        else if (inBlock)
            script += line + "\n";
    }
    // A guide without such a block is reported here, since an empty script would otherwise be
    // stored as the trigger.
    EXPECT_FALSE(script.empty());
    return script;
}

// The parts go between the text part and the closing boundary. Each must therefore start with its
// own --b line and end with a line break, as Attachment() does; an empty string gives a mail
// without attachments.
std::string Mail(const std::string &subject, const std::string &parts) {
    return "Subject: " + subject + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n" + parts + "--b--\r\n";
}

// QUJD is base64 for the three bytes ABC. The name is put between quotes unescaped, so it must not
// contain a quote.
std::string Attachment(const std::string &name) {
    return "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\nQUJD\r\n";
}

// Stores the guide's script as the insert trigger on Mails, with its settings in a private ini
// file. Tests post mails with Post() and look at the rows the script adds to Filed.
class WorkedTrigger : public testing::Test {
protected:
    void SetUp() override {
        InstallScriptLibrary();
        dsn_ = "Office";
        velmor_test::MakeTestDsn(dsn_);
        RRID::ForgetDatabase(dsn_);
        ClearTriggerCache();
        SetTriggerCacheOn(true);
        // The ini file must exist before UserPref::Init below loads the settings. InvoiceWords is
        // a search expression: invoice is required, while draft or the quoted phrase rules a mail
        // out.
        dir_.Write("velmordb.ini", "[Triggers]\nMailDatabase=" + dsn_ +
                                       "\nInvoiceWords=invoice and not (draft or \"do not file\")\n");
        // The first path names a file that is not written here, so the settings come from
        // velmordb.ini in the temporary directory.
        UserPref::SetLookupPaths(dir_ / "absent.ini", dir_.path());
        UserPref::ResetForTesting();
        UserPref::Init("App");
        db_ = OpenDatabase(dsn_);
        db_->DoSql("CREATE TABLE Mails (RK VARCHAR(15) PRIMARY KEY, Subject VARCHAR(200), MimeBody TEXT)");
        db_->DoSql("CREATE TABLE Filed (RK VARCHAR(15) PRIMARY KEY, Mail VARCHAR(15), Subject VARCHAR(200), "
                   "Attachments VARCHAR(400), Files INTEGER)");
        CreateTriggerTable(*db_);
        TriggerInfo t;
        t.id = "file-invoices";
        t.action = kScriptPrefix + GuideTriggerScript();
        StoreTrigger(*db_, "Mails", 1, t);
    }
    void TearDown() override {
        ClearTriggerCache();
        db_ = Ptr<OdbcDb>();
        RRID::ForgetDatabase(dsn_);
        // The loaded settings are dropped and the lookup paths put back, so that later tests do
        // not read this fixture's directory.
        UserPref::ResetForTesting();
        UserPref::SetLookupPaths(user_pref::kFixedPath, "");
    }

    // The text carries no RK, so the returned key is how a test learns which mail it posted.
    std::string Post(const std::string &subject, const std::string &message) {
        std::string text;
        AppendFieldStrValue(text, kDatabaseNameField, dsn_);
        AppendFieldStrValue(text, kTableNameField, "Mails");
        AppendFieldStrValue(text, kActionField, "insert");
        AppendFieldStrValue(text, "Subject", subject);
        AppendFieldStrValue(text, "MimeBody", message);
        return PostFromText(text.c_str()).GetRecordKey();
    }
    std::string Query(const std::string &sql) { return velmor_test::QueryText(*db_, sql); }

    VdbMgr mgr_;
    DbCacheInit cache_;
    DbCacheFlushGuard flush_;
    TempDir dir_;
    std::string dsn_;
    Ptr<OdbcDb> db_;
};

TEST_F(WorkedTrigger, FilesInvoiceMailsWithTheirAttachmentNames) {
    // Of the five mails only this one and the last are filed. The second contains draft, the third
    // the excluded phrase and the fourth no invoice; the last shows that case does not matter.
    const std::string invoice =
        Post("Invoice 2026-17", Mail("Invoice 2026-17", Attachment("invoice.pdf") + Attachment("terms.txt")));
    Post("Draft invoice", Mail("Draft invoice", Attachment("draft.pdf")));
    Post("Invoice - do not file", Mail("x", ""));
    Post("Lunch on Friday", Mail("Lunch", Attachment("menu.pdf")));
    const std::string bare = Post("INVOICE 18", Mail("INVOICE 18", ""));

    EXPECT_EQ(Query("SELECT COUNT(*) FROM Mails"), "5");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Filed"), "2");
    // Joins subject, attachment names and file count of the row filed for one mail with bars, so
    // one comparison covers all three.
    const auto filed = [&](const std::string &mail) {
        const std::string where = " FROM Filed WHERE Mail = '" + mail + "'";
        return Query("SELECT Subject" + where) + "|" + Query("SELECT Attachments" + where) + "|" +
               Query("SELECT Files" + where);
    };
    EXPECT_EQ(filed(invoice), "Invoice 2026-17|invoice.pdf, terms.txt|2");
    // Without attachments the names are empty and the count is 0, but the mail is still filed.
    EXPECT_EQ(filed(bare), "INVOICE 18||0");
    // 15 characters is the full width of the RK column.
    EXPECT_EQ(Query("SELECT LENGTH(RK) FROM Filed WHERE Mail = '" + bare + "'"), "15");
}

TEST_F(WorkedTrigger, AFailingTriggerFailsThePosting) {
    // The open parenthesis makes the expression malformed. SetUp has already loaded the good
    // settings, so they are reset and read again; the trigger itself stays as stored.
    dir_.Write("velmordb.ini", "[Triggers]\nMailDatabase=" + dsn_ + "\nInvoiceWords=invoice and (\n");
    UserPref::ResetForTesting();
    UserPref::Init("App");
    EXPECT_THROW(Post("Invoice 1", Mail("Invoice 1", "")), std::exception);
    // The script fails after the mail's insert, and that insert must be undone with it.
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Mails"), "0");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM Filed"), "0");
}

}  // namespace
