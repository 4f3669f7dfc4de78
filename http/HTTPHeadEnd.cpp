#include "http/HTTPHeadEnd.h"

#include <algorithm>

namespace kr {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::size_t kMostBegun = kHeadEnd.size() - 1;

// How many bytes of a head's end a text ends with, short of all of them.
std::size_t begunIn(std::string_view text) {
    for (std::size_t count = std::min(kMostBegun, text.size()); count > 0; --count) {
        if (text.ends_with(kHeadEnd.substr(0, count))) {
            return count;
        }
    }
    return 0;
}

}  // namespace

bool scanHTTPHeadEnd(std::string_view bytes, std::uint32_t& carry) {
    // The end begun before these bytes, joined to their first few.
    char seam[2 * kMostBegun];
    const std::size_t begun = std::min<std::size_t>(carry, kMostBegun);
    const std::size_t first = std::min(kMostBegun, bytes.size());
    kHeadEnd.copy(seam, begun);
    bytes.copy(seam + begun, first);
    const std::string_view joined(seam, begun + first);
    const bool ends = joined.find(kHeadEnd) != std::string_view::npos ||
                      bytes.find(kHeadEnd) != std::string_view::npos;
    carry = static_cast<std::uint32_t>(begunIn(bytes.size() >= kMostBegun ? bytes : joined));
    return ends;
}

}  // namespace kr
