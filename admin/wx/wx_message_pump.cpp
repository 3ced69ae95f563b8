/*
 * Registers the message layer's wake-up descriptor and its socket descriptors as sources of the wx
 * event loop. InterestChanged keeps one entry per wanted descriptor and swaps its source; when the
 * loop finds one ready, a Handler passes it to Ready, which runs the socket handler and then the
 * posted messages. A handler no longer wanted is parked in retired_ until a wake-up, since it may
 * be the one now running.
 */
#include "admin/wx/wx_message_pump.h"

#include <wx/evtloop.h>

class WxMessagePump::Handler : public wxEventLoopSourceHandler {
public:
    Handler(WxMessagePump &pump, int fd, bool wake) : pump_(pump), fd_(fd), wake_(wake) {}
    void OnReadWaiting() override { pump_.Ready(*this, message_loop::kReadable); }
    void OnWriteWaiting() override { pump_.Ready(*this, message_loop::kWritable); }
    void OnExceptionWaiting() override { pump_.Ready(*this, message_loop::kFailed); }

    WxMessagePump &pump_;
    int fd_;
    bool wake_;
    bool retired_ = false;
};

WxMessagePump::WxMessagePump() {
    int wake = message_loop::WakeDescriptor();
    if (wake >= 0) {
        wakeHandler_ = std::make_unique<Handler>(*this, wake, true);
        wakeSource_.reset(wxEventLoopBase::AddSourceForFD(wake, wakeHandler_.get(),
                                                          wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION));
    }
    message_loop::SetObserver(this);
    // Messages posted before the loop ran (the trace host's connect) go now.
    message_loop::DispatchPendingMessages();
}

WxMessagePump::~WxMessagePump() {
    // The observer goes first, so no interest change arrives while the entries are torn down.
    message_loop::SetObserver(nullptr);
    entries_.clear();  // each source leaves the loop as it goes
    wakeSource_.reset();
}

void WxMessagePump::InterestChanged(int fd, unsigned interest) {
    auto it = entries_.find(fd);
    if (it != entries_.end()) {
        // The flags are given when a source is made, so a change of interest drops the old source
        // and registers a new one with the same handler.
        it->second.source.reset();
        if (interest == 0) {
            it->second.handler->retired_ = true;
            retired_.push_back(std::move(it->second.handler));
            entries_.erase(it);
            return;
        }
    } else {
        if (interest == 0)
            return;
        it = entries_.emplace(fd, Entry{std::make_unique<Handler>(*this, fd, false), nullptr}).first;
    }
    int flags = wxEVENT_SOURCE_EXCEPTION;
    if (interest & message_loop::kWantRead)
        flags |= wxEVENT_SOURCE_INPUT;
    if (interest & message_loop::kWantWrite)
        flags |= wxEVENT_SOURCE_OUTPUT;
    it->second.source.reset(wxEventLoopBase::AddSourceForFD(fd, it->second.handler.get(), flags));
}

void WxMessagePump::Ready(Handler &handler, unsigned ready) {
    if (handler.retired_)
        return;
    // Cleared only from the wake-up callback, whose own handler is never in the list; a socket
    // handler may have been retired by the very call it is in.
    if (handler.wake_)
        retired_.clear();
    else
        message_loop::HandleReady(handler.fd_, ready);
    message_loop::DispatchPendingMessages();
}
