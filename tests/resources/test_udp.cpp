/*
 * Runs the udp_* client functions against real sockets on the loopback interface. In the socket
 * tests a client from udp_open is paired with a LoopbackPeer, and the client has to send first: it
 * is never bound, so the peer learns where to answer only from the source address of a datagram it
 * received. The shared udp_last_error is set to a known value before many of the calls, so that a
 * check afterwards sees what that call left there and not a leftover.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "resources/udp.h"

namespace {

std::string address_text(const UdpAddress &a)
{
    // INET_ADDRSTRLEN has room for the longest dotted address and its terminator. The empty start
    // value is what the caller gets if the conversion writes nothing.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.ipv4.sin_addr, text, sizeof text);
    return text;
}

// A plain socket on 127.0.0.1 at a port the system picks: the peer the
// client under test talks to.
struct LoopbackPeer {
    int fd = -1;
    sockaddr_in address{};

    LoopbackPeer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets bind pick a free port. The getsockname call after it writes the chosen
        // number back into address, where port() and resolved() find it.
        address.sin_port = 0;
        // EXPECT rather than ASSERT: a fatal assertion returns from its function with a void
        // value, which a constructor does not allow.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    }
    ~LoopbackPeer() { ::close(fd); }

    int port() const { return ntohs(address.sin_port); }

    UdpAddress resolved() const
    {
        UdpAddress a;
        // The text names its port, so the default of 19800 plays no part here.
        EXPECT_EQ(udp_resolve(&a, ("127.0.0.1:" + std::to_string(port())).c_str(), 19800), 1);
        return a;
    }

    // One datagram, waiting at most a few seconds for it.
    std::vector<unsigned char> receive(sockaddr_in *from)
    {
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and a failed poll (-1) both give an empty vector, so a datagram that never
        // comes shows up as a mismatch in the test instead of a hang.
        if (::poll(&p, 1, 5000) != 1)
            return {};
        std::vector<unsigned char> data(2048);
        socklen_t length = sizeof *from;
        ssize_t n = ::recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(from), &length);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }

    void send_to(const sockaddr_in &to, const void *bytes, size_t length)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on and fails later at
        // its own receive.
        ASSERT_EQ(::sendto(fd, bytes, length, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(length));
    }
};

// Polls the client socket the way the game does until a datagram or a real
// error comes, giving up after a few seconds.
int receive_polling(int socket, void *buffer, int size, UdpAddress *from)
{
    // poll reports POLLERR without being asked, so a pending socket error ends the wait as well.
    // Its result is not looked at: after a timeout udp_receive still runs, and its return value
    // tells the caller.
    pollfd p{socket, POLLIN, 0};
    ::poll(&p, 1, 5000);
    return udp_receive(socket, buffer, size, from);
}

// Since 37 is odd, 256 bytes in a row all differ, so shifted or missing data cannot compare equal
// by chance. Byte 7, for example, is 259 mod 256 = 3.
std::vector<unsigned char> pattern_bytes(size_t n)
{
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<unsigned char>(i * 37u);  // includes zero bytes
    return bytes;
}

}  // namespace

TEST(UdpResolve, HostAndPortForms)
{
    struct Case {
        const char *text;
        int ok;
        const char *host;
        int port;
    };
    // The default port shows only in the "localhost" row, which has no colon. An explicit 0 is
    // kept as 0 and not replaced by the default, and 70000 comes out as 70000 - 65536 = 4464.
    const Case cases[] = {
        {"127.0.0.1:19801", 1, "127.0.0.1", 19801},
        {"localhost", 1, "127.0.0.1", 19800},
        {"10.1.2.3:0", 1, "10.1.2.3", 0},
        {"127.0.0.1:70000", 1, "127.0.0.1", 70000 & 0xFFFF},  // low 16 bits of the number
        {"127.0.0.1:99999999999999999999", 1, "127.0.0.1", 0xFFFF},  // (10^20 - 1) mod 65536
        {"127.0.0.1:-1", 1, "127.0.0.1", 0xFFFF},
        {"127.0.0.1:+19802", 1, "127.0.0.1", 19802},
        {"127.0.0.1: 19803", 1, "127.0.0.1", 19803},          // leading blanks, as a number is read
        {"127.0.0.1:19801x", 1, "127.0.0.1", 19801},          // the number ends at the first non-digit
        {"localhost:abc", 0, nullptr, 0},                      // all of it is the host name
        {"127.0.0.1:", 0, nullptr, 0},                         // no number: the whole text is the host
        {"127.0.0.1:-", 0, nullptr, 0},
        {"127.0.0.1:x19801", 0, nullptr, 0},
        {"no-such-host.invalid", 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        UdpAddress a;
        // Filling the struct with junk proves that udp_resolve writes the fields itself; length
        // must be 16 even in the rows where the lookup fails.
        std::memset(&a, 0xAB, sizeof a);
        udp_last_error = "stale";
        EXPECT_EQ(udp_resolve(&a, c.text, 19800), c.ok);
        EXPECT_EQ(udp_last_error, nullptr);  // a failed lookup sets no error text
        EXPECT_EQ(a.length, 16);
        if (c.ok) {
            EXPECT_EQ(a.ipv4.sin_family, AF_INET);
            EXPECT_EQ(ntohs(a.ipv4.sin_port), c.port);
            EXPECT_EQ(address_text(a), c.host);
        }
    }
}

TEST(UdpSocket, DatagramsTravelBothWaysOverLoopback)
{
    LoopbackPeer peer;
    int client = udp_open();
    ASSERT_GE(client, 0);
    // Without O_NONBLOCK a receive on an empty socket would block its caller.
    EXPECT_NE(::fcntl(client, F_GETFL) & O_NONBLOCK, 0);

    // Never bound: no local port until the first send.
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr *>(&local), &local_length), 0);
    EXPECT_EQ(local.sin_port, 0);

    UdpAddress server = peer.resolved();
    std::vector<unsigned char> hello = pattern_bytes(300);
    udp_last_error = "stale";
    EXPECT_EQ(udp_send(client, hello.data(), static_cast<int>(hello.size()), &server), 300);
    EXPECT_EQ(udp_last_error, nullptr);

    sockaddr_in client_address{};
    // Besides checking the data, this fills client_address with the port the system gave the
    // client on its first send. The reply below goes there.
    EXPECT_EQ(peer.receive(&client_address), hello);
    EXPECT_NE(client_address.sin_port, 0);

    // 1023 bytes fill the receive buffer exactly, the edge at which a datagram must still count as
    // whole.
    std::vector<unsigned char> reply = pattern_bytes(1023);
    reply[0] = 0x7F;
    peer.send_to(client_address, reply.data(), reply.size());

    unsigned char buffer[1023];
    UdpAddress from;
    // Zeroed so that the address checks below can pass only if udp_receive filled it in.
    std::memset(&from, 0, sizeof from);
    ASSERT_EQ(receive_polling(client, buffer, sizeof buffer, &from), 1023) << udp_last_error;
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 1023), reply);
    EXPECT_EQ(from.length, 16);
    EXPECT_EQ(from.ipv4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(from.ipv4.sin_port), peer.port());
    EXPECT_EQ(address_text(from), "127.0.0.1");

    // The sender's address serves to answer it.
    EXPECT_EQ(udp_send(client, "ack", 3, &from), 3);
    EXPECT_EQ(peer.receive(&client_address), std::vector<unsigned char>({'a', 'c', 'k'}));
    udp_close(client);
}

TEST(UdpSocket, NothingWaitingIsNotAnError)
{
    LoopbackPeer peer;
    int client = udp_open();
    ASSERT_GE(client, 0);
    unsigned char buffer[64];
    UdpAddress from;

    // Before anything was sent, and again after the one datagram was taken.
    udp_last_error = "stale";
    // The return value is -1 for an empty queue and for a failure alike; only a null
    // udp_last_error tells the first from the second.
    EXPECT_EQ(udp_receive(client, buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(udp_last_error, nullptr);

    UdpAddress server = peer.resolved();
    ASSERT_EQ(udp_send(client, "hi", 2, &server), 2);
    sockaddr_in client_address{};
    // Called just for the sender's address; the data is not checked here.
    peer.receive(&client_address);
    peer.send_to(client_address, "yo", 2);
    ASSERT_EQ(receive_polling(client, buffer, sizeof buffer, &from), 2);
    udp_last_error = "stale";
    EXPECT_EQ(udp_receive(client, buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(udp_last_error, nullptr);
    udp_close(client);
}

TEST(UdpSocket, FailuresNameTheirError)
{
    LoopbackPeer peer;
    UdpAddress server = peer.resolved();
    int client = udp_open();
    ASSERT_GE(client, 0);
    // A pipe end is a valid descriptor that is no socket, a different case from -1, yet both must
    // give the same error name.
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    int shut = udp_open();
    ASSERT_GE(shut, 0);
    ::shutdown(shut, SHUT_WR);  // refused as not connected, yet sends stop (EPIPE)
    // The largest UDP payload over IPv4 is 65535 - 20 - 8 = 65507 bytes, so 70000 cannot be sent.
    std::vector<unsigned char> huge(70000);
    unsigned char buffer[16];
    UdpAddress from;

    struct Case {
        const char *what;
        std::function<int()> call;
        const char *error;
    };
    // The lambdas capture by reference and run only in the loop below, so the sockets and pipe
    // ends must stay open until it is done.
    const Case cases[] = {
        {"send on no socket", [&] { return udp_send(-1, "x", 1, &server); }, "WSAENOTSOCK"},
        {"receive on no socket", [&] { return udp_receive(-1, buffer, sizeof buffer, &from); }, "WSAENOTSOCK"},
        {"send on a pipe", [&] { return udp_send(pipe_ends[1], "x", 1, &server); }, "WSAENOTSOCK"},
        {"negative send length", [&] { return udp_send(client, "x", -1, &server); }, "WSAEINVAL"},
        {"negative receive size", [&] { return udp_receive(client, buffer, -5, &from); }, "WSAEINVAL"},
        {"datagram too long to send",
         [&] { return udp_send(client, huge.data(), static_cast<int>(huge.size()), &server); }, "WSAEMSGSIZE"},
        // Raises no SIGPIPE: the test would end here if it did.
        {"send after shutdown", [&] { return udp_send(shut, "x", 1, &server); }, "WSAESHUTDOWN"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row because the first three expect the same text: a leftover from one
        // would satisfy the next.
        udp_last_error = nullptr;
        EXPECT_EQ(c.call(), -1);
        // EXPECT_STREQ compares the characters and treats null as a mismatch, so a call that sets
        // no error fails the check without crashing.
        EXPECT_STREQ(udp_last_error, c.error);
    }
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    udp_close(shut);
    udp_close(client);
}

TEST(UdpSocket, DatagramLongerThanTheBufferIsRefusedWhole)
{
    LoopbackPeer peer;
    UdpAddress server = peer.resolved();
    int client = udp_open();
    ASSERT_GE(client, 0);
    ASSERT_EQ(udp_send(client, "hi", 2, &server), 2);
    sockaddr_in client_address{};
    peer.receive(&client_address);

    std::vector<unsigned char> big = pattern_bytes(200);
    // Both datagrams are queued before the first read, so the second read shows that refusing the
    // 200 bytes took exactly one datagram off the queue and left no tail behind.
    peer.send_to(client_address, big.data(), big.size());
    peer.send_to(client_address, "next", 4);

    unsigned char buffer[100];
    UdpAddress from;
    EXPECT_EQ(receive_polling(client, buffer, sizeof buffer, &from), -1);
    EXPECT_STREQ(udp_last_error, "WSAEMSGSIZE");
    // The long one is gone; the next datagram arrives intact.
    ASSERT_EQ(receive_polling(client, buffer, sizeof buffer, &from), 4);
    EXPECT_EQ(std::memcmp(buffer, "next", 4), 0);
    udp_close(client);
}

TEST(UdpSocket, UnreachablePortDoesNotSpoilTheSocket)
{
    // A port that nobody listens on any more.
    int dead_port;
    {
        // The inner scope ends this peer's life: its destructor closes the socket, and only the
        // port number is kept.
        LoopbackPeer gone;
        dead_port = gone.port();
    }
    UdpAddress dead;
    ASSERT_EQ(udp_resolve(&dead, ("127.0.0.1:" + std::to_string(dead_port)).c_str(), 19800), 1);

    LoopbackPeer peer;
    UdpAddress server = peer.resolved();
    int client = udp_open();
    ASSERT_GE(client, 0);
    // The send reports success although nobody listens, since UDP only hands the datagram to the
    // system. The pause after it gives an unreachable report time to come back.
    EXPECT_EQ(udp_send(client, "lost", 4, &dead), 4);
    ::usleep(50000);

    // A port-unreachable report, if the system passes it on, is one
    // "WSAECONNRESET" from a poll; either way the socket carries on.
    unsigned char buffer[16];
    UdpAddress from;
    // Calls udp_receive directly: if no report is passed on, receive_polling would first sit out
    // its whole five seconds. Both outcomes return -1, and udp_last_error is null when nothing was
    // reported.
    int result = udp_receive(client, buffer, sizeof buffer, &from);
    EXPECT_EQ(result, -1);
    if (udp_last_error) {
        EXPECT_STREQ(udp_last_error, "WSAECONNRESET");
    }

    ASSERT_EQ(udp_send(client, "ping", 4, &server), 4) << udp_last_error;
    sockaddr_in client_address{};
    EXPECT_EQ(peer.receive(&client_address).size(), 4u);
    peer.send_to(client_address, "pong", 4);
    EXPECT_EQ(receive_polling(client, buffer, sizeof buffer, &from), 4) << udp_last_error;
    udp_close(client);
}
