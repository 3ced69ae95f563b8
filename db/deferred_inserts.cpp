#include "db/deferred_inserts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "db/except_db.h"
#include "db/odbc_glue.h"
#include "db/odbc_handles.h"
#include "trace_net/trace.h"

namespace {
std::atomic<uint64_t> gHeldBackRowFailures{0};
}  // namespace

uint64_t HeldBackRowFailures() noexcept { return gHeldBackRowFailures.load(std::memory_order_relaxed); }
void NoteHeldBackRowFailure() noexcept { gHeldBackRowFailures.fetch_add(1, std::memory_order_relaxed); }

bool DeferredInserts::Row::Add(SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                               const void *buffer, SQLLEN length) {
    // Data sent at execution, NULL by indicator, or a long value: the row
    // goes alone, as it always did.
    if (length < 0 || length > kMaxValueBytes || (length > 0 && !buffer)) {
        fits = false;
        return false;
    }
    values.push_back(Value{cType, sqlType, columnSize, scale, length, bytes.size()});
    bytes.append(static_cast<const char *>(buffer), size_t(length));
    return true;
}

void DeferredInserts::Add(Row row) {
    bytes_ += row.bytes.size() + row.values.size() * sizeof(Value);
    rows_.push_back(std::move(row));
}

bool DeferredInserts::SameBindings(const Row &a, const Row &b) noexcept {
    if (a.values.size() != b.values.size())
        return false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const Value &x = a.values[i], &y = b.values[i];
        if (x.cType != y.cType || x.sqlType != y.sqlType || x.scale != y.scale)
            return false;
    }
    return true;
}

bool DeferredInserts::Send(ExceptOdbcDb &failure) {
    const std::vector<Row> rows = std::move(rows_);
    rows_.clear();
    bytes_ = 0;
    for (size_t begin = 0; begin < rows.size();) {
        size_t end = begin + 1;
        while (end < rows.size() && SameBindings(rows[begin], rows[end]))
            ++end;
        if (!SendRun(rows, begin, end, failure))
            return false;
        begin = end;
    }
    return true;
}

bool DeferredInserts::SendRun(const std::vector<Row> &rows, size_t begin, size_t end, ExceptOdbcDb &failure) {
    CSTMT &st = *statement_;
    const size_t count = end - begin;
    const size_t params = rows[begin].values.size();
    // Column-wise arrays: each parameter gets one buffer of equal slots,
    // as wide as its longest value, and one indicator per row.
    std::vector<std::string> buffers(params);
    std::vector<std::vector<SQLLEN>> indicators(params, std::vector<SQLLEN>(count));
    std::vector<SQLLEN> widths(params, 1);
    std::vector<SQLULEN> sizes(params, 1);
    for (size_t r = begin; r < end; ++r)
        for (size_t p = 0; p < params; ++p) {
            widths[p] = std::max(widths[p], rows[r].values[p].length);
            sizes[p] = std::max(sizes[p], rows[r].values[p].columnSize);
        }
    // psqlODBC sends an array in one round trip only on a statement whose
    // way of executing it has not been settled by an execution of one row
    // (then it keeps a server-side plan and sends each row alone): the text
    // is prepared anew for the array, and again after it, so rows executed
    // one by one later go the way they always went.
    SQLRETURN rc = count > 1 ? st.Prepare(sql_.c_str()) : SQL_SUCCESS;
    for (size_t p = 0; p < params && OdbcSucceeded(rc); ++p) {
        std::string &buffer = buffers[p];
        buffer.assign(count * size_t(widths[p]), '\0');
        for (size_t r = begin; r < end; ++r) {
            const Value &v = rows[r].values[p];
            std::memcpy(buffer.data() + (r - begin) * size_t(widths[p]), rows[r].bytes.data() + v.offset,
                        size_t(v.length));
            indicators[p][r - begin] = v.length;
        }
        const Value &first = rows[begin].values[p];
        rc = st.BindParameter(SQLUSMALLINT(p + 1), SQL_PARAM_INPUT, first.cType, first.sqlType, sizes[p], first.scale,
                              buffer.data(), widths[p], indicators[p].data());
    }
    std::vector<SQLUSMALLINT> status(count, SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    if (OdbcSucceeded(rc))
        rc = st.SetAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(count)));
    if (OdbcSucceeded(rc))
        rc = st.SetAttr(SQL_ATTR_PARAM_STATUS_PTR, status.data());
    if (OdbcSucceeded(rc))
        rc = st.SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed);
    bool done = false;
    if (OdbcSucceeded(rc)) {
        rc = st.Execute();
        // Every row must be reported done: a driver that went on past a
        // failed row, or stopped early, has not stored the batch.
        done = OdbcSucceeded(rc) && processed == count &&
               std::all_of(status.begin(), status.end(), [](SQLUSMALLINT s) {
                   return s == SQL_PARAM_SUCCESS || s == SQL_PARAM_SUCCESS_WITH_INFO;
               });
    }
    if (!done) {
        // The diagnostics go with the next call on the statement: read now.
        if (!OdbcSucceeded(rc))
            failure.Record(rc, &st.Connection(), &st);
        if (failure.Why().empty())
            failure = ExceptOdbcDb(SQL_ERROR, "The driver did not report each of " + std::to_string(count) +
                                                  " rows sent together as stored (" + std::to_string(processed) +
                                                  " processed).");
        VTRACE(Error, "%zu held-back rows failed: %s", count, failure.Why().c_str());
    }
    // Back to one parameter set, and no binding left pointing into the
    // buffers that go now.
    st.SetAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr);
    st.SetAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr);
    st.SetAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)));
    st.ResetParams();
    if (count > 1 && !OdbcSucceeded(st.Prepare(sql_.c_str())) && done) {
        failure.Record(st.LastCode(), &st.Connection(), &st);
        done = false;
    }
    if (!done)
        st.Connection().MarkTransactionAborted();
    return done;
}

void SendHeldBackRows(CDBC &connection) {
    ExceptOdbcDb failure(0);
    if (!connection.SendDeferred(failure))
        ThrowCopy(failure);
}
