/*
 * Checks kr::fetchedAheadOfUser against a table of field values. Each case gives the values of the
 * Sec-Purpose, Purpose and X-Moz fields, any of which may repeat, and whether the request counts
 * as fetched ahead of the user. The expected results match prefetch only as the first name of a
 * list item, in any case and with blanks around it. Longer names, quoted names and prefetch
 * written as a parameter do not match.
 */
#include "http/RequestPurpose.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Values = std::vector<std::string>;

TEST(RequestPurpose, APrefetchOrPrerenderIsFetchedAheadOfTheUser) {
    // One row: a label printed on failure, each field's values in arrival order, and the expected
    // answer.
    struct Case {
        const char* what;
        Values secPurpose;
        Values purpose;
        Values xMoz;
        bool ahead;
    };
    const std::vector<Case> cases{
        {"no field", {}, {}, {}, false},
        {"a prefetch", {"prefetch"}, {}, {}, true},
        {"a prerender", {"prefetch;prerender"}, {}, {}, true},
        {"a prerender written with blanks", {"prefetch ; prerender"}, {}, {}, true},
        {"another parameter", {"prefetch;anonymous-client-ip"}, {}, {}, true},
        {"in capitals", {"Prefetch"}, {}, {}, true},
        {"all in capitals", {"PREFETCH;PRERENDER"}, {}, {}, true},
        {"blanks around it", {" \tprefetch\t "}, {}, {}, true},
        {"an older browser's", {}, {"prefetch"}, {}, true},
        {"an older browser's in capitals", {}, {"Prefetch"}, {}, true},
        {"Firefox's", {}, {}, {"prefetch"}, true},
        {"Firefox's in capitals", {}, {}, {"PreFetch"}, true},
        {"in the second field", {"x", "prefetch"}, {}, {}, true},
        {"in a list", {"x, prefetch"}, {}, {}, true},
        {"in a list without blanks", {}, {"preview,prefetch"}, {}, true},
        {"a longer name", {"prefetchx"}, {}, {}, false},
        {"a longer name with parameters", {"prefetchx;prerender"}, {}, {}, false},
        {"a name that ends alike", {"xprefetch"}, {}, {}, false},
        {"a prefetch as a parameter", {"x;prefetch"}, {}, {}, false},
        {"a prerender alone", {"prerender"}, {}, {}, false},
        {"a preview", {}, {"preview"}, {}, false},
        {"a quoted name", {"\"prefetch\""}, {}, {}, false},
        {"empty values", {""}, {""}, {""}, false},
        {"only separators", {",;,"}, {";"}, {","}, false},
    };
    // EXPECT_EQ does not stop the test, so every row runs even after a failure, and its label
    // names the row that failed.
    for (const Case& c : cases) {
        EXPECT_EQ(kr::fetchedAheadOfUser(
                      {.secPurpose = c.secPurpose, .purpose = c.purpose, .xMoz = c.xMoz}),
                  c.ahead)
            << c.what;
    }
}

}  // namespace
