// XLoc: an error of the name=value parser that says where in the parsed
// text it was found.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/xmsg.h"

class XLoc : public xmsg {
public:
    XLoc() : xmsg(std::string()) {}
    XLoc(std::string text, std::size_t position) : xmsg(std::move(text)), position_(position) {}

    // Byte offset from the start of the parsed text. An offset rather than an
    // address: it still means something once the text has gone.
    std::size_t Position() const noexcept { return position_; }

private:
    std::size_t position_ = 0;
};
