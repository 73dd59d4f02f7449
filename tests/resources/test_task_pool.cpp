// The worker pool: every item of a job runs once and the job is over when
// task_pool_run returns, whatever the number of workers and wherever the
// items are at home; a worker that comes late never runs items of a later
// job; without a pool the items run in order on the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "resources/task_pool.h"

namespace {

struct PoolDeleter {
    void operator()(TaskPool *pool) const { task_pool_free(pool); }
};
using PoolPtr = std::unique_ptr<TaskPool, PoolDeleter>;

// A job that counts the runs of each item and notes the thread it ran on.
struct CountingJob {
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> ran_on;
    explicit CountingJob(int count) : runs(static_cast<size_t>(count)), ran_on(static_cast<size_t>(count)) {}
    static void run(void *context, int item)
    {
        auto *job = static_cast<CountingJob *>(context);
        job->runs[static_cast<size_t>(item)].fetch_add(1);
        job->ran_on[static_cast<size_t>(item)] = std::this_thread::get_id();
        // A little work, so that the workers get a share.
        volatile double x = item;
        for (int i = 0; i < 2000; i++)
            x = x * 0.999 + 1;
    }
};

TEST(TaskPool, EveryItemRunsOnceBeforeTheJobReturns)
{
    for (int workers : {1, 3, 8}) {
        PoolPtr pool(task_pool_create(workers));
        ASSERT_TRUE(pool);
        EXPECT_EQ(task_pool_workers(pool.get()), workers);
        bool shared = false;
        for (int count : {1, 2, 7, 40, 1000}) {
            // Homes of every kind: none, all on one thread (the caller's or a
            // worker's), beyond the threads and below 0.
            std::vector<int> caller(static_cast<size_t>(count), 0), worker(static_cast<size_t>(count), workers),
                spread(static_cast<size_t>(count));
            for (int i = 0; i < count; i++)
                spread[static_cast<size_t>(i)] = (i % 3 == 0 ? -1 : 1) * i * 7919;
            const int *const kinds[] = {nullptr, caller.data(), worker.data(), spread.data()};
            for (const int *homes : kinds) {
                for (int repeat = 0; repeat < 20; repeat++) {
                    CountingJob job(count);
                    task_pool_run_phases(pool.get(), count, CountingJob::run, 0, nullptr, &job, homes);
                    for (int i = 0; i < count; i++)
                        ASSERT_EQ(job.runs[static_cast<size_t>(i)].load(), 1)
                            << workers << " workers, item " << i << " of " << count;
                    for (int i = 0; i < count; i++)
                        shared = shared || job.ran_on[static_cast<size_t>(i)] != std::this_thread::get_id();
                }
            }
        }
        EXPECT_TRUE(shared) << "no item of any job ran on a worker of " << workers;
    }
}

// Many short jobs back to back, each with a context of its own: a worker
// that wakes after its job has ended must find nothing to take, not an
// item of the next job run with the old context.
TEST(TaskPool, ALateWorkerTakesNothingFromTheNextJob)
{
    PoolPtr pool(task_pool_create(6));
    ASSERT_TRUE(pool);
    constexpr int JOBS = 3000;
    std::vector<CountingJob> jobs;
    jobs.reserve(JOBS);
    for (int j = 0; j < JOBS; j++) {
        const int count = 2 + j % 5;
        jobs.emplace_back(count);
        task_pool_run(pool.get(), count, CountingJob::run, &jobs.back());
    }
    for (int j = 0; j < JOBS; j++)
        for (size_t i = 0; i < jobs[static_cast<size_t>(j)].runs.size(); i++)
            ASSERT_EQ(jobs[static_cast<size_t>(j)].runs[i].load(), 1) << "job " << j << " item " << i;
}

// A job of two phases, with and without workers: no item of the second
// starts before every item of the first has ended (each sees all the
// first's work done), and each item of both runs once. Only jobs handed to
// the workers count as hand-offs.
TEST(TaskPool, TheSecondPhaseStartsOnlyOnceTheFirstHasEnded)
{
    struct Phases {
        std::vector<std::atomic<int>> first_runs, second_runs;
        std::atomic<int> first_done{0}, early{0};
        explicit Phases(int first, int second)
            : first_runs(static_cast<size_t>(first)), second_runs(static_cast<size_t>(second))
        {
        }
        static void first(void *context, int item)
        {
            auto *job = static_cast<Phases *>(context);
            volatile double x = item;
            for (int i = 0; i < 3000 * (1 + item % 4); i++)
                x = x * 0.999 + 1;
            job->first_runs[static_cast<size_t>(item)].fetch_add(1);
            job->first_done.fetch_add(1);
        }
        static void second(void *context, int item)
        {
            auto *job = static_cast<Phases *>(context);
            if (job->first_done.load() != static_cast<int>(job->first_runs.size()))
                job->early.fetch_add(1);
            job->second_runs[static_cast<size_t>(item)].fetch_add(1);
        }
    };
    PoolPtr pool(task_pool_create(5));
    ASSERT_TRUE(pool);
    for (TaskPool *used : {pool.get(), static_cast<TaskPool *>(nullptr)})
        for (const auto &[first, second] : {std::pair{1, 1}, {2, 7}, {13, 13}, {40, 3}, {0, 4}, {5, 0}}) {
            // Each item at home on the thread of its number, or all on the last worker.
            std::vector<int> spread(static_cast<size_t>(std::max(first, second))), last(spread.size(), 5);
            for (size_t i = 0; i < spread.size(); i++)
                spread[i] = static_cast<int>(i);
            for (int repeat = 0; repeat < 30; repeat++) {
                Phases job(first, second);
                const int *homes = repeat % 3 == 0 ? nullptr : repeat % 3 == 1 ? spread.data() : last.data();
                task_pool_run_phases(used, first, Phases::first, second, Phases::second, &job, homes);
                ASSERT_EQ(job.early.load(), 0) << first << " + " << second << " items";
                for (const auto *runs : {&job.first_runs, &job.second_runs})
                    for (const std::atomic<int> &count : *runs)
                        ASSERT_EQ(count.load(), 1) << first << " + " << second << " items";
            }
        }
    const long jobs = task_pool_jobs(pool.get());
    CountingJob one(1), many(4);
    task_pool_run(pool.get(), 1, CountingJob::run, &one);
    EXPECT_EQ(task_pool_jobs(pool.get()), jobs) << "a single item runs on the caller, handing nothing out";
    task_pool_run(pool.get(), 4, CountingJob::run, &many);
    EXPECT_EQ(task_pool_jobs(pool.get()), jobs + 1);
}

TEST(TaskPool, WithoutAPoolTheItemsRunInOrderOnTheCaller)
{
    std::vector<int> order;
    auto note = [](void *context, int item) { static_cast<std::vector<int> *>(context)->push_back(item); };
    task_pool_run(nullptr, 5, note, &order);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    task_pool_run(nullptr, 0, note, &order);
    EXPECT_EQ(order.size(), 5u);
}

TEST(TaskPool, ASizeOutsideTheLimitsIsRefusedOrCut)
{
    EXPECT_EQ(task_pool_create(0), nullptr);
    EXPECT_EQ(task_pool_create(-3), nullptr);
    EXPECT_EQ(task_pool_workers(nullptr), 0);
    task_pool_free(nullptr);
    PoolPtr pool(task_pool_create(TASK_POOL_MAX_WORKERS + 10));
    ASSERT_TRUE(pool);
    EXPECT_EQ(task_pool_workers(pool.get()), TASK_POOL_MAX_WORKERS);
}

}  // namespace
