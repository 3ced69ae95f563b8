// The tool's application run on wxWidgets. Linked into the program itself,
// so it takes the place of the headless RunApplication of the admin library,
// which programs without a window (the tests) keep.
#include "admin/run_application.h"
#include "admin/wx/velmordb_app.h"

int RunApplication(int argc, char *argv[]) { return RunAppObject(new VelmorDbApp, argc, argv); }
