/*
 * Provides the log file writer and the conversions between clock time and text. Both ways of
 * logging write and flush under one mutex, so lines of different threads do not mix. timeText
 * gives UTC in a fixed width, so comparing such texts, as the SQL of the other files does, follows
 * time order, and timeMillis reads them back.
 */
#include <time.h>

#include <chrono>
#include <cstdio>

#include "service.h"

namespace standin {

// If the file cannot be opened, file_ stays null and both writing methods drop their text
// silently.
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

// The whole batch shares one timestamp, one lock and one flush, so its lines stay together.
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
    // The calendar arithmetic of <chrono>, not gmtime_r, which takes the time-zone lock that
    // every worker would queue on: every access-log event takes a timestamp.
    const auto ms = floor<milliseconds>(t);
    // floor rounds down even before 1970, so the time of day below is not negative.
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss time{ms - day};
    const int year = static_cast<int>(date.year());
    const int month = static_cast<int>(static_cast<unsigned>(date.month()));
    const int mday = static_cast<int>(static_cast<unsigned>(date.day()));
    const int hour = static_cast<int>(time.hours().count());
    const int minute = static_cast<int>(time.minutes().count());
    const int second = static_cast<int>(time.seconds().count());
    const int milli = static_cast<int>(time.subseconds().count());
    if (year < 0 || year > 9999) {
        char wide[64];
        std::snprintf(wide, sizeof wide, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, mday, hour, minute, second,
                      milli);
        return wide;
    }
    // Written digit by digit: formatting with snprintf cost more than the rest of an event.
    char buf[24];
    // Fills from the right and pads with zeros: put(20, 7, 3) writes 007.
    auto put = [&buf](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) buf[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    buf[4] = '-';
    put(5, month, 2);
    buf[7] = '-';
    put(8, mday, 2);
    buf[10] = 'T';
    put(11, hour, 2);
    buf[13] = ':';
    put(14, minute, 2);
    buf[16] = ':';
    put(17, second, 2);
    buf[19] = '.';
    put(20, milli, 3);
    buf[23] = 'Z';
    // The buffer has no terminating zero, so the length must be given.
    return std::string(buf, sizeof buf);
}

std::string nowText() { return timeText(std::chrono::system_clock::now()); }

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Six fields are enough, so missing milliseconds count as 0; text with fewer gives 0.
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
