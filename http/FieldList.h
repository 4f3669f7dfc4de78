#pragma once

#include <span>
#include <string>
#include <string_view>

// Fields whose value is a list ("Connection: keep-alive, Upgrade", "Sec-Purpose:
// prefetch;prerender"). Such a field may come more than once, and HTTP reads its lines as
// one list joined by commas: whatever one line says counts as much as the first one does.
namespace kr {

// Whether a member of the comma-separated lists in these values is the token: the member's
// first token (what comes before any ";" of its parameters, without the blanks around it),
// in any letter case. "prefetch;prerender" and "Prefetch" are "prefetch"; "prefetchx" is not.
bool listHoldsToken(std::span<const std::string> values, std::string_view token);

}  // namespace kr
