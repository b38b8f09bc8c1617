/*
 * Exercises the engine console: the six process-wide integer variables, the one-line command
 * parser with its answers and unknown-command help, reads and writes from two threads at once,
 * parsing of the front-end option, and a loopback TCP front end that answers each received line.
 * The ConsoleVariables fixture records every variable's value before each test and writes it back
 * afterwards, so tests may change switches freely. The option test changes nothing and runs
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/console.h"
#include "platform/socket.h"

namespace {

using namespace vrxkernel;

// Console variables are process-wide: put back what a test changed.
class ConsoleVariables : public ::testing::Test {
protected:
    void SetUp() override {
        for (Variables* v = Variables::first(); v; v = v->next()) {
            // Every listed variable is treated as an int variable; the first test confirms which
            // six are listed.
            auto* var = static_cast<Variable<int>*>(v);
            saved_.emplace_back(var, var->value());
        }
    }
    void TearDown() override {
        for (auto& [var, value] : saved_)
            var->setValue(value);
    }
    // Each variable paired with its value at SetUp, written back in TearDown.
    std::vector<std::pair<Variable<int>*, int>> saved_;
};

TEST_F(ConsoleVariables, ListHoldsTheSixInReverseOrderOfCreation) {
    std::vector<std::string> names;
    for (Variables* v = Variables::first(); v; v = v->next()) {
        names.push_back(static_cast<Variable<int>*>(v)->name());
    }
    // vcount heads the list because it was created last; spatial, created first, ends it.
    EXPECT_EQ(names,
              (std::vector<std::string>{"vcount", "edges", "lod", "occ", "optim", "spatial"}));
    EXPECT_EQ(optimVariable().value(), 1);
    EXPECT_EQ(spatialVariable().value(), 0);
    EXPECT_FALSE(vcountVariable().writable());
}

TEST_F(ConsoleVariables, CommandTable) {
    struct Row {
        const char* line;
        const char* answer;  // nullptr: the unknown-command help
        Variable<int>* var;
        int valueAfter;
    };
    // Rows run in order on shared state: "occ == 5" reads the 0 that "occ = 0" wrote two rows
    // earlier, and later rows see lod at 7.
    const Row rows[] = {
        {"occ ?", "occ ?|=|== [value], when set OCC is used", &occVariable(), 1},
        {"occ ==", "occ == 1\r\n", &occVariable(), 1},
        {"occ = 0", "OK", &occVariable(), 0},
        {"occ == 5", "occ == 0\r\n", &occVariable(), 0},
        {"  lod   =   7  ", "OK", &lodVariable(), 7},
        {"vcount = 5", "OK", &vcountVariable(), 0},       // not writable
        {"optim = fast", "OK", &optimVariable(), 1},      // not a number
        {"optim frobnicate", "OK", &optimVariable(), 1},  // unknown second word
        {"optim", "OK", &optimVariable(), 1},
        {"optimX = 0", nullptr, &optimVariable(), 1},  // the name must be the whole word
        {"OCC = 0", nullptr, &occVariable(), 0},       // case matters
        {"", nullptr, nullptr, 0},
    };
    for (const Row& r : rows) {
        std::string answer = runConsoleCommand(r.line);
        if (r.answer) {
            EXPECT_EQ(answer, r.answer) << '"' << r.line << '"';
        } else {
            // rfind from position 0 can only match at the start, so this checks that the answer
            // begins with the phrase; the help that follows lists the variables, checked here
            // through edges.
            EXPECT_EQ(answer.rfind("unknown command", 0), 0u) << '"' << r.line << '"';
            EXPECT_NE(answer.find("edges ?|=|== [value], when set edges are drawn"),
                      std::string::npos);
        }
        // Rows that should change nothing still name a variable, so its value is checked as
        // unchanged.
        if (r.var) {
            EXPECT_EQ(r.var->value(), r.valueAfter) << '"' << r.line << '"';
        }
    }
}

TEST_F(ConsoleVariables, HugeFirstWordIsHarmless) {
    // A first word of 100000 characters must still get the unknown-command answer.
    std::string line(100000, 'x');
    line += " = 1";
    EXPECT_EQ(runConsoleCommand(line).rfind("unknown command", 0), 0u);
    // A value of 100000 nines still answers OK; the stored value is not checked.
    std::string optim = "optim = " + std::string(100000, '9');
    EXPECT_EQ(runConsoleCommand(optim), "OK");
}

TEST_F(ConsoleVariables, ReadersAndWritersOnSeveralThreads) {
    std::atomic<bool> stop{false};
    // The writer toggles occ 5000 times while this thread keeps reading it.
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i)
            runConsoleCommand(i % 2 ? "occ = 0" : "occ = 1");
        stop = true;
    });
    while (!stop) {
        std::string a = runConsoleCommand("occ ==");
        // Every answer must be one whole form, never a mix of two writes.
        ASSERT_TRUE(a == "occ == 0\r\n" || a == "occ == 1\r\n") << a;
    }
    writer.join();
}

TEST(ConsoleOption, ParsesTheFrontEndChoice) {
    std::string error;
    // Empty means no front end, "stdin" reads standard input, and an address or bare port means
    // loopback.
    EXPECT_EQ(parseConsoleOption("").kind, ConsoleSource::Kind::None);
    EXPECT_EQ(parseConsoleOption("stdin").kind, ConsoleSource::Kind::StandardInput);
    auto s = parseConsoleOption("127.0.0.1:4567");
    EXPECT_EQ(s.kind, ConsoleSource::Kind::Loopback);
    EXPECT_EQ(s.port, 4567);
    EXPECT_EQ(parseConsoleOption("0").kind, ConsoleSource::Kind::Loopback);
    // A non-loopback address is refused, and the error text names loopback.
    EXPECT_EQ(parseConsoleOption("0.0.0.0:80", &error).kind, ConsoleSource::Kind::None);
    EXPECT_NE(error.find("loopback"), std::string::npos);
    // 70000 is above the largest TCP port, 65535, so it is refused.
    EXPECT_EQ(parseConsoleOption("70000").kind, ConsoleSource::Kind::None);
}

TEST_F(ConsoleVariables, LoopbackFrontEndAnswersLineByLine) {
    Console console;
    std::string error;
    // Port 0 asks for any free port; port() then reports the one bound, so it is nonzero.
    ASSERT_TRUE(console.startFrontEnd(parseConsoleOption("0"), &error)) << error;
    EXPECT_EQ(console.running(), 1);
    ASSERT_NE(console.port(), 0);
    // A second start is refused while one front end runs.
    EXPECT_FALSE(console.startFrontEnd(parseConsoleOption("0"), &error));

    for (int client = 0; client < 2; ++client) {  // a second client after the first left
        auto s = korvala::platform::connectTcp("127.0.0.1", console.port(), 2000, &error);
        ASSERT_TRUE(s.valid()) << error;
        // Three commands go in one send with both CRLF and LF endings; each must come back as its
        // own line, in order.
        ASSERT_TRUE(s.sendAll("occ = 0\r\nocc ==\nnonsense\n"));
        // This Interrupter is never triggered, so readLine waits for a whole line.
        korvala::platform::Interrupter never;
        korvala::platform::LineReader reader(s.fd());
        std::string line;
        ASSERT_TRUE(reader.readLine(line, never));
        EXPECT_EQ(line, "OK");
        ASSERT_TRUE(reader.readLine(line, never));
        EXPECT_EQ(line, "occ == 0");
        ASSERT_TRUE(reader.readLine(line, never));
        EXPECT_EQ(line.rfind("unknown command", 0), 0u);
    }
    // The last "occ = 0" from either client holds after both have left.
    EXPECT_EQ(occVariable().value(), 0);
    console.stopFrontEnd();
    EXPECT_EQ(console.running(), 0);
    // Stopping clears both the running count and the port.
    EXPECT_EQ(console.port(), 0);
}

}  // namespace
