#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleProgramFixture.h"
#include "HttpClient.h"
#include "ProgramRun.h"
#include "http/KrXHeader.h"
#include "net/IncompleteBodies.h"
#include "net/KrTransceiver.h"

// Gridlo's budget of incomplete request bodies (256 MiB for all connections) held by a crowd
// that sends big bodies at full speed, stops one byte short and stalls, and opens a new one
// whenever one is cut: real uploads, which keep moving, still get through.
namespace {

namespace fs = std::filesystem;
using e2e::HttpAnswer;
using e2e::HttpConnection;
using namespace std::chrono_literals;

constexpr std::uint64_t kDeclared = KrXHeader::kMaxBodyBytes;  // the largest a request may have
// That many, one byte short each, fill the budget to a few bytes: whatever else comes must
// make room.
constexpr int kStalled = 16;
static_assert(kStalled * kDeclared == KrTransceiverLimits::kIncompleteBytes);

std::string postHead(std::uint64_t length) {
    return "POST /cgi-bin/count HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// kStalled connections, each sent a head declaring kDeclared bytes and then all of them but
// the last at full speed, which then wait; one that the server closes is opened and filled
// again at once, on a thread of its own, until the crowd goes.
class StalledCrowd {
public:
    explicit StalledCrowd(std::uint16_t port)
        : port_(port),
          body_(postHead(kDeclared) + std::string(kDeclared - 1, 'x')),
          thread_([this](const std::stop_token& stop) { keepFull(stop); }) {}

    // Waits until as many bodies as there are places have been sent (the first ones fit
    // without cutting any); false after the patience.
    bool waitFilled() const {
        const auto deadline = std::chrono::steady_clock::now() + e2e::kPatience;
        while (filled_.load() < kStalled) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Bodies the server has cut so far.
    int cut() const { return opened_.load() - kStalled; }

private:
    void keepFull(const std::stop_token& stop) {
        std::vector<std::unique_ptr<HttpConnection>> places(kStalled);
        while (!stop.stop_requested()) {
            for (auto& place : places) {
                if (stop.stop_requested()) {
                    return;
                }
                if (place && !place->closedByServer()) {
                    continue;
                }
                ++opened_;
                place = std::make_unique<HttpConnection>(port_);
                // The server may close it before it has taken all: it is opened again.
                if (place->connected() && place->send(body_)) {
                    ++filled_;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    const std::uint16_t port_;
    const std::string body_;
    std::atomic<int> opened_{0};
    std::atomic<int> filled_{0};
    std::jthread thread_;  // last: stopped and joined before the members it uses go
};

class BodyBudget : public e2e::ConsoleProgramFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startProgram());
        // Answers with the number of bytes of the body it was given.
        const fs::path program = run_->workingDirectory() / "cgi-bin" / "count";
        fs::create_directories(program.parent_path());
        std::ofstream(program)
            << "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nwc -c\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    // A body of the length, sent after its head in pieces of the size with the pause after
    // each; the answer.
    HttpAnswer upload(std::size_t length, std::size_t piece,
                      std::chrono::milliseconds pause) const {
        const std::string head = postHead(length);
        const std::string body(length, 'u');
        std::vector<e2e::Piece> pieces{{head, 0ms}};
        for (std::size_t at = 0; at < length; at += piece) {
            pieces.push_back({std::string_view(body).substr(at, piece), pause});
        }
        HttpConnection connection(port_);
        if (!connection.sendInPieces(pieces)) {
            return {};
        }
        return connection.readAnswer();
    }

    // A form body of the length in two halves, the first with the head.
    HttpAnswer formInTwoHalves(std::size_t length, std::chrono::milliseconds pause) const {
        const std::string first = postHead(length) + std::string(length / 2, 'f');
        const std::string second(length - length / 2, 'f');
        const std::vector<e2e::Piece> pieces{{first, pause}, {second, 0ms}};
        HttpConnection connection(port_);
        if (!connection.sendInPieces(pieces)) {
            return {};
        }
        return connection.readAnswer();
    }
};

// Bodies that came at once and then stopped hold the whole budget; each real upload must cut
// one of them to go on, and the crowd refills every place it cuts at once. The stalled ones
// make room, never the uploads that are moving, whatever the stalled ones did at first.
TEST_F(BodyBudget, BodiesThatStalledMakeRoomForUploadsThatMove) {
    auto crowd = std::make_unique<StalledCrowd>(port_);
    ASSERT_TRUE(crowd->waitFilled());
    // Still for longer than the budget looks back: what they did at first is past.
    std::this_thread::sleep_for(2 * kr::IncompleteBodies::kRateWindow);

    constexpr std::size_t kUpload = 384 * 1024;  // 64 KiB a second: 6 s
    constexpr std::size_t kForm = 4000;
    constexpr int kForms = 5;
    HttpAnswer uploaded;
    std::jthread uploader([&] { uploaded = upload(kUpload, 4096, 62ms); });
    std::vector<HttpAnswer> forms;
    for (int form = 0; form < kForms; ++form) {
        forms.push_back(formInTwoHalves(kForm, 500ms));
    }
    uploader.join();

    EXPECT_EQ(uploaded.status, 200);
    EXPECT_EQ(uploaded.body, std::to_string(kUpload) + "\n");
    for (int form = 0; form < kForms; ++form) {
        EXPECT_EQ(forms[static_cast<std::size_t>(form)].status, 200) << form;
        EXPECT_EQ(forms[static_cast<std::size_t>(form)].body, std::to_string(kForm) + "\n") << form;
    }
    EXPECT_GT(crowd->cut(), 0) << "the uploads went through without needing room";

    // The crowd's bytes go with their connections.
    crowd.reset();
    ASSERT_TRUE(run_->sendLine("quit"));
    const auto exit = run_->waitForExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->exitCode, 0) << run_->errors();
}

}  // namespace
