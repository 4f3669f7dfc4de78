/*
 * Tests KrXHeader, which reads one HTTP message head and then its body, by feeding it wire text
 * and checking the result codes: complete, need more or refused. Most tests pass text through the
 * helpers from MessageReading.h, which cut it into reads by a seed and read it as a stream of
 * messages, giving one outcome per message. Other tests drive a message by hand: they write to its
 * input, call readMessage with a head callback, and may later call parseBody. parseBody turns a
 * form or multipart body into parameter blocks next to those the query made. The limit tests hold
 * each size limit at its exact edge and one unit past it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "MessageReading.h"
#include "http/KrXHeader.h"

namespace {

using httptest::kSeeds;
using httptest::Outcome;
using httptest::parameter;
using httptest::randomChunks;
using httptest::readStream;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Reads one complete message from wire cut by seed.
Outcome readOne(const std::string& wire, unsigned seed) {
    // The stream gives one outcome per message it reads. Callers pass a single message, or care
    // only about the first, so only the front outcome is kept.
    const auto outcomes = readStream(randomChunks(wire, seed));
    return outcomes.front();
}

// Returns every value stored under the name, in order of arrival, or an empty list when the name
// is absent. Field names are stored lower-cased, so callers must pass them lower-cased. The
// pseudo-name ":first:" holds the tokens of the first line.
std::vector<std::string> values(const KrXHeader& message, const std::string& name) {
    const auto found = message.headerMap().find(name);
    return found != message.headerMap().end() ? found->second : std::vector<std::string>{};
}

// Each seed splits the same request at other places, so every result here must not depend on where
// a read ends.
TEST(RequestLine, GetTargetGivesPathAndPercentDecodedQuery) {
    for (const unsigned seed : kSeeds) {
        const Outcome read = readOne("GET /a?x=1&y=%41 HTTP/1.1\r\n\r\n", seed);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << "seed " << seed;
        const KrXHeader& message = *read.message;
        EXPECT_EQ(message.messageKind(), KrXHeader::kRequest);
        EXPECT_EQ(message.methodCode(), KrXHeader::kMethodGet);
        EXPECT_EQ(message.path(), "/a");
        EXPECT_EQ(message.query(), "x=1&y=%41");
        // parameter decodes the value ("%41" gives "A"), while query() keeps the raw text.
        EXPECT_EQ(parameter(message, "x"), "1");
        EXPECT_EQ(parameter(message, "y"), "A");
        EXPECT_EQ(message.queryParameters().size(), 2u);
        // The first line is also kept in the header map as three tokens under ":first:".
        EXPECT_EQ(values(message, ":first:"),
                  (std::vector<std::string>{"GET", "/a?x=1&y=%41", "HTTP/1.1"}));
        // The head callback runs exactly once for a whole head.
        EXPECT_EQ(read.headCallbacks, 1);
    }
}

// With POST the target's query is dropped, so it makes neither a query string nor any block.
TEST(RequestLine, PostKeepsNoQuery) {
    const Outcome read = readOne("POST /a?x=1&y=%41 HTTP/1.1\r\n\r\n", 0);
    ASSERT_EQ(read.result, KrXHeader::kComplete);
    EXPECT_EQ(read.message->methodCode(), KrXHeader::kMethodPost);
    EXPECT_EQ(read.message->path(), "/a");
    EXPECT_EQ(read.message->query(), "");
    EXPECT_TRUE(read.message->parameters().empty());
    EXPECT_TRUE(read.message->blocks().empty());
}

// method is compared as a plain number with methodCode, and path is whatever the second token
// gives, which is the status code for a status line.
TEST(RequestLine, TokensAreReadAsTheFirstLineRulesSay) {
    struct Case {
        std::string line;
        int kind;
        std::uint32_t method;
        std::vector<std::string> tokens;
        std::string path;
    };
    const Case cases[] = {
        // Methods and versions are upper-cased, the target keeps its case.
        {"get /Abc http/1.1", KrXHeader::kRequest, 1, {"GET", "/Abc", "HTTP/1.1"}, "/Abc"},
        {"post /x HTTP/1.0", KrXHeader::kRequest, 2, {"POST", "/x", "HTTP/1.0"}, "/x"},
        // Leading and doubled spaces are skipped, tabs inside tokens dropped.
        {"  GET   /p\tq HTTP/1.1", KrXHeader::kRequest, 1, {"GET", "/pq", "HTTP/1.1"}, "/pq"},
        // The third token is the rest of the line, blanks included.
        {"GET / a b\tc", KrXHeader::kRequest, 1, {"GET", "/", "A B\tC"}, "/"},
        // Status lines of both protocols.
        {"HTTP/1.1 200 OK", KrXHeader::kAnswer, 2, {"HTTP/1.1", "200", "OK"}, "200"},
        {"nuxel/1.0 404 not found",
         KrXHeader::kAnswer,
         2,
         {"NUXEL/1.0", "404", "NOT FOUND"},
         "404"},
        // A known method without a target is still a request.
        {"GET", KrXHeader::kUnrecognised, 2, {"GET"}, ""},
        {"FETCH /x HTTP/1.1", KrXHeader::kUnrecognised, 2, {"FETCH", "/x", "HTTP/1.1"}, "/x"},
    };
    // Every line gets a host field and the empty line, so each head is whole and only the first
    // line varies.
    for (const Case& c : cases) {
        const Outcome read = readOne(c.line + "\r\nhost: h\r\n\r\n", 0);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << c.line;
        EXPECT_EQ(read.message->messageKind(), c.kind) << c.line;
        EXPECT_EQ(read.message->methodCode(), c.method) << c.line;
        EXPECT_EQ(values(*read.message, ":first:"), c.tokens) << c.line;
        EXPECT_EQ(read.message->path(), c.path) << c.line;
    }
}

// Reading stops making fields at a first line it does not recognise. The message still completes,
// but the callback never runs and the host field is never stored.
TEST(RequestLine, UnrecognisedFirstLineEndsTheHeadWithoutCallback) {
    const Outcome read = readOne("HELLO there\r\nhost: h\r\n\r\n", 0);
    EXPECT_EQ(read.result, KrXHeader::kComplete);
    EXPECT_EQ(read.message->messageKind(), KrXHeader::kUnrecognised);
    EXPECT_EQ(read.headCallbacks, 0);
    EXPECT_TRUE(values(*read.message, "host").empty());
}

// Names are lower-cased and lose their blanks, and so do values, as "A B\t C" becoming "ABC"
// shows. In "X Y :: v:w " the name ends at the first colon, giving "xy", and the value keeps "v:w"
// with its later colon.
TEST(HeaderFields, NamesAreLowerCasedAndBlanksDropped) {
    for (const unsigned seed : kSeeds) {
        const Outcome read = readOne(
            "GET / HTTP/1.1\r\n"
            "Host: example:80\r\n"
            "User-Agent: A B\t C\r\n"
            "X Y :: v:w \r\n"
            "Accept: one\r\n"
            "ACCEPT: two\r\n"
            "no colon here\r\n"
            ": empty name\r\n"
            "empty-value:   \r\n"
            "\r\n",
            seed);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << "seed " << seed;
        const KrXHeader& message = *read.message;
        EXPECT_EQ(values(message, "host"), std::vector<std::string>{"example:80"});
        EXPECT_EQ(values(message, "user-agent"), std::vector<std::string>{"ABC"});
        // Only the first colon splits the line; the colon inside "example:80" also stays in its
        // value.
        EXPECT_EQ(values(message, "xy"), std::vector<std::string>{"v:w"});
        EXPECT_EQ(values(message, "accept"), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(message.headerValue("accept"), "one");
        // The line without a colon, the one with an empty name and the one with an empty value add
        // no entry, so the map holds five names. Both Accept lines share one name.
        EXPECT_EQ(message.headerMap().size(), 5u) << "':first:', host, user-agent, xy, accept";
    }
}

// Drives the reader by hand to show that a CR at the end of the input is held back until the next
// byte shows whether it ends a line.
TEST(LineEnds, CrAtTheEndWaitsAndLfInsideALineStays) {
    auto message = httptest::newRequest();
    int callbacks = 0;
    // The callback always accepts the head and only counts how often it is asked.
    auto callback = [&](KrXHeader&) { return ++callbacks > 0; };
    message->input().write("GET /a HTTP/1.1\r\nx-a: 1\r");
    EXPECT_EQ(message->readMessage(callback), KrXHeader::kNeedMore);
    message->input().write("\n");
    EXPECT_EQ(message->readMessage(callback), KrXHeader::kNeedMore);
    EXPECT_EQ(message->headerValue("x-a"), "1");
    // A lone LF does not end a line, so the x-b value keeps both LFs. The head still waits on its
    // final CR, so the callback has not run yet.
    message->input().write("x-b: 2\n3\nz\r\n\r");
    EXPECT_EQ(message->readMessage(callback), KrXHeader::kNeedMore);
    EXPECT_EQ(message->headerValue("x-b"), "2\n3\nz");
    EXPECT_EQ(callbacks, 0);
    message->input().write("\n");
    EXPECT_EQ(message->readMessage(callback), KrXHeader::kComplete);
    EXPECT_EQ(callbacks, 1);
}

// A NUL in a header field or in the line after the first line, or any CR not followed by LF,
// refuses the whole message. The cases below also show where these bytes are allowed.
TEST(LineEnds, ANulInAFieldOrACrThatEndsNoLineRefusesTheMessage) {
    using namespace std::string_literals;
    struct Case {
        std::string wire;
        int result;
    };
    // Rows with a NUL use the s suffix so the std::string keeps every byte; built from a plain
    // char pointer, the text would stop at the NUL.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, KrXHeader::kRefused},
        {"GET / HTTP/1.1\r\nX-\0A: b\r\n\r\n"s, KrXHeader::kRefused},
        {"GET / HTTP/1.1\r\n\0\r\n\r\n"s, KrXHeader::kRefused},
        {"GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n", KrXHeader::kRefused},
        {"GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n", KrXHeader::kRefused},
        {"GET / HTTP/1.1\r\n\rX-A: a\r\n\r\n", KrXHeader::kRefused},
        {"GET /a\rb HTTP/1.1\r\n\r\n", KrXHeader::kRefused},
        {"\r\r\nGET / HTTP/1.1\r\n\r\n", KrXHeader::kRefused},
        // A NUL in the target is the file lookup's to refuse; the head itself is whole.
        {"GET /a\0b HTTP/1.1\r\n\r\n"s, KrXHeader::kComplete},
        // A lone LF is an ordinary byte of the line.
        {"GET / HTTP/1.1\r\nX-A: a\nb\r\n\r\n", KrXHeader::kComplete},
        // The body is no head: any byte may be in it.
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n\0\r\r\0"s, KrXHeader::kComplete},
    };
    // Every case is read under every seed, so a CR split from its LF by a read boundary must never
    // count as a lone CR.
    for (const Case& c : cases) {
        for (const unsigned seed : kSeeds) {
            EXPECT_EQ(readOne(c.wire, seed).result, c.result)
                << testing::PrintToString(c.wire) << " seed " << seed;
        }
    }
}

// Empty lines before the first line are skipped, not read as an empty first line.
TEST(LineEnds, EmptyLinesBeforeTheRequestLineAreSkipped) {
    const Outcome read = readOne("\r\n\r\nGET /x HTTP/1.1\r\n\r\n", 0);
    ASSERT_EQ(read.result, KrXHeader::kComplete);
    EXPECT_EQ(read.message->messageKind(), KrXHeader::kRequest);
    EXPECT_EQ(read.message->path(), "/x");
}

// Drives the reader by hand to show that a declared body of five bytes keeps the message
// unfinished while only three have come.
TEST(Body, CompleteWhenTheDeclaredBytesHaveArrived) {
    auto message = httptest::newRequest();
    auto accept = [](KrXHeader&) { return true; };
    message->input().write("POST /f HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc");
    EXPECT_EQ(message->readMessage(accept), KrXHeader::kNeedMore);
    // The length is known as soon as the head is read, before the body is complete.
    EXPECT_EQ(message->declaredLength(), 5u);
    EXPECT_EQ(message->bodyComplete(), KrXHeader::kNeedMore);
    message->input().write("de");
    EXPECT_EQ(message->readMessage(accept), KrXHeader::kComplete);
    std::string body;
    message->body().copyUnread(body);
    EXPECT_EQ(body, "abcde");
    // Nothing lies beyond the five declared bytes, so there are no bytes to hand to a next
    // request.
    EXPECT_EQ(message->takePipelinedBytes(), nullptr);
}

// With no Content-Length the body is taken as empty, and the empty line ends the message.
TEST(Body, WithoutContentLengthTheMessageEndsAtTheEmptyLine) {
    const Outcome read = readOne("GET / HTTP/1.1\r\n\r\n", 0);
    EXPECT_EQ(read.result, KrXHeader::kComplete);
    EXPECT_EQ(read.message->body().unreadSize(), 0);
}

// Three whole messages and one unfinished one share a single wire, and every seed must find the
// same four outcomes. Only "GET /fo" is left at the end.
TEST(Pipelining, BytesBeyondTheDeclaredLengthStartTheNextRequest) {
    const std::string wire =
        "POST /one HTTP/1.1\r\ncontent-length: 6\r\n\r\nbody-1"
        "GET /two?q=2 HTTP/1.1\r\n\r\n"
        "\r\n"  // a stray line end after a request is skipped
        "POST /three HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz"
        "GET /fo";
    for (const unsigned seed : kSeeds) {
        const auto outcomes = readStream(randomChunks(wire, seed));
        // The stray CRLF between the second and third request makes no outcome of its own.
        ASSERT_EQ(outcomes.size(), 4u) << "seed " << seed;
        EXPECT_EQ(outcomes[0].result, KrXHeader::kComplete);
        EXPECT_EQ(outcomes[0].message->path(), "/one");
        std::string body;
        outcomes[0].message->body().copyUnread(body);
        EXPECT_EQ(body, "body-1");
        EXPECT_EQ(outcomes[1].result, KrXHeader::kComplete);
        EXPECT_EQ(outcomes[1].message->path(), "/two");
        EXPECT_EQ(parameter(*outcomes[1].message, "q"), "2");
        EXPECT_EQ(outcomes[1].message->body().unreadSize(), 0);
        EXPECT_EQ(outcomes[2].result, KrXHeader::kComplete);
        EXPECT_EQ(outcomes[2].message->path(), "/three");
        body.clear();
        outcomes[2].message->body().copyUnread(body);
        EXPECT_EQ(body, "xyz");
        EXPECT_EQ(outcomes[2].message->parseBody(), KrXHeader::kComplete);
        // The last outcome is the partial "GET /fo", still waiting for its line end.
        EXPECT_EQ(outcomes[3].result, KrXHeader::kNeedMore);
    }
}

// The head is sized to exactly kMaxHeadBytes. The start is 24 bytes ("GET / HTTP/1.1" is 14, CRLF
// 2, "x-fill: " 8) and the end is 4, so the fill is kMaxHeadBytes minus 28. Adding "g" makes the
// head one byte over.
TEST(Limits, HeadUpToTheLimitIsReadAndOneByteMoreIsRefused) {
    const std::string start = "GET / HTTP/1.1\r\nx-fill: ";
    const std::string end = "\r\n\r\n";
    const std::string fill(KrXHeader::kMaxHeadBytes - start.size() - end.size(), 'f');
    for (const unsigned seed : {0u, 1u}) {
        const Outcome atLimit = readOne(start + fill + end, seed);
        EXPECT_EQ(atLimit.result, KrXHeader::kComplete);
        EXPECT_EQ(atLimit.message->headerValue("x-fill").size(), fill.size());
        const Outcome over = readOne(start + fill + "g" + end, seed);
        EXPECT_EQ(over.result, KrXHeader::kRefused);
    }
}

// Sends a line that never ends, 1000 bytes per read, until the reader stops asking for more.
TEST(Limits, HeadThatNeverEndsIsRefusedOnceItOutgrowsTheLimit) {
    auto message = httptest::newRequest();
    auto accept = [](KrXHeader&) { return true; };
    message->input().write("GET / HTTP/1.1\r\n");
    int result = KrXHeader::kNeedMore;
    std::uint64_t sent = 0;
    // The cap of twice the limit only keeps the loop finite if refusal never comes.
    while (result == KrXHeader::kNeedMore && sent <= 2 * KrXHeader::kMaxHeadBytes) {
        message->input().write(std::string(1000, 'x'));  // one line without an end
        sent += 1000;
        result = message->readMessage(accept);
    }
    EXPECT_EQ(result, KrXHeader::kRefused);
    // Refusal must come at the first read past the limit, so at most one 1000-byte read beyond it
    // is sent.
    EXPECT_LE(sent, KrXHeader::kMaxHeadBytes + 1000);
    // A refused message stays refused.
    message->input().write("\r\n\r\n");
    // Even a proper end of head after the refusal does not revive the message.
    EXPECT_EQ(message->readMessage(accept), KrXHeader::kRefused);
}

// Only plain decimal digits are accepted, and only up to the body limit. 16777216 passes and waits
// for its body, while 16777217 is refused before any body byte comes, so the limit is 2^24 bytes.
TEST(Limits, ContentLengthMustBePlainDigitsWithinTheBodyLimit) {
    struct Case {
        std::string value;
        int result;
    };
    // The long row shows that a number too big for any integer is refused, not wrapped around.
    // Signs, hex, fractions and trailing letters are all refused, and a length of 0 completes at
    // once.
    const Case cases[] = {
        {"0", KrXHeader::kComplete},       {"16777216", KrXHeader::kNeedMore},
        {"16777217", KrXHeader::kRefused}, {"99999999999999999999999999", KrXHeader::kRefused},
        {"12a", KrXHeader::kRefused},      {"-1", KrXHeader::kRefused},
        {"+5", KrXHeader::kRefused},       {"0x10", KrXHeader::kRefused},
        {"1.5", KrXHeader::kRefused},
    };
    for (const Case& c : cases) {
        const Outcome read =
            readOne("POST / HTTP/1.1\r\nContent-Length: " + c.value + "\r\n\r\n", 0);
        EXPECT_EQ(read.result, c.result) << c.value;
    }
}

// An HTTP/1.0 request closes by default, and a keep-alive option in any letter case keeps the
// connection open. HTTP/1.1 stays open unless it asks to close.
TEST(Connection, AnHttp10RequestClosesUnlessItAsksToKeepTheConnection) {
    struct Case {
        std::string head;
        bool close;
    };
    // A request without a version, or a status line with no Connection field, asks no close.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n", true},
        {"get / http/1.0\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: KEEP-ALIVE\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: close\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: upgrade\r\n", true},
        {"POST / HTTP/1.0\r\nContent-Length: 0\r\n", true},
        {"GET / HTTP/1.1\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n", true},
        {"GET /\r\n", false},            // no version: read as ever
        {"HTTP/1.0 200 OK\r\n", false},  // a status line is no request
    };
    for (const Case& c : cases) {
        const Outcome read = readOne(c.head + "\r\n", 0);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << c.head;
        EXPECT_EQ(read.message->closeRequested(), c.close) << c.head;
    }
}

// Connection options are names, matched in any letter case as keep-alive is.
TEST(Connection, TheCloseOptionClosesInAnyLetterCase) {
    struct Case {
        std::string head;
        bool close;
    };
    // Options are comma-separated, with or without a space, and close anywhere in the list wins
    // over keep-alive. This holds for HTTP/1.0 and for a status line alike.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nConnection: close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: CLOSE\r\n", true},
        {"GET / HTTP/1.1\r\nconnection: cLoSe\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: TE, CLOSE\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive, CLOSE\r\n", true},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\nConnection: Close\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: Close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\n", false},
        {"GET / HTTP/1.1\r\nX-Close: CLOSE\r\n", false},  // another field says nothing
    };
    for (const Case& c : cases) {
        const Outcome read = readOne(c.head + "\r\n", 0);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << c.head;
        EXPECT_EQ(read.message->closeRequested(), c.close) << c.head;
    }
}

// A field may come more than once, and what a second "Connection" field says counts as much
// as the first: a client that asks to close in its last one reads to the end of the stream.
TEST(Connection, EveryConnectionFieldNamesItsOptions) {
    struct Case {
        std::string head;
        bool close;
    };
    // Close in any Connection field wins, whichever field comes first. For HTTP/1.0, a keep-alive
    // in any field keeps the connection open when no field says close.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nConnection: Close\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: TE\r\nconnection: Keep-Alive, CLOSE\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Keep-Alive\r\nConnection: Upgrade\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: TE\r\nConnection: Keep-Alive\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\nConnection: close\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: close\r\nConnection: Keep-Alive\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: upgrade,keep-alive\r\n", false},
    };
    for (const Case& c : cases) {
        const Outcome read = readOne(c.head + "\r\n", 0);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << c.head;
        EXPECT_EQ(read.message->closeRequested(), c.close) << c.head;
    }
}

// A body is accepted only when framed by one Content-Length value. Any Transfer-Encoding refuses
// it, even alongside a length. Two lengths that differ, a bad one among good ones, or a list of
// lengths in one field are refused too.
TEST(Framing, ABodyFramedOtherwiseThanByOneLengthIsRefused) {
    struct Case {
        std::string fields;
        std::string body;
        int result;
    };
    // "5" and "05" give the same number, so those two fields agree and frame the body once.
    const Case cases[] = {
        {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", KrXHeader::kRefused},
        {"transfer-encoding: identity\r\n", "", KrXHeader::kRefused},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "hello", KrXHeader::kRefused},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "hello", KrXHeader::kRefused},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "hello!", KrXHeader::kRefused},
        {"Content-Length: 6\r\ncontent-length: 5\r\n", "hello!", KrXHeader::kRefused},
        {"Content-Length: 5\r\nContent-Length: x\r\n", "hello", KrXHeader::kRefused},
        {"Content-Length: 5, 6\r\n", "hello", KrXHeader::kRefused},
        // The same length twice frames the body as once.
        {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello", KrXHeader::kComplete},
        {"Content-Length: 5\r\nContent-Length: 05\r\n", "hello", KrXHeader::kComplete},
        {"Content-Length: 5\r\n", "hello", KrXHeader::kComplete},
    };
    for (const Case& c : cases) {
        for (const unsigned seed : kSeeds) {
            const auto outcomes =
                readStream(randomChunks("POST /f HTTP/1.1\r\n" + c.fields + "\r\n" + c.body, seed));
            // A refused message ends the stream, so its body bytes never come back as a second
            // outcome.
            ASSERT_EQ(outcomes.size(), 1u) << c.fields << " seed " << seed;
            EXPECT_EQ(outcomes[0].result, c.result) << c.fields << " seed " << seed;
        }
    }
}

// The chunk lines of a chunked body, read by length, would be the next request: a GET
// inside the body would be served as one.
TEST(Framing, AGetSmuggledInsideAChunkedBodyIsNoRequest) {
    // The chunk line and the GET inside the chunk would parse as a request if the body were read
    // some other way; here the Transfer-Encoding field refuses the POST first.
    const std::string wire =
        "POST /f HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "1f\r\nGET /smuggled HTTP/1.1\r\nX: y\r\n\r\n\r\n0\r\n\r\n";
    for (const unsigned seed : kSeeds) {
        const auto outcomes = readStream(randomChunks(wire, seed));
        ASSERT_EQ(outcomes.size(), 1u) << "seed " << seed;
        EXPECT_EQ(outcomes[0].result, KrXHeader::kRefused) << "seed " << seed;
    }
}

// The second argument makes the stream's head callback answer false. The first message is refused
// after that one callback, and the second request is never read.
TEST(Limits, RefusedHeadCallbackRefusesTheMessage) {
    const auto outcomes =
        readStream(randomChunks("GET / HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", 0), false);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, KrXHeader::kRefused);
    EXPECT_EQ(outcomes[0].headCallbacks, 1);
}

// Sends 1000-byte reads behind an unrecognised message, which stays complete, until the reader
// stops answering complete.
TEST(Limits, BytesAfterAMessageNobodyTookAreBounded) {
    // An unrecognised first line makes a complete message that no handler takes; later bytes
    // wait behind it and can never be served.
    auto message = httptest::newRequest();
    auto accept = [](KrXHeader&) { return true; };
    message->input().write("HELLO\r\n");
    ASSERT_EQ(message->readMessage(accept), KrXHeader::kComplete);
    int result = KrXHeader::kComplete;
    std::uint64_t sent = 0;
    // The cap of twice kMaxStrandedBytes only keeps the loop finite if refusal never comes.
    while (result == KrXHeader::kComplete && sent <= 2 * KrXHeader::kMaxStrandedBytes) {
        message->input().write(std::string(1000, 'y'));
        sent += 1000;
        result = message->readMessage(accept);
    }
    EXPECT_EQ(result, KrXHeader::kRefused);
    // Refusal comes at the first read past kMaxStrandedBytes, so at most one read beyond the limit
    // is sent.
    EXPECT_LE(sent, KrXHeader::kMaxStrandedBytes + 1000);
}

// Gives unit written times times over, or an empty string when times is 0.
std::string repeated(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// A request with a body of the type; GET keeps its query, POST none.
std::string withBody(const std::string& requestLine, const std::string& type,
                     const std::string& body) {
    // The declared length is taken from the body itself, so it always matches the bytes sent.
    return requestLine + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The multipart type names the boundary "b", so parts in these bodies start with "--b".
const std::string kForm = "application/x-www-form-urlencoded";
const std::string kMultipartB = "multipart/form-data; boundary=b";

// The parameter limit counts query and body blocks together: an item counts when it has an '=',
// even with an empty name and value. Refusals of a query come while reading the head, and refusals
// of a form or multipart body come while reading the body.
TEST(Limits, AMessageHoldsAtMostTheParameterLimitQueryAndBodyTogether) {
    constexpr std::size_t kLimit = KrXHeader::kMaxParameters;
    constexpr std::size_t kHalf = kLimit / 2;
    // kLimit parts, each with an empty head and empty data. One more such part makes the "parts
    // over it" case.
    const std::string emptyParts = repeated("--b\r\n\r\n\r\n", kLimit);
    struct Case {
        std::string label;
        std::string wire;
        int result;
        std::size_t blocks;  // after parseBody, for a complete message
    };
    // "a&" items carry no '=', so 5*kLimit of them plus "b=1" make just one block. A text/plain
    // body is never split into parameters, however many "=&" it holds.
    const Case cases[] = {
        {"query at the limit", "GET /?" + repeated("a=&", kLimit) + " HTTP/1.1\r\n\r\n",
         KrXHeader::kComplete, kLimit},
        {"query over it", "GET /?" + repeated("=&", kLimit + 1) + " HTTP/1.1\r\n\r\n",
         KrXHeader::kRefused, 0},
        {"items without '=' are no parameters",
         "GET /?" + repeated("a&", 5 * kLimit) + "b=1 HTTP/1.1\r\n\r\n", KrXHeader::kComplete, 1},
        {"form at the limit", withBody("POST / HTTP/1.1", kForm, repeated("=&", kLimit)),
         KrXHeader::kComplete, kLimit},
        {"form over it", withBody("POST / HTTP/1.1", kForm, repeated("=&", kLimit + 1)),
         KrXHeader::kRefused, 0},
        {"parts at the limit", withBody("POST / HTTP/1.1", kMultipartB, emptyParts + "--b--"),
         KrXHeader::kComplete, kLimit},
        {"parts over it",
         withBody("POST / HTTP/1.1", kMultipartB, emptyParts + "--b\r\n\r\n\r\n--b--"),
         KrXHeader::kRefused, 0},
        {"query and body at the limit",
         withBody("GET /?" + repeated("q=&", kHalf) + " HTTP/1.1", kForm,
                  repeated("f=&", kLimit - kHalf)),
         KrXHeader::kComplete, kLimit},
        {"query and body over it",
         withBody("GET /?" + repeated("q=&", kHalf) + " HTTP/1.1", kForm,
                  repeated("f=&", kLimit - kHalf + 1)),
         KrXHeader::kRefused, 0},
        {"a body of another type is not counted",
         withBody("POST / HTTP/1.1", "text/plain", repeated("=&", 5 * kLimit)),
         KrXHeader::kComplete, 0},
        {"part head fields at their limit",
         withBody("POST / HTTP/1.1", kMultipartB,
                  "--b\r\n" + repeated("X: y\r\n", KrXHeader::kMaxPartHeadFields) +
                      "junk without colon\r\nno-value:\r\n\r\ndata\r\n--b--"),
         KrXHeader::kComplete, 1},
        {"part head fields over it",
         withBody("POST / HTTP/1.1", kMultipartB,
                  "--b\r\n\r\n\r\n--b\r\n" +
                      repeated("X: y\r\n", KrXHeader::kMaxPartHeadFields + 1) +
                      "\r\ndata\r\n--b--"),
         KrXHeader::kRefused, 0},
    };
    for (const Case& c : cases) {
        for (const unsigned seed : {0u, 1u}) {
            const Outcome read = readOne(c.wire, seed);
            ASSERT_EQ(read.result, c.result) << c.label << ", seed " << seed;
            // A refused message keeps the blocks its head made, never more than the limit, and
            // parseBody stays refused.
            if (c.result != KrXHeader::kComplete) {
                // What the head made stays, and never beyond the limit.
                EXPECT_LE(read.message->blocks().size(), kLimit) << c.label;
                EXPECT_EQ(read.message->parseBody(), KrXHeader::kRefused) << c.label;
                continue;
            }
            // The junk head line in a part and the text/plain body each print a report; capturing
            // keeps it out of the test output, and it is thrown away.
            CaptureStderr();
            EXPECT_EQ(read.message->parseBody(), KrXHeader::kComplete) << c.label;
            (void)GetCapturedStderr();
            EXPECT_EQ(read.message->blocks().size(), c.blocks) << c.label;
        }
    }
}

// Writes the body straight into body(), so only parseBody sees the kMaxParameters + 1 items. It
// still counts them and refuses, leaving no block.
TEST(Limits, ParseBodyRefusesABodyOverTheLimitThatWasNotReadThroughTheParser) {
    auto message = httptest::newRequest();
    auto accept = [](KrXHeader&) { return true; };
    const std::string body = repeated("=&", KrXHeader::kMaxParameters + 1);
    message->input().write("POST / HTTP/1.1\r\ncontent-type: " + kForm +
                           "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_EQ(message->readMessage(accept), KrXHeader::kNeedMore);
    // readMessage answered need more because the head's declared length had no bytes yet; this
    // write supplies them without the reader.
    message->body().write(body);
    EXPECT_EQ(message->parseBody(), KrXHeader::kRefused);
    EXPECT_TRUE(message->blocks().empty());
}

// The query gives five blocks, for "=v", "a=1", "a=2", "b=" and "c=x=y". "flag" has no '=', so it
// makes no block at all.
TEST(Query, PiecesWithoutEqualsOrNameAreNotNamedParameters) {
    const Outcome read = readOne("GET /q?flag&=v&a=1&a=2&b=&c=x=y HTTP/1.1\r\n\r\n", 0);
    const KrXHeader& message = *read.message;
    EXPECT_EQ(parameter(message, "flag"), "<absent>");
    // Both a blocks are kept; a lookup by name finds the later one.
    EXPECT_EQ(parameter(message, "a"), "2");  // the later one wins
    EXPECT_EQ(parameter(message, "b"), "");
    // Only the first '=' splits name from value.
    EXPECT_EQ(parameter(message, "c"), "x=y");
    ASSERT_EQ(message.blocks().size(), 5u);
    // The unnamed block can only be reached by position, and its position key "0" shows it is the
    // first block.
    const KrHTTPMessageBlock* unnamed = message.blocksByPosition().find("0");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->name(), "");
    EXPECT_EQ(unnamed->text(), "v");
    EXPECT_EQ(message.blocksByPosition().size(), 5u);
    // blocks()[3] is "b=": a block with an empty value counts as having no data.
    EXPECT_FALSE(message.blocks()[3]->hasData()) << "b= has an empty value";
}

// A query is only percent-decoded, while a form body is form-decoded, which also turns '+' into a
// space.
TEST(Query, IsOnlyPercentDecodedWhileAFormBodyIsFormDecoded) {
    const Outcome get = readOne("GET /q?p=a+b%2Bc%20d HTTP/1.1\r\n\r\n", 0);
    // In the query, '+' stays '+' and %2B also becomes '+', so both read the same.
    EXPECT_EQ(parameter(*get.message, "p"), "a+b+c d");

    // In the form, "n%61me" shows that names are percent-decoded too, giving "name".
    const std::string form = "p=a+b%2Bc%20d&n%61me=v";
    const Outcome post = readOne(
        "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form,
        0);
    ASSERT_EQ(post.result, KrXHeader::kComplete);
    // Before parseBody the body has made no blocks, so p is absent.
    EXPECT_EQ(parameter(*post.message, "p"), "<absent>") << "the body is parsed on demand";
    EXPECT_EQ(post.message->parseBody(), KrXHeader::kComplete);
    EXPECT_EQ(parameter(*post.message, "p"), "a b+c d");
    EXPECT_EQ(parameter(*post.message, "name"), "v");
    EXPECT_EQ(post.message->bodyParameters().size(), 2u);
    EXPECT_TRUE(post.message->queryParameters().empty());
}

// The body a browser posts for the widget form: multipart/form-data.
const char kWidgetBoundary[] = "----WebKitFormBoundaryQ3d8fZ1pXs0kLm2A";

// Builds five parts. The fourth has empty data, and the fifth is a file part with its own
// Content-Type. A line "--not a delimiter" inside it does not match the boundary, so it stays in
// the data. The CRLF before each delimiter belongs to the delimiter, not to the value.
std::string widgetBody() {
    const std::string d = std::string("--") + kWidgetBoundary;
    return d +
           "\r\nContent-Disposition: form-data; name=\"nuxelid\"\r\n\r\n"
           "nuxelid123456789012345678\r\n" +
           d +
           "\r\nContent-Disposition: form-data; name=\"nuxelaction\"\r\n\r\n"
           "onclick\r\n" +
           d +
           "\r\nContent-Disposition: form-data; name=\"nuxelactionelement\"\r\n\r\n"
           "f11\r\n" +
           d +
           "\r\nContent-Disposition: form-data; name=\"nuxelactionparam1\"\r\n\r\n"
           "\r\n" +
           d +
           "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
           "Content-Type: text/plain\r\n\r\n"
           "line 1\r\n--not a delimiter\r\nline 2\r\n" +
           d + "--\r\n";
}

// The boundary in Content-Type must match the one in the body, and the length is counted from the
// body that is sent.
std::string widgetRequest() {
    const std::string body = widgetBody();
    return std::string("POST /nuxelwidget.handler HTTP/1.1\r\n") +
           "Host: 127.0.0.1:40000\r\n"
           "Content-Type: multipart/form-data; boundary=" +
           kWidgetBoundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Every seed must give the same five parameters from the multipart body, whichever way its bytes
// were split.
TEST(Multipart, WidgetFormFieldsReachTheParameterMap) {
    for (const unsigned seed : kSeeds) {
        const Outcome read = readOne(widgetRequest(), seed);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << "seed " << seed;
        KrXHeader& message = *read.message;
        ASSERT_EQ(message.parseBody(), KrXHeader::kComplete);
        EXPECT_EQ(parameter(message, "nuxelid"), "nuxelid123456789012345678");
        EXPECT_EQ(parameter(message, "nuxelaction"), "onclick");
        EXPECT_EQ(parameter(message, "nuxelactionelement"), "f11");
        EXPECT_EQ(parameter(message, "nuxelactionparam1"), "");
        EXPECT_EQ(parameter(message, "upload"), "line 1\r\n--not a delimiter\r\nline 2");
        ASSERT_EQ(message.blocks().size(), 5u);
        const KrHTTPMessageBlock& upload = *message.blocks()[4];
        // The file part's mimetype comes from its Content-Type, which is also kept in its fields
        // under a lower-cased name. A part without one gets application/octet-stream.
        EXPECT_EQ(upload.disposition().at("mimetype"), "text/plain");
        EXPECT_EQ(upload.fields().at("content-type"), std::vector<std::string>{"text/plain"});
        EXPECT_EQ(message.blocks()[0]->disposition().at("mimetype"), "application/octet-stream");
        EXPECT_FALSE(message.blocks()[3]->hasData());
        EXPECT_EQ(message.bodyParameters().size(), 5u);
    }
}

// A second parseBody finds the body already parsed and adds no block.
TEST(Multipart, ParsingTwiceAddsNothing) {
    const Outcome read = readOne(widgetRequest(), 0);
    ASSERT_EQ(read.message->parseBody(), KrXHeader::kComplete);
    ASSERT_EQ(read.message->parseBody(), KrXHeader::kComplete);
    EXPECT_EQ(read.message->blocks().size(), 5u);
}

// Each body is read with boundary "b"; the cases show which bytes make a block and when a report
// is printed.
TEST(Multipart, BrokenPartsAreReportedOnceAndNeverReadPastTheData) {
    struct Case {
        std::string body;
        std::vector<std::string> names;  // of the blocks, in order
        bool reports;
    };
    // In the first case, two broken lines still give exactly one report line. The cut-off "--" in
    // the third case is not a delimiter, so the part before it is not closed and makes no block.
    // The preamble before the first delimiter is skipped.
    const Case cases[] = {
        // A head line without ':' is reported and skipped.
        {"--b\r\nbroken\r\nalso broken\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n"
         "--b--",
         {"x"},
         true},
        // No empty line before the next delimiter: no data.
        {"--b\r\nContent-Disposition: form-data; name=\"x\"\r\n--b--", {"x"}, false},
        // Nothing after the last delimiter makes a part; a cut-off delimiter is no delimiter.
        {"--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--", {}, false},
        {"preamble\r\n--b\r\n\r\n\r\n--b\r\n\r\n\r\n--b--", {"", ""}, false},
        {"--b", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        const std::string wire =
            "POST / HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=b\r\n"
            "content-length: " +
            std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
        const Outcome read = readOne(wire, 0);
        ASSERT_EQ(read.result, KrXHeader::kComplete) << c.body;
        CaptureStderr();
        EXPECT_EQ(read.message->parseBody(), KrXHeader::kComplete) << c.body;
        const std::string errors = GetCapturedStderr();
        // The expected text is one line for the whole message, however many lines were broken.
        EXPECT_EQ(errors, c.reports ? "oh oh ... problem...\n" : "") << c.body;
        std::vector<std::string> names;
        for (const auto& block : read.message->blocks()) {
            names.push_back(block->name());
        }
        EXPECT_EQ(names, c.names) << c.body;
    }
}

// Tries a boundary at kMaxBoundaryLength and one character longer.
TEST(Multipart, ABoundaryLongerThanSeventyCharactersIsNotParsed) {
    for (const std::size_t length :
         {KrXHeader::kMaxBoundaryLength, KrXHeader::kMaxBoundaryLength + 1}) {
        const std::string boundary(length, 'b');
        const std::string body = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--" +
                                 boundary + "--\r\n";
        const Outcome read =
            readOne("POST / HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=" + boundary +
                        "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    0);
        // A boundary that is too long does not refuse the message: parseBody still completes, but
        // reads no part, so x is absent.
        ASSERT_EQ(read.message->parseBody(), KrXHeader::kComplete);
        EXPECT_EQ(parameter(*read.message, "x"),
                  length <= KrXHeader::kMaxBoundaryLength ? "1" : "<absent>")
            << length;
    }
}

// A body of another content type is reported on stderr and split into nothing. The query a=1 makes
// no parameter either, since a POST keeps no query.
TEST(Body, OtherContentTypesAreReportedAndLeaveNoParameters) {
    const Outcome read = readOne(
        "POST /?a=1 HTTP/1.1\r\ncontent-type: text/plain\r\ncontent-length: 3\r\n\r\na=1", 0);
    CaptureStderr();
    EXPECT_EQ(read.message->parseBody(), KrXHeader::kComplete);
    EXPECT_EQ(GetCapturedStderr(), "content type not defined (text/plain)\n");
    // parameters() is empty, so neither the query nor the body added a block.
    EXPECT_TRUE(read.message->parameters().empty());
}

// The report writes a content type's control bytes and DEL in escaped form, so a raw byte from the
// request never reaches the terminal.
TEST(Body, AnOtherContentTypeIsReportedWithItsControlBytesEscaped) {
    const Outcome read = readOne(
        "POST / HTTP/1.1\r\ncontent-type: t\x1B[2J\x1B]0;x\x07\x7F\"q\"\r\ncontent-length: "
        "0\r\n\r\n",
        0);
    CaptureStderr();
    EXPECT_EQ(read.message->parseBody(), KrXHeader::kComplete);
    // Each such byte appears as backslash, 'x' and two upper-case hex digits. Printable bytes,
    // quotes included, stay as they are.
    EXPECT_EQ(GetCapturedStderr(),
              "content type not defined (t\\x1B[2J\\x1B]0;x\\x07\\x7F\"q\")\n");
}

// parseBody compares the bytes held against Content-Length 4. Two bytes give need more, and
// writing "cdef" makes six, which is more than declared and is refused.
TEST(Body, ParseBodyComparesTheDeclaredLengthWithTheBufferedBytes) {
    auto message = httptest::newRequest();
    auto accept = [](KrXHeader&) { return true; };
    message->input().write("POST / HTTP/1.1\r\ncontent-length: 4\r\n\r\nab");
    ASSERT_EQ(message->readMessage(accept), KrXHeader::kNeedMore);
    EXPECT_EQ(message->parseBody(), KrXHeader::kNeedMore);
    // The bytes are written straight into body(), past readMessage, so only parseBody and
    // bodyComplete see the excess.
    message->body().write("cdef");
    EXPECT_EQ(message->parseBody(), KrXHeader::kRefused);
    EXPECT_EQ(message->bodyComplete(), KrXHeader::kRefused);
}

}  // namespace
