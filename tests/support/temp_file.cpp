/*
 * Creates uniquely named files and directories for tests and deletes them in the destructors, so
 * each lives as long as its object. The remaining functions read a file whole and count lines in
 * log text, either all of them or those that open with a time stamp.
 */
#include "support/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>

namespace norvane::test {

TempFile::TempFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    // mkstemp overwrites the X's in place, so pattern holds the real name afterwards.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        size_t done = 0;
        // write may take only part of the text, so the loop goes on from where it stopped.
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    path_ = pattern;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor. An
    // empty path_ means mkdtemp failed and there is nothing to remove.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

// "%Y-%m-%d %H:%M:%S " at position at.
bool StampAt(const std::string& log, size_t at) {
    // A 'd' stands for a digit and other characters for themselves. Only the shape is tested, so
    // month 99 would pass.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd ";
    if (log.size() - at < sizeof kShape - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
        const char c = log[at + i];
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
    }
    return true;
}

}  // namespace

int CountStampedLines(const std::string& log) {
    int n = 0;
    for (size_t at = 0; at < log.size();) {
        n += StampAt(log, at);
        const size_t end = log.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

int CountLines(const std::string& log) {
    int n = 0;
    for (char c : log) n += c == '\n';
    // An unfinished last line counts too: "a\nb" gives 2, "a\n" gives 1.
    if (!log.empty() && log.back() != '\n') ++n;
    return n;
}

}  // namespace norvane::test
