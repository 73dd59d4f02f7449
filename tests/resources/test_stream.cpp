/*
 * Lays out data files in a game folder, a home folder and .ykb archives, then runs the stream
 * calls over them and checks bytes, return values and where the next read starts. Most tests store
 * one content as a plain file, a gzip file and an archive member and demand the same behaviour
 * from each; archives often carry a further member, so that an overrun shows up as foreign bytes.
 * The scan tests send one format through both the stream reader and sscanf into pattern-filled
 * slots and compare the raw memory. Tests that rewrite the same names in a loop call
 * clear_folders() first, and writers leave their scope before the file is read back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_folder_fixture.h"
#include "resources/data_dir.h"
#include "resources/stream.h"

using testdata::DataFolders;
using testdata::gzip_bytes;
using testdata::make_archive;
using testdata::read_file;
using testdata::read_stream;
using testdata::sample_bytes;
using testdata::ScopedEnv;
using testdata::slurp;
using testdata::write_file;

namespace {

// Drains the stream and returns what came out. Bytes must arrive as 0 to 255: a 0xff handed back
// sign-extended would be -1 and look like the end, so the content would come out short. After the
// end one more call is made, because the end has to be repeatable.
std::string read_by_getc(Stream *stream)
{
    std::string out;
    for (int c; (c = stream_getc(stream)) >= 0;) {
        EXPECT_LE(c, 255);
        out += static_cast<char>(c);
    }
    EXPECT_EQ(stream_getc(stream), -1) << "the end stays the end";
    return out;
}

// Reads line by line with a small buffer and checks every piece against the
// content it must come from (zero bytes included, so lengths come from the
// expected text, not from the buffer).
void expect_lines(Stream *stream, const std::string &content, int size)
{
    // Offset in content of the first byte not yet returned by stream_gets; it advances by the
    // expected length, never by what the buffer seems to hold.
    size_t at = 0;
    // The filler is not zero, so the first terminator found below has to come from the call
    // itself.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\x7f');
    while (at < content.size()) {
        // A piece ends at the nearest of three limits: just after the line feed, after size - 1
        // bytes, or at the end of the content. With size 100, a 250-byte line comes back as 99, 99
        // and 52 bytes. The size must be at least 2, otherwise end equals at and the loop makes no
        // progress.
        size_t newline = content.find('\n', at);
        size_t end = std::min({newline == std::string::npos ? content.size() : newline + 1, at + size - 1,
                               content.size()});
        // ASSERT macros return from the current function, so this helper has to return void, and a
        // failure here ends the helper but not the test that called it.
        ASSERT_EQ(stream_gets(stream, buffer.data(), size), buffer.data()) << "at " << at;
        ASSERT_EQ(std::memcmp(buffer.data(), content.data() + at, end - at), 0) << "at " << at;
        ASSERT_EQ(buffer[end - at], '\0');
        at = end;
    }
    EXPECT_EQ(stream_gets(stream, buffer.data(), size), nullptr);
}

}  // namespace

// One content stored in every way a data file can be stored, read back
// through every read call.
TEST_F(DataFolders, EveryFormReadsTheSameBytes)
{
    // Long enough that reading it takes many calls: 5000-byte chunks need 14 full reads, a request
    // of 70100 asks for more than exists, and single bytes cross whatever internal buffer edges
    // there are.
    const std::string content = sample_bytes(70000, 5);
    const std::string gz_named = gzip_bytes(content, "payload.bin");
    const std::string gz_bare = gzip_bytes(content);
    const std::string gz_full = testdata::add_gzip_header_fields(gz_named, sample_bytes(300, 8), "made by a test");
    ASSERT_EQ(testdata::gunzip_bytes(gz_full), content) << "gzip itself accepts the patched header";

    write_file(game() + "forms/plain.bin", content);
    write_file(game() + "forms/twin.bin.gz", gz_named);
    write_file(game() + "forms/full.bin.gz", gz_full);
    // Stored with mixed case and asked for in lower case below, while other files are stored in
    // lower case and asked for in upper case, so the match has to ignore case in both directions.
    write_file(home() + "Forms/Cased.BIN", content);
    // The small last member follows gzip members of different lengths. Reading it back correctly
    // shows that the archive is walked by stored sizes and not by inflated ones.
    write_file(game() + "pack.ykb", make_archive({{"forms/member.bin", content},
                                                  {"forms/gzmember.bin.gz", gz_bare},
                                                  {"forms/fullmember.bin.gz", gz_full},
                                                  {"after.txt", "after"}}));
    // No path names the .gz suffix: the open has to find the compressed file by itself and inflate
    // it. This holds for @ paths and for the last entry, which is a direct path.
    const std::string paths[] = {
        "@forms/plain.bin",      "@forms/twin.bin",       "@forms/full.bin",   "@forms/member.bin",
        "@forms/gzmember.bin",   "@forms/fullmember.bin", "@FORMS/MEMBER.BIN", "@Forms/GzMember.Bin",
        "@forms/cased.bin",      "@FORMS/PLAIN.BIN",      game() + "forms/plain.bin", game() + "forms/twin.bin",
    };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // A new stream is opened for each chunk size, since the gzip forms cannot be rewound with
        // a seek.
        for (int chunk : {5000, 70100, 1}) {
            StreamPtr stream(stream_open(path.c_str(), "rb"));
            ASSERT_TRUE(stream);
            EXPECT_EQ(read_stream(stream.get(), chunk), content) << "chunks of " << chunk;
        }
        StreamPtr by_byte(stream_open(path.c_str(), "rb"));
        EXPECT_EQ(read_by_getc(by_byte.get()), content);
        StreamPtr by_line(stream_open(path.c_str(), "rb"));
        expect_lines(by_line.get(), content, 100);
    }
    EXPECT_EQ(slurp("@after.txt"), "after") << "members end where they should";
}

// stream_exists finds what stream_open would open, in every form a data file
// takes, and nothing else.
TEST_F(DataFolders, ExistsFindsWhatOpenFinds)
{
    write_file(game() + "forms/plain.bin", "x");
    write_file(game() + "forms/twin.bin.gz", gzip_bytes("x"));
    write_file(home() + "Forms/Cased.BIN", "x");
    write_file(game() + "pack.ykb", make_archive({{"forms/member.bin", "x"}, {"forms/gzmember.bin.gz", gzip_bytes("x")}}));
    // A directory with a file-like name. It exists on disk, yet it must count as absent both
    // through an @ path and through a direct one.
    std::filesystem::create_directories(game() + "forms/folder.bin");
    // The suffix rule works one way: twin.bin finds twin.bin.gz, but asking for plain.bin.gz does
    // not find plain.bin. The empty path must come back as absent too.
    const struct Case {
        std::string path;
        bool there;
    } cases[] = {
        {"@forms/plain.bin", true},
        {"@forms/twin.bin", true},
        {"@forms/member.bin", true},
        {"@FORMS/MEMBER.BIN", true},
        {"@forms/gzmember.bin", true},
        {"@forms/cased.bin", true},
        {game() + "forms/plain.bin", true},
        {game() + "forms/twin.bin", true},
        {"@forms/missing.bin", false},
        {"@forms/plain.bin.gz", false},
        {"@forms/folder.bin", false},
        {"@forms", false},
        {game() + "forms/missing.bin", false},
        {game() + "forms/folder.bin", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The result is compared with exactly 1 or 0, so another nonzero value for "found" would
        // fail.
        EXPECT_EQ(stream_exists(c.path.c_str()), c.there ? 1 : 0);
        StreamPtr stream(stream_open(c.path.c_str(), "rb"));
        EXPECT_EQ(stream != nullptr, c.there) << "stream_open agrees";
    }
    EXPECT_EQ(stream_exists(nullptr), 0);
}

// A last line without a line feed is returned as it is, and only the call after it reports the
// end.
TEST_F(DataFolders, LinesWithoutALineFeed)
{
    write_file(game() + "plain.txt", "one\ntwo");
    write_file(game() + "packed.txt.gz", gzip_bytes("one\ntwo"));
    // The next member starts with a line feed, so a reader that ran past its own member would
    // return "two\n" instead of "two".
    write_file(game() + "a.ykb", make_archive({{"member.txt", "one\ntwo"}, {"next", "\nnot mine"}}));
    for (const char *path : {"@plain.txt", "@packed.txt", "@member.txt"}) {
        SCOPED_TRACE(path);
        StreamPtr stream(stream_open(path, "rb"));
        ASSERT_TRUE(stream);
        // The '#' shows whether a refused call wrote to the buffer: sizes 0 and -5 must return
        // null, leave it in place and consume no input, as the next call still gets "one\n".
        char line[16] = "#";
        EXPECT_EQ(stream_gets(stream.get(), line, 0), nullptr) << "no room for the terminator";
        EXPECT_EQ(stream_gets(stream.get(), line, -5), nullptr);
        EXPECT_EQ(line[0], '#');
        ASSERT_NE(stream_gets(stream.get(), line, sizeof line), nullptr);
        EXPECT_STREQ(line, "one\n");
        ASSERT_NE(stream_gets(stream.get(), line, sizeof line), nullptr);
        EXPECT_STREQ(line, "two");
        EXPECT_EQ(stream_gets(stream.get(), line, sizeof line), nullptr);
        // Size 1 has room for the terminator alone, so the call succeeds with an empty string even
        // here at the end of the data, where the larger size has just returned null.
        EXPECT_EQ(stream_gets(stream.get(), line, 1), line);
        EXPECT_STREQ(line, "");
    }
}

// A cut line loses its rest up to its own newline and no further: neither
// the next line nor the next archive member.
TEST_F(DataFolders, CutLinesDropTheirRest)
{
    const std::string text = "1234567\nabcdefghij\nshort\ntail without a line feed";
    write_file(game() + "plain.txt", text);
    write_file(game() + "packed.txt.gz", gzip_bytes(text));
    write_file(game() + "a.ykb", make_archive({{"member.txt", text}, {"next", "\nnot mine"}}));
    // The eight-byte buffer holds seven characters and the terminator. In the first row the text
    // fits exactly but its line feed does not; that line feed must be dropped, or the next call
    // would return it as a line of its own. The second row loses "hij\n", "short\n" fits with its
    // line feed, and the last row loses everything up to the end of the data.
    const char *const lines[] = {"1234567", "abcdefg", "short\n", "tail wi"};
    for (const char *path : {"@plain.txt", "@packed.txt", "@member.txt"}) {
        SCOPED_TRACE(path);
        StreamPtr stream(stream_open(path, "rb"));
        ASSERT_TRUE(stream);
        char line[8];
        for (const char *want : lines) {
            ASSERT_NE(stream_gets_cut(stream.get(), line, sizeof line), nullptr) << want;
            EXPECT_STREQ(line, want);
        }
        EXPECT_EQ(stream_gets_cut(stream.get(), line, sizeof line), nullptr);
        EXPECT_EQ(stream_gets_cut(stream.get(), line, 0), nullptr);
    }
}

// Every cut of a gzip header with all optional fields fails the open, both
// as a file and as an archive member whose next member holds the rest of
// the header: the parser must not read past its own bytes.
TEST_F(DataFolders, CutGzipHeadersFailTheOpen)
{
    const std::string content = "gzip header test\n";
    const std::string gz = testdata::add_gzip_header_fields(gzip_bytes(content, "name.txt"), "xx", "comment");
    // Ten fixed bytes, two for the extra field's length, two for "xx", "name.txt" and "comment"
    // each with a zero byte, and two for the header checksum: 10 + 2 + 2 + 9 + 8 + 2 = 33. The
    // loop therefore tries lengths 0 to 32, each of which lacks at least one header byte.
    const size_t header = 10 + 2 + 2 + std::strlen("name.txt") + 1 + std::strlen("comment") + 1 + 2;
    for (size_t length = 0; length < header; length++) {
        SCOPED_TRACE(length);
        clear_folders();
        write_file(game() + "cut.txt.gz", gz.substr(0, length));
        write_file(game() + "a.ykb", make_archive({{"member.txt.gz", gz.substr(0, length)}, {"rest", gz.substr(length)}}));
        EXPECT_EQ(slurp("@cut.txt"), std::nullopt);
        EXPECT_EQ(slurp("@member.txt"), std::nullopt);
    }
    // The counterpart to the loop: with the complete header the member opens and inflates, so the
    // failures above come from the cut and not from the optional fields.
    clear_folders();
    write_file(game() + "a.ykb", make_archive({{"member.txt.gz", gz}, {"rest", "more bytes"}}));
    EXPECT_EQ(slurp("@member.txt"), content);
}

// Content under a .gz name that does not start with a valid gzip header is refused, never handed
// out raw, whether it is a loose file or an archive member.
TEST_F(DataFolders, MalformedGzipHeadersFailTheOpen)
{
    const std::string good = gzip_bytes("payload");
    // Returns a copy of the valid gzip bytes with a single byte replaced, so each row built with
    // it differs from a good file in exactly one place.
    auto with_byte = [&](size_t at, int value) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(value);
        return bytes;
    };
    // Bytes 0 and 1 are the magic, byte 2 the method and byte 3 the flags. The three spliced rows
    // set one flag, keep the other six fixed bytes, and then add a field that never completes: the
    // extra field claims 65535 bytes but has three. "abc" is a separate literal because a, b and c
    // are hex digits and would be taken into the \xff escape.
    const struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"wrong first magic byte", with_byte(0, 30)},
        {"wrong second magic byte", with_byte(1, 0x8a)},
        {"method other than deflate", with_byte(2, 9)},
        {"reserved flag 0x20", with_byte(3, 0x20)},
        {"reserved flag 0x80", with_byte(3, 0x80)},
        {"extra field longer than the file", good.substr(0, 3) + "\x04" + good.substr(4, 6) + "\xff\xff" + "abc"},
        {"name without its end", good.substr(0, 3) + "\x08" + good.substr(4, 6) + "name"},
        {"comment without its end", good.substr(0, 3) + "\x10" + good.substr(4, 6) + "comment"},
        {"plain text", "just some text, not gzip"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_folders();
        write_file(game() + "bad.txt.gz", c.bytes);
        write_file(game() + "a.ykb", make_archive({{"member.txt.gz", c.bytes}}));
        EXPECT_EQ(slurp("@bad.txt"), std::nullopt);
        EXPECT_EQ(slurp("@member.txt"), std::nullopt);
    }
}

// Cut or damaged deflate data ends the read instead of waiting for input;
// what comes out of a cut stream is a start of the content.
TEST_F(DataFolders, CutAndDamagedGzipDataEndTheRead)
{
    const std::string content = sample_bytes(40000, 11);
    const std::string gz = gzip_bytes(content);
    // Ten bytes is the length of a gzip header without optional fields, so at every cut the header
    // is complete and the open must succeed. The step of 997 samples the possible cuts to keep the
    // test short.
    for (size_t length = 10; length < gz.size(); length += 997) {
        SCOPED_TRACE(length);
        clear_folders();
        write_file(game() + "cut.bin.gz", gz.substr(0, length));
        write_file(game() + "a.ykb", make_archive({{"member.bin.gz", gz.substr(0, length)}, {"rest", gz.substr(length)}}));
        for (const char *path : {"@cut.bin", "@member.bin"}) {
            std::optional<std::string> got = slurp(path);
            // A cut in the data, unlike a cut in the header, does not fail the open; it shows only
            // as a shorter result, which may even be empty.
            ASSERT_TRUE(got) << path;
            EXPECT_LE(got->size(), content.size()) << path;
            EXPECT_EQ(*got, content.substr(0, got->size())) << path;
        }
        // The member's compressed bytes end where the member does, however
        // many of them the header read took: the next member, which holds
        // the rest of the stream, is never inflated with it.
        EXPECT_EQ(slurp("@member.bin"), slurp("@cut.bin"));
    }
    // Starts behind the ten-byte header, so the open still succeeds. The upper bound also keeps at
    // + 1 inside the string.
    for (size_t at = 12; at < gz.size() - 8; at += 1499) {
        SCOPED_TRACE(at);
        clear_folders();
        std::string damaged = gz;
        // An exclusive or with a nonzero value changes the byte whatever it was, so both positions
        // are sure to be damaged.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        damaged[at + 1] = static_cast<char>(damaged[at + 1] ^ 0xff);
        write_file(game() + "bad.bin.gz", damaged);
        StreamPtr stream(stream_open("@bad.bin", "rb"));
        ASSERT_TRUE(stream);
        // The returned bytes are not compared, since damaged data may still inflate to something.
        // What matters is that the read comes back and that the stream then stays at its end for
        // both read calls.
        read_stream(stream.get(), 777);
        char byte;
        EXPECT_EQ(stream_read(stream.get(), &byte, 1), 0);
        EXPECT_EQ(stream_getc(stream.get()), -1);
    }
}

// A looked-ahead byte counts towards the length asked for.
TEST_F(DataFolders, ReadWithALookedAheadByteKeepsToTheLength)
{
    const std::string text = "12345 abcdef";
    write_file(game() + "plain.txt", text);
    write_file(game() + "packed.txt.gz", gzip_bytes(text));
    write_file(game() + "a.ykb", make_archive({{"member.txt", text}, {"next", "NEXT"}}));
    for (const char *path : {"@plain.txt", "@packed.txt", "@member.txt"}) {
        SCOPED_TRACE(path);
        StreamPtr stream(stream_open(path, "rb"));
        int number = 0;
        // To know that the number has ended, %d must take the space after 12345. That byte is now
        // held by the stream and has to be delivered first by the next read, whichever call makes
        // it.
        ASSERT_EQ(stream_scanf(stream.get(), "%d", &number), 1);
        EXPECT_EQ(number, 12345);
        char buffer[8];
        std::memset(buffer, '#', sizeof buffer);
        // A read of length 0 must neither deliver the held space nor lose it; the next line still
        // expects it.
        EXPECT_EQ(stream_read(stream.get(), buffer, 0), 0);
        EXPECT_EQ(stream_read(stream.get(), buffer, 1), 1);
        // The '#' behind the space proves that a one-byte request wrote one byte: the held byte is
        // the full answer, not an extra in front of one more byte from the source.
        EXPECT_EQ(std::string(buffer, 2), " #");
        // %c skips no white space, so getting 'a' shows that the space was consumed exactly once.
        EXPECT_EQ(stream_scanf(stream.get(), "%c", buffer), 1);
        EXPECT_EQ(buffer[0], 'a');
        ASSERT_EQ(stream_scanf(stream.get(), "%[b]", buffer), 1);  // leaves 'c' looked ahead
        std::memset(buffer, '#', sizeof buffer);
        // The held 'c' plus "de" from the source make three bytes, and the '#' at index 3 must
        // survive.
        EXPECT_EQ(stream_read(stream.get(), buffer, 3), 3);
        EXPECT_EQ(std::string(buffer, 4), "cde#");
        // Eight bytes are asked for and one is left, so the count is 1. In the archive, the bytes
        // of "NEXT" must not fill up the request.
        EXPECT_EQ(stream_read(stream.get(), buffer, 8), 1);
        EXPECT_EQ(buffer[0], 'f');
    }
}

// Valid targets run from 0 to the length minus one, counted from the start of the stream's own
// data. A refused seek returns 0 and leaves the position alone.
TEST_F(DataFolders, SeekStaysInsideTheData)
{
    write_file(game() + "plain.txt", "0123456789");
    write_file(game() + "packed.txt.gz", gzip_bytes("0123456789"));
    write_file(game() + "a.ykb", make_archive({{"before", "BEFORE"}, {"member.txt", "0123456789"}, {"after", "AFTER"}}));
    for (const char *path : {"@plain.txt", "@member.txt"}) {
        SCOPED_TRACE(path);
        StreamPtr stream(stream_open(path, "rb"));
        EXPECT_EQ(stream_seek(stream.get(), 5), 1);
        EXPECT_EQ(stream_getc(stream.get()), '5');
        int number;
        // After '5' was read, %1d takes '6' because of its width, and the blank in the format must
        // then fetch '7' to see that it is not white space.
        ASSERT_EQ(stream_scanf(stream.get(), "%1d ", &number), 1);  // '7' is looked ahead
        EXPECT_EQ(stream_seek(stream.get(), 2), 1);
        EXPECT_EQ(stream_getc(stream.get()), '2') << "a seek drops the looked-ahead byte";
        EXPECT_EQ(stream_seek(stream.get(), -1), 0);
        EXPECT_EQ(stream_getc(stream.get()), '3') << "a refused seek changes nothing";
    }
    StreamPtr member(stream_open("@member.txt", "rb"));
    EXPECT_EQ(stream_seek(member.get(), 9), 1);
    EXPECT_EQ(stream_getc(member.get()), '9');
    EXPECT_EQ(stream_getc(member.get()), -1) << "the next member is not part of this one";
    // Position 10 equals the member's length and is refused; for the archive it would lie in the
    // next member's bytes. The seek to 0 that follows must work although the end has already been
    // reached.
    EXPECT_EQ(stream_seek(member.get(), 10), 0);
    EXPECT_EQ(stream_seek(member.get(), 0), 1);
    EXPECT_EQ(read_stream(member.get()), "0123456789");

    // Gzip streams refuse both seeks tried here, even the one to the start, and keep their place:
    // after '0' the next byte is still '1'.
    StreamPtr packed(stream_open("@packed.txt", "rb"));
    EXPECT_EQ(stream_getc(packed.get()), '0');
    EXPECT_EQ(stream_seek(packed.get(), 0), 0);
    EXPECT_EQ(stream_seek(packed.get(), 5), 0);
    EXPECT_EQ(stream_getc(packed.get()), '1');
}

// A write to an @ path goes to the home folder first, creating the missing folders on the way, and
// falls back to the game folder when the home folder cannot be made.
TEST_F(DataFolders, WritesGoToTheFirstFolderThatTakesThem)
{
    ASSERT_FALSE(std::filesystem::exists(home()));
    {
        // The block ends the stream's life before the file is read back, so nothing written is
        // left waiting in a buffer.
        StreamPtr out(stream_open("@saves/new/config", "wb"));
        ASSERT_TRUE(out);
        EXPECT_EQ(stream_putc(out.get(), 'k'), 1);
        EXPECT_GE(stream_puts(out.get(), "ey="), 0);
        // The result is the number of characters written: "42 x" and a line feed make 5.
        EXPECT_EQ(stream_printf(out.get(), "%d %s\n", 42, "x"), 5);
        EXPECT_EQ(stream_write(out.get(), "raw", 3), 3);
        EXPECT_EQ(stream_flush(out.get()), 0);
    }
    EXPECT_EQ(read_file(home() + "saves/new/config"), "key=42 x\nraw");
    EXPECT_FALSE(std::filesystem::exists(game() + "saves"));
    EXPECT_EQ(slurp("@saves/new/config"), "key=42 x\nraw");

    // A home folder that cannot be made leaves the game folder.
    write_file(root() + "/blocker", "a file, not a folder");
    // The home folder now lies beneath a regular file, where no directory can be created. The
    // variable has to change before data_dir_reset(), and the reset has to come before the open,
    // for the new value to take effect.
    ScopedEnv xdg("XDG_DATA_HOME", (root() + "/blocker").c_str());
    data_dir_reset();
    {
        StreamPtr out(stream_open("@fallback.txt", "w"));
        ASSERT_TRUE(out);
        stream_puts(out.get(), "here");
    }
    EXPECT_EQ(read_file(game() + "fallback.txt"), "here");

    // Plain paths make their folders too.
    {
        // Nothing is written, so the file's existence shows that the open alone creates both the
        // folders and the file. Opening a missing path for reading, below, returns null.
        StreamPtr out(stream_open((root() + "/deep/er/file.txt").c_str(), "wb"));
        ASSERT_TRUE(out);
    }
    EXPECT_TRUE(std::filesystem::exists(root() + "/deep/er/file.txt"));
    EXPECT_EQ(stream_open((root() + "/missing/file.txt").c_str(), "rb"), nullptr);
}

// Numbers are written and read with a decimal point in any user locale.
TEST_F(DataFolders, NumbersIgnoreTheUserLocale)
{
    // The locale is compiled into the test's own folder, so the test does not depend on which
    // locales are installed. Where localedef cannot do it, the test is skipped.
    std::string locales = root() + "/locales";
    std::filesystem::create_directories(locales);
    std::string command = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "no German locale can be made here";
    // The C library searches LOCPATH when setlocale runs, so the variable must be set first.
    ScopedEnv locpath("LOCPATH", locales.c_str());
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.2f", 3.5);
    ASSERT_STREQ(shown, "3,50") << "the locale really uses a decimal comma";

    {
        StreamPtr out(stream_open("@numbers", "wb"));
        stream_printf(out.get(), "%.2f %g\n", 3.5, 0.25);
    }
    EXPECT_EQ(read_file(home() + "numbers"), "3.50 0.25\n");
    StreamPtr in(stream_open("@numbers", "rb"));
    float a = 0;
    double b = 0;
    EXPECT_EQ(stream_scanf(in.get(), "%f %lf", &a, &b), 2);
    // Exact comparison is sound because 3.5 and 0.25 have exact binary forms. Had the reader
    // expected a comma, %f would have stopped at 3.
    EXPECT_EQ(a, 3.5f);
    EXPECT_EQ(b, 0.25);
    // The locale belongs to the process, not to the test, so it is put back for the tests that run
    // later.
    std::setlocale(LC_ALL, "C");
}

// ---------------------------------------------------------------------------
// Formatted reading, compared with the C library's sscanf.

namespace {

// The type a conversion stores through its pointer, which decides how many bytes of a slot are
// compared.
enum SlotKind { SLOT_INT, SLOT_SHORT, SLOT_FLOAT, SLOT_DOUBLE, SLOT_LONG_DOUBLE, SLOT_TEXT };
constexpr int MAX_SLOTS = 10;  // room for every row's conversions and one more %n

// The kinds of the assigning conversions of a format, in order.
std::vector<SlotKind> slots_of(const char *format)
{
    // Walks the format the way scanf does: star, width, size letters, then the conversion letter.
    // Conversions with a star and %% yield nothing, while %n does, although scanf leaves it out of
    // its count. For example "%*d %5s%n" gives SLOT_TEXT, SLOT_INT.
    std::vector<SlotKind> kinds;
    for (const char *p = format; *p; p++) {
        if (*p != '%')
            continue;
        p++;
        if (*p == '%')
            continue;
        bool suppress = *p == '*';
        if (suppress)
            p++;
        while (*p >= '0' && *p <= '9')
            p++;
        // One l counts 1, and L, q or ll count 2, so %lf maps to double while %Lf, %qf and %llf
        // map to long double. The count has no effect on integer letters.
        int longs = 0;
        bool half = false;
        // strchr also matches the terminating zero, so *p has to be tested first or the loop would
        // run past the end of the format.
        for (; *p && std::strchr("hlLq", *p); p++) {
            half = *p == 'h';
            longs += *p == 'l' ? 1 : *p == 'L' || *p == 'q' ? 2 : 0;
        }
        char letter = *p;
        // Moves to the closing bracket so that the characters of the set are not taken for format
        // text. A ']' directly after '[' or '[^' belongs to the set: in "%[]x]" the set is ']' and
        // 'x'.
        if (letter == '[') {
            p++;
            if (*p == '^')
                p++;
            if (*p == ']')
                p++;
            while (*p && *p != ']')
                p++;
        }
        // Tested only now because a suppressed set such as %*[a-z] must still be stepped over
        // completely.
        if (suppress)
            continue;
        if (std::strchr("diouxXn", letter))
            kinds.push_back(half ? SLOT_SHORT : SLOT_INT);
        else if (letter == 'f')
            kinds.push_back(longs >= 2 ? SLOT_LONG_DOUBLE : longs == 1 ? SLOT_DOUBLE : SLOT_FLOAT);
        else
            kinds.push_back(SLOT_TEXT);
    }
    return kinds;
}

size_t meaningful_bytes(SlotKind kind)
{
    switch (kind) {
    case SLOT_INT: return sizeof(int);
    case SLOT_SHORT: return sizeof(short);
    case SLOT_FLOAT: return sizeof(float);
    case SLOT_DOUBLE: return sizeof(double);
    case SLOT_LONG_DOUBLE: return 10;  // the x87 value; the rest is padding
    // Text slots are compared in full: behind the terminator both sides must still show the fill
    // pattern, so a write past the text is noticed.
    default: return 64;
    }
}

// Target memory for one scan. Each slot is 64 bytes and aligned for the widest type, so any
// conversion can store into any slot, provided its text with the terminator fits in 64 bytes. The
// 0xab fill makes untouched bytes recognisable and equal on both sides.
struct Slots {
    alignas(16) std::array<std::array<unsigned char, 64>, MAX_SLOTS> bytes;
    Slots()
    {
        for (auto &slot : bytes)
            slot.fill(0xab);
    }
    void *at(int i) { return bytes[static_cast<size_t>(i)].data(); }
};

int scan_text(const char *input, const char *format, Slots &s)
{
    // All ten slots are passed whatever the format uses. Surplus arguments of a variadic call are
    // ignored, so one call serves every row.
    return std::sscanf(input, format, s.at(0), s.at(1), s.at(2), s.at(3), s.at(4), s.at(5), s.at(6), s.at(7),
                       s.at(8), s.at(9));
}

// Packs its arguments into the va_list that stream_vscanf takes. va_end must run after the scan,
// which is why the result is stored before it is returned.
int scan_va(Stream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int assigned = stream_vscanf(stream, format, args);
    va_end(args);
    return assigned;
}

int scan_stream(Stream *stream, const char *format, Slots &s)
{
    return scan_va(stream, format, s.at(0), s.at(1), s.at(2), s.at(3), s.at(4), s.at(5), s.at(6), s.at(7), s.at(8),
                   s.at(9));
}

// The input is used as a C string for sscanf and strlen, so a row cannot contain a zero byte.
struct ScanCase {
    const char *format;
    const char *input;
};

// Formats and inputs on which the stream reader and the C library agree.
const ScanCase AGREEING[] = {
    {"%d", "42"},
    {"%d", " \t\n\v\f\r -17 rest"},
    {"%d", "+8"},
    {"%d", "-"},
    {"%d", "- 5"},
    {"%d", "abc"},
    {"%d", ""},
    {"%d", "   "},
    {"%d %d", "1 x"},
    {"%d %d", ""},
    {"%d%d", "1 2"},
    {"%d %d", "1\n\n 2"},
    {"%d", "12\nnext"},
    {"%3d%d", "12345"},
    {"%5d", "   123456"},
    {"%1d", "-5"},
    {"%d", "2147483647"},
    {"%d", "-2147483648"},
    {"%d", "4294967297"},
    {"%hd", "70000"},
    {"%hd %hd", "-1 32767"},
    {"%i", "0x1f"},
    {"%i", "0X1F"},
    {"%i", "017"},
    {"%i", "-9"},
    {"%i", "0"},
    {"%i", "08"},
    {"%i", "-0x10"},
    {"%3i", "0x5"},
    {"%o", "777 8"},
    {"%x %x %x", "ff FF 1aG"},
    {"%X", "dead beef"},
    {"%f", "3.25"},
    {"%f", "-0.5e3"},
    {"%f", "1e39"},
    {"%f", "1.17549435e-38"},
    {"%lf", "1e-5"},
    {"%lf", "123456.789"},
    {"%lf", "0.1"},
    {"%lf", ".5"},
    {"%lf", "5."},
    {"%lf", "1E+10"},
    {"%lf", "-0"},
    {"%lf", "1e400"},
    {"%lf", "1e-400"},
    {"%lf", "1e99999999999999999999"},
    {"%lf", "1.5e-99999999999999999"},
    {"%lf", "0e99999"},
    {"%lf", "12345678901234567890"},
    {"%lf", "0.000000000000000000000000000000000000000000000000000000000000000000000000000000001e81"},
    {"%lf", "1e"},
    {"%lf", "2e+x"},
    {"%lf", "-"},
    {"%lf", "1.5x"},
    {"%lf %lf", "2.5 -3.75"},
    {"%2lf", "-1.25"},
    {"%3lf", "-1.25"},
    {"%Lf", "2.5"},
    {"%f%n", "2.5 "},
    {"%s", "  word next"},
    {"%5s", "abcdefgh"},
    {"%s%s", "a"},
    {"%s", ""},
    {"%s", "   "},
    {"%*s %s", "skip keep"},
    {"%c", " x"},
    {"%3c", "abcdef"},
    {"%c%c", "a"},
    {" %c", "  y"},
    {"%[a-z]", "hello World"},
    {"%[^\n]", "a line\nnext"},
    {"%[]x]", "]]x]y"},
    {"%[^]]", "abc]"},
    {"%[a-]", "a-a-b"},
    {"%*[a-z]%d", "abc123"},
    {"%[0-9]", "x"},
    {"%[a]", ""},
    {"%4[a-z]", "abcdefg"},
    {"%d%n", "12 "},
    {"%n%d", "  5"},
    {"%hn%d", " 5"},
    {"a%db", "a5b"},
    {"a%d", "a"},
    {"%d,%d", "1,2"},
    {"%d%%", "5%"},
    {"%*d %d", "1 2"},
    {"%*d %d", "5"},
    {"%2d%2d", "1234"},
    {"%d\n", "5\n\n\n6"},
    {"v %d %f %s", "v 3 0.5 name\n"},
    {"%d %d %d %d %d %d %d %d", "1 2 3 4 5 6 7 8"},
};

}  // namespace

// The same format over the same bytes as a plain file, an archive member
// and a gzip member gives what sscanf gives, and the byte that ended the
// scan is the next one read.
TEST_F(DataFolders, ScanfAgreesWithTheCLibrary)
{
    // Files are named by row number because formats and inputs repeat. Everything is laid out
    // before the first scan, so the archive is built once and holds two members per row, one plain
    // and one gzip.
    std::vector<std::pair<std::string, std::string>> members;
    const size_t count = sizeof AGREEING / sizeof AGREEING[0];
    for (size_t i = 0; i < count; i++) {
        std::string name = std::to_string(i) + ".txt";
        write_file(game() + "rows/" + name, AGREEING[i].input);
        members.push_back({"m/" + name, AGREEING[i].input});
        members.push_back({"g/" + name + ".gz", gzip_bytes(AGREEING[i].input)});
    }
    write_file(game() + "rows.ykb", make_archive(members));

    for (size_t i = 0; i < count; i++) {
        const ScanCase &c = AGREEING[i];
        std::vector<SlotKind> kinds = slots_of(c.format);
        ASSERT_LT(kinds.size(), static_cast<size_t>(MAX_SLOTS));
        Slots expected;
        int expected_result = scan_text(c.input, c.format, expected);

        // Where the C library got through the whole format, the byte after
        // what it consumed is the stream's next byte.
        Slots with_count;
        // The added %n stores its count in the slot after the row's own. For "%d" on "12\nnext" it
        // stores 2, so the stream's next byte must be the line feed.
        std::string counted = std::string(c.format) + "%n";
        scan_text(c.input, counted.c_str(), with_count);
        int consumed;
        std::memcpy(&consumed, with_count.at(static_cast<int>(kinds.size())), sizeof consumed);
        // If the library stopped early, %n never ran and the slot still holds the fill pattern.
        // Its position is then unknown, and the check of the next byte is left out.
        bool whole = std::memcmp(&consumed, "\xab\xab\xab\xab", 4) != 0;

        std::string name = std::to_string(i) + ".txt";
        for (const std::string &path : {game() + "rows/" + name, "@m/" + name, "@g/" + name}) {
            SCOPED_TRACE("format \"" + std::string(c.format) + "\" on \"" + c.input + "\" from " + path);
            StreamPtr stream(stream_open(path.c_str(), "rb"));
            ASSERT_TRUE(stream);
            Slots got;
            EXPECT_EQ(scan_stream(stream.get(), c.format, got), expected_result);
            // Slots that were never assigned are compared as well. Both sides should still hold
            // the pattern there, so a store made by a failed conversion shows up.
            for (size_t k = 0; k < kinds.size(); k++)
                EXPECT_EQ(std::memcmp(got.at(static_cast<int>(k)), expected.at(static_cast<int>(k)),
                                      meaningful_bytes(kinds[k])),
                          0)
                    << "slot " << k;
            if (whole) {
                // The cast to unsigned char matches the 0 to 255 range of stream_getc; -1 stands
                // for a scan that used up the input.
                int next = static_cast<size_t>(consumed) < std::strlen(c.input)
                               ? static_cast<unsigned char>(c.input[consumed])
                               : -1;
                EXPECT_EQ(stream_getc(stream.get()), next);
            }
        }
    }
}

// Where the stream reader deliberately differs from the C library: what it
// reads, and proof that sscanf reads it otherwise.
TEST_F(DataFolders, ScanfDifferencesFromTheCLibrary)
{
    // A result of -1 here also covers a literal mismatch after a successful assignment, where
    // sscanf would return the count. In the wrapping row, 99999999999999999999 modulo 2^32 is
    // 1661992959.
    const struct Case {
        const char *what, *format, *input;
        int result;
        double value;  // the first assignment, when there is one
        int next;      // the next byte read afterwards
    } cases[] = {
        {"%x takes no 0x prefix", "%x", "0x1f", 1, 0, 'x'},
        {"%i wants a digit after 0x", "%i", "0x", 0, 0, -1},
        {"%i wants a digit after 0x within the width", "%2i", "0x5", 0, 0, '5'},
        {"a literal mismatch after an assignment", "%d,%d", "1;2", -1, 1, ';'},
        {"a literal mismatch at the start", "x%d", "y5", -1, 0, 'y'},
        {"%% skips no white space", "%d%%", "5 %", -1, 5, ' '},
        {"a lone point reads as 0", "%lf", ".", 1, 0, -1},
        {"a signed lone point reads as 0", "%lf", "-.", 1, 0, -1},
        {"no inf", "%lf", "inf", 0, 0, 'i'},
        {"no nan", "%lf", "nan", 0, 0, 'n'},
        {"no hexadecimal floats", "%lf", "0x1p4", 1, 0, 'x'},
        {"integers wrap instead of saturating", "%d", "99999999999999999999", 1, 1661992959, -1},
        {"%u ends the call", "%d %u", "3 4", 1, 3, '4'},
        {"%e ends the call", "%e", "2.5", 0, 0, '2'},
        {"%g ends the call", "%g", "2.5", 0, 0, '2'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_folders();
        write_file(game() + "in.txt", c.input);
        StreamPtr stream(stream_open("@in.txt", "rb"));
        ASSERT_TRUE(stream);
        std::vector<SlotKind> kinds = slots_of(c.format);
        Slots got;
        EXPECT_EQ(scan_stream(stream.get(), c.format, got), c.result);
        // The value is checked only after a successful assignment. Rows with a positive result
        // store an int or a double first, so two cases are enough; a row with another first type
        // would need its own.
        if (!kinds.empty() && c.result > 0) {
            double value = kinds[0] == SLOT_DOUBLE ? *static_cast<double *>(got.at(0))
                                                   : *static_cast<int *>(got.at(0));
            EXPECT_EQ(value, c.value);
        }
        EXPECT_EQ(stream_getc(stream.get()), c.next);

        Slots theirs;
        int their_result = scan_text(c.input, c.format, theirs);
        // Two scans count as the same when the results are equal and the assigned slots hold the
        // same bytes. For results of 0 or -1 the loop does not run and the result alone decides. A
        // row that turns out the same belongs in AGREEING instead.
        bool same = their_result == c.result;
        for (size_t k = 0; same && k < kinds.size() && static_cast<int>(k) < c.result; k++)
            same = std::memcmp(theirs.at(static_cast<int>(k)), got.at(static_cast<int>(k)),
                               meaningful_bytes(kinds[k])) == 0;
        EXPECT_FALSE(same) << "the C library reads this the same way";
    }
}

// Size letters: h stores 16 bits, every other integer 32 bits; l, ll, L and
// q choose the float type.
TEST_F(DataFolders, ScanfSizeLetters)
{
    write_file(game() + "in.txt", "-1 -2 -3 70000 1.5 2.5 3.5 4.5 5.5");
    StreamPtr stream(stream_open("@in.txt", "rb"));
    // The repeated 0x77 makes the untouched upper half visible: storing -1 in 32 bits gives
    // 0x77777777ffffffff on a little-endian machine, while a 64-bit store would turn all bits on.
    int64_t wide = 0x7777777777777777, wider = 0x7777777777777777;
    int plain = 0;
    // The second element guards the first: a 32-bit store for %hd would overwrite 0x5555. Of 70000
    // the low 16 bits remain, which is 4464.
    short half[2] = {0, 0x5555};
    float f = 0;
    double d = 0;
    long double l1 = 0, l2 = 0, l3 = 0;
    ASSERT_EQ(scan_va(stream.get(), "%ld %lld %d %hd %f %lf %Lf %llf %qf", &wide, &wider, &plain, &half[0], &f, &d,
                      &l1, &l2, &l3),
              9);
    EXPECT_EQ(wide, 0x77777777ffffffff) << "only the low 32 bits are stored";
    EXPECT_EQ(wider, 0x77777777fffffffe);
    EXPECT_EQ(plain, -3);
    EXPECT_EQ(half[0], static_cast<short>(70000 & 0xffff));
    EXPECT_EQ(half[1], 0x5555);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(l1, 3.5L);
    EXPECT_EQ(l2, 4.5L);
    EXPECT_EQ(l3, 5.5L);
}

// Formats that end early end the call without touching the input further.
TEST_F(DataFolders, ScanfFormatsThatEndEarly)
{
    write_file(game() + "in.txt", "7 abc");
    // Each format reads 7, lets its blank skip the space, and then breaks off inside a conversion.
    // The call must return the count so far, and 'a', which the blank had to look at, must still
    // be the next byte.
    const struct Case {
        const char *format;
        int result, next;
    } cases[] = {
        {"%d %[abc", 1, 'a'},
        {"%d %", 1, 'a'},
        {"%d %*", 1, 'a'},
        {"%d %5", 1, 'a'},
        {"%d %[^", 1, 'a'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        StreamPtr stream(stream_open("@in.txt", "rb"));
        int number = 0;
        char text[16] = "";
        EXPECT_EQ(scan_va(stream.get(), c.format, &number, text), c.result);
        EXPECT_EQ(number, 7);
        EXPECT_EQ(stream_getc(stream.get()), c.next);
    }
}

// Exponents and digit strings far beyond any table stay finite work and
// give the limits.
TEST_F(DataFolders, ScanfSurvivesHugeExponents)
{
    // Used to build inputs whose digits and exponent cancel out. "0.", 20000 zeros and "1e20000"
    // make 0.1, and "1" with 20000 zeros and "e-20000" makes 1. Clamping the exponent, or scaling
    // the digits on their own, would give zero or infinity instead.
    std::string zeros(20000, '0');
    const struct Case {
        std::string input;
        double expected;
    } cases[] = {
        {"1e8192", HUGE_VAL},
        {"1e-8192", 0},
        {"1e999999999999999999999999999999", HUGE_VAL},
        {"-1e999999999999999999999999999999", -HUGE_VAL},
        {"1e-999999999999999999999999999999", 0},
        {"0." + zeros + "1e20000", 0.1},
        {"1" + zeros + "e-20000", 1},
        {"0." + zeros + "1", 0},
        {"0e99999999", 0},
    };
    for (const Case &c : cases) {
        // The trace is shortened because some inputs are more than 20000 characters long.
        SCOPED_TRACE(c.input.substr(0, 40));
        clear_folders();
        write_file(game() + "in.txt", c.input);
        StreamPtr stream(stream_open("@in.txt", "rb"));
        // -7 is not an expected value of any row, so a variable the scan left alone fails the
        // comparison.
        double value = -7;
        long double extended = -7;
        EXPECT_EQ(stream_scanf(stream.get(), "%lf", &value), 1);
        EXPECT_EQ(value, c.expected);
        // A plain file can be rewound, so the same text is scanned again for each float type. The
        // seek must work even though the scan before it ran to the end of the data.
        EXPECT_EQ(stream_seek(stream.get(), 0), 1);
        EXPECT_EQ(stream_scanf(stream.get(), "%Lf", &extended), 1);
        EXPECT_EQ(static_cast<double>(extended), c.expected);
        float narrow = -7;
        EXPECT_EQ(stream_seek(stream.get(), 0), 1);
        EXPECT_EQ(stream_scanf(stream.get(), "%f", &narrow), 1);
        // The expected double is narrowed first: 0.1 becomes the nearest float, and the infinities
        // stay infinite.
        EXPECT_EQ(narrow, static_cast<float>(c.expected));
    }
}
