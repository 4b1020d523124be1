// Temporary files and directories for tests, removed when the test ends.
#pragma once
#include <string>

namespace norvane::test {

// A file holding the given text, under the system's temporary directory.
class TempFile {
public:
    explicit TempFile(const std::string& text);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An empty directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadFileText(const std::string& path);
// Lines of the text that begin with a "%Y-%m-%d %H:%M:%S " stamp, and all lines.
int CountStampedLines(const std::string& log);
int CountLines(const std::string& log);

}  // namespace norvane::test
