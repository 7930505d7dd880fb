#include <time.h>

#include <chrono>
#include <cstdio>

#include "service.h"

namespace standin {

Log::Log(const std::string& path) { file_ = std::fopen(path.c_str(), "a"); }

Log::~Log() {
    if (file_) std::fclose(file_);
}

void Log::line(const std::string& text) {
    std::lock_guard lock(mu_);
    if (!file_) return;
    std::fprintf(file_, "%s %s\n", nowText().c_str(), text.c_str());
    std::fflush(file_);
}

void Log::lines(const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    const std::string now = nowText();
    std::lock_guard lock(mu_);
    if (!file_) return;
    for (const auto& text : texts) std::fprintf(file_, "%s %s\n", now.c_str(), text.c_str());
    std::fflush(file_);
}

std::string timeText(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string nowText() { return timeText(std::chrono::system_clock::now()); }

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t timeMillis(const std::string& text) {
    struct tm tm {};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) < 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + ms;
}

}  // namespace standin
