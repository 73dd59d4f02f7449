// The worker pool. Every thread that takes items (the caller is thread 0,
// the workers 1..N) has a share of each phase of a job: the items whose
// home it is, in the job's order. A thread runs its own share from the
// front, then takes from the back of the others' shares what their
// threads have not reached, so an item that comes back job after job (a
// world the tick steps) mostly runs where its data already is, and no
// thread stands idle while items are left. No item of the second phase is
// taken until every item of the first has run. Each share carries the
// job's number beside its span, so a worker that wakes late, after its job
// is over, can take nothing from a later one. Between jobs a worker
// watches for the next one for a short while (the tick hands out jobs a
// fraction of a millisecond apart, and waking a sleeping thread takes about
// as long as a small job), then sleeps on a condition variable; the caller
// waits for the last item the same way.
#include "resources/task_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The items of one phase that a thread takes first: positions front..back-1
// of the phase's order, beside the job's number. A line of its own, as its
// thread takes from it item after item.
struct alignas(64) TaskShare {
    std::atomic<uint64_t> span{0};  // job number (32 bits), front (16), back (16)
};

struct TaskPool {
    std::mutex lock;
    std::condition_variable wake;  // workers: a new job or the end
    std::condition_variable done;  // the caller: the last item has run
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    // The job, written before it is handed out; its number last, so a
    // worker that sees the number sees the job. A worker reads it without
    // the lock (seven workers taking the lock one after the other to read
    // it would hold the last of them up): a worker that reads it late, as
    // the next job is written, can take no item with what it read, as each
    // share carries the number of its own job.
    std::atomic<uint32_t> job_number{0};
    int sleeping = 0;            // workers waiting on `wake`, under the lock
    bool caller_waiting = false;  // the caller waits on `done`, under the lock
    std::atomic<void (*)(void *context, int item)> job{nullptr};
    std::atomic<void (*)(void *context, int item)> second{nullptr};
    std::atomic<void *> context{nullptr};
    std::atomic<int> count{0};        // the items of both phases
    std::atomic<int> first_count{0};  // the items of the first phase
    long jobs = 0;        // jobs handed out, under the lock
    // Each phase's items grouped by their home thread, and each thread's
    // share of them (phase by phase: thread 0's, 1's, ...).
    std::vector<int> order[2];
    std::vector<TaskShare> shares;
    std::atomic<int> finished{0};
};

namespace {

// How long a worker watches for the next job, and the caller for the last
// item, before sleeping.
constexpr auto WATCH_TIME = std::chrono::microseconds(200);
// Most items of a phase that the shares can hold; a larger job runs on the
// caller.
constexpr int SHARE_ITEMS_MAX = 0xffff;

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

int pool_threads(const TaskPool *pool)
{
    return static_cast<int>(pool->threads.size()) + 1;
}

uint64_t share_span(uint32_t number, int front, int back)
{
    return static_cast<uint64_t>(number) << 32 | static_cast<uint64_t>(front) << 16 | static_cast<uint64_t>(back);
}

// Takes the front (a thread's own next item) or the back (an item another
// thread has not reached) of a share of job `number`; the position taken,
// or -1 when the share is empty or belongs to another job. A share is
// only emptied by taking, so a job whose shares still hold an item is not
// over, and its order is not yet written again for the next.
int share_take(TaskShare &share, uint32_t number, bool front)
{
    uint64_t seen = share.span.load(std::memory_order_acquire);
    for (;;) {
        const int first = static_cast<int>(seen >> 16 & 0xffff), end = static_cast<int>(seen & 0xffff);
        if (static_cast<uint32_t>(seen >> 32) != number || first >= end)
            return -1;
        const uint64_t taken = front ? share_span(number, first + 1, end) : share_span(number, first, end - 1);
        if (share.span.compare_exchange_weak(seen, taken, std::memory_order_acq_rel))
            return front ? first : end - 1;
    }
}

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
               pool->job_number.load(std::memory_order_acquire) != job.number;
    };
    if (watch(first_done, PHASE_WATCH_TIME))
        return;
    while (!first_done())
        std::this_thread::yield();
}

void run_item(TaskPool *pool, const Job &job, int phase, int position)
{
    const int item = pool->order[phase][static_cast<size_t>(position)];
    if (phase == 0)
        job.first(job.context, item);
    else
        job.second(job.context, item);
    if (pool->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count) {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->caller_waiting)
            pool->done.notify_all();
    }
}

// Runs items of the job on thread `self` until none is left to take: its
// own share of each phase, then what is left of the others'.
void take_items(TaskPool *pool, const Job &job, int self)
{
    const int threads = pool_threads(pool);
    for (int phase = 0; phase < 2; phase++) {
        const int items = phase == 0 ? job.first_count : job.count - job.first_count;
        if (items == 0)
            continue;
        if (phase == 1 && job.first_count > 0 && pool->finished.load(std::memory_order_acquire) < job.first_count) {
            wait_first_phase(pool, job);
            if (pool->job_number.load(std::memory_order_acquire) != job.number)
                return;
        }
        TaskShare *shares = &pool->shares[static_cast<size_t>(phase * threads)];
        for (int position; (position = share_take(shares[self], job.number, true)) >= 0;)
            run_item(pool, job, phase, position);
        for (int other = 1; other < threads; other++) {
            TaskShare &share = shares[(self + other) % threads];
            for (int position; (position = share_take(share, job.number, false)) >= 0;)
                run_item(pool, job, phase, position);
        }
    }
}

// The job now handed out, read without the lock.
Job current_job(const TaskPool *pool)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const uint32_t number = pool->job_number.load(std::memory_order_acquire);
    return {number,
            pool->job.load(relaxed),
            pool->second.load(relaxed),
            pool->context.load(relaxed),
            pool->count.load(relaxed),
            pool->first_count.load(relaxed)};
}

void worker_main(TaskPool *pool, int self)
{
    uint32_t seen = 0;
    for (;;) {
        const auto new_job = [&] {
            return pool->stop.load(std::memory_order_acquire) ||
                   pool->job_number.load(std::memory_order_acquire) != seen;
        };
        if (!watch(new_job)) {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->sleeping++;
            pool->wake.wait(hold, new_job);
            pool->sleeping--;
        }
        if (pool->stop.load(std::memory_order_acquire))
            return;
        const Job job = current_job(pool);
        seen = job.number;
        take_items(pool, job, self);
    }
}

// Groups a phase's items by home thread, each thread's in the job's order,
// and sets the threads' shares of them.
void deal_phase(TaskPool *pool, int phase, int items, const int *homes, uint32_t number)
{
    const int threads = pool_threads(pool);
    std::vector<int> &order = pool->order[phase];
    order.resize(static_cast<size_t>(items));
    int start[TASK_POOL_MAX_WORKERS + 2] = {};
    const auto home = [&](int item) {
        const int h = homes ? homes[item] % threads : item % threads;
        return h < 0 ? h + threads : h;
    };
    for (int i = 0; i < items; i++)
        start[home(i) + 1]++;
    for (int t = 0; t < threads; t++)
        start[t + 1] += start[t];
    int next[TASK_POOL_MAX_WORKERS + 1];
    std::copy(start, start + threads, next);
    for (int i = 0; i < items; i++)
        order[static_cast<size_t>(next[home(i)]++)] = i;
    for (int t = 0; t < threads; t++)
        pool->shares[static_cast<size_t>(phase * threads + t)].span.store(share_span(number, start[t], start[t + 1]),
                                                                          std::memory_order_relaxed);
}

}  // namespace

TaskPool *task_pool_create(int workers)
{
    if (workers < 1)
        return nullptr;
    workers = std::min(workers, TASK_POOL_MAX_WORKERS);
    TaskPool *pool = new TaskPool();
    pool->shares = std::vector<TaskShare>(static_cast<size_t>(2 * (workers + 1)));
    // Room for the tick's jobs, so that handing them out allocates nothing.
    for (std::vector<int> &order : pool->order)
        order.reserve(256);
    pool->threads.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; i++)
        pool->threads.emplace_back(worker_main, pool, i + 1);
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
                          void (*second)(void *context, int item), void *context, const int *homes)
{
    first_count = std::max(first_count, 0);
    second_count = second ? std::max(second_count, 0) : 0;
    const int count = first_count + second_count;
    if (count <= 0)
        return;
    if (!pool || count == 1 || std::max(first_count, second_count) > SHARE_ITEMS_MAX) {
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
        constexpr auto relaxed = std::memory_order_relaxed;
        pool->job.store(first, relaxed);
        pool->second.store(second, relaxed);
        pool->context.store(context, relaxed);
        pool->count.store(count, relaxed);
        pool->first_count.store(first_count, relaxed);
        pool->jobs++;
        pool->finished.store(0, std::memory_order_relaxed);
        deal_phase(pool, 0, first_count, homes, job.number);
        deal_phase(pool, 1, second_count, homes, job.number);
        pool->job_number.store(job.number, std::memory_order_release);
        asleep = pool->sleeping > 0;
    }
    if (asleep)
        pool->wake.notify_all();
    take_items(pool, job, 0);
    auto all_done = [&] { return pool->finished.load(std::memory_order_acquire) == count; };
    if (watch(all_done))
        return;
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->caller_waiting = true;
    pool->done.wait(hold, all_done);
    pool->caller_waiting = false;
}
