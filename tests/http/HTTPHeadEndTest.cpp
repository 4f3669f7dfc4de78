#include "http/HTTPHeadEnd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/KrStringBuf.h"
#include "jobs/KrJob.h"
#include "net/KrTransceiverConnection.h"

namespace {

// A connection outside any hub that reads HTTP, as the HTTP layer makes them.
std::shared_ptr<KrTransceiverConnection> httpConnection() {
    return kr::makeJob<KrTransceiverConnection>(
        nullptr, "nobody", "second", KrTransceiverConnection::PeerMap{},
        KrTransceiverConnection::ExpiryCallback{}, KrJobWithTimeout::kConnectionTimeout,
        &kr::scanHTTPHeadEnd);
}

// Bytes that wait unread are a head still coming, unless the end of a head (an empty line)
// is among them, wherever the reads split it; the layer's taking them starts the request at
// the time the first of them came.
TEST(HTTPHeadEnd, UnreadBytesAreAHeadStillComingUntilAHeadsEndArrives) {
    constexpr std::string_view kTaken = "|";  // the layer takes the input here
    const struct {
        std::vector<std::string_view> reads;
        bool serving;  // a whole head waits for the layer
    } cases[] = {
        {{"GET / HTTP/1.1\r\nHost: x"}, false},
        {{"GET / HTTP/1.1\r\n\r\n"}, true},
        {{"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /next"}, true},
        {{"GET / HTTP/1.1\r\n\r", "\n"}, true},
        {{"GET / HTTP/1.1\r\n", "\r\n"}, true},
        {{"GET / HTTP/1.1\r", "\n", "\r", "\n"}, true},
        {{"GET / HTTP/1.1\r\n", kTaken, "\r\n"}, true},  // split by a take
        {{"GET / HTTP/1.1\r\n\r\n", kTaken, "GET /next HTTP"}, false},
        {{"GET / HTTP/1.1\n\n"}, false},  // a lone LF ends no line here
        {{"GET / HTTP/1.1\r\nX: \r\r\n"}, false},
    };
    for (const auto& c : cases) {
        auto connection = httpConnection();
        std::string described;
        KrStringBuf taken;
        for (const std::string_view read : c.reads) {
            described += read == kTaken ? std::string("|") : std::string(read) + "+";
            if (read == kTaken) {
                connection->takeInput(taken);
            } else {
                connection->appendInput(read.data(), read.size());
            }
        }
        EXPECT_EQ(connection->servingRequest(), c.serving) << described;
        // A head still coming is due at its time limit from its first byte, before the idle
        // time; a whole one waits for the layer under the idle time only.
        EXPECT_EQ(connection->dueTime() < connection->deadline(), !c.serving) << described;
    }
}

}  // namespace
