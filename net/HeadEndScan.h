#pragma once

#include <cstdint>
#include <string_view>

namespace kr {

// How the head of a protocol's message ends in the bytes, as far as the network layer needs to
// know it: bytes that wait unread for a busy layer are a request waiting to be served when a
// whole head is among them, and a head still coming when not (due at the head's time limit,
// and the first to make room at the connection limit). The protocol layer that reads the
// connection supplies it (KrTransceiverServerL0Socket::headEndScan); the network layer itself
// knows no protocol.
//
// Whether bytes, following those scanned since the last reset, complete a head. carry is the
// scanner's own, kept by the caller between calls: 0 after a reset.
using HeadEndScan = bool (*)(std::string_view bytes, std::uint32_t& carry);

}  // namespace kr
