#include "resources/udp.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

const char *udp_last_error = nullptr;

// The error texts the rest of the game knows, from the socket errors that
// POSIX reports. Interrupted calls and "would block" are not errors: NULL.
static const char *udp_error_text(int error)
{
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return nullptr;
    case EFAULT:
        return "WSAEFAULT";
    case EINVAL:
        return "WSAEINVAL";
    case EINPROGRESS:
        return "WSAEINPROGRESS";
    case ENOTSOCK:
    case EBADF:
        return "WSAENOTSOCK";
    case EMSGSIZE:
        return "WSAEMSGSIZE";
    case EOPNOTSUPP:
        return "WSAEOPNOTSUPP";
    case ENETDOWN:
        return "WSAENETDOWN";
    case ENETRESET:
        return "WSAENETRESET";
    // A port-unreachable answer to an earlier datagram can come back as
    // ECONNREFUSED on the next call. It is reported the way the game already
    // knows (a reset by the peer); the kernel consumes it, so the socket stays
    // usable and the next poll goes on normally.
    case ECONNRESET:
    case ECONNREFUSED:
        return "WSAECONNRESET";
    case EISCONN:
        return "WSAEISCONN";
    case ESHUTDOWN:
    case EPIPE:
        return "WSAESHUTDOWN";
    case ETIMEDOUT:
        return "WSAETIMEDOUT";
    default:
        return "Programmer too lazy error";
    }
}

static void udp_set_error_from_errno()
{
    udp_last_error = udp_error_text(errno);
}

// Reads the text after the last ":" as a decimal number: leading blanks and a
// sign are allowed, at least one digit must follow, and whatever comes after
// the digits is ignored. Only the low 16 bits of the number are kept, so they
// are gathered digit by digit and no run of digits can overflow.
static bool udp_parse_port(const char *text, int *port)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    unsigned value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = (value * 10u + static_cast<unsigned>(*p - '0')) & 0xFFFFu;
    if (negative)
        value = (0x10000u - value) & 0xFFFFu;
    *port = static_cast<int>(value);
    return true;
}

int udp_resolve(UdpAddress *address, const char *text, int default_port)
{
    udp_last_error = nullptr;
    std::memset(address, 0, sizeof *address);
    address->length = static_cast<int>(sizeof(sockaddr_in));
    if (!text)
        return 0;

    std::string host = text;
    int port = default_port;
    const char *colon = std::strrchr(text, ':');
    int parsed;
    if (colon && udp_parse_port(colon + 1, &parsed)) {
        host.assign(text, static_cast<size_t>(colon - text));
        port = parsed;
    }

    address->ipv4.sin_family = AF_INET;
    address->ipv4.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    int ok = 0;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            address->ipv4.sin_addr = reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr;
            ok = 1;
            break;
        }
    }
    freeaddrinfo(found);
    return ok;
}

int udp_open()
{
    udp_last_error = nullptr;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        udp_set_error_from_errno();
        if (!udp_last_error)
            udp_last_error = "Programmer too lazy error";
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        udp_set_error_from_errno();
        if (!udp_last_error)
            udp_last_error = "Programmer too lazy error";
        ::close(fd);
        return -1;
    }
    return fd;
}

int udp_send(int socket, const void *bytes, int length, const UdpAddress *address)
{
    udp_last_error = nullptr;
    if (length < 0) {
        udp_last_error = "WSAEINVAL";
        return -1;
    }
    if ((!bytes && length > 0) || !address || address->length <= 0 ||
        address->length > static_cast<int>(sizeof address->any)) {
        udp_last_error = "WSAEFAULT";
        return -1;
    }
    ssize_t sent = ::sendto(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr *>(&address->any),
                            static_cast<socklen_t>(address->length));
    if (sent < 0) {
        udp_set_error_from_errno();
        return -1;
    }
    return static_cast<int>(sent);
}

int udp_receive(int socket, void *buffer, int size, UdpAddress *address)
{
    udp_last_error = nullptr;
    if (size < 0) {
        udp_last_error = "WSAEINVAL";
        return -1;
    }
    if (!buffer && size > 0) {
        udp_last_error = "WSAEFAULT";
        return -1;
    }
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    // MSG_TRUNC reports the datagram's whole length, so that one too long for
    // the buffer is refused rather than handed on cut short.
    ssize_t received = ::recvfrom(socket, buffer, static_cast<size_t>(size), MSG_TRUNC,
                                  reinterpret_cast<sockaddr *>(&from), &from_length);
    if (received < 0) {
        udp_set_error_from_errno();
        return -1;
    }
    if (received > size) {
        udp_last_error = "WSAEMSGSIZE";
        return -1;
    }
    if (address) {
        std::memset(address, 0, sizeof *address);
        if (from_length > sizeof address->any)
            from_length = sizeof address->any;
        std::memcpy(&address->any, &from, from_length);
        address->length = static_cast<int>(from_length);
    }
    return static_cast<int>(received);
}

void udp_close(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

// POSIX sockets need no service to be started or ended.
void udp_cleanup()
{
}
