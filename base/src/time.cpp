#include "base/time.hpp"

#include <fmt/format.h>

namespace kivora_base {
namespace {

using namespace std::chrono;

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
    if (pos + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = text[pos + k];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

std::string format_rfc3339_utc(system_clock::time_point when, Rfc3339Fraction fraction) {
    const auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch());
    const sys_days day = floor<days>(sys_time<nanoseconds>(ns_total));
    const year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    if (y < 0 || y > 9999) return {};
    const nanoseconds in_day = ns_total - day.time_since_epoch();
    const hh_mm_ss<nanoseconds> hms{in_day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y,
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    const auto sub = hms.subseconds().count();
    switch (fraction) {
    case Rfc3339Fraction::none:
        break;
    case Rfc3339Fraction::millis:
        out += fmt::format(".{:03}", sub / 1000000);
        break;
    case Rfc3339Fraction::trimmed:
        if (sub != 0) {
            std::string f = fmt::format("{:09}", sub);
            while (f.back() == '0')
                f.pop_back();
            out += "." + f;
        }
        break;
    }
    out += "Z";
    return out;
}

std::string now_rfc3339() {
    return format_rfc3339_utc(system_clock::now(), Rfc3339Fraction::trimmed);
}

std::string Rfc3339Time::canonical() const {
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
    if (!fraction.empty()) out += "." + fraction;
    if (utc)
        out += "Z";
    else
        out += fmt::format("{}{:02}:{:02}", offset_negative ? '-' : '+', offset_minutes / 60,
                           offset_minutes % 60);
    return out;
}

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
    Rfc3339Time t;
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    t.year = *y;
    t.month = *mo;
    t.day = *d;
    t.hour = *h;
    t.minute = *mi;
    t.second = *s;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 60)
        return std::nullopt;
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        if (pos == start || pos - start > 9) return std::nullopt;
        t.fraction = std::string(text.substr(start, pos - start));
    }
    if (pos >= text.size()) return std::nullopt;
    const char z = text[pos];
    if (z == 'Z' || z == 'z') {
        if (pos + 1 != text.size()) return std::nullopt;
        return t;
    }
    if (z != '+' && z != '-') return std::nullopt;
    const auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || text[pos + 3] != ':' || pos + 6 != text.size() || *oh > 23 || *om > 59)
        return std::nullopt;
    t.utc = false;
    t.offset_negative = z == '-';
    t.offset_minutes = *oh * 60 + *om;
    return t;
}

std::optional<system_clock::time_point> parse_rfc3339_utc(std::string_view text) {
    const auto t = parse_rfc3339(text);
    if (!t || !t->utc || text[10] != 'T' || text.back() != 'Z' || t->second == 60) return std::nullopt;
    const sys_days day{year{t->year} / month{static_cast<unsigned>(t->month)} /
                       std::chrono::day{static_cast<unsigned>(t->day)}};
    std::string f = t->fraction;
    f.resize(9, '0');
    const std::int64_t whole =
        (day.time_since_epoch().count() * 24 + t->hour) * 3600 + t->minute * 60 + t->second;
    // The clock's range is limited (about 1678 to 2262 for a nanosecond clock): refuse what it cannot hold.
    constexpr std::int64_t kMax = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
    constexpr std::int64_t kMin = duration_cast<seconds>(system_clock::duration::min()).count() + 1;
    if (whole > kMax || whole < kMin) return std::nullopt;
    const auto since = duration_cast<system_clock::duration>(seconds(whole)) +
                       duration_cast<system_clock::duration>(nanoseconds(std::stoll(f)));
    return system_clock::time_point(since);
}

} // namespace kivora_base
