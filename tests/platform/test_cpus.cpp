#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/read_file.h"
#include "common/temp_folder.h"
#include "platform/kova_cpus.h"

namespace {

// Writes each file (a path under root) with its text, making its folders.
void write_files(const std::string &root, const std::map<std::string, std::string> &files)
{
    for (const auto &[name, text] : files) {
        std::filesystem::path path = root + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
}

}  // namespace

// The cgroup CPU quotas as the kernel's files give them, in both cgroup
// versions: a quota rounds up to whole CPUs, the smallest on the way up to
// the top counts, and what does not read sets nothing.
TEST(CgroupCpuLimit, TableOfCases)
{
    struct Case {
        const char *what;
        const char *membership;
        std::map<std::string, std::string> files;
        int cpus;
    };
    const std::string v2 = "0::/user.slice/game.scope\n";
    const std::string v1 = "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n";
    const Case cases[] = {
        {"v2 quota of 1.5 CPUs", v2.c_str(), {{"user.slice/game.scope/cpu.max", "150000 100000\n"}}, 2},
        {"v2 quota of 2 CPUs exactly", v2.c_str(), {{"user.slice/game.scope/cpu.max", "200000 100000\n"}}, 2},
        {"v2 no quota", v2.c_str(), {{"user.slice/game.scope/cpu.max", "max 100000\n"}}, 0},
        {"v2 parent's quota is smaller",
         v2.c_str(),
         {{"user.slice/game.scope/cpu.max", "400000 100000\n"}, {"user.slice/cpu.max", "50000 100000\n"}},
         1},
        {"v2 in a container: its own cgroup is the top", "0::/\n", {{"cpu.max", "250000 100000\n"}}, 3},
        {"v2 cgroup the mount does not hold: the top counts", v2.c_str(), {{"cpu.max", "300000 100000\n"}}, 3},
        {"v2 beside v1 (hybrid)", v2.c_str(), {{"unified/user.slice/cpu.max", "100000 100000\n"}}, 1},
        {"v1 quota", v1.c_str(),
         {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 no quota", v1.c_str(),
         {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 through the cpu folder name", v1.c_str(),
         {{"cpu/cpu.cfs_quota_us", "350000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1 and v2 both set: the smaller", "3:cpu:/a\n0::/a\n",
         {{"cpu/a/cpu.cfs_quota_us", "600000\n"}, {"cpu/a/cpu.cfs_period_us", "100000\n"}, {"a/cpu.max", "200000 100000\n"}},
         2},
        {"a huge quota", v2.c_str(), {{"cpu.max", "9223372036854775807 1\n"}}, 2147483647},
        // Files and lines that do not read.
        {"no files", v2.c_str(), {}, 0},
        {"quota of letters", v2.c_str(), {{"cpu.max", "abc 100000\n"}}, 0},
        {"no period", v2.c_str(), {{"cpu.max", "100000\n"}}, 0},
        {"zero period", v2.c_str(), {{"cpu.max", "100000 0\n"}}, 0},
        {"zero quota", v2.c_str(), {{"cpu.max", "0 100000\n"}}, 0},
        {"quota out of range", v2.c_str(), {{"cpu.max", "99999999999999999999 100000\n"}}, 0},
        {"v1 quota without a period", v1.c_str(), {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "50000\n"}}, 0},
        {"a path that climbs out", "0::/../outside\n", {{"cpu.max", "100000 100000\n"}}, 0},
        {"no controller list", "garbage\n\n0:/x\n", {{"cpu.max", "100000 100000\n"}}, 0},
        {"another controller only", "7:cpuset:/\n", {{"cpuset/cpu.cfs_quota_us", "100000\n"},
                                                  {"cpuset/cpu.cfs_period_us", "100000\n"}}, 0},
    };
    for (const Case &c : cases) {
        testsupport::TempFolder root("rl_cgroup");
        ASSERT_FALSE(root.path().empty());
        write_files(root.path(), c.files);
        EXPECT_EQ(kova_cgroup_cpu_limit(root.path().c_str(), c.membership), c.cpus) << c.what;
    }
}

// The count the game takes: the affinity mask's CPUs, fewer when the quota
// under the given root allows fewer. The fixture's quota sits at every top a
// process's cgroups climb to, whatever cgroups this test runs in.
TEST(UsableCpus, AffinityMaskOrASmallerQuota)
{
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int affinity = CPU_COUNT(&set);
    const std::string membership = testsupport::read_file("/proc/self/cgroup");
    for (int quota : {1, 100000}) {
        testsupport::TempFolder root("rl_cgroup");
        std::map<std::string, std::string> files;
        const std::string q = std::to_string(quota) + "00000";
        for (const char *folder : {"", "unified/"})
            files[std::string(folder) + "cpu.max"] = q + " 100000\n";
        for (const char *folder : {"cpu/", "cpu,cpuacct/", "cpuacct,cpu/"}) {
            files[std::string(folder) + "cpu.cfs_quota_us"] = q + "\n";
            files[std::string(folder) + "cpu.cfs_period_us"] = "100000\n";
        }
        write_files(root.path(), files);
        ASSERT_EQ(kova_cgroup_cpu_limit(root.path().c_str(), membership.c_str()), quota) << membership;
        EXPECT_EQ(kova_usable_cpus(root.path().c_str()), std::min(affinity, quota));
    }
    testsupport::TempFolder empty("rl_cgroup");
    EXPECT_EQ(kova_usable_cpus(empty.path().c_str()), affinity);
}
