// A fixed set of worker threads, started once and kept for the program's
// life, that share the items of one job with the thread that hands it out.
// The simulation tick gives it the work that is each rider's own; what the
// items write must not overlap, and what they read must not change while
// the job runs. Items are taken in no set order, so a job whose items write
// only their own results gives the same results with any number of workers.
#pragma once

struct TaskPool;

// A pool of `workers` threads besides the caller's (1..TASK_POOL_MAX_WORKERS;
// less than 1 gives NULL, more is cut to the limit).
constexpr int TASK_POOL_MAX_WORKERS = 32;
TaskPool *task_pool_create(int workers);
// Stops and joins the workers; NULL is ignored. No job may be running.
void task_pool_free(TaskPool *pool);
// Worker threads of the pool; 0 for NULL.
int task_pool_workers(const TaskPool *pool);

// Runs job(context, i) for every i of 0..count-1 and returns when all have
// run. The calling thread takes items too; with a NULL pool, or a single
// item, they all run on the caller, in order. One job at a time per pool,
// from one thread.
void task_pool_run(TaskPool *pool, int count, void (*job)(void *context, int item), void *context);
// Two jobs handed out as one: every item of `first`, then, once all of them
// have run, every item of `second` (both with the same context). A thread
// that finds no item of the first left waits for the last to end and goes on
// to the second without a return to the caller in between. With a NULL
// pool all run on the caller, the first job's items in order, then the
// second's.
//
// Each item has a home thread, which takes it first: item i of either phase
// is at home on thread homes[i] (0 the caller, 1.. the workers, taken modulo
// their number; `homes` holds an entry for every item of the larger phase),
// or on thread i with no `homes`. Work that comes back job after job with
// the same home runs mostly on the thread whose caches hold its data; a
// thread done with its own items takes those another has not reached, so
// the homes never leave an item waiting. (A phase of more than 65535 items
// runs on the caller.)
void task_pool_run_phases(TaskPool *pool, int first_count, void (*first)(void *context, int item), int second_count,
                          void (*second)(void *context, int item), void *context, const int *homes = nullptr);
// Jobs the pool has handed to its workers since it was made (a job that
// runs on the caller alone counts none): the benchmarks' hand-offs.
long task_pool_jobs(const TaskPool *pool);
