// The main window's Dump and Reload commands.
#include <string>

#include "admin/db_edit_window.h"
#include "admin/dump_reload.h"
#include "admin/tool_settings.h"

namespace {
constexpr size_t kDsnBufferSize = 33;
constexpr size_t kPathBufferSize = 260;
constexpr char kDefaultDsn[] = "VelmorSample";
}  // namespace

// Cancelling either prompt returns before the setting or the dump file is touched. An error raised
// by the dump passes through to the caller.
void DbEditWindow::OnDump() {
    std::string dsn = kDefaultDsn;
    if (!layer_.InputText("Dump data source", "Data source to dump:", dsn, kDsnBufferSize))
        return;
    std::string path = ReadToolSetting(kLastDumpFileKey, DefaultDumpPath(dsn));
    if (path.empty())
        path = DefaultDumpPath(dsn);
    if (!layer_.InputText("Dump data source", "Dump file:", path, kPathBufferSize))
        return;
    // Stored before the dump starts, so the chosen path stays remembered even when DumpDataSource
    // raises.
    WriteToolSetting(kLastDumpFileKey, path);
    DumpDataSource(statusTarget_, dsn, path);
}

void DbEditWindow::OnReload() {
    // One record for the whole run: the next reload starts from this choice.
    static FileOpenRecord record;
    // The saved setting is read only while the static record holds no name; after that, the
    // record's own name is what the dialog starts from.
    if (record.fileName.empty())
        record.fileName = ReadToolSetting(kLastReloadFileKey, DefaultDumpPath(kDefaultDsn));
    record.flags = FileOpenFlag::FileMustExist | FileOpenFlag::HideReadOnly;
    record.filter = "Dump files (*.dmp)|*.dmp|All files|*";
    record.defaultExt = "dmp";
    record.bufferSize = kPathBufferSize;
    if (!layer_.OpenFile(record))
        return;
    WriteToolSetting(kLastReloadFileKey, record.fileName);
    SetStatusText(statusTarget_, "Reloading %s", record.fileName.c_str());
    // The returned counts are not used here: failed records are reported on the status line and in
    // the reload log.
    ReloadDump(statusTarget_, record.fileName);
}
