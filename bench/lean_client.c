/* The yardstick of the flood benchmark: the least a TWS client can do to turn price ticks into
 * priceUpdated lines. One thread, no allocation after start-up, strtod for the price, snprintf
 * "%f" for the line, a 256 KiB output buffer written when it is nearly full or when the socket has
 * nothing more to read. It subscribes to SPY and ends when TWS closes the connection.
 *
 *   build/<dir>/lean_client PORT > lines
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

static char in[IN_SIZE], out[OUT_SIZE];
static size_t outLength;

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

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)atoi(argv[1]));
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
        }
        memmove(in, in + begin, end - begin);
        end -= begin;
        begin = 0;
        struct pollfd p = {fd, POLLIN, 0};
        if (outLength && poll(&p, 1, 0) == 0) flushOut();
        ssize_t n = recv(fd, in + end, IN_SIZE - end, 0);
        if (n <= 0) break;
        end += (size_t)n;
    }
    flushOut();
    return 0;
}
