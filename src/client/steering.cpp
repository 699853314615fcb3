#include "client/steering.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/file_save.h"
#include "base/signal.h"
#include "base/thread.h"
#include "client/client_signals.h"
#include "client/confinement_plan.h"
#include "client/core_freezer.h"
#include "client/running_core.h"
#include "log/log.h"
#include "net/result_return.h"
#include "queue/work_queue.h"
#include "steer/state_publisher.h"
#include "steer/steering_state.h"

namespace {

// The steering loop looks at the core and the policies at least this often.
constexpr uint64_t kSteeringTickMs = 1000;
// A request waits this long for the steering loop's answer; the loop answers within a tick.
constexpr uint64_t kAnswerWaitMs = 10000;
// Stack asked for the steering loop's and the sending threads (raised to the safe minimum).
constexpr uint64_t kSteeringThreadStack = 65536;

struct Event {
  ControlRequest request;
  ControlPeer peer;
  ControlReply reply;
  bool answered = false;
};

// What happens once the peer has its answer.
enum class After { kNothing, kStop, kSend };

struct Steering {
  std::mutex lock;
  std::condition_variable changed;  // an event came, or the state changed
  std::deque<std::shared_ptr<Event>> events;
  bool active = false;  // the steering loop runs
  bool manualPause = false;
  bool persist = false;
  bool finishing = false;
};

Steering& steering() {
  static Steering instance;
  return instance;
}

std::atomic<bool> publishFailureTold{false};

SteeringFacts factsLocked(const Steering& s) {
  SteeringFacts facts;
  if (s.manualPause) {
    facts.state = SteerState::kPaused;
    facts.pausedBy.push_back("manual");
  } else if (s.finishing) {
    facts.state = SteerState::kFinishing;
  }
  facts.persist = s.manualPause && s.persist;
  return facts;
}

void publish(const SteeringFacts& facts, const StateEntries& more = {}) {
  StateEntries entries = SteeringEntries(facts);
  entries.insert(entries.end(), more.begin(), more.end());
  const int saved = StatePublish(entries);
  if (saved != 0 && !publishFailureTold.exchange(true)) {
    LogLevel(3, "Warning: could not write %s: %s; qwk-status will not see how the client is steered\n",
             kStateFileName, v3FileErrorText(saved));
  }
}

uint32_t finishedUnits() {
  WorkQueue* queue = QueueImage();
  if (queue == nullptr) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < kQueueSlotCount; ++i) count += QueueSnapshotSlot(queue, i).status == kSlotDone;
  return count;
}

std::string statusJson(const Steering& s) {
  const SteeringFacts facts = factsLocked(s);
  std::string pausedBy;
  for (const std::string& holder : facts.pausedBy)
    pausedBy += (pausedBy.empty() ? "\"" : ",\"") + holder + "\"";
  const RunningCore& core = TheRunningCore();
  const bool running = core.running;
  return std::string("{\"state\":\"") + SteerStateName(facts.state) + "\",\"paused_by\":[" + pausedBy +
         "],\"persist\":" + (facts.persist ? "true" : "false") +
         ",\"finishing\":" + (s.finishing ? "true" : "false") +
         ",\"core_running\":" + (running ? "true" : "false") +
         ",\"core_pid\":" + (running ? std::to_string(core.pid.load()) : "null") +
         ",\"core_frozen\":" + (CoreFrozen() ? "true" : "false") +
         ",\"results_waiting\":" + std::to_string(finishedUnits()) + "}";
}

void logChange(const char* change, const ControlPeer& peer) {
  LogLevel(3, "+ Steering: %s, asked by %s\n", change, ControlPeerText(peer).c_str());
}

// Applies one request to the state (under the lock) and says what to do once it is answered.
After apply(Steering& s, Event& event) {
  const ControlRequest& request = event.request;
  const bool coreRunning = TheRunningCore().running;
  switch (request.verb) {
    case ControlVerb::kPause:
      if (s.manualPause && s.persist == request.persist) {
        event.reply = {ControlStatus::kOk, "already paused"};
        return After::kNothing;
      }
      s.manualPause = true;
      s.persist = request.persist;
      logChange(request.persist ? "paused, also across a restart" : "paused", event.peer);
      event.reply = {ControlStatus::kOk, "paused"};
      return After::kNothing;
    case ControlVerb::kResume:
      if (!s.manualPause && !s.finishing) {
        event.reply = {ControlStatus::kOk, "already running"};
        return After::kNothing;
      }
      logChange(s.finishing && !s.manualPause ? "running on, the finish cancelled" : "resumed", event.peer);
      s.manualPause = false;
      s.persist = false;
      s.finishing = false;
      event.reply = {ControlStatus::kOk, "running"};
      return After::kNothing;
    case ControlVerb::kFinish:
      if (!coreRunning) {
        logChange("no core runs, so finishing is stopping: shutting down", event.peer);
        event.reply = {ControlStatus::kOk, "no core runs: stopping"};
        return After::kStop;
      }
      if (s.finishing && !s.manualPause) {
        event.reply = {ControlStatus::kOk, "already finishing"};
        return After::kNothing;
      }
      s.finishing = true;
      s.manualPause = false;
      s.persist = false;
      logChange("finishing the current unit, then shutting down", event.peer);
      event.reply = {ControlStatus::kOk, "finishing: the client ends once the current unit is returned"};
      return After::kNothing;
    case ControlVerb::kStop:
      logChange("stopping", event.peer);
      event.reply = {ControlStatus::kOk, "stopping"};
      return After::kStop;
    case ControlVerb::kSend: {
      const uint32_t waiting = finishedUnits();
      if (waiting == 0) {
        event.reply = {ControlStatus::kOk, "no finished units to return"};
        return After::kNothing;
      }
      logChange("returning finished units now", event.peer);
      event.reply = {ControlStatus::kOk, "returning " + std::to_string(waiting) + " finished unit(s)"};
      return After::kSend;
    }
    case ControlVerb::kStatus:
      event.reply = {ControlStatus::kOk, statusJson(s)};
      return After::kNothing;
    case ControlVerb::kSchedule:
    case ControlVerb::kReload:
      event.reply = {ControlStatus::kRefused, "this client has no schedule policies"};
      return After::kNothing;
  }
  return After::kNothing;
}

void sendBody(void*) { AutosendCycle(QueueImage()); }

void steeringLoop(void*) {
  Steering& s = steering();
  SteeringFacts published = SteeringFacts{};
  for (;;) {
    std::deque<std::shared_ptr<Event>> taken;
    After after = After::kNothing;
    SteeringFacts facts;
    bool manual = false;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      s.changed.wait_for(hold, std::chrono::milliseconds(kSteeringTickMs), [&] { return !s.events.empty(); });
      taken.swap(s.events);
      for (const auto& event : taken) {
        const After wanted = apply(s, *event);
        if (wanted != After::kNothing) after = wanted;
        event->answered = true;
      }
      facts = factsLocked(s);
      manual = s.manualPause;
    }
    CoreFreezeHold(kFreezeManual, manual);
    CoreFreezeEnforce();
    if (facts.state != published.state || facts.pausedBy != published.pausedBy ||
        facts.persist != published.persist) {
      publish(facts);
      published = facts;
    }
    s.changed.notify_all();
    if (after == After::kSend) {
      uint64_t threadId = 0;
      if (v3ThreadStart(&threadId, sendBody, nullptr, kSteeringThreadStack) != 0) AutosendCycle(QueueImage());
    } else if (after == After::kStop) {
      // The answer goes out on the socket thread; a moment for it before the process ends.
      v3Sleep(kControlReplyDeadlineMs / 4);
      ClientSignalHandler(kSignalTerminate);
    }
  }
}

}  // namespace

void SteeringBegin() {
  // The confinement found at start-up goes into the first file and stays in the table.
  publish(SteeringFacts{}, ConfinementStateEntries());
  if (!ControlServerStart(SteeringSubmit)) return;
  uint64_t threadId = 0;
  Steering& s = steering();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = true;
  }
  if (v3ThreadStart(&threadId, steeringLoop, nullptr, kSteeringThreadStack) != 0) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
  }
}

void SteeringWaitToWork() {
  Steering& s = steering();
  std::unique_lock<std::mutex> hold(s.lock);
  s.changed.wait(hold, [&] { return !s.manualPause; });
}

bool SteeringFinishing() {
  Steering& s = steering();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.finishing;
}

ControlReply SteeringSubmit(const ControlRequest& request, const ControlPeer& peer) {
  Steering& s = steering();
  auto event = std::make_shared<Event>();
  event->request = request;
  event->peer = peer;
  std::unique_lock<std::mutex> hold(s.lock);
  if (!s.active) return {ControlStatus::kRefused, "the client is not steered"};
  s.events.push_back(event);
  s.changed.notify_all();
  if (!s.changed.wait_for(hold, std::chrono::milliseconds(kAnswerWaitMs), [&] { return event->answered; })) {
    return {ControlStatus::kError, "the client did not answer in time"};
  }
  return event->reply;
}
