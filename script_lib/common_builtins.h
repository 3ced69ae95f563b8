// The common built-ins of trigger scripts: the functions and constructors
// CommonScriptExprContext adds in front of the standard tables, and the
// one function of VdbContext.
//
// Look-up order of a called name: VdbContext's table, the common function
// table, the script's own functions, the standard function table. So a
// script function never hides a common built-in, but does hide a standard
// one. Constructors: the common table, then the standard one.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "script/builtin.h"

std::span<const FunctionEntry> VdbFunctionTable();
std::span<const FunctionEntry> CommonFunctionTable();
std::span<const FunctionEntry> CommonConstructorTable();

// The four characters " & < > as HTML character references; other text
// unchanged.
std::string HtmlEscape(std::string_view text);

class URLArgList;
// The hook InstallScriptLibrary gives the symbol tables: as a scope closes,
// its variables that hold a field map over that same scope go, which ends
// the cycle between the two.
void DropScopeSelfReferences(URLArgList &scope) noexcept;

#define VELMOR_DECLARE_BUILTIN(name) void name(Datum &result, ExprContext &context, ExprFnArgList &args);
VELMOR_DECLARE_BUILTIN(VdbTracePrint)
VELMOR_DECLARE_BUILTIN(CommonHtmlEscape)
VELMOR_DECLARE_BUILTIN(CommonReplaceFixed)
VELMOR_DECLARE_BUILTIN(CommonPrefBool)
VELMOR_DECLARE_BUILTIN(CommonPrefDirectory)
VELMOR_DECLARE_BUILTIN(CommonPrefInt)
VELMOR_DECLARE_BUILTIN(CommonPrefString)
VELMOR_DECLARE_BUILTIN(CommonUrlEncodeText)
VELMOR_DECLARE_BUILTIN(CommonNewDirectoryIterator)
VELMOR_DECLARE_BUILTIN(CommonNewWordMap)
VELMOR_DECLARE_BUILTIN(CommonNewFieldMapFromText)
VELMOR_DECLARE_BUILTIN(CommonNewScopeFieldMap)
VELMOR_DECLARE_BUILTIN(CommonNewAttachmentNameList)
#undef VELMOR_DECLARE_BUILTIN
