// The log line: "[" local time "   " elapsed "] " message "\r\n", at most 4095 characters.
//
// Each line is written with one call per destination: the stdout writer and one write() to the
// file keep lines whole. The file's writes take one lock, which orders them with the lines of a
// broker turn that its writer thread writes. The log file is opened exactly once, by whichever
// thread logs first.
#include "diag/log.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "protocol/numbers.h"
#include "protocol/output.h"

int debugMsgs = 0;

namespace {

// Both the composed format and the finished line live in buffers of this size; each must fit
// with its terminator.
constexpr size_t kLineBufferSize = 4096;

std::once_flag logfileOnce;
FILE* logfile = nullptr;
// The log file's descriptor and the local UTC offset, for the crash path, which may not touch
// the FILE or the time-zone machinery.
std::atomic<int> logfileFd{-1};
std::atomic<long> utcOffsetSec{0};

// The origin of the elapsed field. Written under startMutex; the crash path reads the atomics.
std::mutex startMutex;
struct timeval logStart = {0, 0};
std::atomic<long> logStartSec{0};
std::atomic<long> logStartUsec{0};

void (*clockSource)(struct timeval*) = nullptr;

// Set when the process starts to end; the ending thread alone keeps logging.
std::atomic<bool> othersSilenced{false};
thread_local bool endingThread = false;
thread_local bool stdoutFlushDeferred = false;
// Set by zb_log_hold_stdout_flush: only standard output waits for the next flush.
thread_local bool stdoutFlushHeld = false;

void now(struct timeval* tv) {
    if (clockSource) {
        clockSource(tv);
    } else {
        gettimeofday(tv, nullptr);
    }
}

// Why the previous log could not be kept, for the first line to report; 0 when it was kept or
// there was none. Written by the thread that opens the log, before it writes its first line.
std::atomic<int> keepPreviousError{0};
std::string previousLogName;

void fileLinesSync();

void openLogfile() {
    const char* setting = getenv("OSTREL_LOG_FILE");
    const std::string name = setting && *setting ? setting : "ostrel.log";
    // The previous run's log (the stack trace of a crash, say) survives one more start. Only a
    // regular file is moved: a link, a device or a pipe stays where it is and is written to.
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        previousLogName = name + ".1";
        // Gone meanwhile (another process in the same directory kept it first): nothing to keep.
        if (rename(name.c_str(), previousLogName.c_str()) != 0 && errno != ENOENT)
            keepPreviousError.store(errno);
    }
    // Whatever is still there under the name (a log that could not be moved aside, the target
    // of a link) is the only copy of an earlier run: this run goes on after it, never empties it.
    logfile = fopen(name.c_str(), "a");
    if (logfile) logfileFd.store(fileno(logfile));
    zb_out_set_before_flush(fileLinesSync);
}

// Elapsed time since the first line; a clock that went back restarts the origin.
void elapsedSince(const struct timeval& current, long* sec, long* usec) {
    std::lock_guard<std::mutex> lock(startMutex);
    if (logStart.tv_sec == 0 && logStart.tv_usec == 0) logStart = current;
    if (current.tv_sec < logStart.tv_sec) logStart = current;
    logStartSec.store(logStart.tv_sec, std::memory_order_relaxed);
    logStartUsec.store(logStart.tv_usec, std::memory_order_relaxed);
    *sec = current.tv_sec - logStart.tv_sec;
    *usec = current.tv_usec - logStart.tv_usec;
    if (*usec < 0) {
        *usec += 1000000;
        *sec -= 1;
    }
}

// ---- async-signal-safe formatting ----

char* putDigits(char* out, unsigned long value, int minDigits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n < minDigits) digits[n++] = '0';
    while (n > 0) *out++ = digits[--n];
    return out;
}

// "   HH:MM:SS:mmm] ", the part of the prefix after the local time. Async-signal-safe.
char* putElapsed(char* out, long elapsedSec, long elapsedUsec) {
    memcpy(out, "   ", 3);
    out += 3;
    out = putDigits(out, static_cast<unsigned long>(elapsedSec / 3600), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<unsigned long>((elapsedSec / 60) % 60), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<unsigned long>(elapsedSec % 60), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<unsigned long>(elapsedUsec / 1000), 3);
    *out++ = ']';
    *out++ = ' ';
    return out;
}

// The local date and time of one second, kept while that second lasts: localtime_r and strftime
// cost more than all the rest of a log line. Per thread, so no lock is needed.
struct LocalSecond {
    time_t second = -1;
    char text[32];
    size_t length = 0;
};

const LocalSecond& localSecond(time_t second) {
    static thread_local LocalSecond cached;
    if (cached.second != second) {
        struct tm local;
        localtime_r(&second, &local);
        utcOffsetSec.store(local.tm_gmtoff, std::memory_order_relaxed);
        cached.length = strftime(cached.text, sizeof cached.text, "%Y-%m-%d %H:%M:%S", &local);
        cached.second = second;
    }
    return cached;
}

// "[" local time "   " elapsed "] " of one millisecond, kept while it lasts: a fill logs seven
// lines within a few microseconds. Per thread, as the local second is.
struct LinePrefix {
    time_t second = -1;
    long elapsedSec = -1;
    long elapsedMs = -1;
    char text[96];  // "[", at most 31 characters of local time, at most 35 of elapsed time
    size_t length = 0;
};

const LinePrefix& linePrefix(time_t second, long elapsedSec, long elapsedMs) {
    static thread_local LinePrefix cached;
    if (cached.second != second || cached.elapsedSec != elapsedSec ||
        cached.elapsedMs != elapsedMs) {
        char* out = cached.text;
        *out++ = '[';
        const LocalSecond& local = localSecond(second);
        memcpy(out, local.text, local.length);
        out += local.length;
        out = putElapsed(out, elapsedSec, elapsedMs * 1000);
        cached.length = static_cast<size_t>(out - cached.text);
        cached.second = second;
        cached.elapsedSec = elapsedSec;
        cached.elapsedMs = elapsedMs;
    }
    return cached;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long days, long* year, unsigned* month, unsigned* day) {
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned long doe = static_cast<unsigned long>(days - era * 146097);
    const unsigned long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned long mp = (5 * doy + 2) / 153;
    *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *year = static_cast<long>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

void writeAllFd(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// ---- the log file's lines inside a broker turn ----
//
// A burst of fills logs seven lines a fill, and a write() costs about a microsecond on its own.
// Inside a broker turn a line is handed to the file's writer thread, which writes it as soon as it
// is awake (the lines that arrived while it was writing go together); every other line is written
// where it is logged, as always. Nothing waits for later lines, and the turn's output never
// reaches standard output before the lines logged with it are in the file: a flush of standard
// output first writes what is still queued (fileLinesSync).
struct FileLines {
    std::mutex mutex;
    std::condition_variable work;
    std::string queued;     // lines waiting, oldest first
    bool writing = false;   // a thread writes lines it took from `queued`
    bool sleeping = false;  // the writer thread waits for `work`
    // queued.size(), for the writer to look at unlocked; on a cache line of its own, so that
    // the writer's looking does not pull away the line the logging thread changes under the lock.
    alignas(64) std::atomic<size_t> queuedBytes{0};
    char padding[64 - sizeof(std::atomic<size_t>)];
};

// Never destroyed: the writer thread may still run while the process exits.
FileLines& fileLines() {
    static FileLines* lines = new FileLines;
    return *lines;
}

// What the queue may hold before a logging thread waits for the writer: a log that the disk (or
// a pipe behind it) cannot take as fast fills no memory.
constexpr size_t kQueuedMax = 1 << 20;
// How long the writer thread looks for more lines before it sleeps: inside a burst the next line
// comes within microseconds, and a sleeping writer costs the logging thread a wake-up.
constexpr int64_t kWriterSpinNs = 50 * 1000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until no other thread is writing lines, then takes what is queued. Called with the lock
// held; returns with it held. The other thread's write is one write() to the log file: short,
// so it is waited for by looking, not by sleeping.
void takeTheQueue(FileLines& lines, std::unique_lock<std::mutex>& lock, std::string* chunk) {
    for (int round = 0; lines.writing; ++round) {
        lock.unlock();
        if (round < 1000) {
            relax();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        lock.lock();
    }
    chunk->swap(lines.queued);
    lines.queued.clear();
    lines.queuedBytes.store(0, std::memory_order_relaxed);
    lines.writing = !chunk->empty();
}

// Writes what takeTheQueue took. Called with the lock held; returns with it held.
void writeTaken(FileLines& lines, std::unique_lock<std::mutex>& lock, std::string* chunk) {
    if (chunk->empty()) return;
    lock.unlock();
    writeAllFd(logfileFd.load(std::memory_order_relaxed), chunk->data(), chunk->size());
    chunk->clear();
    lock.lock();
    lines.writing = false;
}

void* fileWriterBody(void*) {
    FileLines& lines = fileLines();
    std::string chunk;
    std::unique_lock<std::mutex> lock(lines.mutex);
    for (;;) {
        if (lines.queued.empty()) {
            lock.unlock();
            const int64_t until = zb_monotonic_ns() + kWriterSpinNs;
            while (lines.queuedBytes.load(std::memory_order_relaxed) == 0 &&
                   zb_monotonic_ns() < until) {
                for (int i = 0; i < 32; ++i) relax();
            }
            lock.lock();
            if (lines.queued.empty()) {
                lines.sleeping = true;
                lines.work.wait(lock, [&lines] { return !lines.queued.empty(); });
                lines.sleeping = false;
            }
        }
        takeTheQueue(lines, lock, &chunk);
        writeTaken(lines, lock, &chunk);
        lines.work.notify_all();  // a logging thread may wait for room
    }
    return nullptr;
}

// False when the thread could not start: the lines are then written where they are logged.
bool startFileWriter() {
    static const bool started = [] {
        pthread_t writer;
        if (pthread_create(&writer, nullptr, fileWriterBody, nullptr) != 0) return false;
        pthread_detach(writer);
        return true;
    }();
    return started;
}

// Hands a line of a broker turn to the writer thread.
void queueFileLine(const char* line, size_t length) {
    FileLines& lines = fileLines();
    std::unique_lock<std::mutex> lock(lines.mutex);
    while (lines.queued.size() >= kQueuedMax) lines.work.wait(lock);
    lines.queued.append(line, length);
    lines.queuedBytes.store(lines.queued.size(), std::memory_order_relaxed);
    const bool wake = lines.sleeping;
    lock.unlock();
    if (wake) lines.work.notify_all();
}

// Writes what is queued and then `line` (when not null), in that order, from the calling thread.
void writeFileLinesNow(const char* line, size_t length) {
    FileLines& lines = fileLines();
    std::unique_lock<std::mutex> lock(lines.mutex);
    std::string chunk;
    takeTheQueue(lines, lock, &chunk);
    if (line) {
        if (chunk.empty()) {
            // The usual case: one write() straight from the line's buffer.
            lines.writing = true;
            lock.unlock();
            writeAllFd(logfileFd.load(std::memory_order_relaxed), line, length);
            lock.lock();
            lines.writing = false;
            return;
        }
        chunk.append(line, length);
        lines.writing = true;
    }
    writeTaken(lines, lock, &chunk);
}

// Standard output is about to be written: what the log file still owes goes first.
void fileLinesSync() {
    if (logfileFd.load(std::memory_order_relaxed) >= 0) writeFileLinesNow(nullptr, 0);
}

// The ending paths' write of what is queued, from the calling thread, with the lock held.
// Async-signal-safe: the queue's memory is kept.
void writeQueuedLines(FileLines& lines, int fd) {
    if (lines.queued.empty()) return;
    writeAllFd(fd, lines.queued.data(), lines.queued.size());
    lines.queued.clear();
    lines.queuedBytes.store(0, std::memory_order_relaxed);
}

// How long the ending thread waits for the queue's lock and for a write under way; the exit must
// come even when the log is a pipe that nobody reads.
constexpr int64_t kEndingFileWaitNs = 200 * 1000 * 1000;

// The ending thread's lines: what is still queued, then `line` (may be null). The lock is tried,
// not waited for: the thread that holds it may be stuck in a write for good.
void writeFileLinesBeforeExit(const char* line, size_t length) {
    const int fd = logfileFd.load();
    if (fd < 0) return;
    FileLines& lines = fileLines();
    const int64_t deadline = zb_monotonic_ns() + kEndingFileWaitNs;
    std::unique_lock<std::mutex> lock(lines.mutex, std::try_to_lock);
    while (zb_monotonic_ns() < deadline && (!lock.owns_lock() || lines.writing)) {
        if (lock.owns_lock()) lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        lock.try_lock();
    }
    if (lock.owns_lock()) writeQueuedLines(lines, fd);
    if (line) writeAllFd(fd, line, length);
}

// Log lines share standard output with the messages, and what they carry (command lines, broker
// texts, symbols) comes from outside. A character that some line splitter takes for a line end
// (CR and LF, but also VT, FF, FS, GS, RS, NEL, U+2028 and U+2029 for a parent that splits the
// way Python's str.splitlines() does) would let the rest pass for a message or a log line of its
// own, so each is written escaped, as JSON escapes it. Breaks at the very end of the text (a
// command line's own line end) stay as they are.
// A byte grows to at most six characters (a VT's escape).
constexpr size_t kLongestLineEndEscape = 6;

// The escape for the line end that starts at text[0], or nullptr; *length is its byte count.
const char* lineEndEscape(const char* text, size_t available, size_t* length) {
    *length = 1;
    switch (static_cast<unsigned char>(text[0])) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\v':
            return "\\u000b";
        case '\f':
            return "\\f";
        case 0x1c:
            return "\\u001c";
        case 0x1d:
            return "\\u001d";
        case 0x1e:
            return "\\u001e";
        default:
            break;
    }
    if (available >= 2 && memcmp(text, "\xc2\x85", 2) == 0) {
        *length = 2;
        return "\\u0085";
    }
    if (available >= 3 && memcmp(text, "\xe2\x80\xa8", 3) == 0) {
        *length = 3;
        return "\\u2028";
    }
    if (available >= 3 && memcmp(text, "\xe2\x80\xa9", 3) == 0) {
        *length = 3;
        return "\\u2029";
    }
    return nullptr;
}

// Whether one of eight bytes is below 0x1f, or is 0xc2 or 0xe2: a superset of the bytes that
// begin a line end, tested on a whole word at a time.
bool wordMayHoldLineEnd(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto hasZeroByte = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
    const bool belowUnitSeparator = ((word - kOnes * 0x1f) & ~word & kHighs) != 0;
    return belowUnitSeparator || hasZeroByte(word ^ (kOnes * 0xc2)) ||
           hasZeroByte(word ^ (kOnes * 0xe2));
}

// Whether the text holds a byte that begins one of the line ends above. Every line is checked,
// so whole blocks whose bytes are all plain text are passed over at once.
bool mayHoldLineEnd(const char* text, size_t length) {
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: below 0x1f (an unsigned minimum with 0x1e leaves those bytes as
    // they are), 0xc2 or 0xe2.
    const __m128i unitSeparator = _mm_set1_epi8(0x1e);
    const __m128i nelLead = _mm_set1_epi8(static_cast<char>(0xc2));
    const __m128i separatorLead = _mm_set1_epi8(static_cast<char>(0xe2));
    for (; i + 16 <= length; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i flagged = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_min_epu8(block, unitSeparator), block),
            _mm_or_si128(_mm_cmpeq_epi8(block, nelLead), _mm_cmpeq_epi8(block, separatorLead)));
        if (_mm_movemask_epi8(flagged) != 0) break;
    }
#endif
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, text + i, 8);
        if (wordMayHoldLineEnd(word)) break;
    }
    for (; i < length; ++i) {
        switch (static_cast<unsigned char>(text[i])) {
            case '\n':
            case '\r':
            case '\v':
            case '\f':
            case 0x1c:
            case 0x1d:
            case 0x1e:
            case 0xc2:
            case 0xe2:
                return true;
            default:
                break;
        }
    }
    return false;
}

// `out` holds at least kLongestLineEndEscape * length bytes.
size_t escapeLineEnds(const char* line, size_t length, char* out) {
    // line = prefix, text, "\r\n"
    const char* textStart = static_cast<const char*>(memchr(line, ']', length));
    size_t begin = textStart ? static_cast<size_t>(textStart - line) + 2 : 0;
    size_t textEnd = length >= 2 ? length - 2 : length;  // before the log's own line end
    if (begin > textEnd) begin = textEnd;
    while (textEnd > begin && (line[textEnd - 1] == '\n' || line[textEnd - 1] == '\r')) --textEnd;
    memcpy(out, line, begin);
    size_t n = begin;
    for (size_t i = begin; i < textEnd;) {
        size_t consumed = 1;
        const char* escape = lineEndEscape(line + i, textEnd - i, &consumed);
        if (escape) {
            const size_t escapeLength = strlen(escape);
            memcpy(out + n, escape, escapeLength);
            n += escapeLength;
        } else {
            out[n++] = line[i];
        }
        i += consumed;
    }
    memcpy(out + n, line + textEnd, length - textEnd);
    return n + length - textEnd;
}

// The conversions that the log's formats mostly use ("%s", "%d", "%u", "%ld", "%lu", "%f" and
// "%%"), written without vsnprintf: a fill alone logs seven lines, and vsnprintf was most of their
// cost. Returns the text's length, or -1 for anything else (a flag, a width, a precision, another
// conversion, a null string) or a text that does not fit in `room` with its terminator: the
// caller then leaves the whole line to vsnprintf, which writes the same bytes.
int formatPlain(char* out, size_t room, const char* format, va_list args) {
    char* const begin = out;
    char* const limit = out + room - 1;  // the terminator's place
    auto put = [&](const char* text, size_t length) {
        if (length > static_cast<size_t>(limit - out)) return false;
        memcpy(out, text, length);
        out += length;
        return true;
    };
    for (const char* p = format; *p;) {
        if (*p != '%') {
            const char* next = strchr(p, '%');
            const size_t length = next ? static_cast<size_t>(next - p) : strlen(p);
            if (!put(p, length)) return -1;
            p += length;
            continue;
        }
        char number[kFixed6Max];
        char* numberEnd = number;
        switch (p[1]) {
            case '%':
                if (!put("%", 1)) return -1;
                p += 2;
                continue;
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text || !put(text, strlen(text))) return -1;
                p += 2;
                continue;
            }
            case 'd':
                numberEnd = zb_put_integer(number, va_arg(args, int));
                p += 2;
                break;
            case 'u':
                numberEnd = zb_put_integer(number, va_arg(args, unsigned));
                p += 2;
                break;
            case 'f':
                numberEnd = zb_put_fixed6(number, va_arg(args, double));
                p += 2;
                break;
            case 'l':
                if (p[2] == 'd') {
                    numberEnd = zb_put_integer(number, va_arg(args, long));
                } else if (p[2] == 'u') {
                    numberEnd =
                        std::to_chars(number, number + kIntegerMax, va_arg(args, unsigned long))
                            .ptr;
                } else {
                    return -1;
                }
                p += 3;
                break;
            default:
                return -1;
        }
        if (!put(number, static_cast<size_t>(numberEnd - number))) return -1;
    }
    *out = '\0';
    return static_cast<int>(out - begin);
}

// The ending thread's lines: straight to the log file's descriptor (another thread may hold the
// FILE's lock), then a bounded attempt at standard output.
void writeLineBeforeExit(const char* line, size_t length) {
    writeFileLinesBeforeExit(line, length);
    if (!debugMsgs) {
        zb_out_write_before_exit(line, length);
        return;
    }
    std::string echoed(line, length);
    echoed.append("### ").append(line, length);
    zb_out_write_before_exit(echoed.data(), echoed.size());
}

}  // namespace

void printlog(const char* format, ...) {
    if (othersSilenced.load(std::memory_order_acquire) && !endingThread) return;
    std::call_once(logfileOnce, openLogfile);

    struct timeval current;
    now(&current);
    long elapsedSec = 0;
    long elapsedUsec = 0;
    elapsedSince(current, &elapsedSec, &elapsedUsec);

    // "[" local time "   " elapsed "] ", written by hand: this runs for every line, several
    // times for every fill.
    char line[kLineBufferSize];
    const LinePrefix& prefix = linePrefix(current.tv_sec, elapsedSec, elapsedUsec / 1000);
    memcpy(line, prefix.text, prefix.length);
    char* out = line + prefix.length;
    const size_t prefixLength = prefix.length;
    // The prefix, the caller's format and the line end must fit, as they always had to.
    if (prefixLength + strlen(format) + 2 >= sizeof line) {
        printlog("ERROR: LOG message (format) was too long, skipped.");
        return;
    }

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int textLength = formatPlain(out, sizeof line - prefixLength, format, args);
    if (textLength < 0) textLength = vsnprintf(out, sizeof line - prefixLength, format, again);
    va_end(again);
    va_end(args);
    if (textLength < 0) return;
    const size_t total = prefixLength + static_cast<size_t>(textLength) + 2;
    if (total >= sizeof line) {
        printlog("ERROR: LOG message was too long (%d bytes), skipped.", static_cast<int>(total));
        return;
    }
    memcpy(out + textLength, "\r\n", 2);
    const int length = static_cast<int>(total);

    // Most lines hold nothing a line splitter could take for a line end: they go out as built.
    char shown[kLongestLineEndEscape * kLineBufferSize];
    const char* shownLine = line;
    size_t shownLength = static_cast<size_t>(length);
    if (mayHoldLineEnd(out, static_cast<size_t>(textLength))) {
        shownLength = escapeLineEnds(line, shownLength, shown);
        shownLine = shown;
    }

    // The log file first: it stays complete whatever holds standard output up.
    if (endingThread) {
        writeLineBeforeExit(shownLine, shownLength);
        return;
    }
    // One write() per line, straight from the line's buffer, with no stdio buffer to copy
    // through and flush; inside a broker turn the writer thread makes it.
    if (logfile) {
        if (stdoutFlushDeferred && startFileWriter()) {
            queueFileLine(shownLine, shownLength);
        } else {
            writeFileLinesNow(shownLine, shownLength);
        }
    }
    zb_out_write(shownLine, shownLength);
    if (!stdoutFlushDeferred && !stdoutFlushHeld) zb_out_flush();
    if (debugMsgs) {
        zb_out_write("### ", 4);
        zb_out_write(shownLine, shownLength);
    }
    // Loaded first: an exchange on every line would cost a locked instruction each time.
    if (keepPreviousError.load(std::memory_order_relaxed) == 0) return;
    if (const int error = keepPreviousError.exchange(0)) {
        printlog("Keeping the previous log as %s failed: %s; this run's log follows it",
                 previousLogName.c_str(), strerror(error));
    }
}

int zb_length_before_line_end(const char* text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    return static_cast<int>(length);
}

void zb_log_defer_stdout_flush(bool on) {
    stdoutFlushDeferred = on;
}

bool zb_log_stdout_flush_deferred() {
    return stdoutFlushDeferred;
}

void zb_log_hold_stdout_flush(bool on) {
    stdoutFlushHeld = on;
}

void zb_log_file_flush_before_exit() {
    writeFileLinesBeforeExit(nullptr, 0);
}

void zb_log_keep_only_this_thread() {
    endingThread = true;
    othersSilenced.store(true, std::memory_order_release);
    zb_out_begin_ending();
}

void printlog_signal_safe(const char* message, size_t length) {
    struct timeval current;
    gettimeofday(&current, nullptr);
    long startSec = logStartSec.load(std::memory_order_relaxed);
    long elapsedSec = current.tv_sec - startSec;
    long elapsedUsec = current.tv_usec - logStartUsec.load(std::memory_order_relaxed);
    if (startSec == 0 || elapsedSec < 0) elapsedSec = elapsedUsec = 0;
    if (elapsedUsec < 0) {
        elapsedUsec += 1000000;
        elapsedSec -= 1;
    }

    long localSec = current.tv_sec + utcOffsetSec.load(std::memory_order_relaxed);
    long days = localSec / 86400;
    long secOfDay = localSec % 86400;
    if (secOfDay < 0) {
        secOfDay += 86400;
        days -= 1;
    }
    long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, &year, &month, &day);

    char line[kLineBufferSize];
    char* out = line;
    *out++ = '[';
    out = putDigits(out, static_cast<unsigned long>(year < 0 ? 0 : year), 4);
    *out++ = '-';
    out = putDigits(out, month, 2);
    *out++ = '-';
    out = putDigits(out, day, 2);
    *out++ = ' ';
    out = putDigits(out, static_cast<unsigned long>(secOfDay / 3600), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<unsigned long>((secOfDay / 60) % 60), 2);
    *out++ = ':';
    out = putDigits(out, static_cast<unsigned long>(secOfDay % 60), 2);
    out = putElapsed(out, elapsedSec, elapsedUsec);
    size_t room = sizeof line - static_cast<size_t>(out - line) - 2;
    if (length > room) length = room;
    memcpy(out, message, length);
    out += length;
    *out++ = '\r';
    *out++ = '\n';

    size_t total = static_cast<size_t>(out - line);
    int fd = logfileFd.load();
    if (fd >= 0) {
        // The lines still queued for the writer thread come first, unless the crashed thread
        // was in the middle of changing the queue (it holds the lock) or another writes it.
        FileLines& lines = fileLines();
        if (lines.mutex.try_lock()) {
            if (!lines.writing) writeQueuedLines(lines, fd);
            lines.mutex.unlock();
        }
        writeAllFd(fd, line, total);
    }
    // Bypasses the writer's lock, which the crashed thread may hold.
    zb_out_begin_ending();
    zb_write_fd_until(STDOUT_FILENO, line, total, zb_out_ending_deadline_ns());
}

void zb_log_set_clock_for_test(void (*clock)(struct timeval* now)) {
    clockSource = clock;
    std::lock_guard<std::mutex> lock(startMutex);
    logStart = {0, 0};
}
