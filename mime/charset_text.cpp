#include "mime/charset_text.h"

#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/string_less.h"

namespace {

// A charset name as the registries spell them. Anything else is not given
// to iconv_open, which would read "//" suffixes (TRANSLIT, IGNORE) in it.
bool IsCharsetName(std::string_view charset) {
    if (charset.size() > 64)
        return false;
    for (char c : charset)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':' || c == '+'))
            return false;
    return true;
}

bool IsUtf8Compatible(std::string_view charset) {
    for (std::string_view name : {"utf-8", "utf8", "us-ascii", "ascii", "ansi_x3.4-1968"})
        if (CompareIgnoreCase(charset, name) == 0)
            return true;
    return charset.empty();
}

// The converters opened so far by this thread, a few at most: a message
// names one or two charsets, and a hostile one naming thousands gets a
// converter opened and closed per use.
class ConverterCache {
public:
    ~ConverterCache() {
        for (Entry &e : entries_)
            if (e.cd != Failed())
                iconv_close(e.cd);
    }
    // The converter from charset to UTF-8; Failed() when iconv knows none.
    iconv_t Get(std::string_view charset, bool &owned) {
        owned = false;
        for (Entry &e : entries_)
            if (CompareIgnoreCase(e.name, charset) == 0)
                return e.cd;
        const std::string name(charset);
        const iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (entries_.size() >= kMaxEntries) {
            owned = cd != Failed();
            return cd;
        }
        entries_.push_back({name, cd});
        return cd;
    }
    static iconv_t Failed() { return reinterpret_cast<iconv_t>(-1); }

private:
    static constexpr size_t kMaxEntries = 16;
    struct Entry {
        std::string name;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

void Convert(iconv_t cd, std::string_view bytes, std::string &out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1024];
    while (inLeft > 0) {
        char *to = buffer;
        size_t toLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.append(buffer, static_cast<size_t>(to - buffer));
        if (r != static_cast<size_t>(-1) || error == E2BIG)
            continue;
        if (error != EILSEQ && error != EINVAL) {
            out.append(in, inLeft);
            return;
        }
        // A byte this charset cannot read, or a sequence cut off at the
        // end: kept as it stands.
        out.push_back(*in);
        ++in;
        --inLeft;
    }
    char *to = buffer;
    size_t toLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &toLeft);  // the shift sequence that ends the text
    out.append(buffer, static_cast<size_t>(to - buffer));
}

}  // namespace

bool AppendAsUtf8(std::string_view charset, std::string_view bytes, std::string &out) {
    const size_t star = charset.find('*');
    if (star != std::string_view::npos)
        charset = charset.substr(0, star);
    if (IsUtf8Compatible(charset) || bytes.empty()) {
        out.append(bytes);
        return true;
    }
    if (!IsCharsetName(charset)) {
        out.append(bytes);
        return false;
    }
    thread_local ConverterCache cache;
    bool owned = false;
    const iconv_t cd = cache.Get(charset, owned);
    if (cd == ConverterCache::Failed()) {
        out.append(bytes);
        return false;
    }
    Convert(cd, bytes, out);
    if (owned)
        iconv_close(cd);
    return true;
}
