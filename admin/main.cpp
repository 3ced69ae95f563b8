// The tool's entry point: hands the command line to OwlMain.
int OwlMain(int argc, char *argv[]);

int main(int argc, char *argv[]) { return OwlMain(argc, argv); }
