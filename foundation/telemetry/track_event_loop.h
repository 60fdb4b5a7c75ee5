// The tracker's event loop: a work item that runs on a thread of the
// tracker's thread manager, opens the provider's tracking session, delivers
// the queued events one by one and closes the session when told to stop. The
// usage-tracking service (tracker.h) never calls its provider on the
// caller's thread; it posts events here.
//
// Lifetime: the loop and its provider must outlive the worker's run. The
// owner stops the loop and then asks waitForWorker; only after it answered
// true may the loop (and the provider) be destroyed. The destructor itself
// waits for the worker without a limit rather than free what the worker
// uses, so an owner that skips the check hangs instead of crashing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/containers.h"
#include "foundation/refstring.h"
#include "foundation/telemetry/track_provider.h"
#include "foundation/threads.h"

namespace ZUtils {

// What the loop hands to the provider's initSession. The two pointers stay
// the owner's and must live as long as the loop.
struct TrackingSessionParams {
    const ProductInfo* product = nullptr;
    RefString directory;  // null: the provider chooses
    const DynArray<ProductInfo>* additionalProducts = nullptr;
};

class TrackerEventLoop : public ThreadProcedure {
public:
    // Loop states.
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kRunning = 1;
    static constexpr int32_t kFinishing = 2;
    static constexpr int32_t kStartFailed = -2;     // the thread manager did not start the run
    static constexpr int32_t kNoSession = -3;       // no provider, product or product code
    static constexpr int32_t kStartTimedOut = -4;   // not running within the start limit
    static constexpr int32_t kSessionRefused = -5;  // initSession failed; see providerResult

    // Stop requests.
    static constexpr int32_t kNoStop = 0;
    static constexpr int32_t kStopAfterQueue = 1;
    static constexpr int32_t kStopFast = 2;

    // How long start and stop wait. The tracker uses the defaults; tests of
    // a stuck provider use shorter ones.
    struct Timing {
        uint32_t startTimeoutMs = 20000;
        uint32_t stopStepMs = 500;  // a fast stop waits 30 steps, a normal one 60
    };

    TrackerEventLoop();
    explicit TrackerEventLoop(const Timing& timing);
    // Stops a running loop fast, then waits until the worker has left run.
    ~TrackerEventLoop() override;
    TrackerEventLoop(const TrackerEventLoop&) = delete;
    TrackerEventLoop& operator=(const TrackerEventLoop&) = delete;

    // Starts the run on `manager` with `provider` and waits until the session
    // is open, refused, or the start limit ran out. Answers the state: 1
    // running; -3 without a provider (nothing started); -2 when the manager
    // refused the run, when there is no manager, or while an earlier run of
    // this loop is still on its worker; -4 when the limit ran out; -5 when the
    // provider refused the session. Starting a running loop answers 1.
    int32_t start(const TrackingSessionParams& params, TrackProviderBase* provider, ThreadManager* manager);

    // Queues a deep copy of `event` when the loop runs and answers 0;
    // otherwise queues nothing and answers the state. Any thread.
    int32_t post(const TrackEvent* event);

    // Asks the worker to stop: fast (queued events are dropped) or after
    // delivering the queue, then waits until the session is closed, at most
    // 30 (fast) or 60 stop steps. Answers the state when the loop was not
    // running, the earlier request when a stop was asked already, else 0 -
    // also when the wait ran out (the worker is then still busy: see
    // waitForWorker).
    int32_t stop(bool fast);

    // True once no worker is inside run (also when none was ever started),
    // waiting at most `milliseconds` (0 = no limit) for it.
    bool waitForWorker(uint32_t milliseconds);

    // The worker body: `userData` is the provider.
    using ThreadProcedure::run;
    void run(void* userData) override;
    const char* getName() const override { return "ZGTLoop"; }

    int32_t state() const { return state_.load(); }
    int32_t stopRequest() const { return stopRequest_.load(); }
    // The code of a refused initSession.
    int32_t providerResult() const { return providerResult_.load(); }
    // Events waiting for delivery.
    int32_t queuedCount();

private:
    struct Chunk {
        std::unique_ptr<TrackEvent[]> slots;
        int32_t capacity = 0;
        int32_t used = 0;  // slots handed out from the start of the chunk
    };

    void runSession(TrackProviderBase* provider);
    // A slot for one more queued event; the queue mutex is held.
    TrackEvent* takeSlot();
    // Drops every queued event and returns every chunk to the pool.
    void emptyQueue();

    const Timing timing_;

    TrackingSessionParams params_;

    ThreadEvent wake_;
    ThreadEvent started_;
    ThreadEvent stopped_;
    // Set while no worker is inside run; the worker sets it as its very last
    // touch of the loop.
    ThreadEvent workerDone_{true};

    // The pool: chunks with slots handed out, and emptied chunks kept for reuse.
    std::vector<Chunk> chunks_;
    std::vector<Chunk> freeChunks_;
    uint64_t bytesHeld_ = 0;
    int32_t slotsInUse_ = 0;

    // The queue, oldest first, and the slots given back by delivered events.
    TrackEvent* head_ = nullptr;
    TrackEvent* tail_ = nullptr;
    TrackEvent* freeSlots_ = nullptr;
    int32_t queued_ = 0;

    std::recursive_mutex queueMutex_;

    std::atomic<int32_t> state_{kIdle};
    std::atomic<int32_t> stopRequest_{kNoStop};
    std::atomic<int32_t> providerResult_{0};
};

}  // namespace ZUtils
