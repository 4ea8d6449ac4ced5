// The field reader the message decoders are written with. Internal to twsapi/.
//
// A failed read is sticky: it records which field failed and why, and every later read does
// nothing, so a decoder reads its fields as one flat run and checks ok() once, before it calls the
// wrapper. Nothing is delivered from a frame that failed anywhere. Loops over repeated groups must
// stop when ok() turns false; since every group reads at least one field, a count larger than the
// frame ends the loop at the frame's end instead of running on.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "twsapi/wire_reader.h"

namespace twsapi_detail {

class FieldDecoder {
  public:
    FieldDecoder(const char* data, size_t length) : reader_(data, length) {}

    bool ok() const { return failedField_ == nullptr; }

    // Names the message for failure reports; set once the message id is known.
    void setMessage(const char* message) { message_ = message; }

    void skip(const char* field) {
        if (ok() && !reader_.skip()) failMissing(field);
    }
    void readString(const char* field, std::string* out) {
        if (ok() && !reader_.readString(out)) failMissing(field);
    }
    void readInt(const char* field, int* out) { readWith(&WireReader::readInt, field, out); }
    void readLong(const char* field, long* out) { readWith(&WireReader::readLong, field, out); }
    void readLongLong(const char* field, long long* out) {
        readWith(&WireReader::readLongLong, field, out);
    }
    void readIntMaybe(const char* field, int* out) {
        readWith(&WireReader::readIntMaybe, field, out);
    }
    void readDouble(const char* field, double* out) {
        readWith(&WireReader::readDouble, field, out);
    }
    void readDoubleMaybe(const char* field, double* out) {
        readWith(&WireReader::readDoubleMaybe, field, out);
    }
    void readDecimal(const char* field, double* out) {
        readWith(&WireReader::readDecimal, field, out);
    }
    void readBool(const char* field, bool* out) { readWith(&WireReader::readBool, field, out); }

    // A count of repeated groups; negative counts fail.
    void readCount(const char* field, int* out) {
        int count = 0;
        readInt(field, &count);
        if (ok() && count < 0) failText(field, std::to_string(count), "is a negative count");
        *out = ok() ? count : 0;
    }

    // Fails the decode for a reason that is not about the field's text.
    void reject(const char* field, const char* reason) {
        if (ok()) {
            failedField_ = field;
            reason_ = reason;
        }
    }

    // After a failure: "<message> <field>: <reason>".
    std::string failure() const;

  private:
    template <typename T>
    void readWith(bool (WireReader::*read)(T*), const char* field, T* out) {
        if (!ok()) return;
        WireReader before = reader_;
        if ((reader_.*read)(out)) return;
        const char* text;
        size_t size;
        if (before.nextField(&text, &size)) {
            failText(field, std::string(text, size), "is not a valid number");
        } else {
            failedField_ = field;
            reason_ = before.atEnd() ? "is missing" : "is not terminated";
        }
    }

    void failMissing(const char* field) {
        failedField_ = field;
        reason_ = reader_.atEnd() ? "is missing" : "is not terminated";
    }
    void failText(const char* field, std::string text, const char* reason) {
        failedField_ = field;
        reason_ = reason;
        failedText_ = std::move(text);
    }

    WireReader reader_;
    const char* message_ = "frame";
    const char* failedField_ = nullptr;
    const char* reason_ = nullptr;
    std::string failedText_;  // the offending field's text, when there was one
};

}  // namespace twsapi_detail
