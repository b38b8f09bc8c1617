/*
 * Both classes undo their effect in their destructor, so a test isolates itself by keeping an
 * instance alive for exactly the scope that needs it. ScratchFolder cannot be copied, because two
 * copies would each delete the same folder. readFile and splitLines let tests inspect the files
 * written there.
 */
#pragma once
// Test helpers: a scratch folder that is removed afterwards, and an
// environment variable set for the length of a scope.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korvala::test {

class ScratchFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in place and creates a folder with that unique name, so
    // the string buffer itself becomes the path.
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvala-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        // Lists only direct entries, in whatever order the directory iterator yields them.
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path());
        return out;
    }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    // Records whether the variable existed, so an absent variable is unset again rather than left
    // empty. The name is kept as a pointer and must outlive the object, as a string literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Empty text gives no lines, and a final separator adds no trailing empty line, while adjacent
// separators give empty strings. For example, "a\nb\n" yields "a" and "b".
inline std::vector<std::string> splitLines(const std::string& text, const std::string& eol = "\n") {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(eol, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + eol.size();
    }
    return lines;
}

}  // namespace korvala::test
