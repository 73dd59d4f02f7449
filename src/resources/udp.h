// Non-blocking IPv4 UDP datagrams for the multiplayer client. Sockets are
// never bound: the system picks the local port at the first send.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

// A resolved IPv4 address and port (port and address in network byte order),
// with room for a larger platform address as filled in by udp_receive.
struct UdpAddress {
    int length;  // 16 for IPv4
    union {
        sockaddr_in ipv4;
        sockaddr_storage any;
    };
};

// The text of the last socket failure, or NULL. Every udp operation except
// udp_close and udp_cleanup clears it first. A send or receive that returns -1
// with this still NULL merely found nothing to do (nothing waiting, or the
// call was interrupted): pollers go on next time.
extern const char *udp_last_error;

// Fills in the address for "host" or "host:port". The part after the last ":"
// is the port when it reads as a decimal number (leading blanks and a sign
// allowed, anything after the digits ignored; the low 16 bits are used);
// otherwise the whole text is the host and default_port is used. 1 when the
// host resolved to an IPv4 address, else 0.
int udp_resolve(UdpAddress *address, const char *text, int default_port);

// A new non-blocking datagram socket, or -1.
int udp_open();

// Sends one datagram: the number of bytes sent, or -1.
int udp_send(int socket, const void *bytes, int length, const UdpAddress *address);

// Receives one datagram into the buffer and its sender into the address (when
// given): the number of bytes received, or -1. A datagram longer than the
// buffer is dropped with "WSAEMSGSIZE".
int udp_receive(int socket, void *buffer, int size, UdpAddress *address);

void udp_close(int socket);

// Ends the socket service at shutdown.
void udp_cleanup();
