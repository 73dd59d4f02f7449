#include "platform/kova_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kova_time.h"

namespace {

std::recursive_mutex log_mutex;
bool log_opened = false;
int log_fd = -1;        // opened for appending: see open_log_file
long log_size = 0;      // bytes in the file
bool log_full = false;  // the limit was reached: nothing more is written

std::mutex options_mutex;
bool options_read = false;
std::string options_text;

constexpr char CONFIG_KEY[] = "KOVA_LOGFILE=";
constexpr size_t CONFIG_KEY_LENGTH = sizeof CONFIG_KEY - 1;

// One entry goes to the file in one write: the file is open for appending,
// so another program writing the same file (a second game on the same
// folder) puts its entries before or after this one, never into it.
void write_whole(const std::string &entry)
{
    size_t done = 0;
    while (done < entry.size()) {
        ssize_t n = write(log_fd, entry.data() + done, entry.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Opens the log for appending. Truncating replaces the file instead of
// cutting it down in place: a new file under a temporary name is renamed over
// the old one, so a game still writing the old file (one that is shutting
// down on the same folder) goes on in a file of its own and never writes at
// its old offset into this one. A path that names no plain file (a device,
// a pipe, a symbolic link) is opened where it is.
int open_log_file(const std::string &path, bool truncate)
{
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (!truncate)
        return open(path.c_str(), FLAGS, 0666);
    struct stat status;
    const bool exists = lstat(path.c_str(), &status) == 0;
    if (exists ? S_ISREG(status.st_mode) : errno == ENOENT) {
        const std::string temporary = path + ".tmp" + std::to_string(getpid());
        unlink(temporary.c_str());
        int fd = open(temporary.c_str(), FLAGS | O_EXCL, 0666);
        if (fd >= 0 && exists)
            fchmod(fd, status.st_mode & 0777);  // the new log is as private as the old
        if (fd >= 0 && rename(temporary.c_str(), path.c_str()) == 0)
            return fd;
        if (fd >= 0) {
            close(fd);
            unlink(temporary.c_str());
        }
    }
    return open(path.c_str(), FLAGS | O_TRUNC, 0666);
}

void write_entry(const char *format, va_list args)
{
    if (log_full)
        return;
    long seconds, microseconds;
    kova_time_now(&seconds, &microseconds);
    char prefix[64];
    kova_log_prefix(prefix, sizeof prefix, seconds, microseconds);
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string large;
    if (n >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(n));
        std::vsnprintf(large.data(), large.size() + 1, format, again);
    }
    va_end(again);
    const char *text = large.empty() ? small : large.c_str();
    const long length = static_cast<long>(std::strlen(prefix)) + std::max(n, 0);
    std::string entry = prefix;
    if (log_size + length > kova_log_limit) {
        log_full = true;
        entry += "Log file full (" + std::to_string(kova_log_limit) + " bytes): nothing more is written to it\n";
    } else if (n >= 0) {
        entry += text;
        log_size += length;
    } else {
        return;
    }
    write_whole(entry);
}

void write_plain(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_entry(format, args);
    va_end(args);
}

// First call: decide which file the log goes to, once for the program's life.
// Returns true when the call was the configuration message.
bool open_log(const char *format)
{
    log_opened = true;
    const char *env = std::getenv("KOVA_LOGFILE");
    bool config = std::strncmp(format, CONFIG_KEY, CONFIG_KEY_LENGTH) == 0;
    std::string path;
    bool have_path = false;
    if (env) {
        path = env;
        have_path = true;
    } else if (config) {
        // The path is taken literally: the message is never used as a format.
        path = format + CONFIG_KEY_LENGTH;
        have_path = true;
    }
    if (have_path) {
        bool truncate = true;
        if (path.compare(0, 2, ">>") == 0) {
            truncate = false;
            path.erase(0, 2);
        } else if (path.compare(0, 1, ">") == 0) {
            path.erase(0, 1);
        }
        log_fd = open_log_file(path, truncate);
        if (log_fd >= 0) {
            struct stat status;
            log_size = fstat(log_fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<long>(status.st_size) : 0;
            write_plain("Logfile \"%s\" opened\n", path.c_str());
            write_plain("KOVA 0.31\n");
        }
    }
    return config;
}

}  // namespace

long kova_log_limit = KOVA_LOG_LIMIT_BYTES;

int kova_log_prefix(char *out, int size, long seconds, long microseconds)
{
    long hours = seconds / 3600;
    long minutes = seconds / 60 - hours * 60;
    return std::snprintf(out, static_cast<size_t>(size), "[%ld:%02ld:%02ld.%02ld] ", hours, minutes, seconds % 60,
                         microseconds / 10000);
}

void kova_log(const char *format, ...)
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    if (!log_opened && open_log(format))
        return;
    if (log_fd < 0)
        return;
    if (std::strncmp(format, CONFIG_KEY, CONFIG_KEY_LENGTH) == 0) {
        // A later configuration message is an ordinary entry; its path is
        // text, never a format, whatever characters it holds.
        write_plain("%s", format);
        return;
    }
    va_list args;
    va_start(args, format);
    write_entry(format, args);
    va_end(args);
}

void kova_error(const char *text)
{
    kova_log("Error: %s\n", text);
}

void kova_log_reset()
{
    std::lock_guard<std::recursive_mutex> lock(log_mutex);
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
    log_opened = false;
    log_size = 0;
    log_full = false;
}

void kova_options_reset()
{
    std::lock_guard<std::mutex> lock(options_mutex);
    options_read = false;
    options_text.clear();
}

// The text right after "[name:" in the options, or NULL when absent.
static const char *option_value(const char *name)
{
    std::lock_guard<std::mutex> lock(options_mutex);
    if (!options_read) {
        const char *env = std::getenv("KOVA_OPTIONS");
        options_text = env ? env : "";
        options_read = true;
    }
    std::string key = "[";
    key.append(name, std::min<size_t>(std::strlen(name), 60));
    key += ":";
    size_t at = options_text.find(key);
    if (at == std::string::npos)
        return nullptr;
    return options_text.c_str() + at + key.size();
}

int kova_option_bool(const char *name, int default_value)
{
    const char *value = option_value(name);
    if (!value)
        return default_value;
    if (std::strncmp(value, "yes]", 4) == 0 || std::strncmp(value, "on]", 3) == 0)
        return 1;
    if (std::strncmp(value, "no]", 3) == 0 || std::strncmp(value, "off]", 4) == 0)
        return 0;
    kova_log("unrecognized setting for %s\n", name);
    return default_value;
}

int kova_option_int(const char *name, int default_value)
{
    const char *value = option_value(name);
    if (!value)
        return default_value;
    char *end;
    long number = std::strtol(value, &end, 10);
    if (end == value) {
        kova_log("unrecognized setting for %s\n", name);
        return default_value;
    }
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}
