// The call point of the application: builds the application object, runs it
// until its main window closes and destroys it. The result is the run's
// result, the program's exit code. Defined by the window layer's library.
#pragma once

int RunVelmorDbApp(int argc, char *argv[]);
