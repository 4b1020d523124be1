#include "support/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace norvane::test {

TempFile::TempFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        size_t done = 0;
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
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int CountStampedLines(const std::string& log) {
    static const std::regex stamp("(^|\n)\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ");
    return static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), stamp), std::sregex_iterator()));
}

int CountLines(const std::string& log) {
    int n = 0;
    for (char c : log) n += c == '\n';
    if (!log.empty() && log.back() != '\n') ++n;
    return n;
}

}  // namespace norvane::test
