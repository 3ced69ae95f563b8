// The message-box service: one call that shows a text with a caption and an
// OK button or a YES/NO question and answers what the operator chose. The
// window layer plugs its real dialog in with SetMessageBoxSink; until then,
// and in headless runs, the default writes the box to stderr and answers
// without waiting (OK, and No for a question, so nothing destructive is
// confirmed by accident).
#pragma once

#include <functional>
#include <string>
#include <string_view>

enum class MessageBoxStyle { Ok, YesNo };

// The numbers are the Windows dialog results, which callers may compare with.
enum class MessageBoxResult : int { Ok = 1, Yes = 6, No = 7 };

// The owner window is opaque here: the window layer gives it meaning.
struct MessageBoxRequest {
    const void *owner = nullptr;
    std::string caption;
    std::string text;
    MessageBoxStyle style = MessageBoxStyle::Ok;
};

using MessageBoxSink = std::function<MessageBoxResult(const MessageBoxRequest &)>;

// Installs a sink and returns the one it replaces; an empty sink restores
// the default.
MessageBoxSink SetMessageBoxSink(MessageBoxSink sink);

// Whether a sink other than the default is installed (a window layer).
bool MessageBoxSinkInstalled();

// Shows the box through the installed sink.
MessageBoxResult ShowMessageBox(const MessageBoxRequest &request);
MessageBoxResult ShowMessageBox(std::string_view caption, std::string_view text,
                                MessageBoxStyle style = MessageBoxStyle::Ok,
                                const void *owner = nullptr);

// The default sink on its own, for sinks that want to fall back to it.
MessageBoxResult DefaultMessageBox(const MessageBoxRequest &request);

// Replaces the sink for one scope and puts the previous one back.
class ScopedMessageBoxSink {
public:
    explicit ScopedMessageBoxSink(MessageBoxSink sink) : previous_(SetMessageBoxSink(std::move(sink))) {}
    ~ScopedMessageBoxSink() { SetMessageBoxSink(std::move(previous_)); }
    ScopedMessageBoxSink(const ScopedMessageBoxSink &) = delete;
    ScopedMessageBoxSink &operator=(const ScopedMessageBoxSink &) = delete;

private:
    MessageBoxSink previous_;
};
