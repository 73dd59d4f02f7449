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
