/* What the C clients of ./dev load share: the clock they time with, how they fail, and the
 * latency percentiles they print for load.py. A client defines CLIENT_NAME before it
 * includes this. */
#ifndef GRIDLO_LOAD_CLIENT_H
#define GRIDLO_LOAD_CLIENT_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Ends the client with a line on standard error that names it, what failed and errno. */
static void fail(const char* what) {
    fprintf(stderr, "%s: %s: %s\n", CLIENT_NAME, what, strerror(errno));
    exit(1);
}

/* A connection to the port on 127.0.0.1, without Nagle's delay. */
static int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fail("connect");
    }
    return fd;
}

static int by_value(const void* a, const void* b) {
    const long long x = *(const long long*)a;
    const long long y = *(const long long*)b;
    return (x > y) - (x < y);
}

/* Starts the line load.py reads: "LOAD requests=N duration_us=D p50_us=A p90_us=B
 * p99_us=C", the percentiles of count latencies (ns, sorted here); the client adds its own
 * counts and the end of the line. */
static void print_latencies(long long* latencies, long count, long long duration) {
    qsort(latencies, (size_t)count, sizeof *latencies, by_value);
    const long long p50 = count > 0 ? latencies[count * 50 / 100] : 0;
    const long long p90 = count > 0 ? latencies[count * 90 / 100] : 0;
    const long long p99 = count > 0 ? latencies[count * 99 / 100] : 0;
    printf("LOAD requests=%ld duration_us=%lld p50_us=%lld p90_us=%lld p99_us=%lld", count,
           duration / 1000, p50 / 1000, p90 / 1000, p99 / 1000);
}

#endif
