#include "foundation/telemetry/track_event_loop.h"

#include <algorithm>

#include "foundation/console.h"

namespace ZUtils {

namespace {

constexpr int32_t kChunkSlots = 1024;
constexpr int32_t kFastStopSteps = 30;
constexpr int32_t kNormalStopSteps = 60;

}  // namespace

TrackerEventLoop::TrackerEventLoop() : TrackerEventLoop(Timing{}) {}

TrackerEventLoop::TrackerEventLoop(const Timing& timing) : timing_(timing) {
    workerDone_.set();  // no worker yet
}

TrackerEventLoop::~TrackerEventLoop() {
    if (state_.load() == kRunning) (void)stop(true);
    // Never free what a worker still uses: the owner checks waitForWorker
    // first, so this returns at once unless the owner skipped that check.
    (void)waitForWorker(0);
    emptyQueue();
    // The chunks, their slots and what the slots still hold go with the vectors.
}

int32_t TrackerEventLoop::start(const TrackingSessionParams& params, TrackProviderBase* provider,
                                ThreadManager* manager) {
    if (!provider) {
        state_.store(kNoSession);
        return kNoSession;
    }
    if (state_.load() == kRunning) return kRunning;
    // An earlier run still on its worker uses the parameters and the
    // provider: a second run beside it would share both.
    if (!manager || !waitForWorker(1)) {
        state_.store(kStartFailed);
        return kStartFailed;
    }
    params_ = params;
    started_.reset();
    state_.store(kIdle);
    workerDone_.reset();
    if (manager->startProcedure(this, provider) != 0) {
        state_.store(kStartFailed);
        workerDone_.set();
        return kStartFailed;
    }
    if (!started_.waitFor(timing_.startTimeoutMs)) {
        int32_t expected = kIdle;
        state_.compare_exchange_strong(expected, kStartTimedOut);
    }
    return state_.load();
}

int32_t TrackerEventLoop::post(const TrackEvent* event) {
    int32_t state = state_.load();
    if (state != kRunning) return state;
    if (!event) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex_);
        TrackEvent* slot = takeSlot();
        *slot = *event;
        slot->next = nullptr;
        if (tail_) {
            tail_->next = slot;
        } else {
            head_ = slot;
        }
        tail_ = slot;
        ++queued_;
    }
    wake_.set();
    return 0;
}

int32_t TrackerEventLoop::stop(bool fast) {
    int32_t state = state_.load();
    if (state != kRunning) return state;
    int32_t expected = kNoStop;
    if (!stopRequest_.compare_exchange_strong(expected, fast ? kStopFast : kStopAfterQueue)) return expected;
    stopped_.reset();
    wake_.set();
    const int32_t steps = fast ? kFastStopSteps : kNormalStopSteps;
    for (int32_t step = 0; step < steps && state_.load() != kIdle; ++step) (void)stopped_.waitFor(timing_.stopStepMs);
    if (state_.load() != kIdle) debugTrace("[WARNING]: Prax may not be uninitialized properly\n");
    return 0;
}

bool TrackerEventLoop::waitForWorker(uint32_t milliseconds) {
    if (!workerDone_.waitFor(milliseconds)) return false;
    // A manual-reset event stays set: this wait leaves it for the next one.
    return true;
}

int32_t TrackerEventLoop::queuedCount() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    return queued_;
}

void TrackerEventLoop::run(void* userData) {
    runSession(static_cast<TrackProviderBase*>(userData));
    // The last touch of this object: the owner may free it from here on.
    workerDone_.set();
}

void TrackerEventLoop::runSession(TrackProviderBase* provider) {
    if (!provider || !params_.product || params_.product->code.empty()) {
        state_.store(kNoSession);
        // Answer start now instead of letting it wait out its limit.
        started_.set();
        return;
    }
    stopRequest_.store(kNoStop);
    wake_.reset();
    stopped_.reset();

    int32_t result = provider->initSession(params_.product, params_.directory.data(), params_.additionalProducts);
    if (result != 0) {
        providerResult_.store(result);
        state_.store(kSessionRefused);
        emptyQueue();
        started_.set();
        stopped_.set();
        return;
    }
    int32_t expected = kIdle;
    if (!state_.compare_exchange_strong(expected, kRunning)) {
        // start gave up waiting (-4): nobody posts to this session; close it.
        (void)provider->finishSession();
        stopped_.set();
        return;
    }
    started_.set();

    for (;;) {
        const int32_t request = stopRequest_.load();
        bool empty;
        {
            std::lock_guard<std::recursive_mutex> lock(queueMutex_);
            empty = queued_ == 0;
        }
        if (request == kStopFast || (request == kStopAfterQueue && empty)) break;
        if (empty) {
            (void)wake_.waitFor(0);
            continue;
        }
        TrackEvent local;
        {
            std::lock_guard<std::recursive_mutex> lock(queueMutex_);
            TrackEvent* slot = head_;
            head_ = slot->next;
            if (!head_) tail_ = nullptr;
            local.takeFrom(*slot);
            slot->next = freeSlots_;
            freeSlots_ = slot;
            --queued_;
        }
        // The provider is called without the queue mutex: posting never waits
        // for a delivery.
        (void)provider->handleEvent(&local);
    }

    state_.store(kFinishing);
    emptyQueue();
    (void)provider->finishSession();
    state_.store(kIdle);
    stopped_.set();
}

TrackEvent* TrackerEventLoop::takeSlot() {
    if (freeSlots_) {
        TrackEvent* slot = freeSlots_;
        freeSlots_ = slot->next;
        slot->next = nullptr;
        return slot;
    }
    for (Chunk& chunk : chunks_) {
        if (chunk.used < chunk.capacity) {
            ++slotsInUse_;
            return &chunk.slots[chunk.used++];
        }
    }
    if (freeChunks_.empty()) {
        Chunk chunk;
        chunk.capacity = std::max(kChunkSlots, 1);
        chunk.slots = std::make_unique<TrackEvent[]>(static_cast<size_t>(chunk.capacity));
        bytesHeld_ += sizeof(TrackEvent) * static_cast<uint64_t>(chunk.capacity);
        freeChunks_.push_back(std::move(chunk));
    }
    chunks_.push_back(std::move(freeChunks_.back()));
    freeChunks_.pop_back();
    Chunk& chunk = chunks_.back();
    ++slotsInUse_;
    return &chunk.slots[chunk.used++];
}

void TrackerEventLoop::emptyQueue() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex_);
    for (TrackEvent* event = head_; event; event = event->next) event->freeHeapParts();
    head_ = nullptr;
    tail_ = nullptr;
    freeSlots_ = nullptr;
    queued_ = 0;
    for (Chunk& chunk : chunks_) {
        for (int32_t i = 0; i < chunk.used; ++i) {
            chunk.slots[i].freeHeapParts();
            chunk.slots[i].next = nullptr;
        }
        chunk.used = 0;
        freeChunks_.push_back(std::move(chunk));
    }
    chunks_.clear();
    slotsInUse_ = 0;
}

}  // namespace ZUtils
