/* The paced client of ./dev load: one keep-alive connection that asks for one target at a
 * fixed rate and times each answer, for an everyday load instead of wrk's flat out (wrk
 * sends the next request as soon as an answer is in, so it cannot hold a rate).
 *
 *     pace PORT TARGET RATE SECONDS [STATUS]
 *
 * Requests go out on a fixed schedule (the n-th at start + n / RATE); one that is due while
 * the last answer is still coming goes out as soon as that answer is in, and counts as late.
 * A latency runs from the first byte sent to the last byte of the answer read. The answers
 * must carry a Content-Length (both servers send one for a static file, and Gridlo for its
 * 503), and a status other than STATUS (200 when not given) is counted. Prints one line that
 * load.py reads:
 *
 *     LOAD requests=N duration_us=D p50_us=A p90_us=B p99_us=C late=L status=S
 *
 * and exits 1, with a line on standard error, when the connection fails. */
#define _GNU_SOURCE
#include <unistd.h>

#define CLIENT_NAME "pace"
#include "client.h"

enum { kBufferBytes = 1 << 16 };

static void sleep_until(long long ns) {
    struct timespec t = {.tv_sec = ns / 1000000000LL, .tv_nsec = ns % 1000000000LL};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
    }
}

static void send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            fail("send");
        }
        data += sent;
        size -= (size_t)sent;
    }
}

/* The length of the head (up to and with its blank line) in data, 0 while it is incomplete. */
static size_t head_length(const char* data, size_t size) {
    const char* end = memmem(data, size, "\r\n\r\n", 4);
    return end == NULL ? 0 : (size_t)(end - data) + 4;
}

static long content_length(const char* head, size_t size) {
    static const char kName[] = "\r\ncontent-length:";
    const size_t name = sizeof kName - 1;
    for (size_t i = 0; i + name <= size; ++i) {
        if (strncasecmp(head + i, kName, name) == 0) {
            return strtol(head + i + name, NULL, 10);
        }
    }
    return 0;
}

/* Reads one whole answer; whether its status was the one expected (three digits). */
static int read_answer(int fd, char* buffer, const char* status) {
    size_t have = 0;
    size_t head = 0;
    long body = 0;
    for (;;) {
        if (head == 0) {
            head = head_length(buffer, have);
            if (head != 0) {
                body = content_length(buffer, head);
            }
        }
        if (head != 0 && have >= head + (size_t)body) {
            break;
        }
        if (have == kBufferBytes) {
            /* A longer answer: only its length matters from here on. */
            if (head == 0) {
                errno = EMSGSIZE;
                fail("answer head");
            }
            body -= (long)(have - head);
            have = head;
        }
        const ssize_t got = recv(fd, buffer + have, kBufferBytes - have, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = ECONNRESET;
            }
            fail("receive");
        }
        have += (size_t)got;
    }
    return have >= 12 && memcmp(buffer + 9, status, 3) == 0;
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: pace PORT TARGET RATE SECONDS [STATUS]\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const char* target = argv[2];
    const double rate = atof(argv[3]);
    const double seconds = atof(argv[4]);
    const long count = (long)(rate * seconds);
    const char* status = argc == 6 ? argv[5] : "200";
    if (port <= 0 || rate <= 0 || count <= 0) {
        fprintf(stderr, "pace: a port, a rate and a duration above 0\n");
        return 2;
    }
    if (strlen(status) != 3) {
        fprintf(stderr, "pace: a status of three digits\n");
        return 2;
    }

    const int fd = connect_loopback(port);

    char request[1024];
    const int length =
        snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
    if (length <= 0 || (size_t)length >= sizeof request) {
        fprintf(stderr, "pace: the target is too long\n");
        return 2;
    }
    char* buffer = malloc(kBufferBytes);
    long long* latencies = malloc(sizeof(long long) * (size_t)count);
    if (buffer == NULL || latencies == NULL) {
        fail("memory");
    }

    const long long interval = (long long)(1e9 / rate);
    const long long start = now_ns();
    long late = 0;
    long unexpected = 0;
    for (long i = 0; i < count; ++i) {
        const long long due = start + i * interval;
        long long sent = now_ns();
        if (sent < due) {
            sleep_until(due);
            sent = now_ns();
        } else if (i > 0) {
            ++late;
        }
        send_all(fd, request, (size_t)length);
        if (!read_answer(fd, buffer, status)) {
            ++unexpected;
        }
        latencies[i] = now_ns() - sent;
    }
    const long long duration = now_ns() - start;
    close(fd);

    print_latencies(latencies, count, duration);
    printf(" late=%ld status=%ld\n", late, unexpected);
    free(latencies);
    free(buffer);
    return 0;
}
