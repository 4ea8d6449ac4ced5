// WireWriter builds one outgoing frame in one buffer: the length prefix is reserved first and
// back-patched by finish(), so a message costs one allocation at most. Internal to twsapi/.
#pragma once

#include <cstddef>
#include <string>

namespace twsapi_detail {

class WireWriter {
  public:
    WireWriter() { reset(); }

    void reset();

    void addString(const std::string& s) { addText(s.data(), s.size()); }
    void addText(const char* s, size_t n);
    void addCString(const char* s);
    void addInt(long long v);
    void addBool(bool v) { addText(v ? "1" : "0", 1); }
    // A double as the shortest %g text that reads back as the same value ("412.5", "0", "1e-07").
    void addDouble(double v);
    // UNSET_DOUBLE / UNSET_INTEGER travel as an empty field.
    void addDoubleMax(double v);
    void addIntMax(int v);
    void addEmpty() { buf_.push_back('\0'); }

    // Patches the length prefix; the frame is then frame() (prefix included) or fields().
    void finish();
    const std::string& frame() const { return buf_; }
    std::string& frame() { return buf_; }
    std::string fields() const { return buf_.substr(kHeader); }

    // A text field held a NUL, which would split it into two fields on the wire: such a frame must
    // not be sent.
    bool badText() const { return badText_; }

  private:
    static const size_t kHeader = 4;
    std::string buf_;
    bool badText_ = false;
};

// Writes the shortest %g text of v that reads back as v into out (at least 32 bytes); returns the
// length.
size_t formatDouble(double v, char* out);

}  // namespace twsapi_detail
