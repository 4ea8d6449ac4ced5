// JSON escaping of text values: what JSON requires, and nothing else changed.
#include "protocol/escape.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(EscapeTest, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // A sequence can look complete and still be refused: c0 af would decode to a plain slash, ed
    // a0 80 to U+D800 and f4 90 80 80 to U+110000, so each of their bytes is escaped separately.
    // The last row is split into several literals because a hex escape takes in every hex digit
    // after it, and the letters b and c are hex digits.
    const Case kCases[] = {
        {"account code unchanged", "DU1234567", "DU1234567"},
        {"empty", "", ""},
        {"quote", "say \"hi\"", "say \\\"hi\\\""},
        {"backslash", "C:\\tws", "C:\\\\tws"},
        {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"vertical tab", "a\vb", "a\\u000bb"},
        {"other control characters", "\x01\x1b\x1f", "\\u0001\\u001b\\u001f"},
        {"delete and slash stay", "\x7f/", "\x7f/"},
        {"utf-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"latin-1 byte", "caf\xe9", "caf\\u00e9"},
        {"sequence cut at the end", "a\xc3", "a\\u00c3"},
        {"stray continuation", "\x80x", "\\u0080x"},
        {"overlong slash", "\xc0\xaf", "\\u00c0\\u00af"},
        {"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
        {"broken sequence then ascii", "\xe2\x82x", "\\u00e2\\u0082x"},
        {"unicode line ends",
         "a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9",
         "a\\u0085b\\u2028c\\u2029"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, escapeJson(c.text));
        char* copy = escapeString(c.text.c_str());
        // Building a std::string from a null pointer is undefined, so a null copy must end the
        // test here. The copy belongs to the caller and is released with free.
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(c.want, std::string(copy));
        free(copy);
    }
}

// Every ASCII character, escaped and put between quotes, reads back as itself.
TEST(EscapeTest, EveryAsciiCharacterRoundTripsThroughAJsonParser) {
    for (int c = 1; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        const std::string text(1, static_cast<char>(c));
        const std::string json = "\"" + escapeJson(text) + "\"";
        cJSON* parsed = cJSON_Parse(json.c_str());
        ASSERT_NE(nullptr, parsed) << json;
        ASSERT_TRUE(cJSON_IsString(parsed));
        EXPECT_EQ(text, parsed->valuestring);
        cJSON_Delete(parsed);
    }
}

TEST(EscapeTest, NullTextGivesAnEmptyCopy) {
    char* copy = escapeString(nullptr);
    ASSERT_NE(nullptr, copy);
    EXPECT_STREQ("", copy);
    free(copy);
}

TEST(EscapeTest, Utf8PrefixCountsCharactersAndNeverCutsASequence) {
    struct Case {
        std::string text;
        size_t maxCharacters;
        std::string want;
    };
    // In the fourth row a limit of 4 keeps five bytes, since the accented letter takes two, and
    // drops the s as the fifth character.
    const Case kCases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"", 3, ""},
        {"caf\xc3\xa9s", 4, "caf\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 2, "\xe2\x82\xac\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80x", 1, "\xf0\x9f\x98\x80"},
        // Bytes outside well-formed UTF-8 are one character each.
        {"\xe9\xe9\xe9", 2, "\xe9\xe9"},
        {"a\xc3", 2, "a\xc3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.want, utf8Prefix(c.text, c.maxCharacters));
    }
}

// The two renderings of a text kept on one line: blanks for the broker's notices, escapes for
// the names and documents whose bytes must all show.
TEST(EscapeTest, OneLineBlanksOrEscapesTheBreaks) {
    struct Case {
        std::string text;
        std::string blank;
        std::string escaped;
    };
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop: 3 + 1 + 3 + 1 + 3 + 1 = 12. The literal is split before "del" so that its d
    // and e are not read as part of the \x07 escape.
    const std::string kControls(
        "nul\0bel\x07"
        "del\x7f",
        12);
    // Blanking replaces CR and LF one for one, so CR LF gives two spaces, and leaves tabs, other
    // controls and the Unicode line ends alone. Escaping shows all of those, but the cut sequence
    // e2 80 at the end stays raw.
    const Case kCases[] = {
        {"plain text", "plain text", "plain text"},
        {"a\nb\r\nc", "a b  c", "a\\nb\\r\\nc"},
        {"tab\there", "tab\there", "tab\\there"},
        {kControls, kControls, "nul\\x00bel\\x07del\\x7f"},
        {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \\u2028"},
        {"nel\xc2\x85ps\xe2\x80\xa9\xe2\x80", "nel\xc2\x85ps\xe2\x80\xa9\xe2\x80",
         "nel\\u0085ps\\u2029\xe2\x80"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.escaped);
        // The call without a mode must match kBlank, which pins the default argument.
        EXPECT_EQ(c.blank, oneLine(c.text));
        EXPECT_EQ(c.blank, oneLine(c.text, LineBreaks::kBlank));
        EXPECT_EQ(c.escaped, oneLine(c.text, LineBreaks::kEscaped));
    }
}

}  // namespace
