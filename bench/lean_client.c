/* The yardstick of the flood benchmark: the least a TWS client can do to turn price ticks into
 * priceUpdated lines. One thread, no allocation after start-up, strtod for the price, snprintf
 * "%f" for the line, a 256 KiB output buffer written when it is nearly full or when the socket has
 * nothing more to read. It subscribes to SPY and ends when TWS closes the connection.
 *
 *   build/<dir>/lean_client PORT > lines
 *
 * With "commands" it is the yardstick of the command round trips instead, driven by
 * bench/command_trips.c as ostrel is: the port comes from OSTREL_TWS_PORTS, and one poll watches
 * the socket and stdin. The empty start-up line is answered with an accounts line,
 * "monitorETFs; ..." subscribes to SPY, "showVersion;" is answered with a version line and "quit"
 * ends it. Its output is written after each read from the socket, and after every 32 KiB: what
 * an answer waits behind is what it waits behind in ostrel.
 *
 *   build/<dir>/lean_client commands
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define IN_SIZE (256 * 1024)
#define OUT_SIZE (256 * 1024)
#define TURN_OUTPUT (32 * 1024)

static char in[IN_SIZE], out[OUT_SIZE];
static size_t outLength;
static char commandLine[4096];
static size_t commandLength;

static void flushOut(void) {
    size_t done = 0;
    while (done < outLength) {
        ssize_t n = write(1, out + done, outLength - done);
        if (n <= 0) exit(1);
        done += (size_t)n;
    }
    outLength = 0;
}

static void sendFrame(int fd, const char* fields, size_t length) {
    char frame[512];
    uint32_t n = htonl((uint32_t)length);
    memcpy(frame, &n, 4);
    memcpy(frame + 4, fields, length);
    if (send(fd, frame, length + 4, 0) != (ssize_t)(length + 4)) exit(1);
}

/* One frame body: NUL-terminated fields. Only tickPrice (1) is looked at. */
static void handle(const char* body, size_t length) {
    const char* field[8];
    int count = 0;
    for (const char* p = body; p < body + length && count < 8; p += strlen(p) + 1)
        field[count++] = p;
    if (count < 5 || strcmp(field[0], "1") != 0) return;
    int type = atoi(field[3]);
    const char* key = type == 1    ? "bid"
                      : type == 2  ? "ask"
                      : type == 66 ? "bidD"
                      : type == 67 ? "askD"
                                   : 0;
    if (!key) return;
    if (OUT_SIZE - outLength < 512) flushOut();
    outLength += (size_t)snprintf(out + outLength, OUT_SIZE - outLength,
                                  "{\"msgType\":\"priceUpdated\",\"ticker\":\"SPY\",\"%s\":%f}\n",
                                  key, strtod(field[4], 0));
}

static void subscribe(int fd) {
    static const char reqMktData[] =
        "1\0"
        "11\0"
        "1\0"
        "\0"
        "SPY\0"
        "STK\0"
        "\0"
        "\0"
        "\0"
        "\0"
        "SMART\0"
        "ARCA\0"
        "USD\0"
        "\0"
        "\0"
        "0\0"
        "\0"
        "0\0"
        "0\0";
    sendFrame(fd, reqMktData, sizeof reqMktData); /* the literal's own NUL ends the last field */
}

static void append(const char* text) {
    const size_t length = strlen(text);
    if (OUT_SIZE - outLength < length) flushOut();
    memcpy(out + outLength, text, length);
    outLength += length;
}

/* Reads what stdin has and answers each whole line at once. */
static void commands(int fd) {
    ssize_t n = read(0, commandLine + commandLength, sizeof commandLine - commandLength);
    if (n <= 0) exit(0);
    commandLength += (size_t)n;
    char* lineEnd;
    while ((lineEnd = memchr(commandLine, '\n', commandLength)) != NULL) {
        *lineEnd = '\0';
        if (commandLine[0] == '\0') {
            append("{\"msgType\":\"accounts\",\"accounts\":[]}\n");
        } else if (strncmp(commandLine, "monitorETFs;", 12) == 0) {
            subscribe(fd);
        } else if (strcmp(commandLine, "showVersion;") == 0) {
            append("{\"msgType\":\"version\",\"version\":\"3.2\"}\n");
        } else if (strcmp(commandLine, "quit") == 0) {
            flushOut();
            exit(0);
        }
        const size_t used = (size_t)(lineEnd + 1 - commandLine);
        memmove(commandLine, lineEnd + 1, commandLength - used);
        commandLength -= used;
    }
    if (commandLength == sizeof commandLine) exit(1);
    flushOut();
}

static int stdinReadable(void) {
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int commandMode = strcmp(argv[1], "commands") == 0;
    const char* port = commandMode ? getenv("OSTREL_TWS_PORTS") : argv[1];
    if (!port) return 2;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)atoi(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) return 1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (send(fd, "API\0\0\0\0\x09v100..157", 17, 0) != 17) return 1;
    sendFrame(fd,
              "71\0"
              "2\0"
              "0\0",
              7);
    if (!commandMode) subscribe(fd);

    size_t begin = 0, end = 0;
    int first = 1; /* the server's first frame: version and time */
    for (;;) {
        while (end - begin >= 4) {
            uint32_t length;
            memcpy(&length, in + begin, 4);
            length = ntohl(length);
            if (length == 0 || length > IN_SIZE - 4) return 1;
            if (end - begin - 4 < length) break;
            if (!first) handle(in + begin + 4, length);
            first = 0;
            begin += 4 + length;
            if (commandMode && outLength >= TURN_OUTPUT) {
                flushOut();
                if (stdinReadable()) commands(fd);
            }
        }
        memmove(in, in + begin, end - begin);
        end -= begin;
        begin = 0;
        if (commandMode) {
            flushOut();
            struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) return 1;
            if (p[1].revents) commands(fd);
            if (!p[0].revents) continue;
        } else {
            struct pollfd p = {fd, POLLIN, 0};
            if (outLength && poll(&p, 1, 0) == 0) flushOut();
        }
        ssize_t n = recv(fd, in + end, IN_SIZE - end, 0);
        if (n <= 0) break;
        end += (size_t)n;
    }
    flushOut();
    return 0;
}
