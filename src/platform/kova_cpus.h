// KOVA: how many CPUs this process may use.
#pragma once

// The standard place of the cgroup file system.
constexpr char KOVA_CGROUP_ROOT[] = "/sys/fs/cgroup";

// The CPUs the process may run on: the CPUs of its affinity mask, or fewer
// when a cgroup CPU quota under cgroup_root allows fewer (the quota rounded
// up to whole CPUs). At least 1.
int kova_usable_cpus(const char *cgroup_root);

// Whole CPUs (rounded up) that the cgroup CPU quotas allow a process of the
// cgroups named by membership (the text of /proc/self/cgroup) under the
// cgroup file system at cgroup_root; 0 when no quota is set. Reads cgroup v2
// "cpu.max" (in cgroup_root or its "unified" folder) and cgroup v1
// "cpu.cfs_quota_us" over "cpu.cfs_period_us" (in the folder of the cpu
// controller); of the cgroup and every cgroup above it the smallest quota
// counts. Files that are missing or do not read set no quota.
int kova_cgroup_cpu_limit(const char *cgroup_root, const char *membership);
