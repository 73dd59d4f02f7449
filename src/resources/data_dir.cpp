#include "resources/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kova_log.h"
#include "resources/game_data.h"
#include "resources/rmd160.h"
#include "resources/strings.h"

extern char **environ;

DynArray file_index{nullptr, 0, 0, static_cast<int>(sizeof(FileIndexEntry))};

namespace {

std::recursive_mutex data_mutex;

bool folders_built = false;
std::vector<std::string> folders;

bool index_built = false;
const char **unique_names = nullptr;

// Backslashes become "/", runs of "/" collapse into one, and the name ends
// with "/".
std::string normalise_folder(const std::string &raw)
{
    std::string out;
    for (char c : raw) {
        if (c == '\\')
            c = '/';
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out += c;
    }
    if (out.empty() || out.back() != '/')
        out += '/';
    return out;
}

std::string collapse_slashes(const char *name)
{
    std::string out;
    for (const char *p = name; *p; p++) {
        if (*p == '/' && !out.empty() && out.back() == '/')
            continue;
        out += *p;
    }
    return out;
}

// The home folder: $XDG_DATA_HOME/Rutline/, else $HOME/.local/share/Rutline/.
// Relative or empty values do not count.
bool home_folder(std::string *out)
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        *out = std::string(xdg) + "/Rutline/";
        return true;
    }
    const char *home = std::getenv("HOME");
    if (home && home[0]) {
        *out = std::string(home) + "/.local/share/Rutline/";
        return true;
    }
    return false;
}

// RL_HOME, else the folder that holds the program file.
bool game_folder(std::string *out)
{
    if (const char *env = std::getenv("RL_HOME")) {
        *out = std::string(env) + "/";
        return true;
    }
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof path))
        return false;
    path[length] = '\0';
    char *slash = std::strrchr(path, '/');
    if (!slash)
        return false;
    slash[1] = '\0';
    *out = path;
    return true;
}

void build_folders()
{
    if (folders_built)
        return;
    folders_built = true;
    std::string folder;
    if (home_folder(&folder))
        folders.push_back(normalise_folder(folder));
    if (game_folder(&folder))
        folders.push_back(normalise_folder(folder));
}

void free_entry(FileIndexEntry *entry)
{
    std::free(entry->container_path);
    std::free(entry->data_name);
}

void add_entry(const char *container, const char *name, int64_t offset, int64_t size, int rank)
{
    FileIndexEntry entry{xstrdup(container), xstrdup(name), offset, size, rank};
    int before = file_index.count;
    dynarray_append(&file_index, &entry);
    if (file_index.count == before)
        free_entry(&entry);  // the index could not grow: the entry is dropped
}

FileIndexEntry *entry_at(int index)
{
    return static_cast<FileIndexEntry *>(dynarray_at(&file_index, index));
}

// Scans one folder level; top is the data folder (ending in "/"), so a data
// name is the child path less top. open_folders holds the folders on the way
// down from top: a link back to one of them would recurse without end, so it
// is not entered. Other linked folders are scanned under every name.
void scan_folder(const std::string &top, const std::string &folder, int rank,
                 std::set<std::pair<dev_t, ino_t>> *open_folders)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::string base = folder;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    while (dirent *item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        std::string child = base + "/" + item->d_name;
        struct stat status;
        if (stat(child.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            std::pair<dev_t, ino_t> id{status.st_dev, status.st_ino};
            if (open_folders->insert(id).second) {
                scan_folder(top, child, rank, open_folders);
                open_folders->erase(id);
            }
        } else if (S_ISREG(status.st_mode)) {
            // Pipes and devices are not data: opening one could block.
            add_entry(child.c_str(), child.c_str() + top.size(), 0, status.st_size, rank);
        }
    }
    closedir(dir);
}

int compare_entries(const void *a, const void *b)
{
    const FileIndexEntry *x = static_cast<const FileIndexEntry *>(a);
    const FileIndexEntry *y = static_cast<const FileIndexEntry *>(b);
    int by_name = std::strcmp(x->data_name, y->data_name);
    if (by_name)
        return by_name;
    return (x->source_rank > y->source_rank) - (x->source_rank < y->source_rank);
}

struct Member {
    int64_t size;
    std::string name;
};

// Reads the count at the start of a member line: leading blanks, a sign,
// decimal digits. False when there is no digit. The value saturates far
// beyond any real size, so it cannot overflow.
bool read_count(const char *line, int64_t *value, const char **rest)
{
    const char *p = line;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (number < (int64_t(1) << 40))
            number = number * 10 + (*p - '0');
    *value = negative ? -number : number;
    *rest = p;
    return true;
}

// Reads an archive's header and, when it is sound, adds its members to the
// index. A header that ends before its "-" line, a line without its "\n", a
// line that is neither a member line nor "-", a count without a separator, a
// negative size or members that run past the end of the archive reject the
// whole archive.
void read_archive(const char *path, int rank)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return;
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fclose(file);
        return;
    }
    std::vector<Member> members;
    char line[1024];
    bool valid = false;
    while (std::fgets(line, sizeof line, file)) {
        size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n')
            break;  // too long, cut short by the end of the file, or holding a zero byte
        line[length - 1] = '\0';
        int64_t size;
        const char *rest;
        if (!read_count(line, &size, &rest)) {
            valid = std::strcmp(line, "-") == 0;
            break;
        }
        // A count with nothing behind it names no member. Otherwise one
        // separator follows, whatever it is, and the name is the rest of the
        // line, even when that is empty.
        if (size < 0 || size > INT32_MAX || *rest == '\0')
            break;
        members.push_back({size, collapse_slashes(rest + 1)});
    }
    if (valid) {
        int64_t offset = ftello(file);
        for (const Member &member : members)
            offset += member.size;
        valid = offset <= status.st_size;
    }
    if (valid) {
        int64_t offset = ftello(file);
        for (const Member &member : members) {
            add_entry(path, member.name.c_str(), offset, member.size, rank);
            offset += member.size;
        }
    }
    std::fclose(file);
}

bool build_unique_names()
{
    int count = file_index.count;
    const char **names = static_cast<const char **>(std::malloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
    if (!names)
        return false;
    int unique = 0;
    for (int i = 0; i < count; i++) {
        const char *name = entry_at(i)->data_name;
        if (unique == 0 || std::strcmp(names[unique - 1], name) != 0)
            names[unique++] = name;
    }
    names[unique] = nullptr;
    unique_names = names;
    return true;
}

}  // namespace

const char *data_dir(int index)
{
    std::lock_guard<std::recursive_mutex> lock(data_mutex);
    build_folders();
    if (index < 0 || index >= static_cast<int>(folders.size()))
        return nullptr;
    return folders[static_cast<size_t>(index)].c_str();
}

void make_folder_path(const char *path)
{
    size_t length = std::strlen(path);
    if (length + 1 >= 1024)
        return;
    for (size_t i = 0; i < length; i++) {
        if (path[i] == '/' && i > 0 && path[i - 1] != '/')
            mkdir(std::string(path, i).c_str(), 0777);
    }
}

long file_write_fail_after = -1;
void (*file_write_step_hook)(const char *temporary) = nullptr;

namespace {

constexpr char TEMP_SUFFIX[] = ".tmp";

// The process number that ends a temporary file's name after prefix, or
// -1 when the rest of the name is not a plain process number.
pid_t temp_owner(const char *name, const std::string &prefix)
{
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0)
        return -1;
    const char *digits = name + prefix.size();
    size_t n = std::strlen(digits);
    if (n == 0 || n > 9 || digits[0] == '0' || std::strspn(digits, "0123456789") != n)
        return -1;
    return static_cast<pid_t>(std::atol(digits));
}

}  // namespace

int file_remove_stale_temps(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path + 1)) : "./";
    const std::string prefix = std::string(slash ? slash + 1 : path) + TEMP_SUFFIX;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent *entry = readdir(dir)) {
        pid_t owner = temp_owner(entry->d_name, prefix);
        // kill(owner, 0) fails with ESRCH only when no such process runs.
        if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        if (unlink((folder + entry->d_name).c_str()) == 0)
            removed++;
    }
    closedir(dir);
    return removed;
}

int file_write_atomic(const char *path, const void *data, size_t size)
{
    make_folder_path(path);
    file_remove_stale_temps(path);
    std::string temp = std::string(path) + TEMP_SUFFIX + std::to_string(getpid());
    FILE *file = std::fopen(temp.c_str(), "wb");
    if (!file)
        return 0;
    size_t length = size;
    bool simulated_full = file_write_fail_after >= 0 && size > static_cast<size_t>(file_write_fail_after);
    if (simulated_full)
        length = static_cast<size_t>(file_write_fail_after);
    bool ok = std::fwrite(data, 1, length, file) == length && !simulated_full;
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    int saved = simulated_full ? ENOSPC : errno;
    ok = std::fclose(file) == 0 && ok;
    if (ok && file_write_step_hook)
        file_write_step_hook(temp.c_str());
    if (ok && std::rename(temp.c_str(), path) == 0)
        return 1;
    if (ok)
        saved = errno;
    std::remove(temp.c_str());
    errno = saved;
    return 0;
}

int file_index_build()
{
    std::lock_guard<std::recursive_mutex> lock(data_mutex);
    if (index_built)
        return unique_names ? 1 : 0;
    index_built = true;
    build_folders();
    int folder_count = static_cast<int>(folders.size());
    for (int i = 0; i < folder_count; i++) {
        std::set<std::pair<dev_t, ino_t>> open_folders;
        struct stat status;
        if (stat(folders[static_cast<size_t>(i)].c_str(), &status) == 0)
            open_folders.insert({status.st_dev, status.st_ino});
        scan_folder(folders[static_cast<size_t>(i)], folders[static_cast<size_t>(i)], i, &open_folders);
    }
    heap_sort(file_index.items, file_index.count, file_index.element_size, compare_entries);

    int loose = file_index.count;
    int rank = folder_count;
    for (int i = 0; i < loose; i++) {
        const FileIndexEntry *entry = entry_at(i);
        if (std::strlen(entry->data_name) <= 4 || !string_ends_with(entry->data_name, ".ykb"))
            continue;
        // The index may move while members are added: read from a copy.
        std::string path = entry->container_path;
        read_archive(path.c_str(), rank++);
    }
    heap_sort(file_index.items, file_index.count, file_index.element_size, compare_entries);
    return build_unique_names() ? 1 : 0;
}

const char *const *data_file_list()
{
    std::lock_guard<std::recursive_mutex> lock(data_mutex);
    file_index_build();
    return unique_names;
}

void data_dir_reset()
{
    std::lock_guard<std::recursive_mutex> lock(data_mutex);
    for (int i = 0; i < file_index.count; i++)
        free_entry(entry_at(i));
    dynarray_free(&file_index);
    file_index.element_size = static_cast<int>(sizeof(FileIndexEntry));
    std::free(unique_names);
    unique_names = nullptr;
    index_built = false;
    folders.clear();
    folders_built = false;
}

// The full path of program in a folder of PATH, or an empty text.
static std::string find_program(const char *program)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return {};
    for (const char *start = path;; ) {
        const char *end = std::strchr(start, ':');
        std::string folder(start, end ? static_cast<size_t>(end - start) : std::strlen(start));
        if (!folder.empty()) {
            std::string candidate = folder + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (!end)
            return {};
        start = end + 1;
    }
}

void open_home_folder()
{
    std::string opener = find_program("xdg-open");
    const char *home = data_dir(0);
    if (opener.empty() || !home)
        return;
    make_folder_path(home);
    std::string folder = home;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // The folder goes to xdg-open as one argument; no shell sees it. The
    // browser outlives the call, so the child is not waited for.
    char *argv[] = {opener.data(), folder.data(), nullptr};
    pid_t child;
    posix_spawn(&child, opener.c_str(), nullptr, nullptr, argv, environ);
}

// "@" names a file in the first data folder (an empty path without one).
static std::string rename_path(const char *path)
{
    std::string out;
    if (path[0] == '@') {
        const char *home = data_dir(0);
        if (home)
            out = std::string(home) + (path + 1);
    } else {
        out = path;
    }
    if (out.size() > 511)
        out.resize(511);
    return out;
}

int file_rename(const char *old_path, const char *new_path)
{
    std::string from = rename_path(old_path), to = rename_path(new_path);
    if (from.empty() || to.empty())
        return 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    // The file system cannot rename without replacing: a hard link fails
    // when the target exists, then the old name goes.
    if (link(from.c_str(), to.c_str()) != 0)
        return 0;
    unlink(from.c_str());
    return 1;
}

int find_game_data()
{
    if (const char *home = data_dir(0)) {
        make_folder_path(home);
        std::string message = std::string("KOVA_LOGFILE=") + home + "lastlog.txt";
        if (message.size() > 1023)
            message.resize(1023);
        // The log takes the path as text, "%" signs and all.
        kova_log(message.c_str());
    }
    for (int i = 0; const char *folder = data_dir(i); i++) {
        std::string path = std::string(folder) + "zzzz.ykb";
        if (path.size() > 1023)
            path.resize(1023);
        FILE *file = std::fopen(path.c_str(), "rb");
        if (!file)
            continue;
        Rmd160 digest;
        rmd160_init(&digest);
        unsigned char block[256];
        size_t total = 0, got;
        while (total < static_cast<size_t>(GAME_DATA_CHECK_BYTES) &&
               (got = std::fread(block, 1, std::min(sizeof block, GAME_DATA_CHECK_BYTES - total), file)) > 0) {
            rmd160_update(&digest, block, got);
            total += got;
        }
        std::fclose(file);
        rmd160_final(&digest);
        if (rmd160_matches(GAME_DATA_DIGEST, digest.digest))
            return 1;
    }
    return 0;
}
