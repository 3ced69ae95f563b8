// The ODBC configuration files the tool changes: the user's odbc.ini and
// the system one. Every change the tool makes to them goes through here:
// inside OdbcConfigLock, so two copies of the tool never interleave their
// reads and writes, and as one rename of a whole new file, so neither
// another copy, the driver manager reading at that moment nor a kill ever
// meets a half-written file. The driver manager's own writer truncates the
// file and writes it again, which is why the tool does not use it.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The file of user DSNs ($ODBCINI, else .odbc.ini in the home folder of
// the passwd entry, as the driver manager finds it) or of system DSNs
// ($ODBCSYSINI/odbc.ini, else /etc/odbc.ini).
std::string OdbcIniPath(bool system);

// The lock file every copy of the tool takes before it reads, checks and
// changes the ODBC configuration: odbc-config.lock in the user's
// configuration folder (when that folder cannot be used, the lock file is
// the user's odbc.ini path with ".velmordb-lock" added).
std::string OdbcConfigLockPath();

// Holds the inter-process lock on the ODBC configuration for its scope.
// It nests: the thread holding it may take it again (a check-then-create
// holds it around the creation, which takes it once more). Waits a few
// seconds for another copy to let go, then raises ExceptDb, as it does
// when the lock file cannot be opened.
class OdbcConfigLock {
public:
    OdbcConfigLock();
    ~OdbcConfigLock();
    OdbcConfigLock(const OdbcConfigLock &) = delete;
    OdbcConfigLock &operator=(const OdbcConfigLock &) = delete;
};

using OdbcIniEntries = std::vector<std::pair<std::string, std::string>>;

// Writes the section `name` of the user or system file whole, replacing
// one of that name. Raises ExceptDb, with the file unchanged, on failure.
void WriteOdbcIniSection(const std::string &name, const OdbcIniEntries &entries, bool system);

// Removes the section `name` from the user or system file; true when there
// was one. Raises ExceptDb, with the file unchanged, on failure.
bool RemoveOdbcIniSection(const std::string &name, bool system);
