// Counts how often files are opened while a test runs (Linux inotify), for tests that prove a
// command reads each of its files only once.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

namespace zelk::testing {

class OpenCounter {
public:
    // The files must exist: each is watched from now on.
    explicit OpenCounter(const std::vector<std::filesystem::path>& files);
    ~OpenCounter();
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // How often the file was opened since the counter was made.
    int opens(const std::filesystem::path& file);

private:
    void drain();

    int fd_ = -1;
    std::map<int, std::filesystem::path> watches_;
    std::map<std::filesystem::path, int> counts_;
};

}  // namespace zelk::testing
