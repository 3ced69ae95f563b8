#include "admin/run_application.h"

// Programs built without the window layer (the tests of the start-up) have
// no main window to run. The tool links admin/wx/app_main.cpp, whose
// definition comes first, so this one is never taken from the library there.
int RunApplication(int, char *[]) { return 0; }
