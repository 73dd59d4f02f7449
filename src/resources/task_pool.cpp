// The worker pool: the workers sleep on a condition variable until a job is
// handed out, then take its items one at a time from a shared counter. The
// counter carries the job's number beside the next item, so a worker that
// wakes late, after its job is over, can take nothing from a later one.
#include "resources/task_pool.h"

#include <algorithm>
#include <atomic>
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
    bool stop = false;
    // The job, written under the lock before it is handed out.
    uint32_t job_number = 0;
    void (*job)(void *context, int item) = nullptr;
    void *context = nullptr;
    int count = 0;
    // Job number in the high half, next item in the low half.
    std::atomic<uint64_t> claim{0};
    std::atomic<int> finished{0};
};

namespace {

// Runs items of job `number` until none is left to take.
void take_items(TaskPool *pool, uint32_t number, void (*job)(void *, int), void *context, int count)
{
    uint64_t seen = pool->claim.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<uint32_t>(seen >> 32) != number || static_cast<int>(seen & 0xffffffffu) >= count)
            return;
        if (!pool->claim.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            continue;  // another thread took it; `seen` holds the new value
        job(context, static_cast<int>(seen & 0xffffffffu));
        if (pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> hold(pool->lock);
            pool->done.notify_all();
        }
        seen = pool->claim.load(std::memory_order_acquire);
    }
}

void worker_main(TaskPool *pool)
{
    uint32_t seen = 0;
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        pool->wake.wait(hold, [&] { return pool->stop || pool->job_number != seen; });
        if (pool->stop)
            return;
        seen = pool->job_number;
        auto job = pool->job;
        void *context = pool->context;
        const int count = pool->count;
        hold.unlock();
        take_items(pool, seen, job, context, count);
        hold.lock();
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
        pool->stop = true;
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

void task_pool_run(TaskPool *pool, int count, void (*job)(void *context, int item), void *context)
{
    if (count <= 0)
        return;
    if (!pool || count == 1) {
        for (int i = 0; i < count; i++)
            job(context, i);
        return;
    }
    uint32_t number;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        number = ++pool->job_number;
        pool->job = job;
        pool->context = context;
        pool->count = count;
        pool->finished.store(0, std::memory_order_relaxed);
        pool->claim.store(static_cast<uint64_t>(number) << 32, std::memory_order_release);
    }
    pool->wake.notify_all();
    take_items(pool, number, job, context, count);
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->done.wait(hold, [&] { return pool->finished.load(std::memory_order_acquire) == count; });
}
