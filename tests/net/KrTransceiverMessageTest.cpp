/*
 * Tests the route list of KrTransceiverMessage and the mapping from protocol numbers to scheme
 * names. A small subclass gives empty address and target values, so the base can be built through
 * KrJobInstance. The tests check that reading past the last route yields an empty string. They
 * also check that setRoutesReversedFrom gives another message's routes in reverse order, while
 * later appends stay with the message that made them.
 */
#include "net/KrTransceiverMessage.h"

#include <gtest/gtest.h>

#include "net/KrProtocol.h"

namespace {

// Returns empty address and target values, so that only the base's route and protocol handling is
// exercised.
class PlainMessage : public KrTransceiverMessage {
public:
    PlainMessage() : KrTransceiverMessage(kr::kProtocolSocket) {}
    std::string addressText() const override { return ""; }
    std::string targetHost() const override { return ""; }
    std::uint64_t targetPort() const override { return 0; }
};

TEST(KrTransceiverMessage, RouteEntriesBeyondTheEndReadAsEmpty) {
    KrJobInstance<PlainMessage> message;
    EXPECT_EQ(message.route(0), "");
    message.appendRoute("connection");
    message.appendRoute("server");
    EXPECT_EQ(message.route(0), "connection");
    EXPECT_EQ(message.route(1), "server");
    EXPECT_EQ(message.route(2), "");
    EXPECT_EQ(message.protocol(), kr::kProtocolSocket);
    EXPECT_EQ(message.messageKind(), KrTransceiverMessage::kUnrecognised);
}

TEST(KrTransceiverMessage, AnAnswersRoutesStayReversedWhateverEitherSideAppends) {
    KrJobInstance<PlainMessage> request;
    request.appendRoute("connection");
    request.appendRoute("server");
    KrJobInstance<PlainMessage> answer;
    answer.setRoutesReversedFrom(request);
    EXPECT_EQ(answer.routes(), (std::vector<std::string>{"server", "connection"}));

    // The two share their entries until one of them appends one.
    request.appendRoute("request only");
    answer.appendRoute("answer only");
    EXPECT_EQ(request.routes(),
              (std::vector<std::string>{"connection", "server", "request only"}));
    EXPECT_EQ(answer.routes(), (std::vector<std::string>{"server", "connection", "answer only"}));
    EXPECT_EQ(answer.route(2), "answer only");
    EXPECT_EQ(answer.route(3), "");

    // An answer to an answer reads the entries in their first order again.
    KrJobInstance<PlainMessage> reply;
    // The answer holds server, connection, answer only, so the reply reads answer only,
    // connection, server.
    reply.setRoutesReversedFrom(answer);
    EXPECT_EQ(reply.route(0), "answer only");
    EXPECT_EQ(reply.route(2), "server");

    KrJobInstance<PlainMessage> none;
    // A source with no routes empties the reply rather than keeping its old entries.
    reply.setRoutesReversedFrom(none);
    EXPECT_EQ(reply.route(0), "");
    EXPECT_TRUE(reply.routes().empty());
}

TEST(ProtocolSchemeName, KnowsNoFile) {
    // Numbers without an entry of their own, here 0, 5 and 8, read as "unknown".
    const std::pair<std::uint32_t, const char*> cases[] = {
        {3, "http"},   {4, "https"},  {5, "unknown"}, {6, "nuxel"},
        {7, "nuxels"}, {9, "socket"}, {0, "unknown"}, {8, "unknown"},
    };
    for (const auto& [protocol, name] : cases) {
        EXPECT_EQ(kr::protocolSchemeName(protocol), name) << protocol;
    }
}

}  // namespace
