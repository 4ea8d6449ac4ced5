/*
 * Cuts input into lines one byte at a time. CommandLineSplitter holds the state between bytes, and
 * readCommandLine drives a splitter of its own over a stream until a line or the input ends.
 */
#include "shell/line_reader.h"

#include "diag/log.h"
#include "protocol/messages.h"

bool CommandLineSplitter::push(char c) {
    // The ended line is cleared only now, so the caller could read it after the previous push.
    if (ended_) {
        line_.clear();
        length_ = 0;
        ended_ = false;
    }
    ++length_;
    // Past the limit the line is only counted: memory stays bounded whatever the parent sends.
    if (length_ <= kMaxCommandLineLength) {
        line_ += c;
    } else {
        line_.clear();
    }
    return c == '\n' ? endLine() : false;
}

bool CommandLineSplitter::finish() {
    // Input that stops right after a line end leaves nothing pending.
    if (ended_ || length_ == 0) return false;
    return endLine();
}

bool CommandLineSplitter::endLine() {
    ended_ = true;
    if (tooLong()) line_.clear();
    return true;
}

LineRead readCommandLine(FILE* in, std::string* line, size_t* length) {
    CommandLineSplitter splitter;
    bool ended = false;
    for (;;) {
        int c = getc(in);
        if (c == EOF) {
            ended = splitter.finish();
            break;
        }
        if (splitter.push(static_cast<char>(c))) {
            ended = true;
            break;
        }
    }
    // On kEnd neither *line nor *length is written.
    if (!ended) return LineRead::kEnd;
    if (length) *length = splitter.length();
    *line = splitter.line();
    return splitter.tooLong() ? LineRead::kTooLong : LineRead::kLine;
}

void refuseLongCommandLine(size_t length) {
    printlog("Command line too long (%zu characters), ignored", length);
    writeCommandError("Command line too long (more than 10239 characters), ignored");
}
