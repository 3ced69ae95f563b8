// The sample data source a new user finds on the tool's first start: a
// small SQLite database in the user's configuration folder with a few
// tables and rows, registered as a user DSN, so dump and reload can be
// tried at once.
#pragma once

#include <string>

inline constexpr char kSampleDsn[] = "VelmorSample";

// On the first start only (a key in the tool settings file remembers it,
// so a removed sample stays removed): makes the sample unless a data
// source of its name exists. Never raises; a failure is traced and the
// next start tries again. True when the sample was made by this call.
bool EnsureSampleDataSource();

// Makes the sample database under dsn in file (tables and rows), the data
// source registered last; raises on failure, leaving nothing behind. The
// data source must not exist yet.
void MakeSampleDataSource(const std::string &dsn, const std::string &file);
