// Flags: registration, value parsing and the duration text form.
#include <charconv>
#include <cmath>
#include <limits>

#include "cli/command.h"
#include "cli/suggestions.h"
#include "util/text.h"

namespace zelk::cli {

namespace {

// Turns flag text into typed values and back. The add functions of FlagSet create a Flag, tie it
// to a variable the caller points to, store the default there and keep the default's text form.
// Flag::set() later picks a parser by type and writes the variable only once the text has been
// accepted. parseDuration() and formatDuration() are the two directions of the duration form, such
// as "1h30m0s"; both work on an unsigned magnitude and handle the sign apart, because the most
// negative 64-bit value has no positive counterpart.
Result<bool> parseBool(std::string_view v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return Error("not a boolean (use true or false)");
}

Result<int64_t> parseInt64(std::string_view v) {
    int64_t n = 0;
    std::string_view digits = v;
    // std::from_chars accepts a leading minus but no plus, so the plus is removed here.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range) return Error("value out of range");
    // The end check rejects trailing text: "12abc" parses as 12 but stops before the "a".
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return Error("not a whole number");
    }
    return n;
}

std::string invalidDuration(std::string_view orig) { return "time: invalid duration " + text::quote(orig); }

// Nanoseconds per unit; 0 when the unit is unknown.
uint64_t unitNanos(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return 1000;  // also µs (U+00B5, U+03BC)
    if (u == "ms") return 1000000;
    if (u == "s") return 1000000000;
    if (u == "m") return 60ULL * 1000000000;
    if (u == "h") return 3600ULL * 1000000000;
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads an optional sign followed by one or more number-and-unit pairs and adds them up in
// nanoseconds. "1h30m" gives 3600 s plus 1800 s, that is 5400000000000. The sign counts for the
// whole text and is allowed only at the front.
Result<std::chrono::nanoseconds> parseDuration(std::string_view orig) {
    // 2^63 is the magnitude of the smallest int64_t, one more than the largest positive value. It
    // is let through while summing because the sign is applied last.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    std::string_view s = orig;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Zero is the one number accepted without a unit; "5" fails with a missing unit.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return Error(invalidDuration(orig));
    uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return Error(invalidDuration(orig));
        // Whole part.
        uint64_t whole = 0;
        size_t i = 0;
        for (; i < s.size() && isDigit(s[i]); ++i) {
            // Checked before multiplying, so that whole * 10 plus a digit cannot wrap around in 64
            // bits.
            if (whole > (kLimit - 1) / 10) return Error(invalidDuration(orig));
            whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
            if (whole > kLimit) return Error(invalidDuration(orig));
        }
        const bool hasWhole = i > 0;
        s.remove_prefix(i);
        // Fraction: digits beyond what fits are consumed and ignored.
        uint64_t frac = 0;
        double scale = 1;
        bool hasFrac = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            bool overflow = false;
            for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
                if (overflow) continue;
                // The bound leaves room for one more digit. Once it is hit, later digits are still
                // consumed but change neither frac nor scale, so the two keep matching.
                if (frac > (std::numeric_limits<uint64_t>::max() / 2 - 9) / 10) {
                    overflow = true;
                    continue;
                }
                frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
                scale *= 10;
            }
            hasFrac = i > 0;
            s.remove_prefix(i);
        }
        // A digit is needed on at least one side of the point: "1.s" and ".5s" pass, ".s" does
        // not.
        if (!hasWhole && !hasFrac) return Error(invalidDuration(orig));
        // The unit runs up to the next digit or point, so in "1h30m" it ends before the 3.
        for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
        }
        if (i == 0) return Error("time: missing unit in duration " + text::quote(orig));
        const std::string_view unitText = s.substr(0, i);
        s.remove_prefix(i);
        const uint64_t unit = unitNanos(unitText);
        if (unit == 0) {
            return Error("time: unknown unit " + text::quote(unitText) + " in duration " + text::quote(orig));
        }
        // Dividing the limit avoids the overflow that testing whole * unit could run into.
        if (whole > kLimit / unit) return Error(invalidDuration(orig));
        uint64_t v = whole * unit;
        if (frac > 0) {
            // For "1.5h", frac is 5 and scale is 10, so 5 * (3600000000000 / 10) adds
            // 1800000000000 ns. The cast drops what is left below a nanosecond.
            v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
            if (v > kLimit) return Error(invalidDuration(orig));
        }
        total += v;
        if (total > kLimit) return Error(invalidDuration(orig));
    }
    // The subtraction is done unsigned, so a total of exactly 2^63 becomes the smallest int64_t
    // without signed overflow.
    if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
    if (total > kLimit - 1) return Error(invalidDuration(orig));
    return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

namespace {

// Appends the fraction digits of v / 10^prec (trailing zeros left out) in reverse; returns v / 10^prec.
uint64_t reverseFraction(std::string& rev, uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        const auto digit = static_cast<char>(v % 10);
        // Digits come lowest first, so zeros seen before the first other digit are the trailing
        // ones and are skipped. With v = 1500000 and prec = 6, only "5" and "." are appended and 1
        // is returned.
        print = print || digit != 0;
        if (print) rev.push_back(static_cast<char>('0' + digit));
        v /= 10;
    }
    if (print) rev.push_back('.');
    return v;
}

void reverseInt(std::string& rev, uint64_t v) {
    if (v == 0) {
        rev.push_back('0');
        return;
    }
    for (; v > 0; v /= 10) rev.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

// Builds the text backwards, since digits fall out of the division lowest first, and reverses it
// at the end. Below one second a single unit is used, as in "1.5ms"; from there on, seconds are
// always written, followed by minutes and hours if needed, so one hour becomes "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d) {
    const int64_t n = d.count();
    const bool neg = n < 0;
    // Negating after the cast to unsigned also works for the smallest int64_t, which a signed
    // negation would overflow.
    uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string rev;  // built from the end
    if (u < 1000000000) {
        if (u == 0) return "0s";
        rev = "s";
        int prec;
        if (u < 1000) {
            prec = 0;
            rev += "n";
        } else if (u < 1000000) {
            prec = 3;
            // The two bytes are swapped because the final reversal works on bytes, not characters.
            rev += "\xb5\xc2";  // "µ" reversed
        } else {
            prec = 6;
            rev += "m";
        }
        u = reverseFraction(rev, u, prec);
        reverseInt(rev, u);
    } else {
        rev = "s";
        u = reverseFraction(rev, u, 9);
        // u now holds whole seconds. For 5400 this writes 0 seconds, then 90 minutes split into 30
        // minutes and 1 hour, giving "1h30m0s".
        reverseInt(rev, u % 60);
        u /= 60;
        if (u > 0) {
            rev += "m";
            reverseInt(rev, u % 60);
            u /= 60;
            if (u > 0) {
                rev += "h";
                reverseInt(rev, u);
            }
        }
    }
    if (neg) rev += "-";
    return std::string(rev.rbegin(), rev.rend());
}

std::string Flag::displayName() const {
    if (shorthand != 0) return std::string("-") + shorthand + ", --" + name;
    return "--" + name;
}

// Parses by type and stores the result. On an error the target and `changed` keep their state, so
// a rejected value does not count towards a required flag.
Status Flag::set(std::string_view value) {
    auto invalid = [&](const Error& cause) {
        const std::string shown = secretLookingCommandToken(value) ? "<redacted>" : std::string(value);
        return Error("invalid argument " + text::quote(shown) + " for " + text::quote(displayName()) +
                     " flag: " + cause.message());
    };
    switch (type) {
        case FlagType::String:
            *stringTarget = std::string(value);
            break;
        case FlagType::Bool: {
            auto b = parseBool(value);
            if (!b) return invalid(b.error());
            *boolTarget = *b;
            break;
        }
        case FlagType::Int64: {
            auto n = parseInt64(value);
            if (!n) return invalid(n.error());
            *int64Target = *n;
            break;
        }
        case FlagType::Duration: {
            auto d = parseDuration(value);
            if (!d) return invalid(d.error());
            *durationTarget = *d;
            break;
        }
        case FlagType::StringArray:
            // The first use replaces the default; later uses add to it.
            if (!changed) arrayTarget->clear();
            arrayTarget->emplace_back(value);
            break;
        case FlagType::StringSlice:
            // As with StringArray, the first use drops the default. Each use may then add several
            // entries: "a,b" followed by "c" leaves a, b and c.
            if (!changed) arrayTarget->clear();
            for (auto& piece : text::split(value, ',')) arrayTarget->push_back(std::move(piece));
            break;
    }
    // Set last, because the array cases above read it to tell the first use from later ones.
    changed = true;
    return {};
}

// Each flag is allocated on its own, so the returned reference stays valid when flags_ grows.
// Names are not checked for duplicates; the find functions return the one registered first.
Flag& FlagSet::add(std::string name, char shorthand, FlagType type, std::string usage) {
    auto flag = std::make_unique<Flag>();
    flag->name = std::move(name);
    flag->shorthand = shorthand;
    flag->type = type;
    flag->usage = std::move(usage);
    flags_.push_back(std::move(flag));
    return *flags_.back();
}

// Keeps only the pointer, so the target must outlive every use of the flag. The default is written
// at once, so the variable is usable even if the flag is never typed. The other add functions work
// the same way.
Flag& FlagSet::addString(std::string* target, std::string name, char shorthand, std::string defaultValue,
                         std::string usage) {
    Flag& f = add(std::move(name), shorthand, FlagType::String, std::move(usage));
    f.stringTarget = target;
    // Copied before the move below empties defaultValue.
    f.defaultText = defaultValue;
    *target = std::move(defaultValue);
    return f;
}

Flag& FlagSet::addBool(bool* target, std::string name, char shorthand, bool defaultValue, std::string usage) {
    Flag& f = add(std::move(name), shorthand, FlagType::Bool, std::move(usage));
    f.boolTarget = target;
    f.defaultText = defaultValue ? "true" : "false";
    *target = defaultValue;
    return f;
}

Flag& FlagSet::addInt64(int64_t* target, std::string name, char shorthand, int64_t defaultValue, std::string usage) {
    Flag& f = add(std::move(name), shorthand, FlagType::Int64, std::move(usage));
    f.int64Target = target;
    f.defaultText = std::to_string(defaultValue);
    *target = defaultValue;
    return f;
}

Flag& FlagSet::addDuration(std::chrono::nanoseconds* target, std::string name, char shorthand,
                           std::chrono::nanoseconds defaultValue, std::string usage) {
    Flag& f = add(std::move(name), shorthand, FlagType::Duration, std::move(usage));
    f.durationTarget = target;
    f.defaultText = formatDuration(defaultValue);
    *target = defaultValue;
    return f;
}

Flag& FlagSet::addStringArray(std::vector<std::string>* target, std::string name, char shorthand, std::string usage) {
    Flag& f = add(std::move(name), shorthand, FlagType::StringArray, std::move(usage));
    f.arrayTarget = target;
    f.defaultText = "[]";
    target->clear();
    return f;
}

// Registers a StringArray and changes its type afterwards; the storage is the same, and set()
// splits at commas because of the new type.
Flag& FlagSet::addStringSlice(std::vector<std::string>* target, std::string name, char shorthand, std::string usage) {
    Flag& f = addStringArray(target, std::move(name), shorthand, std::move(usage));
    f.type = FlagType::StringSlice;
    return f;
}

Flag* FlagSet::find(std::string_view name) {
    for (auto& f : flags_) {
        if (f->name == name) return f.get();
    }
    return nullptr;
}

const Flag* FlagSet::find(std::string_view name) const {
    for (const auto& f : flags_) {
        if (f->name == name) return f.get();
    }
    return nullptr;
}

Flag* FlagSet::findShorthand(char letter) {
    // 0 marks a flag without a shorthand, so searching for it would match the first such flag.
    if (letter == 0) return nullptr;
    for (auto& f : flags_) {
        if (f->shorthand == letter) return f.get();
    }
    return nullptr;
}

}  // namespace zelk::cli
