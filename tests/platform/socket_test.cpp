/*
 * Tests the line reader and TCP socket helpers over real descriptors: a pipe for the reader cases
 * and a loopback listener for the socket cases. readLine returns false at end of input or once its
 * Interrupter is triggered, which lets another thread stop a blocked read. Sockets tolerate a
 * repeated close and name the address in connection errors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/socket.h"

namespace {

using namespace korvala::platform;

// Owns both ends of a pipe. closeWriter marks the write end -1 so the destructor skips it, and
// closing the writer is how the reader reaches end of input.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void closeWriter() {
        ::close(fds[1]);
        fds[1] = -1;
    }
};

TEST(LineReader, SplitsLinesDropsCarriageReturnsAndKeepsALastPartialLine) {
    Pipe p;
    // The carriage return before a newline is dropped, the empty line is kept, and the text after
    // the last newline becomes a final line.
    ASSERT_TRUE(writeAll(p.fds[1], "one\r\ntwo\n\nthree-without-end"));
    p.closeWriter();
    Interrupter never;
    LineReader reader(p.fds[0]);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, never))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three-without-end"}));
}

TEST(LineReader, OverlongLinesComeInPiecesOfTheLimit) {
    Pipe p;
    ASSERT_TRUE(writeAll(p.fds[1], std::string(10, 'a') + "\n"));
    p.closeWriter();
    Interrupter never;
    // A limit of 4 splits ten characters into 4, 4 and 2, and the newline after them adds no empty
    // line.
    LineReader reader(p.fds[0], 4);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, never))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"aaaa", "aaaa", "aa"}));
}

TEST(LineReader, InterruptionWakesABlockedReader) {
    Pipe p;
    Interrupter stop;
    LineReader reader(p.fds[0]);
    // Nothing is ever written to the pipe, so only the trigger can end the read.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.trigger();
    });
    std::string line;
    EXPECT_FALSE(reader.readLine(line, stop));
    waker.join();
    EXPECT_EQ(waitReadable(p.fds[0], stop, 0), -1);
}

TEST(Socket, LoopbackRoundTripAndCloseOnce) {
    std::string error;
    // Port 0 lets the system pick a free port, which localPort then reports.
    Socket listener = listenTcp("127.0.0.1", 0, &error);
    ASSERT_TRUE(listener.valid()) << error;
    ASSERT_NE(listener.localPort(), 0);
    Socket client = connectTcp("127.0.0.1", listener.localPort(), 2000, &error);
    ASSERT_TRUE(client.valid()) << error;
    Socket server = listener.accept();
    ASSERT_TRUE(server.valid());
    ASSERT_TRUE(client.sendAll("hello\n"));
    Interrupter never;
    LineReader reader(server.fd());
    std::string line;
    ASSERT_TRUE(reader.readLine(line, never));
    EXPECT_EQ(line, "hello");
    client.close();
    client.close();  // a second close is harmless
    EXPECT_FALSE(client.valid());
    // The client's close reaches the server side as end of input.
    EXPECT_FALSE(reader.readLine(line, never));  // the peer left
    EXPECT_FALSE(client.sendAll("x"));
}

TEST(Socket, RefusedConnectionSaysWhere) {
    std::string error;
    Socket listener = listenTcp("127.0.0.1", 0);
    std::uint16_t port = listener.localPort();
    listener.close();
    Socket s = connectTcp("127.0.0.1", port, 2000, &error);
    EXPECT_FALSE(s.valid());
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

}  // namespace
