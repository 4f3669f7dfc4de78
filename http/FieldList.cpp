/*
 * Each field line is split at its commas, and each member is reduced to its token before a
 * case-blind comparison.
 */
#include "http/FieldList.h"

#include <algorithm>

#include "foundation/Strings.h"

namespace kr {

namespace {

constexpr std::string_view kBlanks = " \t";

// The token a list member names: its text before any parameters, without blanks.
std::string_view tokenOf(std::string_view member) {
    member = member.substr(0, member.find(';'));
    const std::size_t first = member.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // A member that held no more than blanks returned above, so a last non-blank exists here.
    return member.substr(first, member.find_last_not_of(kBlanks) + 1 - first);
}

bool valueHoldsToken(std::string_view value, std::string_view token) {
    for (;;) {
        const std::size_t comma = value.find(',');
        if (equalsIgnoringAsciiCase(tokenOf(value.substr(0, comma)), token)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        // For "keep-alive, Upgrade" and "upgrade", the first member fails, and after this cut "
        // Upgrade" trims to "Upgrade", which matches; an empty member yields an empty token, which
        // matches only an empty token.
        value.remove_prefix(comma + 1);
    }
}

}  // namespace

bool listHoldsToken(std::span<const std::string> values, std::string_view token) {
    return std::ranges::any_of(
        values, [token](const std::string& value) { return valueHoldsToken(value, token); });
}

}  // namespace kr
