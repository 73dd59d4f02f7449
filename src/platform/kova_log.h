// KOVA log file and platform options.
#pragma once

// Size at which the log file stops growing, in bytes.
constexpr long KOVA_LOG_LIMIT_BYTES = 16L << 20;

// Writes one time-stamped entry to the log. The first call chooses the file:
// KOVA_LOGFILE, or the path of a configuration message "KOVA_LOGFILE=path".
// A log that starts afresh is a new file put in the old one's place, so a
// program still writing the old file goes on in that one; every entry is
// appended in one write, so programs sharing a file never cut into each
// other's entries.
// An entry that would take the file past its size limit is not written;
// in its place one last entry says that the log is full, and nothing more
// is written to the file.
void kova_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void kova_error(const char *text);

int kova_option_bool(const char *name, int default_value);
int kova_option_int(const char *name, int default_value);

// Formats the entry prefix "[h:mm:ss.hh] " for a clock reading; returns its length.
int kova_log_prefix(char *out, int size, long seconds, long microseconds);

// Test support: forget the chosen log file and the options text, so that the
// next call starts afresh.
void kova_log_reset();
void kova_options_reset();
// Test support: the size limit in force (KOVA_LOG_LIMIT_BYTES unless set).
extern long kova_log_limit;
