#pragma once

#include <span>
#include <string>

// Whether a request is the user's or the browser's guess at where the user goes next. Any
// page of any site can make a browser fetch addresses of this machine before the user goes
// there: speculation rules ("prefetch", "prerender") and prefetch links need no click and
// open no window, and the browser sends such a request as if the user had typed its address
// ("Sec-Fetch-Site: none" with a top-level navigation's mode). It marks it, though:
// "Sec-Purpose" (its value begins with "prefetch", "prefetch;prerender" for a prerender),
// "Purpose: prefetch" in older browsers, "X-moz: prefetch" in Firefox. Every GET of this
// system changes something (a move, a new game, a program run), so nothing is served ahead
// of the user; a browser whose prefetch is refused fetches the page again when the user
// really goes there.
namespace kr {

// The fields that mark a request as fetched ahead: every value each field has, in the
// order they came (none when the request has no such field).
struct PurposeFields {
    std::span<const std::string> secPurpose;  // "Sec-Purpose"
    std::span<const std::string> purpose;     // "Purpose"
    std::span<const std::string> xMoz;        // "X-moz"
};

// True when any value of any of the fields names "prefetch" as its first token (before
// its parameters), in any letter case: "prefetch", "Prefetch", "prefetch;prerender" do;
// "prefetchx", "preview" or an empty value do not. A value that is a list counts for each
// of its members, as a second field of the same name does.
bool fetchedAheadOfUser(const PurposeFields& fields);

}  // namespace kr
