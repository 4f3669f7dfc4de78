/*
 * Decides whether a request was fetched ahead of the user by finding the token "prefetch" in any
 * of three fields.
 */
#include "http/RequestPurpose.h"

#include <string_view>

#include "http/FieldList.h"

namespace kr {

namespace {

constexpr std::string_view kPrefetch = "prefetch";

}  // namespace

bool fetchedAheadOfUser(const PurposeFields& fields) {
    return listHoldsToken(fields.secPurpose, kPrefetch) ||
           listHoldsToken(fields.purpose, kPrefetch) || listHoldsToken(fields.xMoz, kPrefetch);
}

}  // namespace kr
