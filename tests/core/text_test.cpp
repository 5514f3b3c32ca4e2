/*
 * Checks the text helpers by comparing exact output bytes for fixed inputs. It covers lossy UTF-8
 * decoding, a streaming decoder that carries incomplete trailing bytes between calls, truncation
 * by byte count, and reading the charset parameter of a Content-Type value. It also covers
 * converting bytes from a named charset to UTF-8 and redacting URLs before they reach log lines.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/text/charset.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

TEST(Utf8, LossyDecodingReplacesMaximalInvalidSubparts) {
    struct Case {
        std::string in, out;
    };
    // R is the three-byte UTF-8 form of the replacement character, the unit each invalid subpart
    // turns into in the expected outputs.
    const std::string R = "\xEF\xBF\xBD";
    // Valid text passes through unchanged. A truncated sequence followed by ASCII becomes one R
    // and the ASCII byte survives. Runs whose leading bytes can never start a valid character give
    // one R per byte, so the three-, two- and four-byte cases expect three, two and four R.
    for (const Case& c : {Case{"plain", "plain"}, Case{"caf\xC3\xA9", "caf\xC3\xA9"},
                          Case{"a\xFF"
                               "b",
                               "a" + R + "b"},
                          Case{"\xE2\x82"
                               "A",
                               R + "A"},
                          Case{"\xF0\x9F\x98", R}, Case{"\xED\xA0\x80", R + R + R},
                          Case{"\xC0\xAF", R + R}, Case{"\xF4\x90\x80\x80", R + R + R + R}}) {
        // Streaming the input makes a failure name its case.
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    }
}

TEST(Utf8, StreamDecoderHoldsBackOnlyCompletableSequences) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // Every split point from 0 to size inclusive is tried, so empty first and second chunks are
    // covered and each multi-byte character gets split at each of its inner boundaries.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8StreamDecoder d;
        std::string out;
        d.decode(text.substr(0, cut), out);
        d.decode(text.substr(cut), out);
        EXPECT_EQ(out, text) << cut;
        // After a chunk that ends on a character boundary, nothing may stay buffered.
        EXPECT_TRUE(d.pending().empty());
    }
    {
        Utf8StreamDecoder d;  // one byte at a time
        std::string out;
        // Single bytes make every multi-byte character arrive across several calls, so the buffer
        // must grow and then flush.
        for (size_t i = 0; i < text.size(); ++i) d.decode(text.substr(i, 1), out);
        EXPECT_EQ(out, text);
    }
    Utf8StreamDecoder d;
    std::string out;
    // The leading byte is emitted at once and only the trailing bytes that could still complete a
    // character are held back.
    d.decode("x\xE2\x82", out);
    EXPECT_EQ(out, "x");
    EXPECT_EQ(d.pending(), "\xE2\x82");
    d.decode("y", out);  // the held-back bytes turned out invalid
    EXPECT_EQ(out, "x\xEF\xBF\xBDy");
}

TEST(Utf8, TruncateNeverCutsACharacter) {
    // A limit above the length changes nothing. With a limit of 4, the three-byte character after
    // "ab" would need bytes 3 to 5, so it is dropped whole; a limit of 5 fits it exactly.
    EXPECT_EQ(utf8_truncate("abc", 5), "abc");
    EXPECT_EQ(utf8_truncate("ab\xE2\x82\xAC", 4), "ab");
    EXPECT_EQ(utf8_truncate("ab\xE2\x82\xAC", 5), "ab\xE2\x82\xAC");
}

TEST(Charsets, ContentTypeParameterAndDecoding) {
    // The parameter name matches case-insensitively, quotes are stripped and the value is
    // lowercased. Later parameters are ignored, and a missing parameter gives an empty string.
    EXPECT_EQ(charset_of("text/html; Charset=\"ISO-8859-1\""), "iso-8859-1");
    EXPECT_EQ(charset_of("text/html;charset=utf-8;q=1"), "utf-8");
    EXPECT_EQ(charset_of("application/json"), "");
    EXPECT_EQ(decode_to_utf8("Caf\xe9", "iso-8859-1"), "Caf\xC3\xA9");
    EXPECT_EQ(decode_to_utf8("\x80", "latin1"), "\xE2\x82\xAC");  // as windows-1252, like browsers
    EXPECT_EQ(decode_to_utf8("\xA4", "iso-8859-15"), "\xE2\x82\xAC");
    // An unknown charset name still returns text; here the invalid byte becomes R just as
    // utf8_lossy would make it.
    EXPECT_EQ(decode_to_utf8("ok\xFF", "no-such-charset"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(decode_to_utf8("\x82\xA0", "shift_jis"), "\xE3\x81\x82");
    // A double-byte lead with no trail byte left becomes one R.
    EXPECT_EQ(decode_to_utf8("a\x82", "shift_jis"), "a\xEF\xBF\xBD");
}

// URLs as log lines show them: no user name or password, no control character.
TEST(RedactUrls, HidesUserinfoAndEscapesControls) {
    // Userinfo ends at the last @ before the host, while @ in the path, query or fragment stays.
    // Scheme letter case is kept. Control bytes, including DEL and a two-byte C1 character, become
    // percent escapes while printable non-ASCII is kept. Each URL inside a JSON string is redacted
    // on its own.
    const std::pair<std::string, std::string> cases[] = {
        {"https://api.quorvel.ai/v1", "https://api.quorvel.ai/v1"},
        {"http://ann:pw@host:8080/v1", "http://***@host:8080/v1"},
        {"http://ann@host", "http://***@host"},
        {"http://a@b:c@host/x@y?z@w#@", "http://***@host/x@y?z@w#@"},
        {"HTTP://ann:p w\r\nd@host/", "HTTP://***@host/"},
        {"ann:pw@host/v1", "***@host/v1"},
        {"http://host/a\r\nX-Evil: 1", "http://host/a%0D%0AX-Evil: 1"},
        {"http://host/\x1b[31m\x7f\xc2\x9bok\xc3\xa9", "http://host/%1B[31m%7F%C2%9Bok\xc3\xa9"},
        {R"({"url":"http://u:p@h/","next":"ftp://v:q@i"})",
         R"({"url":"http://***@h/","next":"ftp://***@i"})"},
        {R"({"to":"a@b.c"})", R"({"to":"a@b.c"})"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(redact_urls(text), shown) << text;
}

}  // namespace
}  // namespace quorvel
