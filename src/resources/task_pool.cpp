// The worker pool: the workers take a job's items one at a time from a
// shared counter; a job of two phases numbers the second's items after the
// first's, and no item of the second is taken until every item of the
// first has run. The counter carries the job's number beside the next
// item, so a worker that wakes late, after its job is over, can take
// nothing from a later one. Between jobs a worker watches for the next one
// for a short while (the tick hands out jobs a fraction of a millisecond
// apart, and waking a sleeping thread takes about as long as a small job),
// then sleeps on a condition variable; the caller waits for the last item
// the same way.
#include "resources/task_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct TaskPool {
    std::mutex lock;
    std::condition_variable wake;  // workers: a new job or the end
    std::condition_variable done;  // the caller: the last item has run
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // The job, written under the lock before it is handed out; its number
    // last, so a worker that sees the number sees the job.
    std::atomic<uint32_t> job_number{0};
    int sleeping = 0;            // workers waiting on `wake`, under the lock
    bool caller_waiting = false;  // the caller waits on `done`, under the lock
    void (*job)(void *context, int item) = nullptr;
    void (*second)(void *context, int item) = nullptr;
    void *context = nullptr;
    int count = 0;        // the items of both phases
    int first_count = 0;  // the items of the first phase
    long jobs = 0;        // jobs handed out, under the lock
    // Job number in the high half, next item in the low half.
    std::atomic<uint64_t> claim{0};
    std::atomic<int> finished{0};
};

namespace {

// How long a worker watches for the next job, and the caller for the last
// item, before sleeping.
constexpr auto WATCH_TIME = std::chrono::microseconds(200);

inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Watches until ready() holds, for `time` at most; whether it held.
template <class Ready>
bool watch(Ready ready, std::chrono::microseconds time = WATCH_TIME)
{
    const auto until = std::chrono::steady_clock::now() + time;
    for (int spins = 0;; spins++) {
        if (ready())
            return true;
        relax();
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// What a thread needs to take the items of one job.
struct Job {
    uint32_t number;
    void (*first)(void *, int);
    void (*second)(void *, int);
    void *context;
    int count;
    int first_count;
};

// Waits until every item of the first phase has run: the threads running
// the last of them are at work, so this ends. The waiting thread holds no
// item, so that when it yields the core between looks (on a busy machine
// one of those threads may be waiting for it) the others take the second
// phase's items without it.
constexpr auto PHASE_WATCH_TIME = std::chrono::microseconds(100);

void wait_first_phase(TaskPool *pool, const Job &job)
{
    // A late look may find the job over and the next one started: there is
    // nothing left to wait for.
    const auto first_done = [&] {
        return pool->finished.load(std::memory_order_acquire) >= job.first_count ||
               static_cast<uint32_t>(pool->claim.load(std::memory_order_acquire) >> 32) != job.number;
    };
    if (watch(first_done, PHASE_WATCH_TIME))
        return;
    while (!first_done())
        std::this_thread::yield();
}

// Runs items of the job until none is left to take.
void take_items(TaskPool *pool, const Job &job)
{
    uint64_t seen = pool->claim.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(seen >> 32) != job.number || static_cast<int>(seen & 0xffffffffu) >= job.count)
            return;
        if (static_cast<int>(seen & 0xffffffffu) >= job.first_count &&
            pool->finished.load(std::memory_order_acquire) < job.first_count) {
            wait_first_phase(pool, job);
            seen = pool->claim.load(std::memory_order_acquire);
            continue;
        }
        if (!pool->claim.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            continue;  // another thread took it; `seen` holds the new value
        const int item = static_cast<int>(seen & 0xffffffffu);
        if (item < job.first_count)
            job.first(job.context, item);
        else
            job.second(job.context, item - job.first_count);
        const int count = job.count;
        if (pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> hold(pool->lock);
            if (pool->caller_waiting)
                pool->done.notify_all();
        }
        seen = pool->claim.load(std::memory_order_acquire);
    }
}

void worker_main(TaskPool *pool)
{
    uint32_t seen = 0;
    for (;;) {
        watch([&] { return pool->stop.load(std::memory_order_acquire) ||
                           pool->job_number.load(std::memory_order_acquire) != seen; });
        std::unique_lock<std::mutex> hold(pool->lock);
        pool->sleeping++;
        pool->wake.wait(hold, [&] { return pool->stop.load() || pool->job_number.load() != seen; });
        pool->sleeping--;
        if (pool->stop.load())
            return;
        seen = pool->job_number.load();
        const Job job = {seen, pool->job, pool->second, pool->context, pool->count, pool->first_count};
        hold.unlock();
        take_items(pool, job);
    }
}

}  // namespace

TaskPool *task_pool_create(int workers)
{
    if (workers < 1)
        return nullptr;
    workers = std::min(workers, TASK_POOL_MAX_WORKERS);
    TaskPool *pool = new TaskPool();
    pool->threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; i++)
        pool->threads.emplace_back(worker_main, pool);
    return pool;
}

void task_pool_free(TaskPool *pool)
{
    if (!pool)
        return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stop.store(true);
    }
    pool->wake.notify_all();
    for (std::thread &thread : pool->threads)
        thread.join();
    delete pool;
}

int task_pool_workers(const TaskPool *pool)
{
    return pool ? static_cast<int>(pool->threads.size()) : 0;
}

long task_pool_jobs(const TaskPool *pool)
{
    if (!pool)
        return 0;
    std::lock_guard<std::mutex> hold(const_cast<TaskPool *>(pool)->lock);
    return pool->jobs;
}

void task_pool_run(TaskPool *pool, int count, void (*job)(void *context, int item), void *context)
{
    task_pool_run_phases(pool, count, job, 0, nullptr, context);
}

void task_pool_run_phases(TaskPool *pool, int first_count, void (*first)(void *context, int item), int second_count,
                          void (*second)(void *context, int item), void *context)
{
    first_count = std::max(first_count, 0);
    second_count = second ? std::max(second_count, 0) : 0;
    const int count = first_count + second_count;
    if (count <= 0)
        return;
    if (!pool || count == 1) {
        for (int i = 0; i < first_count; i++)
            first(context, i);
        for (int i = 0; i < second_count; i++)
            second(context, i);
        return;
    }
    Job job = {0, first, second, context, count, first_count};
    bool asleep;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        job.number = pool->job_number.load() + 1;
        pool->job = first;
        pool->second = second;
        pool->context = context;
        pool->count = count;
        pool->first_count = first_count;
        pool->jobs++;
        pool->finished.store(0, std::memory_order_relaxed);
        pool->claim.store(static_cast<uint64_t>(job.number) << 32, std::memory_order_release);
        pool->job_number.store(job.number, std::memory_order_release);
        asleep = pool->sleeping > 0;
    }
    if (asleep)
        pool->wake.notify_all();
    take_items(pool, job);
    auto all_done = [&] { return pool->finished.load(std::memory_order_acquire) == count; };
    if (watch(all_done))
        return;
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->caller_waiting = true;
    pool->done.wait(hold, all_done);
    pool->caller_waiting = false;
}
