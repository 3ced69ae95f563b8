// The buffers between a socket and its user: a fixed input ring that
// received bytes are read into and lines or raw bytes are taken from, and
// an output queue of shared byte buffers sent as far as the socket takes
// them and resumed at its next write event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "core/buf.h"
#include "core/ptr.h"

class Socket;

class SocketInputBuf {
public:
    // ReadLine's results.
    enum class LineResult : int { Line = 0, BufferFull = 1, Incomplete = 2 };

    SocketInputBuf(Socket *owner, std::size_t size);
    SocketInputBuf(const SocketInputBuf &) = delete;
    SocketInputBuf &operator=(const SocketInputBuf &) = delete;

    // Receives into the free space at the write position; a full ring posts
    // a read event for the owner instead, so reading resumes once data has
    // been taken.
    void Fill();
    // The contiguous free space at the write position.
    std::size_t FreeSpace() const noexcept;
    char *WritePosition() const noexcept { return write_; }
    // n bytes were written at the write position; more than FreeSpace raises.
    void Commit(std::size_t n);
    // The readable bytes: first from the read position, then, when they wrap,
    // the rest from the start of the ring.
    struct Readable {
        std::string_view first;
        std::string_view second;
    };
    Readable Peek() const noexcept;
    // n bytes taken from the read position; more than Peek().first raises.
    void Consume(std::size_t n);
    std::size_t Available() const noexcept;
    std::size_t Capacity() const noexcept { return size_; }
    bool Empty() const noexcept { return read_ == nullptr; }
    bool Full() const noexcept { return write_ == nullptr; }
    void Reset() noexcept;
    // Copies one line, its trailing CR and LF bytes removed and a NUL
    // after it, into buffer of size bytes and takes it from the ring. When
    // no line ends within size - 1 bytes, nothing is taken.
    LineResult ReadLine(char *buffer, std::size_t size);
    // Takes the bytes up to and including the next LF; false when the ring
    // ran empty first (everything was taken).
    bool SkipPastLineEnd();

private:
    Socket *owner_;
    std::size_t size_;
    std::unique_ptr<char[]> ring_;
    char *begin_;
    char *end_;
    char *read_ = nullptr;  // null: empty
    char *write_;           // null: full
};

class SocketOutputBuf {
public:
    struct Node {
        Ptr<Buf> buffer;
        uint32_t sent = 0;
    };

    explicit SocketOutputBuf(Socket *owner) : owner_(owner) {}
    SocketOutputBuf(const SocketOutputBuf &) = delete;
    SocketOutputBuf &operator=(const SocketOutputBuf &) = delete;

    // Queues buffer, then flushes unless the output is held.
    void Write(const Ptr<Buf> &buffer);
    // Queues a copy of bytes, then flushes unless the output is held. Small
    // writes share one block of the queue's own, so a reply costs no
    // allocation of its own.
    void Write(std::string_view bytes);
    // Sends while the owner is not write-blocked, the first buffers gathered
    // into each send; a send failure raises and leaves the queue as it was.
    void Flush();
    // Held, Write only queues: a burst of small replies then leaves in a few
    // gathered sends at the next Flush instead of one send each.
    void SetHeld(bool held) noexcept { held_ = held; }
    void Discard() noexcept;
    std::size_t Size() const noexcept { return queue_.size(); }
    // The bytes queued and not yet sent.
    std::size_t QueuedBytes() const noexcept { return unsent_; }

    // The size of the blocks that small writes are copied into.
    static constexpr std::size_t kChunkSize = 16 * 1024;

private:
    class Chunk;

    Socket *owner_;
    std::deque<Node> queue_;
    std::size_t unsent_ = 0;
    bool held_ = false;
    Chunk *tail_ = nullptr;  // the last node's block while more fits into it
};
