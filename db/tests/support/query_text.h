// Test helper: the first column of a query's first row as text.
#pragma once

#include <string>

#include "db/except_db.h"
#include "db/odbc_db.h"
#include "db/odbc_handles.h"

namespace velmor_test {
// "" when there is no row, "NULL" for a NULL value.
inline std::string QueryText(OdbcDb &db, const std::string &sql) {
    auto st = CSTMT::CreateForDb(db);
    SQLRETURN rc = st->ExecDirect(sql.c_str());
    if (!OdbcSucceeded(rc))
        throw ExceptOdbcDb(rc, &db.Connection(), st.get());
    if (st->Fetch() != SQL_SUCCESS)
        return "";
    char buf[256] = "";
    SQLLEN ind = 0;
    st->GetData(1, SQL_C_CHAR, buf, sizeof buf, &ind);
    return ind == SQL_NULL_DATA ? "NULL" : buf;
}
}  // namespace velmor_test
