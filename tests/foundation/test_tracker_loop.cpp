// The tracker's event loop on its worker: delivery order, the two stop
// modes, refused and stuck sessions, and posting from several threads. Also
// run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/telemetry/track_event_loop.h"
#include "foundation/threads.h"

namespace {

using ZUtils::TrackerEventLoop;

// A provider that records its calls. With the gate closed, handleEvent
// (or initSession) waits until the gate opens.
class RecordingProvider : public ZUtils::TrackProviderBase {
public:
    int32_t initSession(const ProductInfo* product, const char* directory,
                        const DynArray<ProductInfo>*) override {
        record("init " + product->code.str() + " " + (directory ? directory : "(null)"));
        if (blockInit) waitForGate();
        return initResult;
    }
    int32_t finishSession() override {
        record("finish");
        return 0;
    }
    int32_t handleEvent(const TrackEvent* event) override {
        record(std::string(event->name) + (event->text ? std::string("=") + event->text : ""));
        waitForGate();
        return 0;
    }

    void closeGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gateOpen_ = true;
        }
        changed_.notify_all();
    }
    // Waits until `count` calls are recorded (at most 10 s).
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    int32_t initResult = 0;
    bool blockInit = false;

private:
    void record(const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(call);
        }
        changed_.notify_all();
    }
    void waitForGate() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return gateOpen_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool gateOpen_ = true;
};

TrackEvent namedEvent(const std::string& name) {
    TrackEvent event;
    event.setName(name.c_str());
    return event;
}

class TrackerLoopTest : public ::testing::Test {
protected:
    TrackerLoopTest() {
        product_.code = "loop";
        params_.product = &product_;
        params_.directory = "/out";
        params_.additionalProducts = &additional_;
    }
    ~TrackerLoopTest() override { releaseThreadManager(manager_); }

    // Posts "held" (which the closed gate keeps in delivery) and then
    // `count` events behind it, asks for a stop of the given kind, and opens
    // the gate once the worker has seen the request.
    void stopWithQueuedEvents(TrackerEventLoop& loop, int count, bool fast) {
        provider_.closeGate();
        TrackEvent held = namedEvent("held");
        ASSERT_EQ(loop.post(&held), 0);
        ASSERT_TRUE(provider_.waitForCalls(2));  // init, held
        for (int i = 0; i < count; ++i) {
            TrackEvent event = namedEvent("e" + std::to_string(i));
            ASSERT_EQ(loop.post(&event), 0);
        }
        EXPECT_EQ(loop.queuedCount(), count);
        std::thread opener([&] {
            while (loop.stopRequest() == TrackerEventLoop::kNoStop) std::this_thread::yield();
            provider_.openGate();
        });
        EXPECT_EQ(loop.stop(fast), 0);
        opener.join();
        EXPECT_EQ(loop.state(), TrackerEventLoop::kIdle);
        EXPECT_TRUE(loop.waitForWorker(0));
    }

    ProductInfo product_;
    DynArray<ProductInfo> additional_;
    ZUtils::TrackingSessionParams params_;
    RecordingProvider provider_;
    ZUtils::ThreadManager* manager_ = newThreadManager();
};

}  // namespace

TEST_F(TrackerLoopTest, NormalStopDeliversEveryQueuedEventBeforeFinishing) {
    TrackerEventLoop loop;
    ASSERT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
    stopWithQueuedEvents(loop, 100, false);
    std::vector<std::string> expected = {"init loop /out", "held"};
    for (int i = 0; i < 100; ++i) expected.push_back("e" + std::to_string(i));
    expected.push_back("finish");
    EXPECT_EQ(provider_.calls(), expected);
}

TEST_F(TrackerLoopTest, FastStopDropsQueuedEvents) {
    TrackerEventLoop loop;
    ASSERT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
    stopWithQueuedEvents(loop, 100, true);
    const std::vector<std::string> expected = {"init loop /out", "held", "finish"};
    EXPECT_EQ(provider_.calls(), expected);
    EXPECT_EQ(loop.queuedCount(), 0);

    // Stopped: posting queues nothing and answers the idle state; another
    // stop answers it too.
    TrackEvent late = namedEvent("late");
    EXPECT_EQ(loop.post(&late), TrackerEventLoop::kIdle);
    EXPECT_EQ(loop.stop(false), TrackerEventLoop::kIdle);
    EXPECT_EQ(loop.queuedCount(), 0);
}

TEST_F(TrackerLoopTest, RestartAfterStopReusesThePool) {
    TrackerEventLoop loop;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
        for (int i = 0; i < 1500; ++i) {  // more than one chunk of slots
            TrackEvent event = namedEvent("n");
            event.setText("t");
            ASSERT_EQ(loop.post(&event), 0);
        }
        EXPECT_EQ(loop.stop(false), 0);
        ASSERT_TRUE(loop.waitForWorker(0));
    }
    EXPECT_EQ(provider_.calls().size(), 2u * (1500 + 2));
}

TEST_F(TrackerLoopTest, StartFailures) {
    // A start limit far beyond any delay of a busy machine: a start that
    // waited it out instead of answering at once is plain to see.
    TrackerEventLoop::Timing timing;
    timing.startTimeoutMs = 600000;
    TrackerEventLoop loop(timing);
    EXPECT_EQ(loop.start(params_, nullptr, manager_), TrackerEventLoop::kNoSession);
    EXPECT_EQ(loop.start(params_, &provider_, nullptr), TrackerEventLoop::kStartFailed);

    // A refused session is reported at once, not after the start limit.
    provider_.initResult = 3;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kSessionRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(300));
    EXPECT_EQ(loop.providerResult(), 3);
    TrackEvent event = namedEvent("refused");
    EXPECT_EQ(loop.post(&event), TrackerEventLoop::kSessionRefused);
    EXPECT_TRUE(loop.waitForWorker(0));

    // Without a product code the worker gives up at once as well.
    ProductInfo empty;
    params_.product = &empty;
    provider_.initResult = 0;
    EXPECT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kNoSession);
    EXPECT_TRUE(loop.waitForWorker(0));
}

// A provider that does not return: the stop gives up after its steps, the
// worker is reported busy, and the loop may be freed once it has left.
TEST_F(TrackerLoopTest, StuckProviderKeepsTheLoopAliveUntilItsWorkerLeaves) {
    TrackerEventLoop::Timing timing;
    timing.startTimeoutMs = 60000;  // a busy machine may be slow to start the worker
    timing.stopStepMs = 5;
    auto* loop = new TrackerEventLoop(timing);
    ASSERT_EQ(loop->start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
    provider_.closeGate();
    TrackEvent event = namedEvent("stuck");
    ASSERT_EQ(loop->post(&event), 0);
    ASSERT_TRUE(provider_.waitForCalls(2));
    EXPECT_EQ(loop->stop(true), 0);
    EXPECT_EQ(loop->state(), TrackerEventLoop::kRunning);
    EXPECT_FALSE(loop->waitForWorker(20));
    EXPECT_EQ(loop->stop(true), TrackerEventLoop::kStopFast);  // already asked
    provider_.openGate();
    EXPECT_TRUE(loop->waitForWorker(0));
    EXPECT_EQ(loop->state(), TrackerEventLoop::kIdle);
    delete loop;
    const std::vector<std::string> expected = {"init loop /out", "stuck", "finish"};
    EXPECT_EQ(provider_.calls(), expected);
}

// A session that opens only after start gave up: start answers -4, and the
// late worker closes the session it opened instead of running it.
TEST_F(TrackerLoopTest, LateSessionIsClosedByItsWorker) {
    TrackerEventLoop::Timing timing;
    timing.startTimeoutMs = 50;
    TrackerEventLoop loop(timing);
    provider_.blockInit = true;
    provider_.closeGate();
    EXPECT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kStartTimedOut);
    TrackEvent event = namedEvent("late");
    EXPECT_EQ(loop.post(&event), TrackerEventLoop::kStartTimedOut);
    EXPECT_FALSE(loop.waitForWorker(10));
    // A second start while the first worker is still inside is refused.
    EXPECT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kStartFailed);
    provider_.openGate();
    EXPECT_TRUE(loop.waitForWorker(0));
    const std::vector<std::string> expected = {"init loop /out", "finish"};
    EXPECT_EQ(provider_.calls(), expected);
}

TEST_F(TrackerLoopTest, EventsPostedFromSeveralThreadsAllArrive) {
    TrackerEventLoop loop;
    ASSERT_EQ(loop.start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&loop, t] {
            for (int i = 0; i < kPerThread; ++i) {
                TrackEvent event = namedEvent("t" + std::to_string(t));
                event.setText(std::to_string(i).c_str());
                EXPECT_EQ(loop.post(&event), 0);
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(loop.stop(false), 0);
    ASSERT_TRUE(loop.waitForWorker(0));

    // Every event once, each thread's events in their order.
    const std::vector<std::string> calls = provider_.calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kPerThread + 2));
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i + 1 < calls.size(); ++i) {
        const std::string& call = calls[i];
        const int thread = call[1] - '0';
        ASSERT_EQ(call, "t" + std::to_string(thread) + "=" + std::to_string(next[thread]));
        ++next[thread];
    }
    EXPECT_EQ(calls.back(), "finish");
}

// Deleting a running loop stops it fast and waits for its worker.
TEST_F(TrackerLoopTest, DeletingARunningLoopStopsIt) {
    auto* loop = new TrackerEventLoop();
    ASSERT_EQ(loop->start(params_, &provider_, manager_), TrackerEventLoop::kRunning);
    for (int i = 0; i < 200; ++i) {
        TrackEvent event = namedEvent("d");
        (void)loop->post(&event);
    }
    delete loop;
    EXPECT_EQ(provider_.calls().back(), "finish");
}
