#include "core/describe_exception.h"

#include <cstring>
#include <string_view>

#include "core/str_printf.h"
#include "platform/xmsg.h"

namespace {

const char kSiteUnknown[] = "site unknown";

// __FILE__ holds the path the compiler was given, which the build makes
// absolute. Sites are shown relative to the source root, found from this
// file's own path, so messages do not carry the build machine's folders.
std::string_view RelativeSourcePath(const char *file) {
    static const std::string_view root = [] {
        std::string_view self = __FILE__;
        std::string_view tail = "core/describe_exception.cpp";
        if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail)
            return self.substr(0, self.size() - tail.size());
        return std::string_view();
    }();
    std::string_view f = file;
    if (!root.empty() && f.substr(0, root.size()) == root)
        f.remove_prefix(root.size());
    return f;
}

const xmsg *WithSite(const std::exception &e) {
    const xmsg *x = dynamic_cast<const xmsg *>(&e);
    return x && x->SiteFile() ? x : nullptr;
}

}  // namespace

std::string DescribeException(const std::exception &e) {
    if (const xmsg *x = WithSite(e)) {
        std::string_view file = RelativeSourcePath(x->SiteFile());
        return StrPrintf("%.*s(%d): %s", static_cast<int>(file.size()), file.data(), x->SiteLine(),
                         x->what());
    }
    return StrPrintf("%s: %s", kSiteUnknown, e.what());
}

std::string DescribeThrowSite() {
    std::exception_ptr current = std::current_exception();
    if (!current)
        return kSiteUnknown;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        if (const xmsg *x = WithSite(e)) {
            std::string_view file = RelativeSourcePath(x->SiteFile());
            return StrPrintf("thrown at %.*s(%d)", static_cast<int>(file.size()), file.data(),
                             x->SiteLine());
        }
    } catch (...) {
    }
    return kSiteUnknown;
}
