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
    // Written digit by digit: every access-log event takes a timestamp, and formatting one with
    // snprintf cost more than the rest of the event.
    char buf[24];
    auto put = [&buf](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
    };
    const int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999) {
        char wide[64];
        std::snprintf(wide, sizeof wide, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
        return wide;
    }
    put(0, year, 4);
    buf[4] = '-';
    put(5, tm.tm_mon + 1, 2);
    buf[7] = '-';
    put(8, tm.tm_mday, 2);
    buf[10] = 'T';
    put(11, tm.tm_hour, 2);
    buf[13] = ':';
    put(14, tm.tm_min, 2);
    buf[16] = ':';
    put(17, tm.tm_sec, 2);
    buf[19] = '.';
    put(20, static_cast<int>(ms % 1000), 3);
    return std::string(buf, 23) + "Z";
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
