// The socket of the trace log's host sink: a socket with an output queue,
// whose events flush the queue and end the trace host connection at the
// first sign of trouble (the trace host never sends, so anything it sends
// ends the connection too).
#pragma once

#include "trace_net/socket.h"
#include "trace_net/socket_buffers.h"

class TraceSocket : public Socket {
public:
    TraceSocket() : queue_(this) {}
    ~TraceSocket() override;

    SocketOutputBuf &Queue() noexcept { return queue_; }
    void Discard() noexcept { queue_.Discard(); }

    void OnRead() override;
    void OnWrite() override;
    void OnAccept() override {}
    void OnConnect() override {}
    void OnClose() override;
    void OnRegistered() override;
    void OnError(uint32_t eventParam, uint32_t error) override;
    void OnLookupError(uint32_t error) override;
    std::string DescribeError(const std::string &text) override;
    void OnServicePort(uint16_t) override {}
    void OnHostResolved(const InternetHost &host) override;
    void OnHostNotFound(uint32_t error) override;

private:
    SocketOutputBuf queue_;
};
