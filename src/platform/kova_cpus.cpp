#include "platform/kova_cpus.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The start of a small text file (a cgroup setting or /proc/self/cgroup);
// empty when it cannot be read.
std::string read_small_file(const std::string &path)
{
    std::string text;
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return text;
    char buffer[4096];
    size_t n;
    while (text.size() < (1u << 16) && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A whole number at *text (no blanks before it), moving past it.
bool read_number(const char **text, long long *out)
{
    if (!**text || !(std::strchr("-0123456789", **text)))
        return false;
    char *end;
    errno = 0;
    long long value = std::strtoll(*text, &end, 10);
    if (end == *text || errno == ERANGE)
        return false;
    *text = end;
    *out = value;
    return true;
}

// Whole CPUs that quota microseconds in every period allow, rounded up;
// 0 for no limit (a quota or period that is not positive).
int cpus_of_quota(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    long long cpus = quota / period + (quota % period != 0);
    return static_cast<int>(std::min<long long>(cpus, INT_MAX));
}

// "cpu.max" of cgroup v2: "max PERIOD" (no limit) or "QUOTA PERIOD".
int v2_limit(const std::string &folder)
{
    std::string text = read_small_file(folder + "/cpu.max");
    const char *at = text.c_str();
    long long quota, period;
    if (std::strncmp(at, "max", 3) == 0 || !read_number(&at, &quota) || *at++ != ' ' || !read_number(&at, &period))
        return 0;
    return cpus_of_quota(quota, period);
}

// "cpu.cfs_quota_us" (-1: no limit) and "cpu.cfs_period_us" of cgroup v1.
int v1_limit(const std::string &folder)
{
    std::string quota_text = read_small_file(folder + "/cpu.cfs_quota_us");
    std::string period_text = read_small_file(folder + "/cpu.cfs_period_us");
    const char *q = quota_text.c_str();
    const char *p = period_text.c_str();
    long long quota, period;
    if (!read_number(&q, &quota) || !read_number(&p, &period))
        return 0;
    return cpus_of_quota(quota, period);
}

// The smallest limit of the cgroup at path under the hierarchy's folder
// base and of every cgroup above it up to base itself; 0 when none is set.
// A cgroup that the folder does not hold (a container sees its own cgroup
// as the top) is passed over on the way up.
int smallest_limit(const std::string &base, std::string path, int (*limit_of)(const std::string &))
{
    int smallest = 0;
    for (;;) {
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        int limit = limit_of(base + path);
        if (limit > 0 && (smallest == 0 || limit < smallest))
            smallest = limit;
        if (path.empty())
            return smallest;
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
}

// Whether the comma-separated controller list names the cpu controller.
bool names_cpu(const std::string &controllers)
{
    size_t start = 0;
    for (;;) {
        size_t comma = controllers.find(',', start);
        if (controllers.compare(start, comma == std::string::npos ? std::string::npos : comma - start, "cpu") == 0)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

int smaller_limit(int a, int b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

}  // namespace

int kova_cgroup_cpu_limit(const char *cgroup_root, const char *membership)
{
    const std::string root = cgroup_root;
    int limit = 0;
    const char *line = membership;
    while (line && *line) {
        const char *end = std::strchr(line, '\n');
        std::string entry(line, end ? static_cast<size_t>(end - line) : std::strlen(line));
        line = end ? end + 1 : nullptr;
        // "hierarchy:controllers:path"; the path is taken as it stands, and
        // one that climbs ("..") is no cgroup of this process.
        size_t first = entry.find(':');
        size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        std::string controllers = entry.substr(first + 1, second - first - 1);
        std::string path = entry.substr(second + 1);
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos)
            continue;
        if (entry.compare(0, first, "0") == 0 && controllers.empty()) {
            limit = smaller_limit(limit, smallest_limit(root, path, v2_limit));
            limit = smaller_limit(limit, smallest_limit(root + "/unified", path, v2_limit));
        } else if (names_cpu(controllers)) {
            limit = smaller_limit(limit, smallest_limit(root + "/" + controllers, path, v1_limit));
            if (controllers != "cpu")
                limit = smaller_limit(limit, smallest_limit(root + "/cpu", path, v1_limit));
        }
    }
    return limit;
}

int kova_usable_cpus(const char *cgroup_root)
{
    int cpus = 0;
    // The mask may be larger than the fixed cpu_set_t on machines with very
    // many CPUs: grow it until the kernel takes it.
    for (int size = 1024; size <= (1 << 16) && cpus == 0; size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (!set)
            break;
        size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0)
            cpus = CPU_COUNT_S(bytes, set);
        bool too_small = cpus == 0 && errno == EINVAL;
        CPU_FREE(set);
        if (cpus == 0 && !too_small)
            break;
    }
    if (cpus <= 0)
        cpus = static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
    const std::string membership = read_small_file("/proc/self/cgroup");
    const int quota = kova_cgroup_cpu_limit(cgroup_root, membership.c_str());
    if (quota > 0)
        cpus = std::min(cpus, quota);
    return std::max(cpus, 1);
}
