// Lets the toolkit's event loop drive the message layer of the sockets: the
// layer's wake-up descriptor and every socket descriptor it wants to hear
// about become event-loop sources, and their readiness runs the socket
// handlers and the posted messages on the GUI thread. A source is changed
// or removed inside the callback that made the change, so a descriptor
// that stays ready with nothing wanted never fires again.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <wx/evtloopsrc.h>

#include "platform/message_loop.h"

class WxMessagePump : public message_loop::Observer {
public:
    WxMessagePump();
    ~WxMessagePump() override;
    WxMessagePump(const WxMessagePump &) = delete;
    WxMessagePump &operator=(const WxMessagePump &) = delete;

    void InterestChanged(int fd, unsigned interest) override;

private:
    class Handler;
    struct Entry {
        std::unique_ptr<Handler> handler;
        std::unique_ptr<wxEventLoopSource> source;
    };
    void Ready(Handler &handler, unsigned ready);

    std::unique_ptr<Handler> wakeHandler_;
    std::unique_ptr<wxEventLoopSource> wakeSource_;
    std::map<int, Entry> entries_;
    // Handlers of removed sources: the toolkit may still call the one whose
    // callback is running, so they go at the next wake-up.
    std::vector<std::unique_ptr<Handler>> retired_;
};
