// The constructors through which scripts make mail message objects:
//   new MimeMessage(text or encoded data [, saved index text])
//   new MimeMessageFromFile(file name)
#pragma once

#include <span>
#include <string_view>

#include "script/builtin.h"

void CommonNewMimeMessage(Datum &result, ExprContext &context, ExprFnArgList &args);
void CommonNewMimeMessageFromFile(Datum &result, ExprContext &context, ExprFnArgList &args);

std::span<const FunctionEntry> MimeConstructorTable();
// A constructor of the table by name (ignoring case), or null.
BuiltinFunction FindMimeConstructor(std::string_view name);
