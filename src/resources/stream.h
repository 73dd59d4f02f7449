// Streams: the program's file interface. A Stream reads a plain file, a
// member of a ".ykb" archive, or gzip data (a ".gz" file or archive member)
// through the same calls, and writes plain files.
//
// Paths that begin with "@" name data files: reading tries each data folder
// in turn (the file, then the file with ".gz" added), then the file index,
// where an entry spelled exactly comes before one that differs only in
// letter case; writing goes to the first data folder that accepts the file.
// Other paths are used as they stand (with the ".gz" twin tried when a read
// finds no file). Numbers are read and written in the C locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>

struct Stream;

// mode is a file-open mode ("rb", "wb", "a", ...). A mode holding "r" and
// no "+" reads; every other mode writes, creating the folders along the path.
// Returns NULL when the file cannot be opened.
Stream *stream_open(const char *path, const char *mode);
// 1 when stream_open(path, "rb") finds a file to read, by the same search,
// without opening it or saying anything; for names that may well not be
// there, such as a texture's optional normal and specular maps.
int stream_exists(const char *path);
void stream_close(Stream *stream);

// Next byte 0..255, or -1 at the end.
int stream_getc(Stream *stream);
// One line into buffer (the newline kept, the text terminated), at most
// size - 1 bytes; NULL when the end comes before any byte. A size of 1 gives
// an empty text; a size of 0 or less has no room even for the terminator, so
// it gives NULL and leaves the buffer alone.
char *stream_gets(Stream *stream, char *buffer, int size);
// As stream_gets, but a line longer than size - 1 bytes is cut there: the
// rest of it, up to and with its newline, is read and dropped, so it never
// reads as a line of its own.
char *stream_gets_cut(Stream *stream, char *buffer, int size);
// Up to length bytes; the count delivered (short at the end).
int stream_read(Stream *stream, void *buffer, int length);

// Writing: 1 when the byte was written, else 0.
int stream_putc(Stream *stream, int byte);
// Non-negative on success, -1 on failure.
int stream_puts(Stream *stream, const char *text);
// Bytes written.
int stream_write(Stream *stream, const void *data, int length);
// Writes all size bytes, however many; 1 when every byte was written.
int stream_write_all(Stream *stream, const void *data, size_t size);
// Characters written, or a negative value on failure (printf rules).
int stream_printf(Stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int stream_vprintf(Stream *stream, const char *format, va_list args);

// Formatted reading with a one-byte look-ahead: the byte that ends a
// conversion is the next byte any read returns. Conversions: d i o x X
// (optional h for short; every other integer is stored as 32 bits, so pass
// int for "%ld"), f (float; "%lf" double; "%Lf", "%llf", "%qf" long double),
// s, c, [set], n and "%%". Unlike the C library: "%x" takes no "0x" prefix,
// "%%" skips no white space, "%f" reads no "inf", "nan" or hexadecimal forms,
// and a literal that does not match makes the call return -1. Any other
// conversion letter ends the call.
// Returns the number of assignments; a matching failure returns the count so
// far; the end of input where a conversion needs a byte returns the count so
// far, or -1 when it is 0.
int stream_scanf(Stream *stream, const char *format, ...) __attribute__((format(scanf, 2, 3)));
int stream_vscanf(Stream *stream, const char *format, va_list args);

// Moves a plain or archive stream to position (from the start of its data).
// 0 for gzip streams, for positions outside the data, and on failure.
int stream_seek(Stream *stream, long position);
// The platform's flush result (0 on success).
int stream_flush(Stream *stream);

// Owning handle for scoped use: StreamPtr in(stream_open("@desc", "rb"));
struct StreamCloser {
    void operator()(Stream *stream) const { stream_close(stream); }
};
using StreamPtr = std::unique_ptr<Stream, StreamCloser>;
