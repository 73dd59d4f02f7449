/*
 * Reads plain files, gzip files and members of container files through one Stream, and adds
 * writing and a scanf of its own. stream_open picks the source and make_stream prepares it;
 * compressed bytes go from the file into input, through the inflater into output, and from
 * read_point to the caller. Data reaches callers through take_byte or stream_read, which both keep
 * position within size_limit. One looked-ahead byte in pushback is shared by stream_getc,
 * stream_read and the scanner, so they can be mixed on one stream. Writes go straight to the FILE.
 */
#include "resources/stream.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include <sys/stat.h>
#include <zlib.h>

#include "resources/data_dir.h"
#include "resources/strings.h"

namespace {

// Serves as the size where none is known beforehand: for a plain file and for inflated data.
// Reading stops after 2147483647 bytes in either case.
constexpr int64_t LIMIT_MAX = INT32_MAX;
constexpr size_t INPUT_SIZE = 16384;
constexpr size_t OUTPUT_SIZE = 1024;

}  // namespace

// Allocated zeroed with calloc and released with free, so the members must stay plain data without
// constructors or destructors.
struct Stream {
    FILE *file;
    int64_t base_offset;       // where the data starts in the file
    int64_t size_limit;        // bytes that may be taken from the data
    // Counts inflated bytes for gzip data, and a byte waiting in pushback is already included.
    int64_t position;          // bytes taken so far
    int pushback;              // a looked-ahead byte, or -1
    bool gzip;                 // the data is inflated while read
    int64_t compressed_limit;  // compressed bytes available
    int64_t compressed_read;   // compressed bytes read from the file
    bool at_end;               // the deflate stream has ended (or broke off)
    bool inflating;            // the inflater was started
    z_stream inflater;
    unsigned char input[INPUT_SIZE];
    unsigned char output[OUTPUT_SIZE];
    // Stays at or before inflater.next_out; the bytes between the two are ready for delivery.
    unsigned char *read_point;  // first inflated byte not yet delivered
};

namespace {

// "rb" is reading, "r+b" is not: a mode that can also write gets no .gz twin and no container
// lookup.
bool is_read_mode(const char *mode)
{
    return std::strchr(mode, 'r') && !std::strchr(mode, '+');
}

// fopen accepts folders for reading; a folder is no data file.
FILE *open_file(const char *path, const char *mode, bool read)
{
    FILE *file = std::fopen(path, mode);
    if (file && read) {
        struct stat status;
        if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
            std::fclose(file);
            return nullptr;
        }
    }
    return file;
}

// Parses the gzip member header (RFC 1952) held in the first bytes of the
// input buffer and starts raw inflation behind it. Every field is checked
// against the bytes actually read.
bool gzip_start(Stream *stream)
{
    // The size given was that of the compressed data, so it moves to compressed_limit; the
    // inflated size is unknown and gets the largest limit.
    stream->compressed_limit = stream->size_limit;
    stream->size_limit = LIMIT_MAX;
    stream->compressed_read = 0;
    stream->at_end = false;
    // The whole header has to lie within this first read of at most 16384 bytes; a longer one
    // fails the checks below.
    size_t want = static_cast<size_t>(std::min<int64_t>(stream->compressed_limit, INPUT_SIZE));
    size_t have = want ? std::fread(stream->input, 1, want, stream->file) : 0;
    // The header read counts too, or a member's later refills would run on
    // into whatever follows it in the archive.
    stream->compressed_read = static_cast<int64_t>(have);

    const unsigned char *in = stream->input;
    if (have < 10 || in[0] != 31 || in[1] != 139 || in[2] != 8)
        return false;
    int flags = in[3];
    if (flags & 0xe0)
        return false;
    size_t at = 10;  // behind the time, extra flags and system bytes
    // The optional fields lie in a fixed order, extra field, name, comment, checksum, so these
    // steps cannot be rearranged.
    if (flags & 4) {
        if (have - at < 2)
            return false;
        // Low byte first: 4 then 1 means 260 bytes to skip.
        size_t extra = in[at] | static_cast<size_t>(in[at + 1]) << 8;
        at += 2;
        if (have - at < extra)
            return false;
        at += extra;
    }
    for (int text_flag : {8, 16}) {  // the file name, then the comment
        if (flags & text_flag) {
            const void *zero = std::memchr(in + at, 0, have - at);
            if (!zero)
                return false;
            at = static_cast<size_t>(static_cast<const unsigned char *>(zero) - in) + 1;
        }
    }
    if (flags & 2) {
        if (have - at < 2)
            return false;
        at += 2;
    }
    // Bytes read beyond the header are already compressed data, so the inflater starts with them
    // instead of a new read.
    stream->inflater.next_in = stream->input + at;
    stream->inflater.avail_in = static_cast<uInt>(have - at);
    stream->inflater.next_out = stream->output;
    stream->inflater.avail_out = OUTPUT_SIZE;
    stream->read_point = stream->output;
    // Negative window bits ask zlib for raw deflate data, since the gzip header has been handled
    // here.
    if (inflateInit2(&stream->inflater, -15) != Z_OK)
        return false;
    // Set only after a successful start, because stream_close relies on it to decide whether to
    // call inflateEnd.
    stream->inflating = true;
    return true;
}

// Delivers up to length inflated bytes. Truncated or corrupt data ends the
// stream at the last good byte.
size_t gzip_read(Stream *stream, unsigned char *out, size_t length)
{
    z_stream &z = stream->inflater;
    size_t done = 0;
    // Each round first delivers what is ready, then inflates more. From an empty buffer and with
    // enough data, a request for 3000 bytes takes 1024, 1024 and 952, and the 72 left over wait
    // for the next call.
    for (;;) {
        size_t ready = static_cast<size_t>(z.next_out - stream->read_point);
        size_t take = std::min(ready, length - done);
        std::memcpy(out + done, stream->read_point, take);
        stream->read_point += take;
        done += take;
        // Tested after the copy, so the bytes inflated in the last round still go out.
        if (done == length || stream->at_end)
            return done;
        // The buffer is reused only when it is full and fully delivered; otherwise the inflater
        // goes on behind the bytes it holds.
        if (stream->read_point == z.next_out && z.avail_out == 0) {
            z.next_out = stream->read_point = stream->output;
            z.avail_out = OUTPUT_SIZE;
        }
        int result;
        do {
            if (z.avail_in == 0) {
                // Reads no further than the member's end, as other data may follow it in the
                // container. At the limit nothing more is read, and once inflate can make no
                // progress it returns an error, which ends the loop.
                int64_t room = stream->compressed_limit - stream->compressed_read;
                size_t want = static_cast<size_t>(std::clamp<int64_t>(room, 0, INPUT_SIZE));
                size_t got = want ? std::fread(stream->input, 1, want, stream->file) : 0;
                stream->compressed_read += static_cast<int64_t>(got);
                z.next_in = stream->input;
                z.avail_in = static_cast<uInt>(got);
            }
            result = inflate(&z, Z_NO_FLUSH);
        } while (result == Z_OK && z.avail_out > 0);
        if (result != Z_OK)
            stream->at_end = true;  // the end, or input that cannot go on
    }
}

// Takes over the file: each failure below closes it, so callers must not close it themselves.
Stream *make_stream(FILE *file, int64_t offset, int64_t size, bool gzip)
{
    Stream *stream = static_cast<Stream *>(std::calloc(1, sizeof(Stream)));
    if (!stream) {
        std::fclose(file);
        return nullptr;
    }
    stream->file = file;
    stream->base_offset = offset;
    stream->size_limit = size;
    stream->position = 0;
    stream->pushback = -1;
    stream->gzip = gzip;
    if (gzip && !gzip_start(stream)) {
        stream_close(stream);
        return nullptr;
    }
    return stream;
}

Stream *open_plain(const char *path, const char *mode, bool read)
{
    if (!read)
        make_folder_path(path);
    FILE *file = open_file(path, mode, read);
    bool gzip = false;
    // The twin is tried only when the plain file cannot be opened, so "a.shp" wins over
    // "a.shp.gz". Paths of 1020 characters or more get no twin, and stream_exists applies the same
    // limit.
    if (!file && read && std::strlen(path) < 1020) {
        std::string twin = std::string(path) + ".gz";
        file = open_file(twin.c_str(), mode, read);
        gzip = true;
    }
    if (!file)
        return nullptr;
    return make_stream(file, 0, LIMIT_MAX, gzip);
}

// Where a data name lies in a data folder (paths cut at 511 bytes).
std::string folder_path(const char *folder, const char *name)
{
    std::string full = std::string(folder) + name;
    if (full.size() > 511)
        full.resize(511);
    return full;
}

// Letter case is ignored for ASCII letters only, whatever the locale.
bool same_name(const char *a, const char *b, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool equal_name(const char *a, const char *b, size_t length, bool ignore_case)
{
    return ignore_case ? same_name(a, b, length) : std::memcmp(a, b, length) == 0;
}

// The first entry in index order named name or name + ".gz": spelled
// exactly if any is, else ignoring letter case, so that of members that
// differ only in case each name still opens its own.
const FileIndexEntry *find_entry(const char *name, bool *gzip)
{
    size_t length = std::strlen(name);
    for (bool ignore_case : {false, true}) {
        for (int i = 0; i < file_index.count; i++) {
            const FileIndexEntry *entry = static_cast<const FileIndexEntry *>(dynarray_at(&file_index, i));
            // A name of 5 characters such as "a.shp" can match an entry of 5, or one of 8 that
            // ends in ".gz".
            size_t entry_length = std::strlen(entry->data_name);
            if (entry_length == length && equal_name(entry->data_name, name, length, ignore_case)) {
                *gzip = false;
                return entry;
            }
            if (entry_length == length + 3 && equal_name(entry->data_name, name, length, ignore_case) &&
                equal_name(entry->data_name + length, ".gz", 3, ignore_case)) {
                *gzip = true;
                return entry;
            }
        }
    }
    return nullptr;
}

// Takes the next byte straight from the source, past any pushback, or gives -1 at the end. The
// limit check keeps an uncompressed member from running on into the data behind it.
int take_byte(Stream *stream)
{
    if (stream->position >= stream->size_limit)
        return -1;
    int c;
    if (stream->gzip) {
        unsigned char byte;
        if (gzip_read(stream, &byte, 1) != 1)
            return -1;
        c = byte;
    } else {
        c = std::fgetc(stream->file);
        if (c == EOF)
            return -1;
    }
    stream->position++;
    return c;
}

locale_t c_locale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

Stream *stream_open(const char *path, const char *mode)
{
    if (!path || !mode)
        return nullptr;
    file_index_build();
    bool read = is_read_mode(mode);
    // Without "@" the path is used as it stands, and neither the data folders nor the index are
    // searched.
    if (path[0] != '@')
        return open_plain(path, mode, read);

    const char *name = path + 1;
    // The first folder where opening succeeds wins, and the folders come before the index, so a
    // loose file hides a container's entry of the same name.
    for (int i = 0; const char *folder = data_dir(i); i++)
        if (Stream *stream = open_plain(folder_path(folder, name).c_str(), mode, read))
            return stream;
    if (!read)
        return nullptr;

    bool gzip = false;
    const FileIndexEntry *entry = find_entry(name, &gzip);
    if (!entry)
        return nullptr;
    FILE *file = open_file(entry->container_path, "rb", true);
    if (!file)
        return nullptr;
    if (fseeko(file, static_cast<off_t>(entry->offset), SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    return make_stream(file, entry->offset, entry->size, gzip);
}

// Follows the search order of stream_open but does not open the file it finds, so one with a
// corrupt gzip header still counts as existing.
int stream_exists(const char *path)
{
    if (!path)
        return 0;
    file_index_build();
    // A plain file or its ".gz" twin, as open_plain reads them.
    auto plain = [](const std::string &file) {
        struct stat status;
        if (stat(file.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
            return true;
        return file.size() < 1020 && stat((file + ".gz").c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    };
    if (path[0] != '@')
        return plain(path);
    const char *name = path + 1;
    for (int i = 0; const char *folder = data_dir(i); i++)
        if (plain(folder_path(folder, name)))
            return 1;
    bool gzip = false;
    return find_entry(name, &gzip) != nullptr;
}

void stream_close(Stream *stream)
{
    if (!stream)
        return;
    if (stream->inflating)
        inflateEnd(&stream->inflater);
    if (stream->file)
        std::fclose(stream->file);
    std::free(stream);
}

int stream_getc(Stream *stream)
{
    if (stream->pushback >= 0) {
        int c = stream->pushback;
        stream->pushback = -1;
        return c;
    }
    return take_byte(stream);
}

namespace {

// One line of at most size - 1 bytes; with drop_rest, what did not fit of a
// longer line is read up to and with its newline, and dropped.
char *read_line(Stream *stream, char *buffer, int size, bool drop_rest)
{
    if (size <= 0)
        return nullptr;  // not even the terminator would fit
    int stored = 0;
    int c = 0;
    // With size 4, "hello" and a newline store "hel". The rest, "lo" and the newline, is the next
    // result of stream_gets, but stream_gets_cut discards it.
    while (stored < size - 1) {
        c = stream_getc(stream);
        if (c < 0)
            break;
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // NULL means the end came before any byte; a last line without a newline is still returned.
    if (stored == 0 && c < 0)
        return nullptr;
    buffer[stored] = '\0';
    if (drop_rest && c >= 0 && c != '\n') {
        do
            c = stream_getc(stream);
        while (c >= 0 && c != '\n');
    }
    return buffer;
}

}  // namespace

char *stream_gets(Stream *stream, char *buffer, int size)
{
    return read_line(stream, buffer, size, false);
}

char *stream_gets_cut(Stream *stream, char *buffer, int size)
{
    return read_line(stream, buffer, size, true);
}

int stream_read(Stream *stream, void *buffer, int length)
{
    if (length <= 0)
        return 0;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    int done = 0;
    // A looked-ahead byte is part of the length asked for, so the buffer
    // never takes more than length bytes.
    if (stream->pushback >= 0) {
        out[done++] = static_cast<unsigned char>(stream->pushback);
        stream->pushback = -1;
    }
    int64_t want = std::min<int64_t>(length - done, stream->size_limit - stream->position);
    if (want > 0) {
        size_t got = stream->gzip ? gzip_read(stream, out + done, static_cast<size_t>(want))
                                  : std::fread(out + done, 1, static_cast<size_t>(want), stream->file);
        stream->position += static_cast<int64_t>(got);
        done += static_cast<int>(got);
    }
    return done;
}

int stream_putc(Stream *stream, int byte)
{
    return std::fputc(byte, stream->file) == EOF ? 0 : 1;
}

int stream_puts(Stream *stream, const char *text)
{
    return std::fputs(text, stream->file);
}

int stream_write(Stream *stream, const void *data, int length)
{
    if (length <= 0)
        return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), stream->file));
}

int stream_write_all(Stream *stream, const void *data, size_t size)
{
    return std::fwrite(data, 1, size, stream->file) == size ? 1 : 0;
}

int stream_vprintf(Stream *stream, const char *format, va_list args)
{
    // uselocale changes only this thread. The C locale writes a decimal point whatever the user's
    // language, so the scanner below can read the numbers back; the earlier locale is restored
    // afterwards.
    locale_t previous = uselocale(c_locale());
    int written = std::vfprintf(stream->file, format, args);
    uselocale(previous);
    return written;
}

int stream_printf(Stream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = stream_vprintf(stream, format, args);
    va_end(args);
    return written;
}

int stream_seek(Stream *stream, long position)
{
    // Gzip data cannot be sought. The unsigned comparison also turns away negative positions,
    // which become huge; a position equal to size_limit is refused as well.
    if (stream->gzip || static_cast<uint64_t>(position) >= static_cast<uint64_t>(stream->size_limit))
        return 0;
    stream->pushback = -1;
    // The position is relative to the data: in a member that starts at 4096, 10 leads to file
    // offset 4106.
    if (fseeko(stream->file, static_cast<off_t>(stream->base_offset + position), SEEK_SET) != 0)
        return 0;
    stream->position = position;
    return 1;
}

int stream_flush(Stream *stream)
{
    return std::fflush(stream->file);
}

// ---------------------------------------------------------------------------
// Formatted reading.

namespace {

// Ten to the powers of two, for building any power of ten up to 8191.
constexpr long double POWERS_OF_TEN[] = {1e1L,  1e2L,   1e4L,   1e8L,    1e16L,   1e32L,  1e64L,
                                         1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};
constexpr long MAX_POWER = (1L << (sizeof POWERS_OF_TEN / sizeof POWERS_OF_TEN[0])) - 1;

// hh counts as SIZE_SHORT and ll as SIZE_LONG_DOUBLE. Integer conversions look only for
// SIZE_SHORT; with any other size they write 32 bits.
enum SizeLetter { SIZE_NONE, SIZE_SHORT, SIZE_LONG, SIZE_LONG_DOUBLE };

// MATCHING_FAILURE means the text does not fit, INPUT_FAILURE that the input ended. When nothing
// was assigned, stream_vscanf returns 0 for the first and -1 for the second.
enum Outcome { CONVERTED, MATCHING_FAILURE, INPUT_FAILURE };

int digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

// Reads with one byte of look-ahead, kept in the stream's own pushback. A byte that is peeked at
// but not taken is therefore still there for the next read after the scan.
struct Scanner {
    Stream *stream;
    int consumed;

    int peek()
    {
        if (stream->pushback < 0)
            stream->pushback = take_byte(stream);
        return stream->pushback;
    }
    void take()
    {
        stream->pushback = -1;
        consumed++;
    }
    void skip_space()
    {
        while (ascii_is_space(peek()))
            take();
    }
};

// A width of 0 means no limit.
long width_left(long width)
{
    return width > 0 ? width : LONG_MAX;
}

Outcome scan_integer(Scanner &in, char letter, long width, SizeLetter size, void *target)
{
    in.skip_space();
    if (in.peek() < 0)
        return INPUT_FAILURE;
    long left = width_left(width);
    bool negative = false;
    int c = in.peek();
    if (c == '-' || c == '+') {
        negative = c == '-';
        in.take();
        // The sign uses up one place of the width: "%3d" on "-1234" reads -12.
        left--;
    }
    int base = letter == 'd' ? 10 : letter == 'o' ? 8 : letter == 'i' ? 0 : 16;
    bool digits = false;
    // Only %i derives the base from a prefix: "0x1F" gives 31, "017" gives 15 and "17" gives 17. A
    // bare "0x" has no digits and fails.
    if (base == 0) {
        base = 10;
        if (left > 0 && in.peek() == '0') {
            in.take();
            left--;
            c = in.peek();
            if (left > 0 && (c == 'x' || c == 'X')) {
                in.take();
                left--;
                base = 16;
            } else {
                base = 8;
                digits = true;  // the 0 itself
            }
        }
    }
    uint32_t value = 0;
    while (left > 0) {
        int digit = digit_value(in.peek());
        if (digit < 0 || digit >= base)
            break;
        // Unsigned arithmetic wraps without an error: 4294967297 is stored as 1.
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        in.take();
        left--;
        digits = true;
    }
    if (!digits)
        return MATCHING_FAILURE;
    // Negating the unsigned value avoids signed overflow: 5 becomes 4294967291, which is -5 as an
    // int32_t.
    if (negative)
        value = 0u - value;
    if (target) {
        if (size == SIZE_SHORT)
            *static_cast<short *>(target) = static_cast<short>(value);
        else
            *static_cast<int32_t *>(target) = static_cast<int32_t>(value);
    }
    return CONVERTED;
}

Outcome scan_float(Scanner &in, long width, SizeLetter size, void *target)
{
    in.skip_space();
    if (in.peek() < 0)
        return INPUT_FAILURE;
    long left = width_left(width);
    bool negative = false;
    int c = in.peek();
    if (c == '-' || c == '+') {
        negative = c == '-';
        in.take();
        left--;
    }
    // The mantissa keeps its first 19 significant digits exactly; digits
    // beyond them only move the decimal point, so no digit string can
    // overflow it.
    long double mantissa = 0;
    // The power of ten to divide by: "12.5" gives mantissa 125 and 1 here, while a 20-digit
    // integer loses its last digit and gives -1.
    long after_point = 0;
    bool point = false, any = false;
    while (left > 0) {
        c = in.peek();
        if (c >= '0' && c <= '9') {
            if (mantissa < 1e18L) {
                mantissa = mantissa * 10 + (c - '0');
                if (point)
                    after_point++;
            } else if (!point) {
                after_point--;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        any = true;
        in.take();
        left--;
    }
    if (!any)
        return MATCHING_FAILURE;
    long exponent = 0;
    c = in.peek();
    if (left > 0 && (c == 'e' || c == 'E')) {
        in.take();
        left--;
        bool exponent_negative = false;
        c = in.peek();
        if (left > 0 && (c == '-' || c == '+')) {
            exponent_negative = c == '-';
            in.take();
            left--;
        }
        while (left > 0 && (c = in.peek()) >= '0' && c <= '9') {
            if (exponent < 100000000)  // anything larger is out of range anyway
                exponent = exponent * 10 + (c - '0');
            in.take();
            left--;
        }
        if (exponent_negative)
            exponent = -exponent;
    }
    long double value = 0;
    // A zero mantissa skips the scaling, or "0e9999" could multiply 0 by infinity and give NaN.
    if (mantissa != 0) {
        // "12.5e4" has mantissa 125, exponent 4 and one digit after the point, so power is 3 and
        // the value 125000.
        long power = exponent - after_point;
        long steps = std::min(power < 0 ? -power : power, MAX_POWER);
        long double scale = 1;
        // Multiplies the table entries whose bits are set in steps: 5 is binary 101, so 1e1 * 1e4
        // = 1e5.
        for (int bit = 0; steps; bit++, steps >>= 1)
            if (steps & 1)
                scale *= POWERS_OF_TEN[bit];
        if (power >= 0)
            value = mantissa * scale;
        else
            value = std::isinf(scale) ? 0 : mantissa / scale;
    }
    if (negative)
        value = -value;
    // %f stores a float, %lf a double and %Lf a long double.
    if (target) {
        // Values beyond the target's range become infinities.
        if (size == SIZE_NONE)
            *static_cast<float *>(target) =
                std::fabs(value) > FLT_MAX ? (value > 0 ? HUGE_VALF : -HUGE_VALF)
                                           : static_cast<float>(value);
        else if (size == SIZE_LONG)
            *static_cast<double *>(target) =
                std::fabs(value) > DBL_MAX ? (value > 0 ? HUGE_VAL : -HUGE_VAL)
                                           : static_cast<double>(value);
        else
            *static_cast<long double *>(target) = value;
    }
    return CONVERTED;
}

// The target needs room for the word and a terminator: width + 1 bytes, or as many as the input
// demands when no width is given.
Outcome scan_word(Scanner &in, long width, char *target)
{
    in.skip_space();
    if (in.peek() < 0)
        return INPUT_FAILURE;
    long left = width_left(width);
    size_t stored = 0;
    while (left > 0) {
        int c = in.peek();
        if (c < 0 || ascii_is_space(c))
            break;
        if (target)
            target[stored] = static_cast<char>(c);
        stored++;
        in.take();
        left--;
    }
    if (target)
        target[stored] = '\0';
    return CONVERTED;
}

// Skips no white space and adds no terminator. When the input ends early it fails, though the
// bytes read so far are already in the target.
Outcome scan_chars(Scanner &in, long width, char *target)
{
    long count = width > 0 ? width : 1;
    for (long i = 0; i < count; i++) {
        int c = in.peek();
        if (c < 0)
            return INPUT_FAILURE;
        if (target)
            target[i] = static_cast<char>(c);
        in.take();
    }
    return CONVERTED;
}

// Skips no leading white space, and at least one byte must match. On failure the target stays
// untouched, without even a terminator.
Outcome scan_set(Scanner &in, long width, const bool member[256], bool invert, char *target)
{
    if (in.peek() < 0)
        return INPUT_FAILURE;
    long left = width_left(width);
    size_t stored = 0;
    while (left > 0) {
        int c = in.peek();
        // For "%[^,]" on "ab,c" invert is true and only the comma is a member, so a and b pass and
        // the comma stops the scan.
        if (c < 0 || member[c] == invert)
            break;
        if (target)
            target[stored] = static_cast<char>(c);
        stored++;
        in.take();
        left--;
    }
    if (stored == 0)
        return MATCHING_FAILURE;
    if (target)
        target[stored] = '\0';
    return CONVERTED;
}

// Reads the set behind "[" into member; returns the format behind the
// closing bracket, or NULL when the format ends inside the set.
const unsigned char *parse_set(const unsigned char *f, bool member[256], bool *invert)
{
    *invert = false;
    if (*f == '^') {
        *invert = true;
        f++;
    }
    for (bool first = true;; first = false) {
        unsigned char c = *f;
        if (c == '\0')
            return nullptr;
        // A bracket in first place, also behind "^", is a member and not the end of the set.
        if (c == ']' && !first)
            return f + 1;
        if (f[1] == '-' && f[2] != ']' && f[2] != '\0') {
            // The bounds may come in either order. m is an int because an unsigned char could not
            // get past a high of 255.
            unsigned char low = std::min(c, f[2]), high = std::max(c, f[2]);
            for (int m = low; m <= high; m++)
                member[m] = true;
            f += 3;
        } else {
            member[c] = true;
            f++;
        }
    }
}

}  // namespace

// Works through the format with one Scanner and returns the number of stored conversions, or -1.
// "%d %d" gives 2 for "7 8", 1 for "7 x" or "7", and -1 for an empty stream.
int stream_vscanf(Stream *stream, const char *format, va_list args)
{
    Scanner in{stream, 0};
    int assigned = 0;
    const unsigned char *f = reinterpret_cast<const unsigned char *>(format);
    while (*f) {
        // One space in the format matches any run of white space, or none.
        if (ascii_is_space(*f)) {
            in.skip_space();
            f++;
            continue;
        }
        if (*f != '%') {
            // A literal mismatch returns -1 even after stored conversions, and the differing byte
            // stays unread.
            if (in.peek() != *f)
                return -1;
            in.take();
            f++;
            continue;
        }
        f++;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            f++;
        }
        long width = 0;
        for (; *f >= '0' && *f <= '9'; f++)
            width = std::min(width * 10 + (*f - '0'), static_cast<long>(INT_MAX));
        SizeLetter size = SIZE_NONE;
        for (;; f++) {
            if (*f == 'h')
                size = SIZE_SHORT;
            else if (*f == 'l')
                size = size == SIZE_LONG ? SIZE_LONG_DOUBLE : SIZE_LONG;
            else if (*f == 'L' || *f == 'q')
                size = SIZE_LONG_DOUBLE;
            else
                break;
        }
        unsigned char letter = *f;
        if (letter == '\0')
            return assigned;
        f++;

        Outcome outcome;
        switch (letter) {
        case '%':
            if (in.peek() != '%')
                return -1;
            in.take();
            continue;
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X':
            outcome = scan_integer(in, static_cast<char>(letter), width, size,
                                   suppress ? nullptr : va_arg(args, void *));
            break;
        case 'f':
            outcome = scan_float(in, width, size, suppress ? nullptr : va_arg(args, void *));
            break;
        case 's':
            outcome = scan_word(in, width, suppress ? nullptr : va_arg(args, char *));
            break;
        case 'c':
            outcome = scan_chars(in, width, suppress ? nullptr : va_arg(args, char *));
            break;
        case '[': {
            bool member[256] = {};
            bool invert;
            f = parse_set(f, member, &invert);
            if (!f)
                return assigned;
            outcome = scan_set(in, width, member, invert, suppress ? nullptr : va_arg(args, char *));
            break;
        }
        case 'n':
            // Reports the bytes taken in this call only, skipped white space included, and does
            // not add to the result.
            if (!suppress) {
                void *target = va_arg(args, void *);
                if (size == SIZE_SHORT)
                    *static_cast<short *>(target) = static_cast<short>(in.consumed);
                else
                    *static_cast<int32_t *>(target) = in.consumed;
            }
            continue;
        default:
            return assigned;
        }
        if (outcome == MATCHING_FAILURE)
            return assigned;
        // Suppressed conversions do not count: "%*d %d" on "7" returns -1.
        if (outcome == INPUT_FAILURE)
            return assigned ? assigned : -1;
        if (!suppress)
            assigned++;
    }
    return assigned;
}

int stream_scanf(Stream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int assigned = stream_vscanf(stream, format, args);
    va_end(args);
    return assigned;
}
