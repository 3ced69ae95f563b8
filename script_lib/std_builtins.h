// The standard context's built-in functions and constructors: the tables
// the innermost context searches, and the common constructor table's
// directory walk.
//
// InstallScriptLibrary hands the tables to the context classes; every
// program that runs scripts calls it once at start-up (a static library
// drops unreferenced initialisers, so nothing installs itself).
#pragma once

#include <span>

#include "script/builtin.h"

// The standard function table (values, text, codecs, dates, mathematics,
// INI files, tick count) and constructor table, sorted by name.
std::span<const FunctionEntry> StdFunctionTable();
std::span<const FunctionEntry> StdConstructorTable();
// The common constructors built so far, sorted by name.
std::span<const FunctionEntry> CommonConstructorTable();

void InstallScriptLibrary();

#define VELMOR_DECLARE_BUILTIN(name) void name(Datum &result, ExprContext &context, ExprFnArgList &args);
// Values, text and codecs.
VELMOR_DECLARE_BUILTIN(StdIsBool)
VELMOR_DECLARE_BUILTIN(StdIsDateTime)
VELMOR_DECLARE_BUILTIN(StdIsNumber)
VELMOR_DECLARE_BUILTIN(StdIsString)
VELMOR_DECLARE_BUILTIN(StdChoose)
VELMOR_DECLARE_BUILTIN(StdTypeName)
VELMOR_DECLARE_BUILTIN(StdToBool)
VELMOR_DECLARE_BUILTIN(StdToNumber)
VELMOR_DECLARE_BUILTIN(StdUnscrambleText)
VELMOR_DECLARE_BUILTIN(StdScrambleText)
VELMOR_DECLARE_BUILTIN(StdMd5Hex)
VELMOR_DECLARE_BUILTIN(StdEscapeText)
VELMOR_DECLARE_BUILTIN(StdBackslashText)
VELMOR_DECLARE_BUILTIN(StdFind)
VELMOR_DECLARE_BUILTIN(StdLeft)
VELMOR_DECLARE_BUILTIN(StdLength)
VELMOR_DECLARE_BUILTIN(StdSubstring)
VELMOR_DECLARE_BUILTIN(StdReplace)
VELMOR_DECLARE_BUILTIN(StdRegexReplace)
VELMOR_DECLARE_BUILTIN(StdRight)
VELMOR_DECLARE_BUILTIN(StdToText)
VELMOR_DECLARE_BUILTIN(StdTrim)
VELMOR_DECLARE_BUILTIN(StdTrimLeft)
VELMOR_DECLARE_BUILTIN(StdTrimRight)
VELMOR_DECLARE_BUILTIN(StdWrapText)
VELMOR_DECLARE_BUILTIN(StdNewExpr)
VELMOR_DECLARE_BUILTIN(StdNewFileImage)
VELMOR_DECLARE_BUILTIN(StdNewFunc)
// Dates and mathematics, INI files and the tick count.
VELMOR_DECLARE_BUILTIN(StdYear)
VELMOR_DECLARE_BUILTIN(StdYear2)
VELMOR_DECLARE_BUILTIN(StdMonth)
VELMOR_DECLARE_BUILTIN(StdDay)
VELMOR_DECLARE_BUILTIN(StdWeekday)
VELMOR_DECLARE_BUILTIN(StdHour)
VELMOR_DECLARE_BUILTIN(StdHour12)
VELMOR_DECLARE_BUILTIN(StdIsAm)
VELMOR_DECLARE_BUILTIN(StdIsPm)
VELMOR_DECLARE_BUILTIN(StdMinute)
VELMOR_DECLARE_BUILTIN(StdSecond)
VELMOR_DECLARE_BUILTIN(StdMakeDateTime)
VELMOR_DECLARE_BUILTIN(StdMonthName)
VELMOR_DECLARE_BUILTIN(StdMonthNameFormatted)
VELMOR_DECLARE_BUILTIN(StdWeekdayName)
VELMOR_DECLARE_BUILTIN(StdWeekdayNameFormatted)
VELMOR_DECLARE_BUILTIN(StdNowAt)
VELMOR_DECLARE_BUILTIN(StdAbs)
VELMOR_DECLARE_BUILTIN(StdAcos)
VELMOR_DECLARE_BUILTIN(StdAsin)
VELMOR_DECLARE_BUILTIN(StdAtan)
VELMOR_DECLARE_BUILTIN(StdCeil)
VELMOR_DECLARE_BUILTIN(StdCos)
VELMOR_DECLARE_BUILTIN(StdExp)
VELMOR_DECLARE_BUILTIN(StdFloor)
VELMOR_DECLARE_BUILTIN(StdLog)
VELMOR_DECLARE_BUILTIN(StdLog10)
VELMOR_DECLARE_BUILTIN(StdSin)
VELMOR_DECLARE_BUILTIN(StdSqrt)
VELMOR_DECLARE_BUILTIN(StdTan)
VELMOR_DECLARE_BUILTIN(StdIniReadNumber)
VELMOR_DECLARE_BUILTIN(StdIniReadText)
VELMOR_DECLARE_BUILTIN(StdIniWrite)
VELMOR_DECLARE_BUILTIN(StdTickCount)
// Common constructors.
VELMOR_DECLARE_BUILTIN(CommonNewDirectoryIterator)
#undef VELMOR_DECLARE_BUILTIN
