#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "foundation/test_hooks.h"
#include "foundation/threads.h"

namespace {

// Called by the manager between taking a worker for a start and posting the
// run to it.
std::function<void()> workerTakenHook;

}  // namespace

extern "C" void zyndoTestHookWorkerTaken() {
    if (workerTakenHook) workerTakenHook();
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits up to `limit` for `condition`; true when it came true.
template <typename Condition>
// The limit only ends a wait for something that never comes; a busy machine
// may take long before a thread runs.
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 60000ms) {
    auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Whether thread `id` of this process is blocked (state S in its stat line).
bool threadIsSleeping(pid_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Records what it saw on the worker; `release` holds it until the test lets go.
class RecordingProcedure : public ZUtils::ThreadProcedure {
public:
    using ZUtils::ThreadProcedure::run;
    void run(void* userData) override {
        manager = static_cast<ZUtils::ThreadManager*>(userData);
        thread = pthread_self();
        threadId = static_cast<pid_t>(::syscall(SYS_gettid));
        threadIndex = manager->getCurrentThreadIndex();
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stackSize);
            pthread_attr_destroy(&attributes);
        }
#if defined(__x86_64__) || defined(__i386__)
        csr = _mm_getcsr();
#endif
        started.store(true);
        while (holding.load()) std::this_thread::sleep_for(1ms);
        done.store(true);
    }
    const char* getName() const override { return "RecordingProcedure"; }

    ZUtils::ThreadManager* manager = nullptr;
    pthread_t thread{};
    pid_t threadId = 0;
    int32_t threadIndex = -2;
    size_t stackSize = 0;
    unsigned int csr = 0;
    std::atomic<bool> started{false};  // the fields above are filled in
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
};

struct ManagerDeleter {
    void operator()(ZUtils::ThreadManager* manager) const { deleteThreadManager(manager); }
};
using ManagerPtr = std::unique_ptr<ZUtils::ThreadManager, ManagerDeleter>;

TEST(ThreadManager, ReusesAnIdleWorkerAndCreatesOneWhenAllAreBusy) {
    ManagerPtr manager(newThreadManager());
    EXPECT_EQ(manager->getKind(), 2);

    RecordingProcedure first;
    ASSERT_EQ(manager->startProcedure(&first, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return first.done.load(); }));
    // The worker is idle again once it sleeps waiting for its next command.
    ASSERT_TRUE(waitUntil([&] { return threadIsSleeping(first.threadId); }));

    RecordingProcedure second;
    second.holding = true;
    ASSERT_EQ(manager->startProcedure(&second, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return second.started.load(); }));
    EXPECT_TRUE(pthread_equal(first.thread, second.thread)) << "a finished worker is reused";

    RecordingProcedure third;
    ASSERT_EQ(manager->startProcedure(&third, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return third.done.load(); }));
    EXPECT_FALSE(pthread_equal(second.thread, third.thread)) << "a busy worker is not taken";
    second.holding = false;
    ASSERT_TRUE(waitUntil([&] { return second.done.load(); }));
}

TEST(ThreadManager, ThreadIndexIsMinusOneOutsideWorkers) {
    ManagerPtr manager(newThreadManager());
    EXPECT_EQ(manager->getCurrentThreadIndex(), -1);

    RecordingProcedure plain;
    ASSERT_EQ(manager->startProcedure(&plain, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return plain.done.load(); }));
    EXPECT_EQ(plain.threadIndex, 0);

    RecordingProcedure indexed;
    ASSERT_EQ(manager->startProcedureIndexed(&indexed, manager.get(), 5), 0);
    ASSERT_TRUE(waitUntil([&] { return indexed.done.load(); }));
    EXPECT_EQ(indexed.threadIndex, 5);
}

TEST(ThreadManager, StackSizeAppliesToNewThreads) {
    ManagerPtr manager(newThreadManager());
    // Larger than the default, so a stack cached from an earlier thread
    // cannot stand in for it.
    manager->setStackSize(32u << 20);
    RecordingProcedure procedure;
    ASSERT_EQ(manager->startProcedure(&procedure, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return procedure.done.load(); }));
    EXPECT_GE(procedure.stackSize, 32u << 20);

    // 100 is raised to 8192, which this system refuses for a thread stack:
    // a start that needs a new thread then fails instead of crashing.
    ManagerPtr small(newThreadManager());
    small->setStackSize(100);
    RecordingProcedure refused;
    if (PTHREAD_STACK_MIN > 8192) {
        EXPECT_EQ(small->startProcedure(&refused, small.get()), -1);
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ThreadManager, WorkerSetsFloatingPointControlAndKeepsRounding) {
    const unsigned int saved = _mm_getcsr();
    _mm_setcsr((saved & ~0x6000u) | 0x4000u);  // round toward +infinity, inherited by the new thread
    ManagerPtr manager(newThreadManager());
    RecordingProcedure procedure;
    ASSERT_EQ(manager->startProcedure(&procedure, manager.get()), 0);
    _mm_setcsr(saved);
    ASSERT_TRUE(waitUntil([&] { return procedure.done.load(); }));
    EXPECT_EQ(procedure.csr & 0x9FC0u, 0x9FC0u) << "exceptions masked, FTZ and DAZ on";
    EXPECT_EQ(procedure.csr & 0x3Fu, 0u) << "exception flags cleared";
    EXPECT_EQ(procedure.csr & 0x6000u, 0x4000u) << "rounding mode kept";
}
#endif

// Sleeps in short steps (each a cancellation point) until told to stop or
// its time is up; notes whether it was unwound by a cancellation.
class StuckProcedure : public ZUtils::ThreadProcedure {
public:
    using ZUtils::ThreadProcedure::run;
    void run(void*) override {
        struct Unwound {
            StuckProcedure* self;
            ~Unwound() { self->left.store(true); }
        } unwound{this};
        started.store(true);
        auto end = Clock::now() + runFor;
        while (!release.load() && Clock::now() < end) usleep(1000);
        finished.store(true);
    }
    const char* getName() const override { return "StuckProcedure"; }

    std::chrono::milliseconds runFor{60000};
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> left{false};
    std::atomic<bool> finished{false};
};

TEST(ThreadManager, TerminateCancelsAStuckWorkerAfterTwoSecondsWithoutAbort) {
    // The 2 seconds are shared, not given to each worker: twelve stuck
    // workers are cancelled after about 2 seconds, where a budget each would
    // take 24. The upper bound leaves a busy machine 14 seconds of delays.
    constexpr int kStuck = 12;
    StuckProcedure stuck[kStuck];
    ZUtils::ThreadManager* manager = newThreadManager();
    for (StuckProcedure& procedure : stuck) ASSERT_EQ(manager->startProcedure(&procedure, manager), 0);
    ASSERT_TRUE(waitUntil([&] {
        for (StuckProcedure& procedure : stuck)
            if (!procedure.started.load()) return false;
        return true;
    }));

    auto before = Clock::now();
    releaseThreadManager(manager);  // terminates with cancelling, then deletes
    auto took = Clock::now() - before;
    EXPECT_EQ(manager, nullptr);
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 16000ms);

    for (StuckProcedure& procedure : stuck) {
        ASSERT_TRUE(waitUntil([&] { return procedure.left.load(); })) << "the cancelled procedures were unwound";
        EXPECT_FALSE(procedure.finished.load());
    }
}

TEST(ThreadManager, TerminateWithoutCancelLeavesTheWorkerToFinish) {
    StuckProcedure slow;  // runs until released
    ZUtils::ThreadManager* manager = newThreadManager();
    ASSERT_EQ(manager->startProcedure(&slow, manager), 0);
    ASSERT_TRUE(waitUntil([&] { return slow.started.load(); }));
    deleteThreadManager(manager);  // the worker outlives its manager
    EXPECT_FALSE(slow.finished.load()) << "the delete waited for the worker";
    slow.release.store(true);
    ASSERT_TRUE(waitUntil([&] { return slow.left.load(); }));
    EXPECT_TRUE(slow.finished.load());
    std::this_thread::sleep_for(50ms);  // the worker ends and frees its record
}

TEST(ThreadManagerDeathTest, AnExceptionLeavingAProcedureEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    class Throwing : public ZUtils::ThreadProcedure {
    public:
        using ZUtils::ThreadProcedure::run;
        void run(void*) override { throw 42; }
        const char* getName() const override { return "Throwing"; }
    };
    EXPECT_DEATH(
        {
            Throwing procedure;
            ZUtils::ThreadManager* manager = newThreadManager();
            (void)manager->startProcedure(&procedure, nullptr);
            std::this_thread::sleep_for(5s);
        },
        "terminate called after throwing");
}

class CountingSlices : public ZUtils::ParallelThreadProcedure {
public:
    using ZUtils::ThreadProcedure::run;
    void run(std::atomic<int32_t>* stop, std::atomic<int32_t>* progress, int32_t index, int32_t count) override {
        seenCount.store(count);
        slicesRun.fetch_add(1);
        indexSum.fetch_add(index);
        progress->fetch_add(1);
        while (holdUntilStopped && stop->load() == 0) std::this_thread::sleep_for(1ms);
        slicesReturned.fetch_add(1);
    }
    const char* getName() const override { return "CountingSlices"; }

    bool holdUntilStopped = false;
    std::atomic<int32_t> seenCount{0};
    std::atomic<int32_t> slicesRun{0};
    std::atomic<int32_t> indexSum{0};
    std::atomic<int32_t> slicesReturned{0};
};

TEST(ThreadManager, ParallelRunCoversEverySlice) {
    ManagerPtr manager(newThreadManager());
    CountingSlices slices;
    EXPECT_EQ(manager->runParallel(4, &slices, nullptr, 1), 0);
    EXPECT_EQ(slices.slicesRun.load(), 4);
    EXPECT_EQ(slices.indexSum.load(), 0 + 1 + 2 + 3);
    EXPECT_EQ(slices.seenCount.load(), 4);

    CountingSlices defaulted;
    EXPECT_EQ(manager->runParallel(0, &defaulted, nullptr, 0), 0);
    EXPECT_EQ(defaulted.seenCount.load(), getDefaultThreadCount());

    CountingSlices negative;
    EXPECT_EQ(manager->runParallel(-1, &negative, nullptr, 1), 0);
    EXPECT_EQ(negative.slicesRun.load(), 0) << "only 0 asks for the default count";
}

// Notes the calls a parallel run makes on its progress sink.
class RecordingSink : public ProgressSink {
public:
    void reportProgress(int32_t value) override { add("report " + std::to_string(value)); }
    int32_t queryStop() override {
        add("stop?");
        return stopAnswer;
    }
    void message(int32_t kind, const char* format, ...) override {
        add("message " + std::to_string(kind) + " " + format);
    }
    void beginNotice() override { add("begin"); }
    void endNotice() override { add("end"); }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int32_t stopAnswer = 0;

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST(ThreadManager, ParallelRunTalksToItsProgressSink) {
    ManagerPtr manager(newThreadManager());
    RecordingSink sink;
    CountingSlices slices;
    EXPECT_EQ(manager->runParallel(2, &slices, &sink, 1), 0);
    std::vector<std::string> calls = sink.calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "message 30000 \r\nSetting up %i thread(s)\r\n");
    EXPECT_EQ(calls[1], "begin");
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"report 2", "end", "message 30000 \r\nThreads completed\r\n"}))
        << "the final report sums the slices' counters";

    // The sink's stop answer becomes the run's stop code.
    RecordingSink stopping;
    stopping.stopAnswer = 5;
    CountingSlices held;
    held.holdUntilStopped = true;
    ZUtils::ParallelRunDesc desc;
    desc.threadCount = 2;
    desc.procedure = &held;
    desc.progress = &stopping;
    desc.waitIntervalMs = 5;
    EXPECT_EQ(manager->runParallelEx(&desc), 5);
}

TEST(ThreadManager, PollAnswerStopsTheParallelRun) {
    ManagerPtr manager(newThreadManager());
    CountingSlices slices;
    slices.holdUntilStopped = true;
    ZUtils::ParallelRunDesc desc;
    desc.threadCount = 3;
    desc.procedure = &slices;
    desc.waitIntervalMs = 5;
    std::atomic<int32_t> polls{0};
    desc.userData = &polls;
    desc.poll = [](ZUtils::ThreadManager*, void* data) -> int32_t {
        static_cast<std::atomic<int32_t>*>(data)->fetch_add(1);
        return 7;
    };
    EXPECT_EQ(manager->runParallelEx(&desc), 7);
    EXPECT_GE(polls.load(), 1);
    // The slices hold until stopped, so the run ended through the poll
    // answer, and only after every slice that began had returned.
    EXPECT_EQ(slices.slicesReturned.load(), slices.slicesRun.load());
}

TEST(ThreadManager, DefaultThreadCountReadsPraxNumThreadsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process per case: the value is cached
    const int cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    struct Case {
        const char* value;  // null = unset
        int expected;
    } cases[] = {{"3", 3}, {"0", cpus}, {"abc", cpus}, {nullptr, cpus}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value) {
                    setenv("PRAX_NUM_THREADS", c.value, 1);
                } else {
                    unsetenv("PRAX_NUM_THREADS");
                }
                int first = getDefaultThreadCount();
                setenv("PRAX_NUM_THREADS", "9", 1);
                _exit(first == getDefaultThreadCount() ? first : 200);
            },
            ::testing::ExitedWithCode(c.expected), "")
            << (c.value ? c.value : "(unset)");
    }
}

TEST(ThreadEvent, AutoResetWakesOnceAndTimesOut) {
    ThreadEvent event;
    EXPECT_FALSE(event.waitFor(10));
    event.set();
    EXPECT_TRUE(event.waitFor(10));
    EXPECT_FALSE(event.waitFor(10)) << "reset on waking";

    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        event.set();
    });
    EXPECT_TRUE(event.waitFor(0));
    setter.join();

    ThreadEvent manual(true);
    manual.set();
    EXPECT_TRUE(manual.waitFor(1));
    EXPECT_TRUE(manual.waitFor(1)) << "a manual-reset event stays set";
    manual.reset();
    EXPECT_FALSE(manual.waitFor(1));
}

TEST(ThreadManager, SharedManagerIsCreatedOnce) {
    ZUtils::ThreadManager* first = nullptr;
    ZUtils::ThreadManager* second = nullptr;
    std::thread a([&] { first = getSharedThreadManager(); });
    std::thread b([&] { second = getSharedThreadManager(); });
    a.join();
    b.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    RecordingProcedure procedure;
    ASSERT_EQ(first->startProcedure(&procedure, first), 0);
    ASSERT_TRUE(waitUntil([&] { return procedure.done.load(); }));
}

// A counting procedure for the start/terminate races.
class CountingProcedure : public ZUtils::ThreadProcedure {
public:
    using ZUtils::ThreadProcedure::run;
    void run(void*) override { runs.fetch_add(1); }
    const char* getName() const override { return "CountingProcedure"; }
    std::atomic<int32_t> runs{0};
};

TEST(ThreadManager, AStartUnderWayWhenTerminationBeginsStillRuns) {
    ManagerPtr manager(newThreadManager());
    CountingProcedure procedure;
    std::thread terminator;
    // Termination begins after the start has taken its worker and before it
    // has posted the run: the run must not end up behind the quit.
    workerTakenHook = [&] {
        workerTakenHook = nullptr;
        terminator = std::thread([&] { manager->terminateThreads(false); });
        std::this_thread::sleep_for(50ms);
    };
    const int32_t result = manager->startProcedure(&procedure, nullptr);
    workerTakenHook = nullptr;
    terminator.join();
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(waitUntil([&] { return procedure.runs.load() == 1; })) << "a start answered 0 and never ran";
}

TEST(ThreadManager, StartsWhileTerminationRunsAreRefused) {
    ManagerPtr manager(newThreadManager());
    StuckProcedure slow;  // held until released, so termination waits out its budget
    ASSERT_EQ(manager->startProcedure(&slow, manager.get()), 0);
    ASSERT_TRUE(waitUntil([&] { return slow.started.load(); }));
    std::atomic<bool> terminated{false};
    std::thread terminator([&] {
        manager->terminateThreads(false);  // waits for the slow worker
        terminated.store(true);
    });
    // Termination has begun once a start is refused; a probe started before
    // that just runs.
    CountingProcedure probe;
    ASSERT_TRUE(waitUntil([&] { return manager->startProcedure(&probe, nullptr) == -1; }));
    CountingProcedure refused;
    EXPECT_EQ(manager->startProcedure(&refused, nullptr), -1);
    CountingSlices slices;
    EXPECT_EQ(manager->runParallel(2, &slices, nullptr, 0), 0) << "the slices are counted off, not waited for";
    EXPECT_EQ(slices.slicesRun.load(), 0);
    ASSERT_FALSE(terminated.load()) << "termination did not wait for the slow worker";
    slow.release.store(true);
    terminator.join();
    EXPECT_EQ(refused.runs.load(), 0);
    // Once termination is over, starts work again.
    CountingProcedure later;
    EXPECT_EQ(manager->startProcedure(&later, nullptr), 0);
    EXPECT_TRUE(waitUntil([&] { return later.runs.load() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return slow.left.load(); }));
}

// Starts and parallel runs race terminations in a bounded loop (also under
// ThreadSanitizer): every start answered 0 runs, and every parallel run
// returns.
TEST(ThreadManager, StartsRacingTerminationAreNeverLost) {
    auto* manager = newThreadManager();
    auto* procedure = new CountingProcedure;
    auto* slices = new CountingSlices;
    std::atomic<int32_t> accepted{0};
    std::atomic<bool> startsDone{false};
    std::atomic<bool> parallelDone{false};
    std::thread starter([&] {
        for (int i = 0; i < 2000; ++i) {
            if (manager->startProcedure(procedure, nullptr) == 0) accepted.fetch_add(1);
        }
        startsDone.store(true);
    });
    // Detached, with objects that are never freed: should a run hang, the
    // test reports it instead of hanging with it.
    std::thread([manager, slices, &parallelDone] {
        for (int i = 0; i < 100; ++i) (void)manager->runParallel(2, slices, nullptr, 0);
        parallelDone.store(true);
    }).detach();
    int32_t terminations = 0;
    while (!startsDone.load() || !parallelDone.load()) {
        manager->terminateThreads(false);
        ++terminations;
        if (terminations > 20000) break;
        std::this_thread::sleep_for(100us);
    }
    starter.join();
    ASSERT_TRUE(waitUntil([&] { return parallelDone.load(); })) << "a parallel run never returned";
    // On a loaded machine the terminations may have refused every start of
    // the race; once they are over, a start is taken again.
    ASSERT_EQ(manager->startProcedure(procedure, nullptr), 0);
    accepted.fetch_add(1);
    EXPECT_TRUE(waitUntil([&] { return procedure->runs.load() == accepted.load(); }))
        << procedure->runs.load() << " of " << accepted.load() << " accepted starts ran";
    deleteThreadManager(manager);
    std::this_thread::sleep_for(20ms);  // the last workers end and free their records
    delete procedure;
    delete slices;
}

}  // namespace
