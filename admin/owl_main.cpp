// Start-up and shutdown of the tool (filled in as the services land).
int OwlMain(int, char *[]) { return 0; }
