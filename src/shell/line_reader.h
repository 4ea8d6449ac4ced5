// Standard input cut into the parent's lines. A line holds at most 10239 characters, its line end
// included; a longer one is refused whole: read to its end and dropped, so that no part of a long
// text the parent sends (a note, a ticker list) can ever run as a command of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

constexpr size_t kMaxCommandLineLength = 10239;

// Takes bytes one at a time, from whatever reads them (a blocking stream or a poll loop).
class CommandLineSplitter {
  public:
    // True when `c` ended a line; line() and tooLong() describe it until the next push.
    bool push(char c);
    // End of input: true when a last line without its line end was pending.
    bool finish();

    // The line exactly as read, line end included; empty for a line that was too long.
    const std::string& line() const { return line_; }
    bool tooLong() const { return length_ > kMaxCommandLineLength; }
    // Characters of the line, line end included, also of one that was too long.
    size_t length() const { return length_; }

  private:
    bool endLine();

    std::string line_;
    size_t length_ = 0;
    bool ended_ = true;
};

enum class LineRead { kLine, kTooLong, kEnd };

// The next line of `in` into *line. kEnd when input ended (or failed) before any character.
LineRead readCommandLine(FILE* in, std::string* line, size_t* length = nullptr);

// Logs the refusal and tells the parent that a line of `length` characters was dropped.
void refuseLongCommandLine(size_t length);
