/* The newcomers of ./dev load's row at the connection limit: new connections to a server
 * whose every connection is serving a request, so that it closes each newcomer at once. They
 * come one after another for SECONDS, each timed from its connect to the close it sees (the
 * end of the stream, or a reset); nothing is sent on them.
 *
 *     knock PORT SECONDS
 *
 * A newcomer that the server has not closed after a second was admitted instead: it is closed
 * here, counted and not timed. Prints one line that load.py reads:
 *
 *     LOAD requests=N duration_us=D p50_us=A p90_us=B p99_us=C admitted=M
 *
 * (N: the newcomers closed by the server), and exits 1, with a line on standard error, when a
 * connection cannot be made. */
#define _GNU_SOURCE
#include <poll.h>
#include <unistd.h>

#define CLIENT_NAME "knock"
#include "client.h"

enum { kPatienceMs = 1000 };

/* Waits for the server to close the connection: whether it did within the patience. */
static int closed_by_server(int fd) {
    struct pollfd wait = {.fd = fd, .events = POLLIN | POLLRDHUP};
    for (;;) {
        const int ready = poll(&wait, 1, kPatienceMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return 0;
        }
        char byte;
        const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return 1;
        }
        if (got > 0) {
            /* The server answered something: it did not close this connection at once. */
            return 0;
        }
    }
}

/* Closes with a reset, so that the server's side leaves no TIME_WAIT behind: tens of
 * thousands of newcomers would otherwise fill the kernel's tables for a minute. */
static void close_now(int fd) {
    const struct linger now = {.l_onoff = 1, .l_linger = 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: knock PORT SECONDS\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const double seconds = atof(argv[2]);
    if (port <= 0 || seconds <= 0) {
        fprintf(stderr, "knock: a port and a duration above 0\n");
        return 2;
    }

    long capacity = 1 << 16;
    long long* latencies = malloc(sizeof(long long) * (size_t)capacity);
    if (latencies == NULL) {
        fail("memory");
    }
    const long long start = now_ns();
    const long long end = start + (long long)(seconds * 1e9);
    long closed = 0;
    long admitted = 0;
    while (now_ns() < end) {
        const long long begun = now_ns();
        const int fd = connect_loopback(port);
        if (closed_by_server(fd)) {
            if (closed == capacity) {
                capacity *= 2;
                latencies = realloc(latencies, sizeof(long long) * (size_t)capacity);
                if (latencies == NULL) {
                    fail("memory");
                }
            }
            latencies[closed++] = now_ns() - begun;
        } else {
            ++admitted;
        }
        close_now(fd);
    }
    const long long duration = now_ns() - start;

    print_latencies(latencies, closed, duration);
    printf(" admitted=%ld\n", admitted);
    free(latencies);
    return 0;
}
