/*
 * Tests how the dispatch runs files under cgi-bin and PHP scripts as child processes. They check
 * the environment and standard input each child gets, how its output is placed behind the server's
 * own head, and what a request gets when a child cannot start, outlasts its time limit or is
 * stopped. CgiTest's SetUp copies env into cgi-bin and starts a server on the site settings, so
 * every test has a port and a program that prints its environment; program() adds shell scripts
 * beside it. linesOf and the two line checks turn env's output into lines and test whether a line
 * is there, and cgiHead builds the head expected ahead of a program's own block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/ProcessProbe.h"
#include "../platform/StartingLimits.h"
#include "DispatchTestSupport.h"
#include "platform/Process.h"

namespace {

using namespace dispatchtest;
using namespace std::chrono_literals;

// std::getline drops each '\n', keeps a last line that has none, and gives nothing for an empty
// text: "a=1\nb=2\n" gives {"a=1", "b=2"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Matches whole lines only, so a name is checked together with its exact value.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// For names that must be absent whatever value they would carry.
bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&prefix](const std::string& line) { return line.starts_with(prefix); });
}

// The answer head of a CGI program's output: the server's lines, then the program's block.
std::string cgiHead(std::size_t bodySize, const std::string& block) {
    // The program's block comes right after Content-Length, which counts only what follows the
    // program's empty line: cgiHead(4, block) + "body".
    return "HTTP/1.1 200 OK\r\nServer: brantel/1.28.1(96)\r\nContent-Length: " +
           std::to_string(bodySize) + "\r\n" + block;
}

class CgiTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // env itself prints the environment as the child got it (a shell would drop the
        // names with a hyphen); copied, since a link would lead out of the base directory.
        fs::copy_file("/usr/bin/env", base / "cgi-bin" / "env");
        // A port of 0 means the server did not start; the assertion ends SetUp so no test runs
        // against it.
        port = serve(siteSettings());
        ASSERT_NE(port, 0);
    }

    // An executable shell script under cgi-bin.
    std::string program(const std::string& name, const std::string& body) {
        // Returns the script's path, which later tests compare with stderr lines and use to name
        // their pid files.
        return script("www/cgi-bin/" + name, body);
    }

    std::uint16_t port = 0;
};

TEST_F(CgiTest, AGetPassesItsQueryAsItCameAndItsHeaderFields) {
    // The query keeps its escapes undecoded, the spaces in a field's value are dropped ("Test
    // Agent 1.0" becomes "TestAgent1.0"), and the fields named Proxy and "X=Y" reach no variable.
    const Answer answer = askAnswer(port,
                                    "GET /cgi-bin/env?a=%41+b&c HTTP/1.1\r\n"
                                    "User-Agent: Test Agent 1.0\r\n"
                                    "Accept: text/html\r\n"
                                    "Proxy: http://attacker:3128\r\n"
                                    "X=Y: sneaked\r\n"
                                    "\r\n");
    // No empty line in the output: it is all body.
    EXPECT_EQ(answer.head, answerHead(answer.body.size()));
    const auto lines = linesOf(answer.body);
    // HTTP_USER-AGENT keeps its hyphen, which is why env prints the variables rather than a shell.
    for (const std::string line :
         {"REQUEST_METHOD=GET", "QUERY_STRING=a=%41+b&c", "REDIRECT_STATUS=CGI",
          "HTTP_USER-AGENT=TestAgent1.0", "HTTP_ACCEPT=text/html"}) {
        EXPECT_TRUE(hasLine(lines, line)) << line << " in\n" << answer.body;
    }
    EXPECT_TRUE(hasLine(lines, "SCRIPT_FILENAME=" + (base / "cgi-bin" / "env").string()))
        << answer.body;
    // A GET carries no body, so neither content variable is set.
    for (const std::string prefix : {"CONTENT_TYPE=", "CONTENT_LENGTH=", "HTTP_PROXY=", "HTTP_X"}) {
        EXPECT_FALSE(hasLineStarting(lines, prefix)) << prefix << " in\n" << answer.body;
    }
}

TEST_F(CgiTest, APostPassesTypeAndLengthAndItsBodyOnStandardInput) {
    // ${NAME-unset} prints "unset" only when the variable is absent, which tells an absent
    // variable from an empty one.
    program("post",
            "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
            "echo \"method=$REQUEST_METHOD\"\n"
            "echo \"type=$CONTENT_TYPE\"\n"
            "echo \"length=${CONTENT_LENGTH-unset}\"\n"
            "echo \"query=${QUERY_STRING-unset}\"\n"
            "cat");
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n";
    // A form body of 6 + 300 = 306 bytes.
    const std::string form = "a=1&b=" + std::string(300, 'b');
    struct Case {
        std::string request;
        std::string output;
    };
    // The query of the first case reaches no QUERY_STRING on a POST, the type loses its space, a
    // missing type becomes application/x-www-form-urlencoded, and a missing length leaves
    // CONTENT_LENGTH unset.
    const std::vector<Case> cases{
        {"POST /cgi-bin/post?q=1 HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
         "Content-Length: " +
             std::to_string(multipart.size()) + "\r\n\r\n" + multipart,
         "method=POST\ntype=multipart/form-data;boundary=XyZ\nlength=" +
             std::to_string(multipart.size()) + "\nquery=unset\n" + multipart},
        {"POST /cgi-bin/post HTTP/1.1\r\nContent-Length: " + std::to_string(form.size()) +
             "\r\n\r\n" + form,
         "method=POST\ntype=application/x-www-form-urlencoded\nlength=" +
             std::to_string(form.size()) + "\nquery=unset\n" + form},
        {"POST /cgi-bin/post HTTP/1.1\r\n\r\n",
         "method=POST\ntype=application/x-www-form-urlencoded\nlength=unset\nquery=unset\n"},
    };
    for (const auto& [request, output] : cases) {
        const std::string expected =
            cgiHead(output.size(), "Content-Type: text/plain\r\n\r\n") + output;
        EXPECT_EQ(ask(port, request, expected.size()), expected) << request;
    }
}

TEST_F(CgiTest, TheProgramsHeaderBlockFollowsTheServersHead) {
    program("crlf", "printf 'Status: 404 Not Found\\r\\nContent-Type: text/plain\\r\\n\\r\\nbody'");
    program("lf", "printf 'Content-Type: text/plain\\n\\nbody\\n\\nmore'");
    program("none", "printf 'just text\\r\\nno empty line'");
    program("silent", "exit 0");
    // A bare "\n\n" also ends the program's block, so the lf case counts "body\n\nmore" as 10
    // bytes; output with no empty line goes out whole as a plain body, and no output at all as an
    // empty one.
    const std::vector<std::pair<std::string, std::string>> cases{
        // A status the program names is not read: the answer is 200 all the same.
        {"/cgi-bin/crlf",
         cgiHead(4, "Status: 404 Not Found\r\nContent-Type: text/plain\r\n\r\n") + "body"},
        {"/cgi-bin/lf", cgiHead(10, "Content-Type: text/plain\n\n") + "body\n\nmore"},
        {"/cgi-bin/none", okAnswer("just text\r\nno empty line")},
        {"/cgi-bin/silent", okAnswer("")},
    };
    for (const auto& [path, expected] : cases) {
        // Asking for one byte more than expected while Connection: close is set shows the server
        // closes after the answer with nothing behind it.
        EXPECT_EQ(ask(port, "GET " + path + " HTTP/1.1\r\nConnection: close\r\n\r\n",
                      expected.size() + 1),
                  expected)
            << path;
    }
}

TEST_F(CgiTest, OutputLargerThanOneReadArrivesWhole) {
    // Output of 100000 bytes has to be put together from several reads of the child's output.
    program("large",
            "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
            "head -c 100000 /dev/zero | tr '\\0' x");
    const std::string expected = cgiHead(100000, "Content-Type: application/octet-stream\r\n\r\n") +
                                 std::string(100000, 'x');
    EXPECT_EQ(ask(port, "GET /cgi-bin/large HTTP/1.1\r\n\r\n", expected.size()), expected);
}

// Each is found and fails at its exec, in the child: the error comes back to the server.
TEST_F(CgiTest, AProgramThatCannotStartIsAnsweredWithStatus500) {
    const struct {
        std::string name;
        std::string content;
        fs::perms permissions;
    } cases[] = {
        {"not-executable", "#!/bin/sh\necho never\n", fs::perms::owner_read},     // EACCES
        {"no-interpreter", "#!/no/such/interpreter\n", fs::perms::owner_all},     // ENOENT
        {"no-format", "neither a script nor a program\n", fs::perms::owner_all},  // ENOEXEC
    };
    // A 500 head with an empty body.
    const std::string failed = answerHead(0, "500 Internal Error");
    for (const auto& c : cases) {
        // Permissions are set after the write; owner_read alone leaves the file without its
        // execute bit.
        fs::permissions(file("cgi-bin/" + c.name, c.content), c.permissions);
        // The failure is printed to standard output once per request; capturing it checks the
        // exact line.
        testing::internal::CaptureStdout();
        EXPECT_EQ(ask(port, "GET /cgi-bin/" + c.name + " HTTP/1.1\r\nConnection: close\r\n\r\n",
                      failed.size() + 1),
                  failed)
            << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error on CreateProcess\n") << c.name;
    }
}

// A server raises its soft descriptor limit at its start, before its first thread.
class CgiOfARaisedLimitTest : public CgiTest {
protected:
    void SetUp() override {
        // The test is skipped unless the hard limit leaves room above 256; the limit is lowered
        // and raised before CgiTest::SetUp starts the server.
        constexpr rlim_t kStartingSoftLimit = 256;
        if (!startinglimits::hardLimitIsAbove(kStartingSoftLimit)) {
            GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
        }
        ASSERT_NO_FATAL_FAILURE(startinglimits::startWithSoftLimitAndRaise(kStartingSoftLimit));
        CgiTest::SetUp();
    }
};

// The programs it runs start with the limits it was started with, as they would have started
// beside it.
TEST_F(CgiOfARaisedLimitTest, AProgramStartsWithTheLimitsTheServerWasStartedWith) {
    // ulimit -Sn and -Hn print the child's soft and hard descriptor limits.
    program("limit", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; ulimit -Sn; ulimit -Hn");
    // Raised already when an earlier test of this process did: it keeps what it found then.
    const auto starting = platform::startingDescriptorLimits();
    ASSERT_TRUE(starting);
    // The shell prints the largest uint64 value as "unlimited".
    const std::string hard = starting->hard == std::numeric_limits<std::uint64_t>::max()
                                 ? "unlimited"
                                 : std::to_string(starting->hard);
    const Answer answer = askAnswer(port, "GET /cgi-bin/limit HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.body, std::to_string(starting->soft) + "\n" + hard + "\n");
    // The starting soft limit lies below the server's current one, so a matching body shows the
    // child got the starting value and not the raised one.
    EXPECT_LT(starting->soft, platform::descriptorLimit().value);
}

TEST_F(CgiTest, AProgramPastItsTimeLimitIsStoppedAndAnsweredWithStatus500) {
    // 2s is printed as 2000 ms in the stop line.
    client->setChildTimeLimit(2s);  // long enough for the script to write its process ids
    // The shell writes its own pid and that of its background sleep to "$0.pids" and then waits,
    // so ending both processes needs more than ending the shell.
    const std::string hang = program("hang",
                                     "echo $$ > \"$0.pids\"; sleep 1000 & echo $! >> \"$0.pids\"\n"
                                     "printf 'Content-Type: text/plain\\r\\n\\r\\npartial'; wait");
    program("ok", "printf 'Content-Type: text/plain\\r\\n\\r\\nran'");
    const std::string failed = answerHead(0, "500 Internal Error");
    testing::internal::CaptureStderr();
    // The "partial" output written before the stop is not sent: the answer is an empty 500.
    EXPECT_EQ(
        ask(port, "GET /cgi-bin/hang HTTP/1.1\r\nConnection: close\r\n\r\n", failed.size() + 1),
        failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "stopped " + hang + ": still running after its time limit of 2000 ms\n");
    const std::vector<int> pids = processprobe::readPids(hang + ".pids");
    // Both pids must have been written before the stop for the checks below to cover them.
    ASSERT_EQ(pids.size(), 2u);
    for (const int pid : pids) {
        EXPECT_TRUE(processprobe::waitUntilEnded(pid)) << pid;
    }
    // The server serves on, and a program that ends in time is answered as ever.
    const std::string ran = cgiHead(3, "Content-Type: text/plain\r\n\r\n") + "ran";
    EXPECT_EQ(ask(port, "GET /cgi-bin/ok HTTP/1.1\r\n\r\n", ran.size()), ran);
}

TEST_F(CgiTest, TheTimeLimitLineNamesTheRequestedProgramWithItsControlBytesEscaped) {
    client->setChildTimeLimit(200ms);
    // The program's name holds control bytes; hang is its full path.
    const std::string hang = program("h\x1B[2Jang\x07", "sleep 1000");
    const std::string failed = answerHead(0, "500 Internal Error");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask(port, "GET /cgi-bin/h\x1B[2Jang\x07 HTTP/1.1\r\nConnection: close\r\n\r\n",
                  failed.size() + 1),
              failed);
    // Cuts the name off the path, leaving the directory part, which the stderr line carries
    // unchanged while each control byte of the name appears as \x and two hex digits.
    const std::string named = hang.substr(0, hang.size() - std::string("h\x1B[2Jang\x07").size());
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "stopped " + named + "h\\x1B[2Jang\\x07: still running after its time limit of 200 ms\n");
}

TEST_F(CgiTest, StoppedChildrenEndTheirRequestsAndNoneStartsAfterwards) {
    const std::string hang = program("hang", "echo $$ > \"$0.pids\"; sleep 1000");
    const std::string marker = (directory / "ran").string();
    program("marks", "touch '" + marker + "'");
    const std::string failed = answerHead(0, "500 Internal Error");
    std::string answer;
    // The request blocks until the child ends, so it is asked on its own thread.
    std::thread asker([&answer, &failed, this] {
        answer =
            ask(port, "GET /cgi-bin/hang HTTP/1.1\r\nConnection: close\r\n\r\n", failed.size() + 1);
    });
    // Waiting for the pid file makes the stop come while the script is running.
    const std::vector<int> pids = processprobe::awaitPids(hang + ".pids", 1);
    client->stopChildren();
    asker.join();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(answer, failed);
    EXPECT_TRUE(processprobe::waitUntilEnded(pids[0]));
    // After stopChildren a new program gets 500 and never runs, which the missing marker file
    // shows.
    EXPECT_EQ(
        ask(port, "GET /cgi-bin/marks HTTP/1.1\r\nConnection: close\r\n\r\n", failed.size() + 1),
        failed);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CgiTest, WhatCannotRunAsCgiGetsTheNotFoundPage) {
    program("ok", "printf 'Content-Type: text/plain\\r\\n\\r\\nran'");
    fs::create_directories(base / "cgi-bin" / "dir");
    // A missing file, a directory, a path with a ".." segment and a method other than GET or POST
    // all get the 404 page.
    const std::vector<std::string> requests{
        "GET /cgi-bin/missing HTTP/1.1\r\n\r\n",
        "GET /cgi-bin/dir HTTP/1.1\r\n\r\n",
        "GET /cgi-bin/../cgi-bin/ok HTTP/1.1\r\n\r\n",
        // Only GET and POST run a program.
        "NONE /cgi-bin/ok HTTP/1.1\r\n\r\n",
    };
    for (const std::string& request : requests) {
        EXPECT_EQ(ask(port, request, notFoundAnswer().size()), notFoundAnswer()) << request;
    }
}

TEST_F(CgiTest, PhpScriptsRunThroughThePhpProgramNamedInTheSettings) {
    const std::string php = script("bin/php-stub",
                                   "printf 'Content-Type: text/html\\r\\n\\r\\n'\n"
                                   "printf '%s %s %s' \"$SCRIPT_FILENAME\" \"$REQUEST_METHOD\" "
                                   "\"$QUERY_STRING\"");
    // The PHP program comes from a setting, so a second server on phpPort is started with it.
    Settings settings = siteSettings();
    settings[std::string(KrTransceiverClient::kPhpProgramSetting)] = php;
    const std::uint16_t phpPort = serve(settings);
    ASSERT_NE(phpPort, 0);
    const std::string page = file("sub/page.php", "<?php echo 'hi'; ?>");
    // The stub prints the script's own path, the method and the query.
    const std::string output = page + " GET x=1";
    const std::string expected = cgiHead(output.size(), "Content-Type: text/html\r\n\r\n") + output;
    EXPECT_EQ(ask(phpPort, "GET /sub/page.php?x=1 HTTP/1.1\r\n\r\n", expected.size()), expected);

    EXPECT_EQ(client->phpProgram(), php);
    // Without the setting, the program name falls back to "php-cgi".
    const auto fallback = kr::makeJob<KrTransceiverClient>(nullptr, Settings{}, nullptr);
    EXPECT_EQ(fallback->phpProgram(), "php-cgi");
}

// A program or script is started by the path it has of its own, the one the rules passed:
// its $0 and SCRIPT_FILENAME are the base directory joined with that path, unchanged for one
// reached without a link, and those of the file a link leads to for one reached through it.
TEST_F(CgiTest, AProgramOrScriptRunsAsTheFileThatPassedTheRules) {
    const std::string php = script("bin/php-stub",
                                   "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                   "printf 'php %s' \"$SCRIPT_FILENAME\"");
    Settings settings = siteSettings();
    settings[std::string(KrTransceiverClient::kPhpProgramSetting)] = php;
    const std::uint16_t phpPort = serve(settings);
    ASSERT_NE(phpPort, 0);
    const std::string namesItself =
        "printf 'Content-Type: text/plain\\r\\n\\r\\n%s %s' \"$0\" \"$SCRIPT_FILENAME\"";
    program("who", namesItself);
    script("www/tool.sh", namesItself);
    file("sub/page.php", "<?php ?>");
    // alias stays inside cgi-bin, tool leads from cgi-bin out to the base, docs names a directory,
    // and other.php names a script; each is expected to run under its target's own path, never
    // under the link's.
    fs::create_symlink("who", base / "cgi-bin" / "alias");
    fs::create_symlink("../tool.sh", base / "cgi-bin" / "tool");
    fs::create_symlink("sub", base / "docs");
    fs::create_symlink("sub/page.php", base / "other.php");
    // The expected paths join the base and the target with one '/'.
    const std::string www = base.string() + "/";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/cgi-bin/who", www + "cgi-bin/who " + www + "cgi-bin/who"},
        {"/cgi-bin/alias", www + "cgi-bin/who " + www + "cgi-bin/who"},
        {"/cgi-bin/tool", www + "tool.sh " + www + "tool.sh"},
        {"/sub/page.php", "php " + www + "sub/page.php"},
        {"/docs/page.php", "php " + www + "sub/page.php"},
        {"/other.php", "php " + www + "sub/page.php"},
    };
    for (const auto& [target, output] : cases) {
        EXPECT_EQ(askAnswer(phpPort, "GET " + target + " HTTP/1.1\r\n\r\n").body, output) << target;
    }
}

TEST_F(CgiTest, TwoProgramsRunAtOnceEachWithItsOwnRequest) {
    // Each waits until both have started, so the two runs overlap, then prints its query.
    const std::string marks = (directory / "started-").string();
    // The script touches a mark named by its query and then polls for both marks, at most 3000
    // times at 0.01 s (about 30 s). It prints "together" only if it saw both, so "alone" means the
    // runs did not overlap.
    program("meet",
            "touch '" + marks +
                "'\"$QUERY_STRING\"\n"
                "n=0\n"
                "while [ ! -e '" +
                marks + "one' ] || [ ! -e '" + marks +
                "two' ]; do\n"
                "  n=$((n+1)); [ $n -gt 3000 ] && break; sleep 0.01\n"
                "done\n"
                "[ $n -gt 3000 ] && met=alone || met=together\n"
                "printf 'Content-Type: text/plain\\r\\n\\r\\n%s %s' \"$QUERY_STRING\" \"$met\"");
    // Requests of one server are served one at a time; two servers serve at once.
    const std::uint16_t second = addServer();
    // One request goes to each server, the first from another thread, so both are served at the
    // same time.
    ASSERT_NE(second, 0);
    Answer one;
    std::thread other(
        [&one, this] { one = askAnswer(port, "GET /cgi-bin/meet?one HTTP/1.1\r\n\r\n"); });
    const Answer two = askAnswer(second, "GET /cgi-bin/meet?two HTTP/1.1\r\n\r\n");
    other.join();
    const std::string block = "Content-Type: text/plain\r\n\r\n";
    // "one together" is 12 bytes, as is "two together".
    EXPECT_EQ(one.head + one.body, cgiHead(12, block) + "one together");
    EXPECT_EQ(two.head + two.body, cgiHead(12, block) + "two together");
}

}  // namespace
