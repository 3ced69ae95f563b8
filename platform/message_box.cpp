/*
 * Sends message box requests to a replaceable process-wide sink, or to stderr when none is
 * installed. Both ShowMessageBox forms end in the same dispatch, and a mutex guards the sink only
 * while it is read or exchanged, not while it runs.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex &SinkMutex() {
    static std::mutex m;
    return m;
}
MessageBoxSink &InstalledSink() {
    static MessageBoxSink sink;
    return sink;
}
}  // namespace

MessageBoxResult DefaultMessageBox(const MessageBoxRequest &request) {
    // One fwrite per part keeps texts with '%' or NUL-free binary intact.
    std::string line = "[" + request.caption + "] " + request.text;
    if (request.style == MessageBoxStyle::YesNo)
        line += " (YES/NO: answered NO)";
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Nobody can answer on stderr, so a yes/no question gets No and other styles get Ok.
    return request.style == MessageBoxStyle::YesNo ? MessageBoxResult::No : MessageBoxResult::Ok;
}

MessageBoxSink SetMessageBoxSink(MessageBoxSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The previous sink goes back to the caller, who can restore it later; an empty one brings
    // back the stderr default.
    return std::exchange(InstalledSink(), std::move(sink));
}

bool MessageBoxSinkInstalled() {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The answer holds only for the moment of the call, since another thread may exchange the sink
    // right afterwards.
    return static_cast<bool>(InstalledSink());
}

MessageBoxResult ShowMessageBox(const MessageBoxRequest &request) {
    MessageBoxSink sink;
    {
        // Copied out so a sink may replace itself or show a further box.
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = InstalledSink();
    }
    return sink ? sink(request) : DefaultMessageBox(request);
}

MessageBoxResult ShowMessageBox(std::string_view caption, std::string_view text, MessageBoxStyle style,
                                const void *owner) {
    MessageBoxRequest request;
    request.owner = owner;
    request.caption = std::string(caption);
    request.text = std::string(text);
    request.style = style;
    return ShowMessageBox(request);
}
