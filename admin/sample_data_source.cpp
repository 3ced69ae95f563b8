#include "admin/sample_data_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "admin/tool_settings.h"
#include "core/win_helpers.h"
#include "db/data_source.h"
#include "db/field_str_value.h"
#include "db/odbc_db.h"
#include "db/odbc_ini_file.h"
#include "db/vdb_mgr.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "platform/xmsg.h"
#include "posting/post_record.h"
#include "trace_net/trace.h"

namespace {

// The name the sample is made under: the sample's own name is registered
// only once its tables and rows exist, so a start killed half way leaves
// nothing that counts as made, and the next start knows what to clear.
constexpr char kSampleWorkDsn[] = "VelmorSampleBeingMade";

void RemoveSampleFiles(const std::string &file) {
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ::unlink((file + suffix).c_str());
}

// Undoes a sample that failed half way: its working data source and file.
void RemoveHalfMadeSample(const std::string &file) {
    try {
        CloseAllDatabases();
    } catch (...) {
        VTRACE(Error, "closing the databases before removing the sample failed");
    }
    try {
        RemoveDataSource(kSampleWorkDsn);
    } catch (const std::exception &e) {
        VTRACE(Error, "the half-made sample data source %s could not be removed: %s", kSampleWorkDsn, e.what());
    }
    RemoveSampleFiles(file);
}

// RK is the record key. Customer and Product in Orders hold such keys and so have the same width,
// though no foreign key is declared.
const char *const kTables[] = {
    "CREATE TABLE Customers (RK VARCHAR(15) PRIMARY KEY, Name VARCHAR(60), City VARCHAR(40), Since DATE, "
    "Notes TEXT)",
    "CREATE TABLE Products (RK VARCHAR(15) PRIMARY KEY, Title VARCHAR(60), Price DOUBLE, Stock INTEGER)",
    "CREATE TABLE Orders (RK VARCHAR(15) PRIMARY KEY, Customer VARCHAR(15), Product VARCHAR(15), "
    "Placed TIMESTAMP, Quantity SMALLINT, Amount NUMERIC(10,2))",
};

struct Customer {
    const char *name, *city, *since, *notes;
};
// The texts include &, %, + and UTF-8 letters, which test the escaping of name=value& records. A
// nullptr means the column is left out of the record.
const Customer kCustomers[] = {
    {"Ada Lindqvist", "Uppsala", "2019-03-14", "Pays by invoice & wants a copy"},
    {"Zo\xc3\xab M\xc3\xbcller", "K\xc3\xb6ln", "2021-11-02", "Discount 10% on orders over 100+"},
    {"Tom\xc3\xa1s O'Brien", "Cork", "2024-07-30", ""},
    {"Mei Chen", "Vancouver", "2022-01-09", nullptr},
};
struct Product {
    const char *title, *price, *stock;
};
const Product kProducts[] = {
    {"Ledger, bound", "24.5", "120"},
    {"Fountain pen", "89.99", "15"},
    {"Ink (blue)", "7.25", "300"},
};
// customer and product are zero-based positions in kCustomers and kProducts, not record keys.
// Amount is written out by hand as price times quantity: {1, 2} with quantity 4 is four of "Ink
// (blue)" at 7.25, so 29.00.
struct Order {
    int customer, product;
    const char *placed, *quantity, *amount;
};
const Order kOrders[] = {
    {0, 0, "2025-02-01 09:30:00", "2", "49.00"},
    {1, 1, "2025-02-03 14:05:12.25", "1", "89.99"},
    {1, 2, "2025-02-03 14:05:13", "4", "29.00"},
    {2, 0, "2025-03-11 17:45:00", "1", "24.50"},
};

// Builds one record as text, data source and table first, inserts it and returns the new row's
// key.
std::string Post(const std::string &dsn, const char *table,
                 std::initializer_list<std::pair<const char *, const char *>> values) {
    std::string text;
    AppendFieldStrValue(text, kDatabaseNameField, dsn);
    AppendFieldStrValue(text, kTableNameField, table);
    for (const auto &[name, value] : values)
        if (value)
            AppendFieldStrValue(text, name, value);
    return PostInsertFromText(text.c_str(), true).GetRecordKey();
}

void FillSample(const std::string &dsn) {
    {
        OdbcDb db(dsn);
        for (const char *sql : kTables)
            db.DoSql(sql);
    }
    std::vector<std::string> customers, products;
    for (const Customer &c : kCustomers)
        customers.push_back(
            Post(dsn, "Customers", {{"Name", c.name}, {"City", c.city}, {"Since", c.since}, {"Notes", c.notes}}));
    for (const Product &p : kProducts)
        products.push_back(Post(dsn, "Products", {{"Title", p.title}, {"Price", p.price}, {"Stock", p.stock}}));
    for (const Order &o : kOrders)
        Post(dsn, "Orders",
             {{"Customer", customers[size_t(o.customer)].c_str()},
              {"Product", products[size_t(o.product)].c_str()},
              {"Placed", o.placed},
              {"Quantity", o.quantity},
              {"Amount", o.amount}});
}

// Clears what a start killed while making the sample left: the working
// data source, with its file unless the sample's own name was registered
// already (killed just before the working name went). Older versions
// registered the sample first; a kill then left the sample's own name over
// a file that is missing or empty, which holds nothing to keep.
void ClearKilledSample(const std::string &file) {
    if (OdbcDb::DataSourceExists(kSampleWorkDsn)) {
        VTRACE(Event, "clearing the sample a killed start left half made");
        RemoveDataSource(kSampleWorkDsn);
        if (!OdbcDb::DataSourceExists(kSampleDsn))
            RemoveSampleFiles(file);
    }
    struct stat st {};
    if (ReadProfileValue(kSampleDsn, "Database", OdbcIniPath(false)) == file &&
        (::stat(file.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0))) {
        VTRACE(Event, "clearing the sample data source over the missing or empty %s", file.c_str());
        RemoveDataSource(kSampleDsn);
        RemoveSampleFiles(file);
    }
}
}  // namespace

void MakeSampleDataSource(const std::string &dsn, const std::string &file) {
    VdbMgr mgr;
    OdbcConfigLock lock;
    try {
        // A user DSN with the settings the tool gives every SQLite data source.
        RegisterDataSource(kSqliteDriverName, file, kSampleWorkDsn, false);
        FillSample(kSampleWorkDsn);
        CloseAllDatabases();
        RegisterDataSource(kSqliteDriverName, file, dsn, false);
    } catch (...) {
        RemoveHalfMadeSample(file);
        throw;
    }
    try {
        RemoveDataSource(kSampleWorkDsn);
    } catch (const std::exception &e) {
        // The sample is whole; the next start removes the working name.
        VTRACE(Error, "the data source %s could not be removed: %s", kSampleWorkDsn, e.what());
    }
}

bool EnsureSampleDataSource() {
    try {
        if (NameEquals(ReadToolSetting(kSampleMadeKey, "no"), "yes"))
            return false;
        bool made = false;
        // Another copy starting at the same moment waits here, then finds
        // the sample made.
        OdbcConfigLock lock;
        const std::string file = UserConfigDirectory() + "sample.db";
        ClearKilledSample(file);
        if (!OdbcDb::DataSourceExists(kSampleDsn)) {
            // A file of that name may hold an operator's data (a sample they
            // worked in, a data source removed by hand): it is replaced only
            // when they say so, and kept without a word where no window can ask.
            struct stat st {};
            if (::lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                if (!MessageBoxSinkInstalled()) {
                    VTRACE(Event, "sample data source not made: %s exists", file.c_str());
                    return false;
                }
                const bool replace =
                    ShowMessageBox(kMessageBoxCaption,
                                   "The file " + file + " exists, but no data source " + std::string(kSampleDsn) +
                                       " uses it. Replace it with a new sample database? Its contents will be "
                                       "lost.",
                                   MessageBoxStyle::YesNo) == MessageBoxResult::Yes;
                if (!replace) {
                    VTRACE(Event, "sample data source not made: %s is kept", file.c_str());
                    WriteToolSetting(kSampleMadeKey, "yes");
                    return false;
                }
                RemoveSampleFiles(file);
            }
            MakeSampleDataSource(kSampleDsn, file);
            made = true;
            VTRACE(Event, "sample data source %s made in %s", kSampleDsn, file.c_str());
        }
        WriteToolSetting(kSampleMadeKey, "yes");
        return made;
    } catch (const std::exception &e) {
        VTRACE(Error, "the sample data source could not be made: %s", e.what());
    } catch (...) {
        VTRACE(Error, "the sample data source could not be made");
    }
    return false;
}
