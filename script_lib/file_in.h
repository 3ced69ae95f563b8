// A text file read line by line from a script. Copies share the stream and
// so the read position; the file closes when the last copy goes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/datum_method.h"

class DatumFileIn : public DatumMethod {
public:
    // The longest line ReadLine returns; a longer one is a read error, so
    // a file without line ends (or a huge one) cannot exhaust memory.
    static constexpr size_t kMaxLineBytes = size_t{64} << 20;

    // Opens an existing regular file for reading (never creates one); a
    // missing file, a folder, a device, FIFO or socket, or an unreadable
    // file is the open error naming the path.
    explicit DatumFileIn(const std::string &path, size_t maxLineBytes = kMaxLineBytes);

    // The next line without its LF (a CR right before the LF is dropped);
    // the empty text at the end of the file.
    std::string ReadLine() const;
    // True once a read has met the end of the file.
    bool AtEnd() const;
    const std::string &Name() const noexcept { return name_; }

    Datum CallMethod(const std::string &name, ExprFnArgList &args) const override;
    const char *TypeName() const override { return StaticTypeName(); }
    Datum *Clone() const override { return new DatumFileIn(*this); }
    static const char *StaticTypeName() noexcept { return "filein"; }

private:
    DatumFileIn(const DatumFileIn &) = default;

    struct Reader;

    std::string name_;
    std::shared_ptr<Reader> reader_;
};

std::span<const MethodEntry> FileInMethodTable();
