// A fresh folder below the test binary's private folder, removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_env.h"

class TempDir {
public:
    TempDir() {
        // One counter for the whole program, so two objects never share a folder, even from
        // different test sources.
        static int serial = 0;
        // The closing slash lets the other methods append a name directly.
        path_ = velmor_test::PrivateDir() + "/t" + std::to_string(++serial) + "/";
        std::filesystem::create_directories(path_);
    }
    // Gives the owner access to the top folder again, as a test may have taken it away. The
    // error_code forms keep a failed cleanup from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + name; }
    std::string Write(const std::string &name, const std::string &text) const {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(path_ + name, std::ios::binary | std::ios::trunc) << text;
        return path_ + name;
    }
    std::string Read(const std::string &name) const {
        std::ifstream f(path_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

private:
    std::string path_;
};
