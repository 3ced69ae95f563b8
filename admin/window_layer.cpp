/*
 * Gives the window layer its toolkit-independent helpers: one completes a path chosen in a file
 * dialog, the other turns platform message-box requests into calls on a layer.
 */
#include "admin/window_layer.h"

#include <sys/stat.h>

namespace {
// A dot inside the last name, not at its start ("a/.profile" has none).
bool HasExtension(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // For "a.b/c" the dot is at 1 and the name starts at 4, so a dot in a folder name does not
    // count.
    return dot != std::string::npos && dot > nameStart;
}
}  // namespace

std::string WithDefaultExtension(const FileOpenRecord &record, std::string path) {
    struct stat st;
    if (record.defaultExt.empty() || path.empty() || path.back() == '/' || HasExtension(path) ||
        stat(path.c_str(), &st) == 0)
        return path;
    return path + "." + record.defaultExt;
}

MessageBoxSink MessageBoxSinkFor(WindowLayer &layer) {
    return [&layer](const MessageBoxRequest &request) {
        if (request.style == MessageBoxStyle::YesNo)
            return layer.AskYesNo(request.caption, request.text) ? MessageBoxResult::Yes : MessageBoxResult::No;
        layer.ShowMessage(request.caption, request.text);
        return MessageBoxResult::Ok;
    };
}
