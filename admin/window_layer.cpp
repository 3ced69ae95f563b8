#include "admin/window_layer.h"

MessageBoxSink MessageBoxSinkFor(WindowLayer &layer) {
    return [&layer](const MessageBoxRequest &request) {
        if (request.style == MessageBoxStyle::YesNo)
            return layer.AskYesNo(request.caption, request.text) ? MessageBoxResult::Yes : MessageBoxResult::No;
        layer.ShowMessage(request.caption, request.text);
        return MessageBoxResult::Ok;
    };
}
