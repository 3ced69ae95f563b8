#include "trace_net/socket_buffers.h"

#include <cstring>
#include <span>

#include "platform/xmsg.h"
#include "trace_net/socket.h"

// The initialisers run in the order the header declares the members, which they rely on: ring_
// needs size_, and end_ and write_ need begin_. Size 0 becomes 1, so that begin_ and end_ differ.
SocketInputBuf::SocketInputBuf(Socket *owner, std::size_t size)
    : owner_(owner), size_(size ? size : 1), ring_(new char[size_]), begin_(ring_.get()), end_(begin_ + size_),
      write_(begin_) {}

void SocketInputBuf::Fill() {
    std::size_t free = FreeSpace();
    // The socket announces data again only after a Receive, and none happens on this path, so
    // without the post the waiting bytes would go unnoticed.
    if (free == 0) {
        owner_->PostEvent(SocketEvent::Read);
        return;
    }
    uint32_t want = free > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(free);
    Commit(owner_->Receive(write_, want));
}

std::size_t SocketInputBuf::FreeSpace() const noexcept {
    if (!write_)
        return 0;
    // In a ring of 8 with read at 2 and write at 6 this gives 2, not 4: the space before the read
    // position is offered once the write position has wrapped.
    if (read_ && read_ > write_)
        return static_cast<std::size_t>(read_ - write_);
    return static_cast<std::size_t>(end_ - write_);
}

void SocketInputBuf::Commit(std::size_t n) {
    if (n == 0)
        return;
    if (n > FreeSpace())
        VTHROW(xmsg("More bytes committed to the input ring than it has room for."));
    if (!read_)
        read_ = write_;
    write_ += n;
    // The wrap has to come before the test for full. In a ring of 8 with read at 0 and write at 5,
    // committing 3 reaches end_, wraps to 0, meets the read position and marks the ring full.
    if (write_ == end_)
        write_ = begin_;
    if (write_ == read_)
        write_ = nullptr;
}

SocketInputBuf::Readable SocketInputBuf::Peek() const noexcept {
    if (!read_)
        return {};
    if (write_ && write_ > read_)
        return {{read_, static_cast<std::size_t>(write_ - read_)}, {}};
    // Up to the end of the ring, then what lies before the write position
    // (before the read position when full).
    const char *stop = write_ ? write_ : read_;
    return {{read_, static_cast<std::size_t>(end_ - read_)}, {begin_, static_cast<std::size_t>(stop - begin_)}};
}

void SocketInputBuf::Consume(std::size_t n) {
    if (n == 0)
        return;
    if (n > Peek().first.size())
        VTHROW(xmsg("More bytes consumed from the input ring than it holds in one piece."));
    // Taking bytes from a full ring opens space where the read position stood, so the write
    // position is restored there before read_ moves on.
    if (!write_)
        write_ = read_;
    read_ += n;
    if (read_ == end_)
        read_ = begin_;
    if (read_ == write_)
        Reset();
}

std::size_t SocketInputBuf::Available() const noexcept {
    if (!read_)
        return 0;
    if (!write_)
        return size_;
    if (write_ > read_)
        return static_cast<std::size_t>(write_ - read_);
    return static_cast<std::size_t>(end_ - read_) + static_cast<std::size_t>(write_ - begin_);
}

void SocketInputBuf::Reset() noexcept {
    read_ = nullptr;
    write_ = begin_;
}

SocketInputBuf::LineResult SocketInputBuf::ReadLine(char *buffer, std::size_t size) {
    if (Empty())
        return LineResult::Incomplete;
    if (size < 2)
        return LineResult::BufferFull;
    // Consume only moves the positions and leaves the bytes in place, so putting both back undoes
    // the whole copy, even across the wrap or from a full ring.
    char *keptRead = read_;
    char *keptWrite = write_;
    std::size_t copied = 0;
    LineResult result = LineResult::Incomplete;
    while (!Empty() && result == LineResult::Incomplete) {
        std::string_view part = Peek().first;
        std::size_t room = size - 1 - copied;
        std::size_t scan = part.size() < room ? part.size() : room;
        // The line end is looked for first: a line whose LF is the last byte
        // that fits is a line, not a full buffer.
        const void *lf = std::memchr(part.data(), '\n', scan);
        std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - part.data()) + 1 : scan;
        std::memcpy(buffer + copied, part.data(), take);
        copied += take;
        Consume(take);
        if (lf)
            result = LineResult::Line;
        else if (copied == size - 1)
            result = LineResult::BufferFull;
    }
    if (result != LineResult::Line) {
        read_ = keptRead;
        write_ = keptWrite;
        return result;
    }
    // Removes the whole run of line-end bytes, so "ab\r\r\n" gives "ab" and a bare "\r\n" gives an
    // empty line, still reported as Line.
    while (copied > 0 && (buffer[copied - 1] == '\n' || buffer[copied - 1] == '\r'))
        --copied;
    buffer[copied] = '\0';
    return result;
}

bool SocketInputBuf::SkipPastLineEnd() {
    while (!Empty()) {
        std::string_view part = Peek().first;
        const void *lf = std::memchr(part.data(), '\n', part.size());
        if (lf) {
            Consume(static_cast<std::size_t>(static_cast<const char *>(lf) - part.data()) + 1);
            return true;
        }
        Consume(part.size());
    }
    return false;
}

// A block of the queue's own that small writes are appended to while it is
// the last one queued. It grows as it fills (nothing points into it
// between two sends), up to kChunkSize.
class SocketOutputBuf::Chunk final : public Buf {
public:
    const char *Data() const override { return bytes_.data(); }
    uint32_t Length() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool Fits(std::size_t n) const noexcept { return kChunkSize - bytes_.size() >= n; }
    void Append(std::string_view bytes) { bytes_.append(bytes); }

private:
    std::string bytes_;
};

void SocketOutputBuf::Write(std::string_view bytes) {
    if (bytes.size() > kChunkSize) {
        Write(Ptr<Buf>(new BufString(std::string(bytes))));
        return;
    }
    if (!tail_ || !tail_->Fits(bytes.size())) {
        auto *chunk = new Chunk;
        queue_.push_back({Ptr<Buf>(chunk), 0});
        tail_ = chunk;
    }
    tail_->Append(bytes);
    unsent_ += bytes.size();
    if (!held_)
        Flush();
}

void SocketOutputBuf::Write(const Ptr<Buf> &buffer) {
    tail_ = nullptr;
    queue_.push_back({buffer, 0});
    unsent_ += buffer ? buffer->Length() : 0;
    if (!held_)
        Flush();
}

void SocketOutputBuf::Flush() {
    while (!owner_->IsWriteBlocked() && !queue_.empty()) {
        // The unsent rest of the first buffers, gathered into one send.
        std::string_view pieces[kMaxSendPieces];
        std::size_t count = 0;
        std::size_t offered = 0;
        for (const Node &node : queue_) {
            if (count == kMaxSendPieces || offered >= kMaxSendChunk)
                break;
            uint32_t length = node.buffer ? node.buffer->Length() : 0;
            pieces[count++] = {node.buffer ? node.buffer->Data() + node.sent : nullptr, length - node.sent};
            offered += length - node.sent;
        }
        // A failing send raises here and leaves the queue as it was.
        uint32_t sent = offered ? owner_->Send(std::span<const std::string_view>(pieces, count)) : 0;
        unsent_ -= sent;
        // Sent buffers leave the queue (an empty one without a send); the
        // first one not sent in full keeps its count.
        while (!queue_.empty()) {
            Node &node = queue_.front();
            uint32_t rest = (node.buffer ? node.buffer->Length() : 0) - node.sent;
            if (rest > sent) {
                node.sent += sent;
                break;
            }
            sent -= rest;
            if (tail_ == node.buffer.Get())
                tail_ = nullptr;
            queue_.pop_front();
        }
    }
}

void SocketOutputBuf::Discard() noexcept {
    tail_ = nullptr;
    queue_.clear();
    unsent_ = 0;
}
