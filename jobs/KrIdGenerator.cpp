#include "jobs/KrIdGenerator.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The digits of a time in an identifier, until the year 5138.
constexpr std::size_t kIdDigits = 18;

// "00" to "99": digits go out two at a time, with half the divisions (every request makes
// two ids).
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the number in decimal, zero-filled to at least width digits, so that it ends just
// before end, and returns where it begins.
char* writeZeroFilled(char* end, std::uint64_t number, int width) {
    do {
        *--end = static_cast<char>('0' + number % 10);
        number /= 10;
        --width;
    } while (number != 0 || width > 0);
    return end;
}

// Writes the last 2 * pairs digits of the number, zero-filled, so that they end just before
// end, and returns where they begin: a fixed count of steps, no test per digit.
char* writeDigitPairs(char* end, std::uint64_t number, int pairs) {
    for (; pairs > 0; --pairs) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * (number % 100)], 2);
        number /= 100;
    }
    return end;
}

// Appends the digits of kr::idDigits. Every job and every request's link name is made with
// these: no formatted print, and no string of their own.
void appendIdDigits(std::string& out, std::int64_t microseconds) {
    constexpr std::uint64_t kPerSecond = 1'000'000;
    // Seconds that fit the 11 digits: until the year 5138.
    constexpr std::uint64_t kElevenDigits = 100'000'000'000;
    const std::uint64_t stamp = microseconds < 0 ? 0 : static_cast<std::uint64_t>(microseconds);
    const std::uint64_t seconds = stamp / kPerSecond;
    char digits[24];  // seconds have 13 digits at most, microseconds 7
    char* const end = digits + sizeof digits;
    char* begin = end;
    if (seconds < kElevenDigits) {
        begin = writeDigitPairs(begin, seconds, 5);
        *--begin = static_cast<char>('0' + seconds / 10'000'000'000);
    } else {
        begin = writeZeroFilled(begin, seconds, 11);
    }
    // Microseconds within the second have 6 digits, and a 0 before them.
    begin = writeDigitPairs(begin, stamp % kPerSecond, 3);
    *--begin = '0';
    out.append(begin, end);
}

}  // namespace

KrIdGenerator::KrIdGenerator(std::string prefix, WallClock clock)
    : prefix_(std::move(prefix)), clock_(clock) {}

std::int64_t KrIdGenerator::systemClock() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t KrIdGenerator::nextStamp() {
    const std::int64_t now = clock_();
    std::int64_t last = last_.load(std::memory_order_relaxed);
    std::int64_t next = 0;
    // Whoever swaps last_ from the value it saw owns the time it put there: each time is
    // handed out once, and each is later than the one before.
    do {
        next = now > last ? now : last + 1;
    } while (!last_.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

std::string KrIdGenerator::makeUniqueJobId() {
    std::string id;
    id.reserve(prefix_.size() + 1 + kIdDigits);
    id += prefix_;
    id += '*';
    appendIdDigits(id, nextStamp());
    return id;
}

std::string KrIdGenerator::makeId(std::string_view text) {
    std::string id;
    id.reserve(text.size() + kIdDigits);
    id += text;
    appendIdDigits(id, nextStamp());
    return id;
}

KrIdGenerator& KrIdGenerator::jobIds() {
    static KrIdGenerator generator("_job");
    return generator;
}

KrIdGenerator& KrIdGenerator::registrationNames() {
    static KrIdGenerator generator("joinedtask");
    return generator;
}

namespace kr {

std::string idDigits(std::int64_t microseconds) {
    std::string digits;
    digits.reserve(kIdDigits);
    appendIdDigits(digits, microseconds);
    return digits;
}

const std::string& commonErrorName() {
    static const std::string name = KrIdGenerator::jobIds().makeId("__commonError");
    return name;
}

}  // namespace kr
