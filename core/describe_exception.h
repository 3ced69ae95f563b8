// The text of a caught exception together with the place it was thrown.
//
// Our own throws go through VTHROW (platform/xmsg.h), which records the
// source file and line in the xmsg. Exceptions of other types, and an xmsg
// thrown without VTHROW, carry no site and are described as "site unknown".
#pragma once

#include <exception>
#include <string>

// "<file>(<line>): <message>" for an xmsg with a recorded site; other
// exceptions (std::bad_cast, std::bad_alloc...) give "site unknown: <what>".
std::string DescribeException(const std::exception &e);

// Inside a handler: "thrown at <file>(<line>)" for the exception being
// handled, or "site unknown" when it has no recorded site (or when no
// exception is being handled).
std::string DescribeThrowSite();
