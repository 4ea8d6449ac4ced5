// Frame splitting and the frame writer: bytes worked out by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include "twsapi/framing.h"
#include "twsapi/wire_writer.h"

using namespace twsapi_detail;

namespace {

// Checks both directions of the wire format against bytes written out by hand. Input frames are
// built as a 4-byte big-endian length, which counts the body but not itself, followed by the body.
// splitFrame is given such bytes first as single buffers and then as a stream that arrives in two
// pieces. The writer tests go the other way and compare the NUL-ended text a WireWriter builds
// from typed values with literals.
std::string prefix(uint32_t n) {
    char p[4];
    writeU32BigEndian(p, n);
    return std::string(p, 4);
}

std::string frameOf(const std::string& body) {
    return prefix(uint32_t(body.size())) + body;
}

TEST(FrameSplit, Cases) {
    struct Case {
        const char* name;
        std::string bytes;
        Split want;
        size_t bodyLength;
    };
    // The length 6 is passed because a string built from the bare literal would stop at the first
    // NUL. Each field has its own literal because \0 followed by a digit would read as one longer
    // octal escape.
    const std::string body(
        "9\0"
        "1\0"
        "5\0",
        6);
    // The header alone decides Impossible: no further bytes could turn a length of zero, or one
    // above kFrameLengthMax, into a frame. The limit itself is still legal and asks for more. The
    // whole frame is 4 + 6 = 10 bytes, so keeping 9 leaves it one short.
    const Case kCases[] = {
        {"empty buffer", "", Split::NeedMore, 0},
        {"three header bytes", std::string("\0\0\0", 3), Split::NeedMore, 0},
        {"header only", prefix(6), Split::NeedMore, 0},
        {"body one byte short", frameOf(body).substr(0, 9), Split::NeedMore, 0},
        {"whole frame", frameOf(body), Split::Frame, 6},
        {"frame and part of the next", frameOf(body) + prefix(3) + "a", Split::Frame, 6},
        {"zero length", prefix(0) + "x", Split::Impossible, 0},
        {"length at the limit, bytes missing", prefix(uint32_t(kFrameLengthMax)), Split::NeedMore,
         0},
        {"length over the limit", prefix(uint32_t(kFrameLengthMax + 1)), Split::Impossible, 0},
        {"17 MiB", prefix(17u * 1024u * 1024u), Split::Impossible, 0},
        {"all ones", std::string(4, '\xff'), Split::Impossible, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SplitResult r = splitFrame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.want, r.result);
        if (c.want == Split::Frame) {
            EXPECT_EQ(4u, r.bodyOffset);
            EXPECT_EQ(c.bodyLength, r.bodyLength);
            // consumed covers header and body, and stays 10 when part of the next frame follows.
            EXPECT_EQ(4 + c.bodyLength, r.consumed);
        }
    }
}

// Several frames in one buffer, split at every possible point: the splitter must return exactly
// the frames, whatever the read boundaries were.
TEST(FrameSplit, StreamCutAtEveryByte) {
    const std::string a(
        "9\0"
        "1\0"
        "5\0",
        6),
        b("15\0"
          "1\0"
          "DU1,DU2\0",
          13),
        c("49\0", 3);
    const std::string stream = frameOf(a) + frameOf(b) + frameOf(c);
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::string buf;
        std::vector<std::string> got;
        for (const std::string& piece : {stream.substr(0, cut), stream.substr(cut)}) {
            buf += piece;
            size_t off = 0;
            for (;;) {
                // Only the unread rest is passed in, so bodyOffset and consumed are relative to
                // off. With cut = 12 the first piece yields a, moves off to 10 and leaves two
                // header bytes of b.
                SplitResult r = splitFrame(buf.data() + off, buf.size() - off);
                ASSERT_NE(Split::Impossible, r.result);
                if (r.result == Split::NeedMore) break;
                got.push_back(buf.substr(off + r.bodyOffset, r.bodyLength));
                off += r.consumed;
            }
            // Bytes of an unfinished frame stay at the front, so the next piece lands right behind
            // them.
            buf.erase(0, off);
        }
        EXPECT_EQ((std::vector<std::string>{a, b, c}), got);
        EXPECT_TRUE(buf.empty());
    }
}

TEST(WireWriter, FrameBytes) {
    WireWriter w;
    w.addInt(71);
    w.addInt(2);
    w.addInt(0);
    w.addString("");
    w.finish();
    // The length byte is 3 + 2 + 2 + 1 = 8, since the empty string still costs its NUL. The
    // literal is broken after \x08 because the hex escape would otherwise take in the digits 71.
    EXPECT_EQ(std::string("\0\0\0\x08"
                          "71\0"
                          "2\0"
                          "0\0"
                          "\0",
                          12),
              w.frame());
    EXPECT_EQ(std::string("71\0"
                          "2\0"
                          "0\0"
                          "\0",
                          8),
              w.fields());
}

TEST(WireWriter, Values) {
    struct Case {
        const char* name;
        void (*write)(WireWriter&);
        const char* want;
    };
    // The Max variants turn their unset marker into an empty field, while addDouble writes DBL_MAX
    // out. Doubles must keep their value without needless digits: 0.3 stays short, but 0.1 + 0.2
    // needs 17 digits.
    const Case kCases[] = {
        {"unset double is empty", [](WireWriter& w) { w.addDoubleMax(DBL_MAX); }, ""},
        {"unset int is empty", [](WireWriter& w) { w.addIntMax(INT_MAX); }, ""},
        {"plain DBL_MAX is a number", [](WireWriter& w) { w.addDouble(DBL_MAX); },
         "1.7976931348623157e+308"},
        {"zero", [](WireWriter& w) { w.addDouble(0.0); }, "0"},
        {"negative zero", [](WireWriter& w) { w.addDouble(-0.0); }, "0"},
        {"price", [](WireWriter& w) { w.addDoubleMax(412.5); }, "412.5"},
        {"0.1 + 0.2 keeps its value", [](WireWriter& w) { w.addDouble(0.1 + 0.2); },
         "0.30000000000000004"},
        {"0.3", [](WireWriter& w) { w.addDouble(0.3); }, "0.3"},
        {"small", [](WireWriter& w) { w.addDouble(1e-7); }, "1e-07"},
        {"negative quantity", [](WireWriter& w) { w.addDouble(-10); }, "-10"},
        {"fractional quantity", [](WireWriter& w) { w.addDouble(10.5); }, "10.5"},
        {"eleven digits are not rounded to ten", [](WireWriter& w) { w.addDouble(12345678.125); },
         "12345678.125"},
        {"large whole number", [](WireWriter& w) { w.addDouble(1e15); }, "1e+15"},
        {"int min", [](WireWriter& w) { w.addInt(LLONG_MIN); }, "-9223372036854775808"},
        {"bool", [](WireWriter& w) { w.addBool(true); }, "1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WireWriter w;
        c.write(w);
        EXPECT_EQ(std::string(c.want) + '\0', w.fields());
    }
}

TEST(WireWriter, NulInsideTextIsFlagged) {
    WireWriter w;
    w.addString("SPY");
    EXPECT_FALSE(w.badText());
    // A NUL inside text would read as the end of a field, so the writer has to report it until
    // reset.
    w.addString(std::string("SP\0Y", 4));
    EXPECT_TRUE(w.badText());
    w.reset();
    EXPECT_FALSE(w.badText());
}

}  // namespace
