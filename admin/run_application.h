// Runs the tool's application object (its main window and message loop)
// and returns its result, the program's exit code.
#pragma once

int RunApplication(int argc, char *argv[]);
