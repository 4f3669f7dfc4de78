#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgramFixture.h"
#include "HttpClient.h"
#include "ProgramRun.h"

// Answers a connection owes reach the peer whole, whatever comes behind their requests: a
// request the server refuses by closing the connection, or bytes that trickle in while a
// program makes the answer. Raw pipelined bytes over loopback against the real Gridlo.
namespace {

namespace fs = std::filesystem;
using e2e::HttpAnswer;
using e2e::HttpConnection;

constexpr std::size_t kBigSize = std::size_t{3} << 20;

// Requests that close the connection without an answer, each followed by one that would be
// answered were it read: neither is answered.
struct Refusal {
    std::string what;
    std::string bytes;
};

std::vector<Refusal> refusals() {
    const std::string behind = e2e::getRequest("/hello.txt");
    return {
        {"another Host", "GET /hello.txt HTTP/1.1\r\nHost: other.example:1\r\n\r\n" + behind},
        {"another site's fetch",
         "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
         "Sec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n\r\n" +
             behind},
        {"a prefetch",
         "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Purpose: prefetch\r\n\r\n" + behind},
        {"HEAD", "HEAD /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + behind},
        {"Transfer-Encoding: chunked",
         "POST /hello.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\n\r\n" +
             behind},
    };
}

// When the client reads what it is owed: while the server still writes, or only once the
// server has queued every answer (its access-log lines are out) and refused what followed.
enum class Reading { atOnce, late };

// A round for each kind of refusal, read at once and read late; each round's number (from 1),
// so that its requests can be told apart in the access log. The number of rounds.
template <class Round>
int eachRefusal(const Round& round) {
    int number = 0;
    for (const Reading reading : {Reading::atOnce, Reading::late}) {
        for (const Refusal& refusal : refusals()) {
            SCOPED_TRACE(refusal.what + (reading == Reading::late ? ", read late" : ""));
            round(refusal, reading, ++number);
        }
    }
    return number;
}

class OwedAnswers : public e2e::ConsoleProgramFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        big_.resize(kBigSize);
        for (std::size_t i = 0; i < big_.size(); ++i) {
            big_[i] = static_cast<char>((i * 7 + i / 4093) % 251);
        }
        write("big.bin", big_);
        write("hello.txt", "hello, world\n");
        write("f1", "f1\n");
        write("cgi-bin/env.sh",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
              "printf '%s %s\\n' \"$REQUEST_METHOD\" \"$QUERY_STRING\"\n");
        fs::permissions(run_->workingDirectory() / "cgi-bin" / "env.sh", fs::perms::owner_all);
    }

    void write(const std::string& relative, const std::string& content) const {
        const fs::path path = run_->workingDirectory() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Waits, for a late reader, until the access-log lines of the targets are out.
    void awaitLogged(Reading reading, const std::vector<std::string>& targets) const {
        if (reading == Reading::late) {
            for (const std::string& target : targets) {
                EXPECT_TRUE(run_->waitForOutput("\"GET " + target + "\" --> 200 "))
                    << target << "\n"
                    << run_->output();
            }
        }
    }

    // Reads the big file's answer and checks it byte for byte.
    void expectBigFile(HttpConnection& connection) const {
        const HttpAnswer file = connection.readAnswer();
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.body.size(), big_.size());
        EXPECT_TRUE(file.body == big_) << "the file's bytes differ";
    }

    std::string big_;
};

TEST_F(OwedAnswers, AFileInFrontOfARefusedRequestArrivesWholeAndThenTheConnectionCloses) {
    const int rounds = eachRefusal([&](const Refusal& refusal, Reading reading, int round) {
        const std::string target = "/big.bin?round=" + std::to_string(round);
        HttpConnection connection(port_);
        ASSERT_TRUE(connection.send(e2e::getRequest(target) + refusal.bytes));
        awaitLogged(reading, {target});
        expectBigFile(connection);
        EXPECT_TRUE(connection.closesWithoutAnswer());
    });
    // Nothing behind a refusal was answered: the lines come in order, and the last is there.
    EXPECT_TRUE(run_->waitForOutput("\"GET /big.bin?round=" + std::to_string(rounds) + "\""));
    EXPECT_EQ(run_->output().find("\"GET /hello.txt\""), std::string::npos) << run_->output();
}

TEST_F(OwedAnswers, AProgramsAnswerInFrontOfARefusedRequestArrivesWhole) {
    eachRefusal([&](const Refusal& refusal, Reading reading, int round) {
        const std::string query = "round=" + std::to_string(round);
        const std::string program = "/cgi-bin/env.sh?" + query;
        // Alone in front of the refusal, and behind the file in a longer pipeline.
        HttpConnection alone(port_);
        ASSERT_TRUE(alone.send(e2e::getRequest(program) + refusal.bytes));
        HttpConnection behindFile(port_);
        ASSERT_TRUE(behindFile.send(e2e::getRequest("/big.bin?" + query) +
                                    e2e::getRequest(program + "&behind") + refusal.bytes));
        awaitLogged(reading, {program, "/big.bin?" + query, program + "&behind"});

        const HttpAnswer answer = alone.readAnswer();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "GET " + query + "\n");
        EXPECT_TRUE(alone.closesWithoutAnswer());

        expectBigFile(behindFile);
        const HttpAnswer behind = behindFile.readAnswer();
        EXPECT_EQ(behind.status, 200);
        EXPECT_EQ(behind.body, "GET " + query + "&behind\n");
        EXPECT_TRUE(behindFile.closesWithoutAnswer());
    });
}

// A program's request that asks to close the connection, and a request behind it, come a
// byte at a time: the bytes behind it arrive while the program runs, and are no reason to
// close before its answer has gone out, nor are they answered. The bytes race the server's
// threads, so the exchange is repeated, at two paces: pauses longer than the server's
// threads look for more work before they sleep, and shorter ones, at which the threads hand
// the request on and the race is lost more often (yet not every time).
TEST_F(OwedAnswers, AProgramsAnswerArrivesWholeWhileTheBytesBehindItsRequestTrickleIn) {
    using namespace std::chrono_literals;
    const std::string bytes =
        "GET /cgi-bin/env.sh?a=b HTTP/1.1\r\nUser-Agent: t\r\nConnection: close\r\n\r\n"
        "GET /f1 HTTP/1.1\r\n\r\n";
    const struct {
        std::size_t every;  // bytes between pauses
        std::chrono::microseconds pause;
        int rounds;
    } paces[] = {{5, 500us, 20}, {1, 50us, 60}};
    for (const auto& pace : paces) {
        // A byte to a segment.
        std::vector<e2e::Piece> pieces;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            pieces.push_back({std::string_view(bytes).substr(i, 1),
                              (i + 1) % pace.every == 0 ? pace.pause : 0us});
        }
        for (int round = 0; round < pace.rounds; ++round) {
            SCOPED_TRACE("a pause after every " + std::to_string(pace.every) + " bytes, round " +
                         std::to_string(round));
            HttpConnection connection(port_);
            // The last bytes may meet a closed connection.
            (void)connection.sendInPieces(pieces);
            const HttpAnswer answer = connection.readAnswer();
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, "GET a=b\n");
            EXPECT_TRUE(connection.closesWithoutAnswer()) << "the request behind was answered";
        }
    }
    const std::string logged = "\"GET /cgi-bin/env.sh?a=b\" --> 200 ";
    EXPECT_TRUE(run_->waitForOutput(logged));
    EXPECT_EQ(run_->output().find("\"GET /f1\""), std::string::npos) << run_->output();
}

}  // namespace
