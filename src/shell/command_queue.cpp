#include "shell/command_queue.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/assertion.h"
#include "diag/log.h"
#include "protocol/output.h"
#include "shell/line_reader.h"
#include "twsapi/signal.h"

std::deque<std::string> stdinMessages;
std::mutex stdinMutex;

namespace {

// Notified with every queued line, for the waits between connection attempts. Used with
// stdinMutex.
std::condition_variable stdinQueued;

// Guards wakeSignal, so that the main loop can clear it before destroying its session while the
// reader thread is about to issue it.
std::mutex wakeMutex;
EReaderOSSignal* wakeSignal = nullptr;

void wakeMainLoop() {
    std::lock_guard<std::mutex> lock(wakeMutex);
    if (wakeSignal) wakeSignal->issueSignal();
}

}  // namespace

void addStdinMessage(const char* line) {
    {
        std::lock_guard<std::mutex> lock(stdinMutex);
        stdinMessages.emplace_back(line);
    }
    stdinQueued.notify_all();
    wakeMainLoop();
}

void setWakeSignal(EReaderOSSignal* signal) {
    std::lock_guard<std::mutex> lock(wakeMutex);
    wakeSignal = signal;
}

void drainStdinMessages(const std::function<void(char* commandCopy)>& handle) {
    std::lock_guard<std::mutex> lock(stdinMutex);
    while (!stdinMessages.empty()) {
        char* commandCopy = zb_strdup(stdinMessages.front().c_str());
        ZB_ASSERT_MSG(commandCopy != nullptr, "out of memory copying a command");
        stdinMessages.pop_front();
        handle(commandCopy);
        free(commandCopy);
    }
}

void takeStdinMessages(const std::function<bool(const char* line)>& wanted,
                       const std::function<void(char* commandCopy)>& handle) {
    std::lock_guard<std::mutex> lock(stdinMutex);
    for (auto it = stdinMessages.begin(); it != stdinMessages.end();) {
        if (!wanted(it->c_str())) {
            ++it;
            continue;
        }
        char* commandCopy = zb_strdup(it->c_str());
        ZB_ASSERT_MSG(commandCopy != nullptr, "out of memory copying a command");
        it = stdinMessages.erase(it);
        handle(commandCopy);
        free(commandCopy);
    }
}

bool stdinMessageWaiting(bool (*wanted)(const char* line)) {
    std::lock_guard<std::mutex> lock(stdinMutex);
    if (wanted == nullptr) return !stdinMessages.empty();
    for (const std::string& line : stdinMessages) {
        if (wanted(line.c_str())) return true;
    }
    return false;
}

bool waitForStdinMessages(const std::function<bool(const char* line)>& wanted,
                          std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(stdinMutex);
    return stdinQueued.wait_until(lock, deadline, [&wanted] {
        for (const std::string& line : stdinMessages) {
            if (wanted(line.c_str())) return true;
        }
        return false;
    });
}

void* stdinThread(void*) {
    // This thread's lines and refusals only join the stdout buffer; the main loop writes them. A
    // parent that stops reading then blocks the main loop alone, never this thread inside the
    // writer's lock, which a quit that is on its way must be able to take.
    zb_out_leave_flushing_to_other_threads();
    std::string line;
    size_t length = 0;
    for (;;) {
        const LineRead read = readCommandLine(stdin, &line, &length);
        if (read == LineRead::kEnd) break;
        if (read == LineRead::kTooLong) {
            refuseLongCommandLine(length);
            wakeMainLoop();
            continue;
        }
        addStdinMessage(line.c_str());
        if (strncmp(line.c_str(), "quit", 4) == 0) break;
    }
    printlog("stdinThread: exiting.");
    wakeMainLoop();
    return nullptr;
}
