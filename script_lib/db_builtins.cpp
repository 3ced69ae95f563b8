#include "script_lib/db_builtins.h"

#include "db/db_cache.h"
#include "db/rrid.h"
#include "script/url_arg_list.h"
#include "script_lib/arg_readers.h"
#include "script_lib/db_objects.h"
#include "script_lib/field_map.h"
#include "script_lib/file_in.h"
#include "script_lib/list.h"

void CommonNewIdText(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    Ptr<VelmorDb> db = DbCache::GetDatabase(ArgAsString(args, 0));
    // The key is made against the cached database of that name; DbNewIdText does the same for a
    // database object already in hand.
    result = MakeString(RRID::NewIdText(*db));
}

void CommonNewDb(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumDb>(ArgAsString(args, 0));
}

void CommonNewDbInfo(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumDbInfo>(ArgAsString(args, 0));
}

void CommonNewSplitList(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgRange(args, 1, 3);
    const std::string &text = ArgAsString(args, 0);
    // Separator and quote are views, not copies, so the text behind them must last until
    // SplitToList returns. With one argument the separator stays a comma and the quote an empty
    // view.
    std::string_view separator = kDefaultSplitSeparator;
    std::string_view quote;
    if (ArgCount(args) > 1)
        separator = ArgAsString(args, 1);
    if (ArgCount(args) > 2)
        quote = ArgAsString(args, 2);
    result = MakeDatum<DatumList>(SplitToList(text, separator, quote));
}

void CommonNewField(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    // The value is wrapped in a new URLArgValue, which the field then holds through a counted
    // pointer.
    result = MakeDatum<DatumField>(ArgAsString(args, 0), Ptr<NamedArgValue>(new URLArgValue(ArgAt(args, 1))));
}

void CommonNewFieldMap(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeDatum<DatumFieldMap>(Ptr<URLArgList>(new URLArgList()));
}

void CommonNewFileIn(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumFileIn>(ArgAsPath(args, 0));
}

void CommonNewList(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 0);
    result = MakeDatum<DatumList>();
}

void CommonNewQuery(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 2);
    const std::string &database = ArgAsString(args, 0);
    const std::string &sql = ArgAsString(args, 1);
    result = MakeDatum<DatumQuery>(database, sql);
}

void CommonNewTransaction(Datum &result, ExprContext &, ExprFnArgList &args) {
    CheckArgCount(args, 1);
    result = MakeDatum<DatumTransaction>(ArgAsString(args, 0));
}
