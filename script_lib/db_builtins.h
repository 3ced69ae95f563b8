// The common constructors of database, query, transaction, schema, list,
// field-map, field and file-reader objects, and the record-key function.
#pragma once

#include "script_lib/std_builtins.h"

// The common function table, sorted by name.
std::span<const FunctionEntry> CommonFunctionTable();

void CommonNewIdText(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewDb(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewDbInfo(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewSplitList(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewField(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewFieldMap(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewFileIn(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewList(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewQuery(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewTransaction(Datum &result, ExprContext &context, ExprFnArgList &args);

// The separator of a split list when none is given.
inline constexpr char kDefaultSplitSeparator[] = ",";
