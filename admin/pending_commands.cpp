// Commands whose code has not arrived in this build yet. Each says so when
// chosen; the command's own source file replaces its line here.
#include "admin/db_edit_window.h"

void DbEditWindow::OnCreateDb() { CommandNotAvailable(CommandId::CreateDb); }
void DbEditWindow::OnEditDb() { CommandNotAvailable(CommandId::EditDb); }
