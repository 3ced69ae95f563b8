// The tool's entry point: hands the command line to OwlMain and reports a
// failure that leaves it.
#include "admin/owl_main.h"

int main(int argc, char *argv[]) { return ReportingMain(argc, argv, OwlMain); }
