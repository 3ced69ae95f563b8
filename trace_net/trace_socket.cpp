#include "trace_net/trace_socket.h"

#include "trace_net/trace.h"

TraceSocket::~TraceSocket() {
    // The queue goes first, then the socket closes.
    queue_.Discard();
}

// Trace lines only stream to the host, which never answers: small sends
// gathered into full segments cost no waiting and save a segment per line.
void TraceSocket::OnRegistered() { SetSendWithoutDelay(false); }

void TraceSocket::OnRead() { TraceDisconnect(); }
void TraceSocket::OnWrite() { TraceSendQueued(); }
void TraceSocket::OnClose() { TraceDisconnect(); }
void TraceSocket::OnError(uint32_t, uint32_t) { TraceDisconnect(); }
void TraceSocket::OnLookupError(uint32_t) { TraceDisconnect(); }
void TraceSocket::OnHostNotFound(uint32_t) { TraceDisconnect(); }

std::string TraceSocket::DescribeError(const std::string &text) { return "Trace host connection: " + text; }

void TraceSocket::OnHostResolved(const InternetHost &host) {
    try {
        TraceConnect(host.address);
    } catch (...) {
        // Ends the sink here so the exception does not reach the event's caller.
        TraceDisconnect();
    }
}
