#include "foundation/threads.h"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "foundation/console.h"
#include "foundation/test_hooks.h"
#include "platform/system.h"

// ---------------------------------------------------------------------------
// ThreadEvent

ThreadEvent::ThreadEvent(bool manualReset) : manualReset_(manualReset) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Deadlines on the monotonic clock, so a change of the wall clock neither
    // shortens nor stretches a wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&condition_, &attributes);
    pthread_condattr_destroy(&attributes);
}

ThreadEvent::~ThreadEvent() {
    pthread_mutex_lock(&mutex_);
    signalled_ = true;
    pthread_mutex_unlock(&mutex_);
    pthread_cond_destroy(&condition_);
    pthread_mutex_destroy(&mutex_);
}

void ThreadEvent::set() {
    pthread_mutex_lock(&mutex_);
    signalled_ = true;
    if (manualReset_) {
        pthread_cond_broadcast(&condition_);
    } else {
        pthread_cond_signal(&condition_);
    }
    pthread_mutex_unlock(&mutex_);
}

void ThreadEvent::reset() {
    pthread_mutex_lock(&mutex_);
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
}

bool ThreadEvent::waitFor(uint32_t milliseconds) {
    pthread_mutex_lock(&mutex_);
    timespec deadline{};
    if (milliseconds != 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    while (!signalled_) {
        int result = milliseconds == 0 ? pthread_cond_wait(&condition_, &mutex_)
                                       : pthread_cond_timedwait(&condition_, &mutex_, &deadline);
        if (result == ETIMEDOUT) {
            pthread_mutex_unlock(&mutex_);
            return false;
        }
        if (result != 0) break;  // any other failure ends the wait as if signalled
    }
    if (!manualReset_) signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return true;
}

namespace ZUtils {

void ThreadProcedure::run(void*) {}
void ThreadProcedure::run(std::atomic<int32_t>*, std::atomic<int32_t>*, int32_t, int32_t) {}

int32_t MemoryTrackerTagDataProvider::startTracking() {
    if (tracking_) return 0;
    tracking_ = true;
    return 1;
}
int32_t MemoryTrackerTagDataProvider::stopTracking() { return 0; }
bool MemoryTrackerTagDataProvider::isTracking() const { return tracking_; }
bool MemoryTrackerTagDataProvider::isRegistered() const { return false; }
void MemoryTrackerTagDataProvider::mergeTagTables(void*) {}

namespace {

enum Command : int32_t {
    kRunSlice = 0x8000,
    kQuit = 0x8001,
    kRunSingle = 0x8003,
};

enum WorkerState : int32_t {
    kIdle = 0,
    kBusy = 1,
    kExited = 2,
    kClaimed = 3,
};

constexpr int32_t kCreateAttempts = 20;
constexpr int64_t kTerminateBudgetMs = 2000;

// What the slices of one parallel run share. Each slice holds a reference
// until it has counted itself off, so the record outlives every slice even
// when the runner is gone.
struct ParallelRunSync {
    std::mutex mutex;
    std::condition_variable finished;
    int32_t remaining = 0;
};

// One worker thread. Owned jointly by the manager's list, by the thread
// itself and, for the moment of a start, by the starter; whoever drops the
// last reference frees it. The thread never looks at its manager, so a
// worker that outlives its manager touches nothing freed.
struct alignas(128) ThreadData {
    // A new worker is claimed by its creator from the start: its thread
    // finds the creator's first command queued whenever it comes to run.
    std::atomic<int32_t> state{kClaimed};
    std::atomic<int32_t> references{0};
    pthread_t thread{};
    // Taken by the thread before it reports kExited and by terminateThreads
    // around pthread_cancel: a thread that has not reported kExited is still
    // alive while the lock is held, so its handle is valid.
    std::mutex exitLock;

    // The single run.
    ThreadProcedure* procedure = nullptr;
    void* userData = nullptr;

    // The current parallel slice.
    ParallelThreadProcedure* parallelProcedure = nullptr;
    std::atomic<int32_t>* stopCode = nullptr;
    std::atomic<int32_t>* progressCounter = nullptr;
    std::shared_ptr<ParallelRunSync> runSync;
    int32_t threadIndex = 0;
    int32_t threadCount = 1;

    // Commands, oldest first. A poster queues under queueLock and then sets
    // queueEvent; the worker clears the event while it still holds queueLock
    // after finding the queue empty, so no command is missed.
    std::mutex queueLock;
    std::deque<int32_t> queue;
    ThreadEvent queueEvent{false};
};

void dropReference(ThreadData* data) {
    if (data->references.fetch_sub(1) == 1) delete data;
}

thread_local ThreadData* currentWorker = nullptr;

void postThreadCommand(ThreadData* data, int32_t command) {
    {
        std::lock_guard<std::mutex> lock(data->queueLock);
        data->queue.push_back(command);
    }
    data->queueEvent.set();
}

int32_t waitForCommand(ThreadData* data) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(data->queueLock);
            if (!data->queue.empty()) {
                int32_t command = data->queue.front();
                data->queue.pop_front();
                return command;
            }
            data->queueEvent.reset();
        }
        data->queueEvent.waitFor(0);
    }
}

// Masks all floating-point exceptions, clears their flags, turns on
// flush-to-zero and denormals-are-zero and keeps the rounding mode.
void setFloatingPointControl() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int csr = _mm_getcsr();
    csr &= ~0x9FFFu;
    csr |= 0x9FC0u;
    _mm_setcsr(csr);
#endif
}

// Runs one procedure call with cancellation allowed. There is deliberately no
// handler here: a cancellation unwinds the thread with glibc's forced-unwind
// exception, which must pass through untouched (a swallowed one aborts the
// process), and any other exception that leaves the procedure finds no
// handler on this thread, so std::terminate ends the process at the throw.
template <typename Call>
void runCancellable(Call&& call) {
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    call();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

void* workerThreadMain(void* argument) {
    // Cancellation is acted on only while a procedure runs: the loop's own
    // waits and locks must never be interrupted.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    auto* data = static_cast<ThreadData*>(argument);  // the thread's reference was taken by its creator

    // Runs on the normal end and on the unwinding of a cancelled thread.
    struct ExitGuard {
        ThreadData* data;
        ~ExitGuard() {
            currentWorker = nullptr;
            {
                std::lock_guard<std::mutex> lock(data->exitLock);
                data->state.exchange(kExited);
            }
            dropReference(data);
        }
    } exitGuard{data};

    currentWorker = data;

    for (;;) {
        int32_t command = waitForCommand(data);
        if (command == kQuit) {
            // Commands queued behind the quit are not run; a slice among
            // them is counted off, so that its runner is not left waiting.
            std::deque<int32_t> rest;
            {
                std::lock_guard<std::mutex> lock(data->queueLock);
                rest.swap(data->queue);
            }
            for (int32_t left : rest) {
                if (left != kRunSlice) continue;
                data->parallelProcedure = nullptr;
                data->progressCounter = nullptr;
                std::shared_ptr<ParallelRunSync> sync = std::move(data->runSync);
                if (sync) {
                    std::lock_guard<std::mutex> lock(sync->mutex);
                    if (--sync->remaining <= 0) sync->finished.notify_all();
                }
            }
            break;
        }
        if (command == kRunSingle) {
            data->state.exchange(kBusy);
            ThreadProcedure* procedure = data->procedure;
            if (procedure) {
                setFloatingPointControl();
                runCancellable([&] { procedure->run(data->userData); });
            }
            data->procedure = nullptr;
            data->userData = nullptr;
            data->state.exchange(kIdle);
        } else if (command == kRunSlice) {
            data->state.exchange(kBusy);
            // Counts the slice off also when the slice is cancelled, so the
            // runner is not left waiting.
            struct SliceGuard {
                ThreadData* data;
                ~SliceGuard() {
                    data->parallelProcedure = nullptr;
                    data->progressCounter = nullptr;
                    std::shared_ptr<ParallelRunSync> sync = std::move(data->runSync);
                    if (sync) {
                        std::lock_guard<std::mutex> lock(sync->mutex);
                        if (--sync->remaining <= 0) sync->finished.notify_all();
                    }
                }
            } sliceGuard{data};
            ParallelThreadProcedure* procedure = data->parallelProcedure;
            if (procedure && data->stopCode && data->stopCode->load() == 0) {
                std::atomic<int32_t> localCounter{0};
                std::atomic<int32_t>* counter = data->progressCounter ? data->progressCounter : &localCounter;
                setFloatingPointControl();
                runCancellable([&] {
                    procedure->run(data->stopCode, counter, data->threadIndex, data->threadCount);
                });
            }
        }
        // Any other command is dropped.
        if (command == kRunSlice) data->state.exchange(kIdle);
    }
    return nullptr;
}

[[noreturn]] void abortThreadCreation(ProgressSink* progress, int32_t errorCode) {
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    static const char kFormat[] = "pthread_create failed %d times in a row! Aborting! (error code: %d)";
    if (progress) {
        progress->fatalMessage(kFormat, kCreateAttempts, errorCode);
    } else {
        std::fprintf(stderr, kFormat, kCreateAttempts, errorCode);
        std::fputc('\n', stderr);
    }
    std::abort();
}

int32_t qosClassOfPriority(int32_t priorityIndex) {
    switch (priorityIndex) {
        case 0:
        case 1:
        case 3:
            return 25;  // user-initiated
        case 2:
            return 17;  // utility
        default:
            return 21;  // default
    }
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class LinuxThreadManager final : public ThreadManager {
public:
    ~LinuxThreadManager() override {
        tagData_.stopTracking();
        terminateThreads(false);
    }

    void terminateThreads(bool cancelStuck) override;
    int32_t runParallel(int32_t threadCount, ParallelThreadProcedure* procedure, ProgressSink* progress,
                        int32_t keepCounters) override {
        ParallelRunDesc desc;
        desc.threadCount = threadCount;
        desc.procedure = procedure;
        desc.progress = progress;
        desc.keepCounters = keepCounters;
        desc.waitIntervalMs = 200;
        return runParallelEx(&desc);
    }
    void setPriority(int32_t index) override { priorityIndex_.store(index); }
    int32_t startProcedure(ThreadProcedure* procedure, void* userData) override {
        return startSingle(procedure, userData, 0, priorityIndex_.load());
    }
    void setStackSize(uint32_t bytes) override {
        if (bytes > 0 && bytes < 8192) bytes = 8192;
        stackSize_.store(bytes);
    }
    int32_t getCurrentThreadIndex() override { return currentWorker ? currentWorker->threadIndex : -1; }
    int32_t startProcedureIndexed(ThreadProcedure* procedure, void* userData, int32_t threadIndex) override {
        return startSingle(procedure, userData, threadIndex, priorityIndex_.load());
    }
    int32_t startProcedureWithPriority(ThreadProcedure* procedure, void* userData, int32_t threadIndex,
                                       int32_t priorityIndex) override {
        return startSingle(procedure, userData, threadIndex, priorityIndex);
    }
    MemoryTrackerTagDataProvider* getTagDataProvider() override { return &tagData_; }
    int32_t runParallelEx(const ParallelRunDesc* desc) override;
    int32_t getKind() override { return 2; }

private:
    // An idle worker or a new one, in state kClaimed, with one reference for
    // the caller (drop it after posting). Null when the thread attributes
    // cannot be set up.
    ThreadData* takeWorker(ProgressSink* progress);
    int32_t startSingle(ThreadProcedure* procedure, void* userData, int32_t threadIndex, int32_t priorityIndex);

    MemoryTrackerTagDataProvider tagData_;
    // Held shared by a start from taking its worker to posting the run, and
    // exclusively by terminateThreads while it takes the list and posts the
    // quit commands: a run is always queued before its worker's quit, never
    // after it, where it would be lost.
    std::shared_mutex startLock_;
    // Terminations in progress; a start meanwhile is refused.
    std::atomic<int32_t> terminating_{0};
    std::recursive_mutex listLock_;
    std::vector<ThreadData*> workers_;  // one reference each
    std::atomic<int32_t> priorityIndex_{0};
    std::atomic<uint32_t> stackSize_{0};
};

ThreadData* LinuxThreadManager::takeWorker(ProgressSink* progress) {
    {
        std::lock_guard<std::recursive_mutex> lock(listLock_);
        for (ThreadData* worker : workers_) {
            int32_t expected = kIdle;
            if (worker->state.compare_exchange_strong(expected, kClaimed)) {
                worker->references.fetch_add(1);
                return worker;
            }
        }
    }

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return nullptr;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    uint32_t stackSize = stackSize_.load();
    if (stackSize != 0 && pthread_attr_setstacksize(&attributes, stackSize) != 0) {
        pthread_attr_destroy(&attributes);
        return nullptr;
    }

    auto* data = new ThreadData;
    data->references.store(3);  // the list, the thread, the caller
    {
        std::lock_guard<std::recursive_mutex> lock(listLock_);
        workers_.push_back(data);
    }

    int result = 0;
    for (int32_t attempt = 1; attempt <= kCreateAttempts; ++attempt) {
        result = pthread_create(&data->thread, &attributes, workerThreadMain, data);
        if (result == 0) break;
        if (attempt == kCreateAttempts) abortThreadCreation(progress, result);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * attempt));
    }
    pthread_attr_destroy(&attributes);
    // Not waited for: on a busy machine a new thread may wait long for a
    // processor, and a start of several workers would wait for each in turn.
    return data;
}

int32_t LinuxThreadManager::startSingle(ThreadProcedure* procedure, void* userData, int32_t threadIndex,
                                        int32_t priorityIndex) {
    std::shared_lock<std::shared_mutex> starting(startLock_);
    if (terminating_.load() != 0) return -1;
    ThreadData* worker = takeWorker(nullptr);
    if (!worker) return -1;
    zyndoTestHookWorkerTaken();
    (void)procedure->getName();
    worker->procedure = procedure;
    worker->userData = userData;
    worker->parallelProcedure = nullptr;
    worker->stopCode = nullptr;
    worker->progressCounter = nullptr;
    worker->runSync.reset();
    worker->threadCount = 1;
    worker->threadIndex = threadIndex;
    // The class is a property of the calling thread on the target system;
    // it is applied once per posted run.
    systemServices().setThreadQosClass(qosClassOfPriority(priorityIndex), 0);
    postThreadCommand(worker, kRunSingle);
    dropReference(worker);
    return 0;
}

int32_t LinuxThreadManager::runParallelEx(const ParallelRunDesc* desc) {
    if (!desc || !desc->procedure) return 0;
    ParallelThreadProcedure* procedure = desc->procedure;
    ProgressSink* progress = desc->progress;
    // Only 0 asks for the default count; a negative count runs no slice.
    const int32_t count = desc->threadCount != 0 ? desc->threadCount : getDefaultThreadCount();
    procedure->finishedWork.store(0);
    procedure->stopCode.store(0);

    if (progress) {
        progress->message(30000, "\r\nSetting up %i thread(s)\r\n", count);
        progress->beginNotice();
    }
    const bool keepCounters = desc->keepCounters != 0;
    std::vector<std::atomic<int32_t>> counters(keepCounters && count > 0 ? static_cast<size_t>(count) : 0);

    auto sync = std::make_shared<ParallelRunSync>();
    sync->remaining = count;

    for (int32_t index = 0; index < count; ++index) {
        std::shared_lock<std::shared_mutex> starting(startLock_);
        ThreadData* worker = terminating_.load() != 0 ? nullptr : takeWorker(progress);
        if (worker) zyndoTestHookWorkerTaken();
        if (!worker) {
            // No thread for this slice: count it off so the run still ends.
            std::lock_guard<std::mutex> lock(sync->mutex);
            --sync->remaining;
            continue;
        }
        worker->procedure = nullptr;
        worker->parallelProcedure = procedure;
        worker->stopCode = &procedure->stopCode;
        worker->progressCounter = keepCounters ? &counters[static_cast<size_t>(index)] : nullptr;
        worker->runSync = sync;
        worker->threadCount = count;
        worker->threadIndex = index;
        systemServices().setThreadQosClass(qosClassOfPriority(priorityIndex_.load()), 0);
        postThreadCommand(worker, kRunSlice);
        dropReference(worker);
    }

    auto counterSum = [&] {
        int32_t sum = procedure->finishedWork.load();
        for (auto& counter : counters) sum += counter.load();
        return sum;
    };

    const auto interval = std::chrono::milliseconds(desc->waitIntervalMs > 0 ? desc->waitIntervalMs : 1);
    for (;;) {
        int32_t remaining;
        int32_t busy = progress ? progress->queryBusy() : 0;
        if (busy != 0 && busy != 1) {
            std::lock_guard<std::mutex> lock(sync->mutex);
            remaining = sync->remaining;
        } else {
            std::unique_lock<std::mutex> lock(sync->mutex);
            sync->finished.wait_for(lock, interval, [&] { return sync->remaining <= 0; });
            remaining = sync->remaining;
        }
        if (remaining <= 0) break;
        if (keepCounters && progress) progress->reportProgress(counterSum());
        if (desc->poll) {
            int32_t answer = desc->poll(this, desc->userData);
            if (answer != 0) {
                procedure->stopCode.store(answer);
                continue;
            }
        }
        if (!progress) continue;
        int32_t stop = progress->queryStop();
        if (stop != 0) procedure->stopCode.store(stop);
        if (progress->queryBusy() != 0) progress->acknowledgeBusy();
    }

    if (progress) {
        if (keepCounters) progress->reportProgress(counterSum());
        progress->endNotice();
        progress->message(30000, "\r\nThreads completed\r\n");
    }
    return procedure->stopCode.load();
}

void LinuxThreadManager::terminateThreads(bool cancelStuck) {
    const int64_t started = nowMs();
    std::vector<ThreadData*> workers;
    // From here until the end of this call every start is refused.
    struct Terminating {
        std::atomic<int32_t>& count;
        ~Terminating() { count.fetch_sub(1); }
    } terminating{terminating_};
    std::unique_lock<std::shared_mutex> noStarts(startLock_);
    terminating_.fetch_add(1);
    {
        std::lock_guard<std::recursive_mutex> lock(listLock_);
        workers.swap(workers_);
    }
    debugTrace("[LinuxThreadManager] Terminating %i threads\n", static_cast<int>(workers.size()));

    for (ThreadData* worker : workers) postThreadCommand(worker, kQuit);
    noStarts.unlock();

    // One budget for all workers: a worker examined after it is spent is not
    // waited for.
    const int64_t waitStart = nowMs();
    for (size_t index = 0; index < workers.size(); ++index) {
        ThreadData* worker = workers[index];
        bool announced = false;
        while (worker->state.load() != kExited && nowMs() - waitStart < kTerminateBudgetMs) {
            if (!announced) {
                debugTrace("[LinuxThreadManager] Waiting for thread %p (index %d) to finish...\n",
                                static_cast<void*>(worker), static_cast<int>(index));
                announced = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    for (size_t index = 0; index < workers.size(); ++index) {
        ThreadData* worker = workers[index];
        std::lock_guard<std::mutex> lock(worker->exitLock);
        if (worker->state.load() == kExited) continue;
        debugTrace("[LinuxThreadManager] Thread %p (index %d) did not terminate for the timeout interval\n",
                        static_cast<void*>(worker), static_cast<int>(index));
        // The thread has not reported its end and cannot while we hold its
        // exit lock, so its handle is still valid here.
        if (cancelStuck) pthread_cancel(worker->thread);
    }

    // A worker still running keeps its own reference and frees its record
    // when it ends.
    for (ThreadData* worker : workers) dropReference(worker);

    debugTrace("[LinuxThreadManager] All threads terminated for %.3f sec\n",
                    static_cast<double>(nowMs() - started) / 1000.0);
}

std::mutex sharedManagerLock;
ThreadManager* sharedManager = nullptr;

void releaseSharedThreadManager() {
    ThreadManager* manager;
    {
        std::lock_guard<std::mutex> lock(sharedManagerLock);
        manager = sharedManager;
        sharedManager = nullptr;
    }
    releaseThreadManager(manager);
}

}  // namespace
}  // namespace ZUtils

ZUtils::ThreadManager* newThreadManager() { return new ZUtils::LinuxThreadManager; }

void deleteThreadManager(ZUtils::ThreadManager* manager) { delete manager; }

void releaseThreadManager(ZUtils::ThreadManager*& holder) {
    ZUtils::ThreadManager* manager = holder;
    holder = nullptr;
    if (!manager) return;
    manager->terminateThreads(true);
    deleteThreadManager(manager);
}

ZUtils::ThreadManager* getSharedThreadManager() {
    std::lock_guard<std::mutex> lock(ZUtils::sharedManagerLock);
    if (!ZUtils::sharedManager) {
        static bool registered = false;
        if (!registered) {
            registered = std::atexit(ZUtils::releaseSharedThreadManager) == 0;
        }
        ZUtils::sharedManager = newThreadManager();
    }
    return ZUtils::sharedManager;
}

int32_t getDefaultThreadCount() {
    static const int32_t count = [] {
        const char* setting = std::getenv("PRAX_NUM_THREADS");
        int32_t value = setting ? std::atoi(setting) : 0;
        if (value > 0) return value;
        int32_t cpus = systemServices().cpuCount();
        return cpus > 0 ? cpus : 1;
    }();
    return count;
}
