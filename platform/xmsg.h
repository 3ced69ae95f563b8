// The run-time library's exception pair: xmsg carries a replaceable message
// text, xalloc reports a size the project's own checks refuse. Our own
// throws go through VTHROW so the exception remembers where it was raised.
// Memory the global operator new cannot have is OutOfMemory, a
// std::bad_alloc, as every handler of the language's own failure expects.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <type_traits>
#include <string>
#include <utility>

class xmsg : public std::exception {
public:
    explicit xmsg(std::string text) : text_(std::move(text)) {}
    xmsg(const xmsg &) = default;
    xmsg &operator=(const xmsg &) = default;
    ~xmsg() override = default;

    const char *what() const noexcept override { return text_.c_str(); }
    const std::string &why() const noexcept { return text_; }
    // The script layer puts a function's name in front of an error's text
    // while it travels outwards; the exception object stays the same.
    void SetWhy(std::string text) { text_ = std::move(text); }

    // The throw site, set by VTHROW (file null when thrown some other way).
    const char *SiteFile() const noexcept { return siteFile_; }
    int SiteLine() const noexcept { return siteLine_; }
    void SetSite(const char *file, int line) noexcept {
        siteFile_ = file;
        siteLine_ = line;
    }

private:
    std::string text_;
    const char *siteFile_ = nullptr;
    int siteLine_ = 0;
};

class xalloc : public xmsg {
public:
    explicit xalloc(std::string text, std::size_t size = 0)
        : xmsg(std::move(text)), size_(size) {}
    std::size_t requested() const noexcept { return size_; }

private:
    std::size_t size_;
};

// What the global operator new raises when the memory cannot be had: a
// std::bad_alloc (every `catch (const std::bad_alloc &)` takes it) whose
// text names the size asked for.
class OutOfMemory : public std::bad_alloc {
public:
    // The text is copied into the exception (up to 95 bytes): raising it
    // allocates nothing of its own.
    OutOfMemory(const char *text, std::size_t size) noexcept : size_(size) { SetText(text); }
    OutOfMemory(const OutOfMemory &o) noexcept : std::bad_alloc(o), size_(o.size_) { SetText(o.text_); }
    OutOfMemory &operator=(const OutOfMemory &o) noexcept {
        size_ = o.size_;
        SetText(o.text_);
        return *this;
    }
    const char *what() const noexcept override { return text_; }
    std::size_t requested() const noexcept { return size_; }

private:
    void SetText(const char *text) noexcept {
        std::size_t n = 0;
        while (text[n] != '\0' && n + 1 < sizeof text_) {
            text_[n] = text[n];
            ++n;
        }
        text_[n] = '\0';
    }
    char text_[96];
    std::size_t size_;
};

// The text for a memory failure caught as std::bad_alloc: the size asked
// for when the allocator said it.
inline const char *OutOfMemoryText(const std::bad_alloc &e) noexcept {
    return dynamic_cast<const OutOfMemory *>(&e) ? e.what() : "out of memory";
}

namespace velmor_detail {
// Remembers the last throw site of this thread, for handlers that catch a
// foreign exception type and still want to say where the throw happened.
void NoteThrowSite(const char *file, int line) noexcept;
const char *LastThrowFile() noexcept;
int LastThrowLine() noexcept;

template <class E>
[[noreturn]] void ThrowAt(E &&e, const char *file, int line) {
    if constexpr (std::is_base_of_v<xmsg, std::decay_t<E>>)
        e.SetSite(file, line);
    NoteThrowSite(file, line);
    throw std::forward<E>(e);
}
}  // namespace velmor_detail

// VTHROW(xmsg("text")) records __FILE__ and __LINE__ in the exception.
#define VTHROW(...) ::velmor_detail::ThrowAt((__VA_ARGS__), __FILE__, __LINE__)
