// The main window's Dump and Reload commands.
#include <sys/stat.h>

#include <string>

#include "admin/db_edit_window.h"
#include "admin/dump_reload.h"
#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/field.h"

namespace {
constexpr size_t kDsnBufferSize = 33;
constexpr size_t kPathBufferSize = 260;
constexpr char kDefaultDsn[] = "VelmorSample";
constexpr char kDumpTitle[] = "Dump data source";
constexpr char kReloadTitle[] = "Reload dump file";
constexpr char kDumpFilter[] = "Dump files (*.dmp)|*.dmp|All files|*";

bool Exists(const std::string &path) {
    // Any failure of stat counts as absent, not just a missing file; a directory of that name
    // counts as existing.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The last dump file is proposed again only for the data source it holds;
// another one gets a file of its own name.
std::string ProposedDumpPath(const std::string &dsn) {
    const std::string last = ReadToolSetting(kLastDumpFileKey, "");
    // Both settings must agree: with a last dump of source A on record, asking for B falls through
    // to B's default path, and so does a first run, where the stored path is empty.
    if (!last.empty() && NameEquals(ReadToolSetting(kLastDumpDataSourceKey, ""), dsn))
        return last;
    return DefaultDumpPath(dsn);
}

std::string Counts(const ReloadSummary &s) {
    return std::to_string(s.posted) + " posted, " + std::to_string(s.present) + " already present, " +
           std::to_string(s.failed) + " failed";
}

// The box after a reload the operator must hear of: one that stopped early
// or left records out. A clean reload says its outcome on the status line.
void ReportReload(WindowLayer &layer, const std::string &path, const ReloadSummary &s) {
    if (s.stopped) {
        // Multiplying before dividing keeps the integer result useful: 512 of 2048 bytes gives
        // 51200 / 2048 = 25, while 512 / 2048 first would give 0. An empty file reports 100 rather
        // than dividing by zero.
        const unsigned percent = s.fileSize ? unsigned(s.bytesRead * 100 / s.fileSize) : 100;
        layer.ShowMessage(kReloadTitle, "The reload of " + path + " stopped after " + std::to_string(percent) +
                                            " % of the file: " + Counts(s) +
                                            ". Every record is posted whole or not at all; reloading the file "
                                            "again posts the rest and counts these as already present.");
        return;
    }
    // The present count is not tested, so reloading the same file a second time stays quiet when
    // its records are merely found already there.
    if (s.failed == 0 && s.counterFailures == 0)
        return;
    std::string text = "The reload of " + path + " is done: " + Counts(s) + ".";
    if (s.counterFailures)
        text += " The record-key counter of " + std::to_string(s.counterFailures) +
                " database(s) could not be raised above the reloaded keys: rebuild the record keys before "
                "posting there.";
    text += " The reload log " + s.logPath + " names each failed record and why.";
    layer.ShowError(kReloadTitle, text);
}
}  // namespace

void DbEditWindow::OnDump() {
    std::string dsn = kDefaultDsn;
    if (!layer_.InputText(kDumpTitle, "Data source to dump:", dsn, kDsnBufferSize))
        return;
    FileOpenRecord record;
    record.fileName = ProposedDumpPath(dsn);
    record.filter = kDumpFilter;
    record.defaultExt = "dmp";
    record.bufferSize = kPathBufferSize;
    // Declining the replacement goes round again with the same record, so the dialog opens on the
    // name just refused; only cancelling the dialog leaves the command without a dump.
    for (;;) {
        if (!layer_.SaveFile(record))
            return;
        if (!Exists(record.fileName) ||
            layer_.AskYesNo(kDumpTitle, "The file " + record.fileName + " exists already. Replace it by a dump of " +
                                            dsn + "?"))
            break;
    }
    // A failed dump raises here, so the two settings below keep describing the last dump that was
    // completed. They are written together because ProposedDumpPath trusts the path only for the
    // data source stored with it.
    DumpDataSource(statusTarget_, dsn, record.fileName);
    WriteToolSetting(kLastDumpFileKey, record.fileName);
    WriteToolSetting(kLastDumpDataSourceKey, dsn);
}

void DbEditWindow::OnReload() {
    // One record for the whole run: the next reload starts from this choice.
    static FileOpenRecord record;
    // The stored setting is read only while the static record has no name; after that the record's
    // own name wins.
    if (record.fileName.empty())
        record.fileName = ReadToolSetting(kLastReloadFileKey, DefaultDumpPath(kDefaultDsn));
    record.flags = FileOpenFlag::FileMustExist | FileOpenFlag::HideReadOnly;
    record.filter = kDumpFilter;
    record.defaultExt = "dmp";
    record.bufferSize = kPathBufferSize;
    if (!layer_.OpenFile(record))
        return;
    // Stored before the reload starts, so the choice is remembered even when ReloadDump raises.
    WriteToolSetting(kLastReloadFileKey, record.fileName);
    SetStatusText(statusTarget_, "Reloading %s", record.fileName.c_str());
    // The lambda reads the member afresh each time it is asked, so a stop requested during the run
    // takes effect between two records. An exception skips the report below.
    const ReloadSummary summary =
        ReloadDump(statusTarget_, record.fileName, kMaxDumpRecordBytes, [this] { return stopRequested_; });
    ReportReload(layer_, record.fileName, summary);
}
