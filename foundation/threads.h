// Worker threads: a pool of reusable POSIX threads that run work items
// (ZUtils::ThreadProcedure) for code that must not block the user interface.
//
// The controller and the usage-tracking service each create a manager with
// newThreadManager(); child programs started asynchronously share one
// process-wide manager (getSharedThreadManager). A single procedure is
// fire-and-forget: startProcedure returns once a worker has it, and the
// procedure reports its own end. Idle workers stay alive for reuse until
// terminateThreads, which waits at most 2 seconds in all and can cancel the
// workers still running.
//
// Every worker sets the floating-point control register before each run (all
// exceptions masked, flush-to-zero and denormals-are-zero on, rounding kept)
// and leaves it so.
//
// ThreadEvent is the event object of the thread code (worker queues, the
// usage-tracking event loop).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "foundation/plugin.h"
#include "foundation/progress.h"

// An auto-reset (or manual-reset) event: set wakes a waiter, waitFor waits
// until set. Safe to use from any thread.
class ThreadEvent {
public:
    explicit ThreadEvent(bool manualReset = false);
    ~ThreadEvent();
    ThreadEvent(const ThreadEvent&) = delete;
    ThreadEvent& operator=(const ThreadEvent&) = delete;

    // Marks the event signalled and wakes one waiter (all waiters for a
    // manual-reset event).
    void set();
    // Clears the signalled mark.
    void reset();
    // Waits until the event is signalled, at most `milliseconds` (0 = no
    // limit). True when it was signalled (an auto-reset event is then reset
    // again); false when the limit ran out first.
    bool waitFor(uint32_t milliseconds);

private:
    pthread_mutex_t mutex_;
    pthread_cond_t condition_;  // waits on the monotonic clock
    bool signalled_ = false;
    bool manualReset_;
};

namespace ZUtils {

// A work item. Derive and implement the run that fits how it is started.
class ThreadProcedure {
public:
    virtual ~ThreadProcedure() = default;
    // A single run (startProcedure): called on the worker with the user data
    // given at the start. An exception that leaves run ends the process.
    virtual void run(void* userData);
    // One slice of a parallel run (runParallelEx): the run's stop code (slices
    // should end early once it is non-zero), this slice's progress counter,
    // the slice's index from 0 and the number of slices.
    virtual void run(std::atomic<int32_t>* stopCode, std::atomic<int32_t>* progressCounter, int32_t threadIndex,
                     int32_t threadCount);
    // A constant name for diagnostics ("initInstaller", "InstallOp", ...).
    virtual const char* getName() const = 0;
};

// A procedure for parallel runs carries the run's shared counters.
class ParallelThreadProcedure : public ThreadProcedure {
public:
    std::atomic<int32_t> finishedWork{0};  // work done, added to the progress reports
    std::atomic<int32_t> stopCode{0};      // non-zero stops the run
};

class ThreadManager;

// Poll function of a parallel run: a non-zero answer becomes the stop code.
using ParallelPollFunction = int32_t (*)(ThreadManager* manager, void* userData);

struct ParallelRunDesc {
    int32_t threadCount = 0;                       // 0 = getDefaultThreadCount(); below 0 no slice runs
    ParallelThreadProcedure* procedure = nullptr;  // required
    ProgressSink* progress = nullptr;              // may be null
    int32_t keepCounters = 0;                      // non-zero: one progress counter per slice
    int32_t waitIntervalMs = 0;                    // 0 = 1 ms
    ParallelPollFunction poll = nullptr;           // may be null
    void* userData = nullptr;                      // handed to poll
};

// The memory-tracking hooks of the manager. No memory tracker exists in the
// installer, so they answer trivially.
class MemoryTrackerTagDataProvider {
public:
    virtual ~MemoryTrackerTagDataProvider() = default;
    // 0 when tracking is already on; else turns it on and answers 1.
    virtual int32_t startTracking();
    // 0: this provider is never the registered one.
    virtual int32_t stopTracking();
    virtual bool isTracking() const;
    virtual bool isRegistered() const;
    // Nothing to merge: the tag tables stay empty.
    virtual void mergeTagTables(void* destination);

private:
    bool tracking_ = false;
};

// The thread manager. Any thread may start procedures, also at the same time.
class ThreadManager : public PluginBase {
public:
    // Ends every worker: each is told to quit, then the caller waits until all
    // have ended or 2 seconds have passed in all. With `cancelStuck` the
    // workers still running are cancelled (pthread_cancel, acted on at the
    // procedure's next cancellation point); otherwise they are left to finish
    // their procedure and end. Either way the manager forgets them, and no
    // worker touches the manager afterwards. A start that was under way when
    // termination began has its run queued before the quit, so it runs;
    // starts made while termination runs are refused (-1) and slices of a
    // parallel run are then counted off, never left waiting. Starts after
    // the call has returned create new workers.
    virtual void terminateThreads(bool cancelStuck) = 0;
    // runParallelEx with a wait interval of 200 ms and no poll function.
    virtual int32_t runParallel(int32_t threadCount, ParallelThreadProcedure* procedure, ProgressSink* progress,
                                int32_t keepCounters) = 0;
    // The priority index of later starts (chooses the quality-of-service class).
    virtual void setPriority(int32_t index) = 0;
    // Hands `procedure` to an idle worker (or a new one) and returns 0 without
    // waiting: the procedure will run. -1 when no worker could be had or
    // terminateThreads is running; the procedure is then not run. The
    // procedure must stay alive until its run has returned.
    virtual int32_t startProcedure(ThreadProcedure* procedure, void* userData) = 0;
    // Stack size of threads created later: 0 = system default; 1 to 8191
    // become 8192; larger values are kept. A size the system refuses makes
    // the starts that need a new thread answer -1.
    virtual void setStackSize(uint32_t bytes) = 0;
    // The calling worker's thread index; -1 when the caller is no worker.
    virtual int32_t getCurrentThreadIndex() = 0;
    // startProcedure, and the worker's thread index is `threadIndex`.
    virtual int32_t startProcedureIndexed(ThreadProcedure* procedure, void* userData, int32_t threadIndex) = 0;
    // startProcedureIndexed with `priorityIndex` instead of the manager's.
    virtual int32_t startProcedureWithPriority(ThreadProcedure* procedure, void* userData, int32_t threadIndex,
                                               int32_t priorityIndex) = 0;
    virtual MemoryTrackerTagDataProvider* getTagDataProvider() = 0;
    // Runs the procedure's parallel run on `threadCount` workers (0 = the
    // default count) and returns when every slice has finished, answering the
    // run's stop code (0 when nothing stopped it). Slices not yet begun when
    // the stop code is set are skipped.
    virtual int32_t runParallelEx(const ParallelRunDesc* desc) = 0;
    // 2 for the POSIX manager.
    virtual int32_t getKind() = 0;
    virtual int32_t reserved() { return 0; }
};

}  // namespace ZUtils

// A new manager: no workers yet, priority index 0, default stack size.
ZUtils::ThreadManager* newThreadManager();
// Deletes a manager (its destructor terminates the workers without
// cancelling). Null does nothing.
void deleteThreadManager(ZUtils::ThreadManager* manager);
// Nulls `holder`, terminates its manager's workers with cancelling and
// deletes it. Null does nothing.
void releaseThreadManager(ZUtils::ThreadManager*& holder);

// The process-wide manager for child programs run asynchronously, created on
// first use (also from several threads at once) and released at process exit.
ZUtils::ThreadManager* getSharedThreadManager();

// The default number of threads of a parallel run, fixed at the first call:
// PRAX_NUM_THREADS when it reads as a number above 0, else the CPU count
// (1 when that is unknown).
int32_t getDefaultThreadCount();
