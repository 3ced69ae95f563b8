#include "admin/run_application.h"

// The main window is not part of this build yet: there is nothing to run.
int RunApplication(int, char *[]) { return 0; }
