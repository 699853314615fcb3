#include "client/steering.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/file_save.h"
#include "base/platform/local_time.h"
#include "base/platform/power_supply.h"
#include "base/platform/system_clock.h"
#include "base/signal.h"
#include "base/thread.h"
#include "base/time_value.h"
#include "base/v3_time.h"
#include "client/client_signals.h"
#include "client/confinement_plan.h"
#include "client/core_freezer.h"
#include "client/running_core.h"
#include "config/config_store.h"
#include "log/log.h"
#include "net/result_return.h"
#include "queue/work_queue.h"
#include "steer/schedule_policy.h"
#include "steer/state_publisher.h"
#include "steer/steering_state.h"

namespace {

// The steering loop looks at the core and the policies at least this often.
constexpr uint64_t kSteeringTickMs = 1000;
// A request waits this long for the steering loop's answer; the loop answers within a tick.
constexpr uint64_t kAnswerWaitMs = 10000;
// Stack asked for the steering loop's and the sending threads (raised to the safe minimum).
constexpr uint64_t kSteeringThreadStack = 65536;
// The power supplies are read this often (and at every core start): a battery runs for hours.
constexpr uint64_t kPowerCheckMs = 30000;
// The run windows are worked out afresh this often, so that a step of the wall clock is seen soon.
constexpr uint64_t kWindowCheckMs = 60000;
// One period of the CPU-share duty cycle: the core runs its share of it and is frozen for the rest.
constexpr uint64_t kDutyPeriodMs = 1000;
constexpr uint64_t kMsPerSecond = 1000;

struct Event {
  ControlRequest request;
  ControlPeer peer;
  ControlReply reply;
  bool answered = false;
};

// What happens once the peer has its answer.
enum class After { kNothing, kStop, kSend, kReload };

struct Steering {
  std::mutex lock;
  std::condition_variable changed;  // an event came, or the state changed
  std::deque<std::shared_ptr<Event>> events;
  bool active = false;  // the steering loop runs
  bool manualPause = false;
  bool persist = false;
  bool finishing = false;
  SchedulePolicy policy;
  std::vector<std::string> policyProblems;
  ScheduleDecision decision;     // of the policies now
  uint64_t overrideUntilMs = 0;  // steady clock; a "resume --for" sets the policies aside until then
  int64_t overrideUntilUnix = 0;
};

// The core the run window stopped, so that the work loop keeps its unit (read and cleared once).
std::atomic<bool> windowStoppedCore{false};

Steering& steering() {
  static Steering instance;
  return instance;
}

std::atomic<bool> publishFailureTold{false};

SteeringFacts factsLocked(const Steering& s) {
  SteeringFacts facts;
  if (s.manualPause) facts.pausedBy.push_back("manual");
  if (s.decision.batteryPause) facts.pausedBy.push_back("battery");
  if (!s.decision.inWindow) facts.pausedBy.push_back("window");
  if (!facts.pausedBy.empty()) {
    facts.state = SteerState::kPaused;
  } else if (s.finishing) {
    facts.state = SteerState::kFinishing;
  }
  facts.persist = s.manualPause && s.persist;
  return facts;
}

// Whether the work loop may fetch a unit or start a core.
bool mayWorkLocked(const Steering& s) {
  return !s.manualPause && !s.decision.batteryPause && s.decision.inWindow;
}

// The schedule's entries of the state file (empty values while a policy is off).
StateEntries scheduleEntriesLocked(const Steering& s) {
  const SchedulePolicy& p = s.policy;
  return {{"schedule.hours", p.hoursText},
          {"schedule.on_battery", p.pauseOnBattery ? "pause" : ""},
          {"schedule.cpu_share", p.cpuShare != kCpuShareMax ? std::to_string(p.cpuShare) : ""},
          {"schedule.next_change", s.decision.nextChange != 0 ? std::to_string(s.decision.nextChange) : ""},
          {"steer.override_until", s.overrideUntilUnix != 0 ? std::to_string(s.overrideUntilUnix) : ""}};
}

int64_t unixNow() {
  v3Time now{};
  v3TimeNow(&now);
  return v3TimeSeconds(now) + kUnixEpochOffset;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

// Reads the [schedule] section of client.cfg into the state; the problems are logged.
void readPolicyLocked(Steering& s) {
  ConfigStore store{};
  const int loaded = v3ConfigLoad(&store, kClientConfigFileName);
  s.policyProblems.clear();
  if (loaded == 0) {
    s.policy = ParseSchedulePolicy(v3ConfigGet(&store, "schedule", "hours"),
                                   v3ConfigGet(&store, "schedule", "on_battery"),
                                   v3ConfigGet(&store, "schedule", "cpu_share"), &s.policyProblems);
  } else {
    s.policy = SchedulePolicy{};
  }
  v3ConfigClear(&store);
  for (const std::string& problem : s.policyProblems) {
    LogLevel(3, "- Schedule: %s; that policy is off\n", problem.c_str());
  }
}

std::string scheduleJson(const Steering& s) {
  const SchedulePolicy& p = s.policy;
  std::string problems;
  for (const std::string& problem : s.policyProblems)
    problems += (problems.empty() ? "" : ",") + jsonText(problem);
  const ScheduleDecision& d = s.decision;
  return std::string("{\"hours\":") + (p.windows.empty() ? "null" : jsonText(p.hoursText)) +
         ",\"on_battery\":\"" + (p.pauseOnBattery ? "pause" : "run") +
         "\",\"cpu_share\":" + std::to_string(p.cpuShare) +
         ",\"in_window\":" + (d.inWindow ? "true" : "false") +
         ",\"battery_pause\":" + (d.batteryPause ? "true" : "false") +
         ",\"share_now\":" + std::to_string(d.cpuShare) +
         ",\"next_change\":" + (d.nextChange != 0 ? jsonText(SysLocalTimeText(d.nextChange)) : "null") +
         ",\"override_until\":" +
         (s.overrideUntilUnix != 0 ? jsonText(SysLocalTimeText(s.overrideUntilUnix)) : "null") +
         ",\"problems\":[" + problems + "]}";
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

// A pause kept across a restart lives in client.cfg, [steering] paused=yes.
constexpr const char* kPersistSection = "steering";
constexpr const char* kPersistKey = "paused";

void keepPause(bool keep) {
  ConfigStore& store = ClientConfig();
  const char* now = v3ConfigGet(&store, kPersistSection, kPersistKey);
  if ((now != nullptr) == keep) return;
  v3ConfigSet(&store, kPersistSection, kPersistKey, keep ? "yes" : nullptr);
  v3ConfigSave(&store, kClientConfigFileName);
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
      keepPause(request.persist);
      logChange(request.persist ? "paused, also across a restart" : "paused", event.peer);
      event.reply = {ControlStatus::kOk, "paused"};
      return After::kNothing;
    case ControlVerb::kResume:
      if (request.forSeconds != 0) {
        s.overrideUntilMs = ReadSteadyClockMs() + request.forSeconds * kMsPerSecond;
        s.overrideUntilUnix = unixNow() + static_cast<int64_t>(request.forSeconds);
        LogLevel(3, "+ Steering: the schedule is set aside until %s, asked by %s\n",
                 SysLocalTimeText(s.overrideUntilUnix).c_str(), ControlPeerText(event.peer).c_str());
      }
      if (!s.manualPause && !s.finishing) {
        event.reply = {ControlStatus::kOk, request.forSeconds != 0
                                               ? "running; the schedule is set aside until " +
                                                     SysLocalTimeText(s.overrideUntilUnix)
                                               : "already running"};
        return After::kNothing;
      }
      logChange(s.finishing && !s.manualPause ? "running on, the finish cancelled" : "resumed", event.peer);
      s.manualPause = false;
      s.persist = false;
      s.finishing = false;
      keepPause(false);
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
      keepPause(false);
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
      return After::kNothing;
    case ControlVerb::kReload:
      logChange("reading the schedule again", event.peer);
      readPolicyLocked(s);
      return After::kReload;
  }
  return After::kNothing;
}

void sendBody(void*) { AutosendCycle(QueueImage()); }

// The policies' decision at this moment, logged when it changes. The hours are worked out afresh
// when their next change is due, after a reload, and once every kWindowCheckMs (a clock step).
void decideLocked(Steering& s, bool onBattery, bool reworkHours, uint64_t nowMs) {
  const bool overridden = s.overrideUntilMs != 0 && nowMs < s.overrideUntilMs;
  if (s.overrideUntilMs != 0 && !overridden) {
    s.overrideUntilMs = 0;
    s.overrideUntilUnix = 0;
    LogLevel(3, "+ Steering: the schedule holds again\n");
  }
  const int64_t now = unixNow();
  const ScheduleDecision before = s.decision;
  ScheduleDecision next = before;
  if (reworkHours || overridden != before.overridden ||
      (before.nextChange != 0 && now >= before.nextChange)) {
    next = DecideSchedule(s.policy, now, onBattery, overridden, SysUtcOffsetAt);
  } else {
    const ScheduleDecision quick =
        DecideSchedule(SchedulePolicy{{}, {}, s.policy.pauseOnBattery, s.policy.cpuShare}, now, onBattery,
                       overridden, SysUtcOffsetAt);
    next.batteryPause = quick.batteryPause;
    next.cpuShare = quick.cpuShare;
  }
  s.decision = next;
  if (next.batteryPause != before.batteryPause) {
    LogLevel(3, next.batteryPause ? "+ Schedule: the machine runs on battery; the core is frozen\n"
                                  : "+ Schedule: the machine is on external power; the core may run\n");
  }
  if (next.inWindow != before.inWindow) {
    const std::string when = SysLocalTimeText(now);
    const std::string until = next.nextChange != 0 ? SysLocalTimeText(next.nextChange) : "further notice";
    if (next.inWindow) {
      LogLevel(3, "+ Schedule: the run window is open (%s) until %s\n", when.c_str(), until.c_str());
    } else {
      LogLevel(3, "+ Schedule: the run window is closed (%s); no core runs before %s\n", when.c_str(),
               until.c_str());
    }
  }
}

// The duty cycle's phase now: whether the core is to be frozen, and the milliseconds to the phase's
// end.
bool dutyOff(uint32_t share, uint64_t nowMs, uint64_t* untilMs) {
  const uint64_t on = kDutyPeriodMs * share / kCpuShareMax;
  const uint64_t position = nowMs % kDutyPeriodMs;
  if (position < on) {
    *untilMs = on - position;
    return false;
  }
  *untilMs = kDutyPeriodMs - position;
  return true;
}

void steeringLoop(void*) {
  Steering& s = steering();
  SteeringFacts published = SteeringFacts{};
  StateEntries publishedSchedule;
  bool onBattery = false;
  uint64_t powerReadMs = 0;
  uint64_t hoursReadMs = 0;
  int64_t lastCore = 0;
  int64_t windowStopped = 0;  // the core told to stop for the closed window
  uint64_t waitMs = 0;
  bool first = true;
  for (;;) {
    std::deque<std::shared_ptr<Event>> taken;
    After after = After::kNothing;
    SteeringFacts facts;
    StateEntries schedule;
    bool manual = false;
    bool battery = false;
    bool stopForWindow = false;
    uint32_t share = kCpuShareMax;
    {
      std::unique_lock<std::mutex> hold(s.lock);
      if (!first) {
        s.changed.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return !s.events.empty(); });
      }
      taken.swap(s.events);
      bool reload = first;
      for (const auto& event : taken) {
        const After wanted = apply(s, *event);
        if (wanted == After::kReload) reload = true;
        if (wanted == After::kStop || wanted == After::kSend) after = wanted;
      }
      const uint64_t nowMs = ReadSteadyClockMs();
      const RunningCore& core = TheRunningCore();
      const int64_t pid = core.running ? static_cast<int64_t>(core.pid.load()) : 0;
      // The power supplies, every kPowerCheckMs and at every core start.
      if (s.policy.pauseOnBattery &&
          (reload || nowMs - powerReadMs >= kPowerCheckMs || (pid != 0 && pid != lastCore))) {
        onBattery = PowerOnBattery(SysPowerSupplies());
        powerReadMs = nowMs;
      }
      lastCore = pid;
      const bool reworkHours = reload || nowMs - hoursReadMs >= kWindowCheckMs;
      if (reworkHours) hoursReadMs = nowMs;
      decideLocked(s, onBattery, reworkHours, nowMs);
      for (const auto& event : taken) {
        // The schedule's answers tell the decision that this pass has just made.
        const ControlVerb verb = event->request.verb;
        if (verb == ControlVerb::kSchedule || verb == ControlVerb::kReload) {
          event->reply = {ControlStatus::kOk, scheduleJson(s)};
        }
        event->answered = true;
      }
      facts = factsLocked(s);
      schedule = scheduleEntriesLocked(s);
      manual = s.manualPause;
      battery = s.decision.batteryPause;
      share = s.decision.cpuShare;
      stopForWindow = !s.decision.inWindow && pid != 0 && pid != windowStopped;
      if (stopForWindow) windowStopped = pid;
    }
    first = false;
    CoreFreezeHold(kFreezeManual, manual);
    CoreFreezeHold(kFreezeBattery, battery);
    waitMs = kSteeringTickMs;
    uint64_t phaseMs = 0;
    const bool off = share < kCpuShareMax && dutyOff(share, ReadSteadyClockMs(), &phaseMs);
    if (share < kCpuShareMax) waitMs = phaseMs;
    CoreFreezeHold(kFreezeDuty, off);
    CoreFreezeEnforce();
    if (stopForWindow) {
      windowStoppedCore = true;
      LogLevel(3, "+ Schedule: telling the core to stop; its unit waits for the next run window\n");
      StopCore();
    }
    if (facts.state != published.state || facts.pausedBy != published.pausedBy ||
        facts.persist != published.persist || schedule != publishedSchedule) {
      publish(facts, schedule);
      published = facts;
      publishedSchedule = schedule;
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
  Steering& s = steering();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    readPolicyLocked(s);
    const char* kept = v3ConfigGet(&ClientConfig(), kPersistSection, kPersistKey);
    if (kept != nullptr && std::string(kept) == "yes") {
      s.manualPause = true;
      s.persist = true;
      LogLevel(3, "+ Steering: paused, as the pause was kept across the restart\n");
    }
  }
  // The confinement found at start-up goes into the first file and stays in the table.
  publish(SteeringFacts{}, ConfinementStateEntries());
  const bool socket = ControlServerStart(SteeringSubmit);
  uint64_t threadId = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = socket;
    // Without a socket the loop still runs the policies, which nobody can ask about then.
  }
  if (v3ThreadStart(&threadId, steeringLoop, nullptr, kSteeringThreadStack) != 0) {
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.policy = SchedulePolicy{};
    LogLevel(3, "- No steering thread could be started; the client runs unsteered\n");
  }
}

void SteeringWaitToWork() {
  Steering& s = steering();
  std::unique_lock<std::mutex> hold(s.lock);
  s.changed.wait(hold, [&] { return mayWorkLocked(s); });
}

bool SteeringStoppedCoreForWindow() { return windowStoppedCore.exchange(false); }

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
