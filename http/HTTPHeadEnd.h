#pragma once

#include <cstdint>
#include <string_view>

namespace kr {

// How an HTTP head ends in the bytes of a connection, for the network layer to judge bytes
// that wait unread for a busy server (kr::HeadEndScan): an empty line, CR LF CR LF, wherever
// the reads split it. carry: how many bytes of that end the bytes scanned so far ended with.
bool scanHTTPHeadEnd(std::string_view bytes, std::uint32_t& carry);

}  // namespace kr
