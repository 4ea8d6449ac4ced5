/* The parent side of the command round trip benchmark, in C so that what is timed is ostrel and
 * not the timing script's own wake-ups and lock. It starts the client on pipes, subscribes to SPY
 * and then times `showVersion;` lines from the write of each to the read of its version line.
 *
 *   command_trips [--busy] idle COUNT CLIENT [ARG...]
 *       COUNT commands, one every 2 ms, the client otherwise idle
 *   command_trips [--busy] burst TICKS CLIENT [ARG...]
 *       prints "ready" once subscribed, then one command every 5 ms while TICKS priceUpdated
 *       lines arrive (the caller has the simulator send them)
 *
 * CLIENT is ostrel, or bench/lean_client.c run with "commands" as the yardstick. Between its
 * reads this parent sleeps in poll() until the client writes, as an event loop does; with
 * --busy it polls without sleeping, so that the figure leaves out how long the machine takes to
 * wake a parent up. Prints one round trip per line, in microseconds, then "end".
 * OSTREL_TWS_PORTS names the simulator, as for ostrel itself.
 */
#define _GNU_SOURCE
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CHUNK (1 << 20)
#define TAIL 64
#define MAX_TRIPS 100000

static const char kPrice[] = "{\"msgType\":\"priceUpdated\"";
static const char kVersion[] = "{\"msgType\":\"version\"";
static const char kAccounts[] = "{\"msgType\":\"accounts\"";

static char buffer[TAIL + CHUNK];
static size_t tailLength;
static long prices, versions, accounts;
/* Version lines before the first command (ostrel's own at start-up) answer none of ours. */
static long versionsBefore;
static int toChild, fromChild;
static int busyReading;
static long long sent[MAX_TRIPS];
static long long trips[MAX_TRIPS];
static long sentCount, tripCount;

static long long nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sendLine(const char* line) {
    const size_t length = strlen(line);
    if (write(toChild, line, length) != (ssize_t)length) exit(1);
}

/* Reads what there is (waiting at most timeoutMs) and counts the lines of each kind by the start
 * of each line, a line cut between two reads included: one pass, so that this side keeps up with
 * ostrel and the figure is not the time ostrel waits for a full pipe to be read. Each version
 * line read closes the oldest open round trip. */
static void readSome(int timeoutMs) {
    struct pollfd p = {fromChild, POLLIN, 0};
    if (poll(&p, 1, busyReading ? 0 : timeoutMs) <= 0) {
        /* A client woken on this CPU must not wait for the spinning parent's time slice. */
        if (busyReading) sched_yield();
        return;
    }
    ssize_t n = read(fromChild, buffer + tailLength, CHUNK);
    if (n <= 0) {
        fprintf(stderr, "command_trips: ostrel ended its output\n");
        exit(1);
    }
    const long long at = nowNs();
    const char* line = buffer;
    const char* end = buffer + tailLength + (size_t)n;
    for (;;) {
        const char* lineEnd = memchr(line, '\n', (size_t)(end - line));
        if (!lineEnd) break;
        const size_t length = (size_t)(lineEnd - line);
        if (length > sizeof kPrice && memcmp(line, kPrice, sizeof kPrice - 1) == 0) {
            ++prices;
        } else if (length > sizeof kVersion && memcmp(line, kVersion, sizeof kVersion - 1) == 0) {
            const long answered = versions++ - versionsBefore;
            if (answered >= 0 && answered < sentCount)
                trips[tripCount++] = (at - sent[answered]) / 1000;
        } else if (length > sizeof kAccounts &&
                   memcmp(line, kAccounts, sizeof kAccounts - 1) == 0) {
            ++accounts;
        }
        line = lineEnd + 1;
    }
    /* A line whose end is still to come: its start is all that tells its kind. */
    tailLength = (size_t)(end - line);
    if (tailLength > TAIL) tailLength = TAIL;
    memmove(buffer, line, tailLength);
}

static void sendVersionCommand(void) {
    if (sentCount == MAX_TRIPS) return;
    sent[sentCount++] = nowNs();
    sendLine("showVersion;\n");
}

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--busy") == 0) {
        busyReading = 1;
        ++arg;
    }
    if (argc - arg < 3 || (strcmp(argv[arg], "idle") != 0 && strcmp(argv[arg], "burst") != 0)) {
        fprintf(stderr,
                "usage: command_trips [--busy] idle COUNT | burst TICKS  CLIENT [ARG...]\n");
        return 2;
    }
    const int idle = strcmp(argv[arg], "idle") == 0;
    const long count = atol(argv[arg + 1]);
    char** client = argv + arg + 2;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execv(client[0], client);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toChild = in[1];
    fromChild = out[0];
    signal(SIGPIPE, SIG_IGN);

    sendLine("\n"); /* the start-up line: normal mode */
    while (accounts == 0) readSome(-1);
    sendLine("monitorETFs; SPY/ARCA\n");
    while (prices < 2) readSome(-1); /* the subscription's first bid and ask */
    versionsBefore = versions;

    if (idle) {
        for (long i = 0; i < count; ++i) {
            sendVersionCommand();
            while (versions - versionsBefore < sentCount) readSome(-1);
            const long long until = nowNs() + 2000000;
            while (nowNs() < until) readSome((int)((until - nowNs()) / 1000000) + 1);
        }
    } else {
        printf("ready\n");
        fflush(stdout);
        const long first = prices;
        /* The first lines of the burst show it is under way. */
        while (prices < first + 10000) readSome(-1);
        long long next = nowNs();
        while (prices < first + count) {
            if (nowNs() >= next) {
                sendVersionCommand();
                next += 5000000;
            }
            long long wait = (next - nowNs()) / 1000000;
            readSome(wait < 0 ? 0 : (int)wait);
        }
        /* Only the commands answered while the burst was still being delivered count. */
        sentCount = versions - versionsBefore;
    }
    for (long i = 0; i < tripCount; ++i) printf("%lld\n", trips[i]);
    printf("end\n");
    fflush(stdout);
    sendLine("quit\n");
    while (read(fromChild, buffer, CHUNK) > 0) {
    }
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
