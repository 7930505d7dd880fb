/*
 * Watches a fixed list of files with inotify and counts the open events reported for them. The
 * constructor ties each watch descriptor to its path, and opens() drains the queued events before
 * it looks up a count. That lookup compares paths without resolving them, so a different spelling
 * of a watched file yields 0.
 */
#include "support/open_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace zelk::testing {

OpenCounter::OpenCounter(const std::vector<std::filesystem::path>& files) {
    // drain() relies on IN_NONBLOCK: read must return on an empty queue instead of waiting.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
    for (const auto& file : files) {
        int wd = inotify_add_watch(fd_, file.c_str(), IN_OPEN);
        if (wd < 0) throw std::runtime_error("cannot watch " + file.string());
        watches_[wd] = file;
        counts_[file] = 0;
    }
}

OpenCounter::~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
}

void OpenCounter::drain() {
    // The kernel queues an event when the file is opened, so everything opened so far is here.
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if ((event->mask & IN_OPEN) != 0) {
                if (auto it = watches_.find(event->wd); it != watches_.end()) ++counts_[it->second];
            }
            // Events vary in size, as a name of len bytes may follow the header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

int OpenCounter::opens(const std::filesystem::path& file) {
    drain();
    auto it = counts_.find(file);
    return it == counts_.end() ? 0 : it->second;
}

}  // namespace zelk::testing
