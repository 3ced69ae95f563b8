/*
 * Keeps the latest noted throw site per thread; only the file name's pointer is stored, so the
 * text must stay alive.
 */
#include "platform/xmsg.h"

namespace velmor_detail {
namespace {
thread_local const char *tlFile = nullptr;
thread_local int tlLine = 0;
}  // namespace

void NoteThrowSite(const char *file, int line) noexcept {
    tlFile = file;
    tlLine = line;
}
const char *LastThrowFile() noexcept { return tlFile; }
int LastThrowLine() noexcept { return tlLine; }
}  // namespace velmor_detail
