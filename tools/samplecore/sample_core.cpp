/*
 * Runs one work unit from its data file to the exit code of the process, or deletes a unit's
 * files. RunUnit opens the log, decodes the unit into a Run and hands it to Compute, which steps
 * the particle system, writes the information record and checkpoints as it goes, and ends in
 * WriteResults. The signal handler only stores a number; RunControl reads it, and looks at the
 * lifeline process, before a step and between slices of a rest. A stop found there goes through
 * StopRun, whose checkpoint ResumeStep picks up in a later run if the digest of the unit file
 * still matches.
 */
#include "samplecore/sample_core.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/file_save.h"
#include "base/format.h"
#include "base/save_leftovers.h"
#include "base/signal.h"
#include "base/thread.h"
#include "samplecore/checkpoint.h"
#include "samplecore/lj_system.h"
#include "samplecore/pacing.h"
#include "samplecore/unit_format.h"

namespace samplecore {

namespace {

using Clock = std::chrono::steady_clock;

// Longest line of the core's log (the client reads lines of up to 998 characters).
constexpr uint64_t kLogLineSize = 512;
// How often the lifeline process is looked at.
constexpr auto kLifelinePeriod = std::chrono::milliseconds(1000);
// Longest single sleep, so that a stop request is seen promptly during rests.
constexpr uint64_t kRestSliceMs = 50;
// A checkpoint at every this many reports (and when stopped): each one is flushed to the storage
// device, which costs far more than the steps between two reports.
constexpr uint32_t kReportsPerCheckpoint = 10;
// Largest unit data file read: the client accepts at most 2 MiB per unit.
constexpr uint64_t kUnitFileMax = 2 * 1024 * 1024;
// Largest checkpoint read: 40,000 particles of six 17-digit reals, with room to spare.
constexpr uint64_t kCheckpointFileMax = 64ULL * 1024 * 1024;
// Read in pieces of this size.
constexpr uint64_t kReadChunk = 64 * 1024;

// 0 while no signal has come, else the number of the latest one. Atomic because the handler can
// interrupt the computation at any instruction.
std::atomic<int32_t> stopSignal{0};

// Does no more than store the number: file and log writing are not fit for a signal handler, so
// they wait until the loop in Compute sees the stop.
void OnStopSignal(int32_t signal) { stopSignal.store(signal); }

// The core's text log, "logfile_NN.txt": one write per line, so that a reader following the file sees
// whole lines.
class CoreLog {
 public:
  // Appends, so the lines of an earlier run of the slot stay. If the file can't be opened, Line
  // does nothing and the unit is computed without a log.
  explicit CoreLog(const std::string& path) : file_{} {
    open_ = v3FileOpen(&file_, path.c_str(), kFileWrite | kFileCreate | kFileAppend, kFileLockNone) == 0;
  }
  ~CoreLog() {
    if (open_) v3FileClose(&file_);
  }
  // A copy would close the same file a second time in its destructor.
  CoreLog(const CoreLog&) = delete;
  CoreLog& operator=(const CoreLog&) = delete;

  void Line(const char* format, ...) {
    if (!open_) return;
    char text[kLogLineSize];
    va_list args;
    va_start(args, format);
    // The formatter gets 511 of the 512 bytes; the last is kept for the newline, so text and line
    // end go out in one write.
    uint64_t length = v3VFormat(text, sizeof text - 1, format, args);
    va_end(args);
    text[length++] = '\n';
    uint64_t written = 0;
    v3FileWrite(&file_, &written, text, length);
  }

 private:
  v3File file_;
  bool open_ = false;
};

// 0 and the content, kFileErrNotFound for a missing file, -1 for any other failure (or a file
// larger than limit).
int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out) {
  v3File file{};
  int opened = v3FileOpen(&file, path.c_str(), kFileRead, kFileLockNone);
  // A missing file is told apart because RunUnit gives it an exit code of its own.
  if (opened != 0) return opened == kFileErrNotFound ? kFileErrNotFound : -1;
  out->clear();
  int result = 0;
  for (;;) {
    uint8_t chunk[kReadChunk];
    uint64_t got = 0;
    if (v3FileRead(chunk, &got, &file, sizeof chunk) != 0) {
      result = -1;
      break;
    }
    if (got == 0) break;
    // Tested before the bytes are added, so out never grows past limit. A file of exactly limit
    // bytes passes; one more byte fails.
    if (out->size() + got > limit) {
      result = -1;
      break;
    }
    out->insert(out->end(), chunk, chunk + got);
  }
  v3FileClose(&file);
  return result;
}

// Replaces the file through v3FileReplace instead of writing into it; RunUnit removes the
// temporary files that a killed core left from this. Size 0 is used for the empty results file.
int WriteWholeFile(const std::string& path, const void* data, uint64_t size) {
  return v3FileReplace(path.c_str(), data, size) == 0 ? 0 : -1;
}

// Why a run stops early.
enum class Stop { kNone, kSignal, kLifeline };

// Watches for a stop: a signal from the handlers, or the lifeline process gone.
class RunControl {
 public:
  // The last check is set one full period back, so the first call of Due looks at the lifeline at
  // once and not a second later.
  explicit RunControl(uint64_t lifeline) : lifeline_(lifeline), lastCheck_(Clock::now() - kLifelinePeriod) {}

  void IgnoreSignals() { ignoreSignals_ = true; }

  Stop Due() {
    // A signal is reported ahead of a lost lifeline, and on every call from then on, because
    // stopSignal is not reset.
    if (!ignoreSignals_ && stopSignal.load() != 0) return Stop::kSignal;
    // Due is called for every step, so the process is asked about once per period at most. Once
    // lost_ is set it stays set, and a new process with the same number can't undo it.
    if (lifeline_ != 0 && !lost_ && Clock::now() - lastCheck_ >= kLifelinePeriod) {
      lastCheck_ = Clock::now();
      lost_ = v3ProcessSignal(lifeline_, kSignalAlive) != 0;
    }
    return lost_ ? Stop::kLifeline : Stop::kNone;
  }

  // Rests ms in short slices; stops early (and says why) when a stop becomes due.
  Stop Rest(uint64_t ms) {
    // The check comes before the test for 0, so Rest(0) still notices a stop. Rest(120) sleeps 50,
    // 50 and 20 ms and checks four times, the last time after the final slice.
    for (;;) {
      Stop stop = Due();
      if (stop != Stop::kNone || ms == 0) return stop;
      uint64_t slice = ms < kRestSliceMs ? ms : kRestSliceMs;
      v3Sleep(slice);
      ms -= slice;
    }
  }

 private:
  // 0 means that there is no lifeline to watch.
  uint64_t lifeline_;
  Clock::time_point lastCheck_;
  bool lost_ = false;
  bool ignoreSignals_ = false;
};

uint64_t MicrosSince(Clock::time_point start) {
  // The steady clock never runs backwards, so the count is not negative and the cast keeps its
  // value.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

void LogStop(CoreLog* log, Stop stop, uint64_t lifeline) {
  if (stop == Stop::kSignal) {
    log->Line("Stopped by signal %i; exiting.", stopSignal.load());
  } else {
    log->Line("Client process %v has gone; exiting.", lifeline);
  }
}

// Everything one computing run works with.
struct Run {
  // options and log are references to objects of RunUnit, which must outlive the Run.
  const CoreOptions& options;
  CoreLog& log;
  WorkUnit unit;
  // Taken over the whole unit file, header included, unlike the digest stored in the file. A unit
  // with the same particles but another time step therefore doesn't match an old checkpoint.
  uint64_t digest = 0;
  // 0 until the unit is decoded, at least 1 from then on; the percentage in Compute divides by it.
  uint32_t total = 0;
};

// The record keeps its size, so it is rewritten in place: a reader sees 512 bytes at every moment, at
// worst with an older step count.
int WriteUnitInfo(const Run& run, uint32_t done) {
  auto record = EncodeUnitInfo(run.unit.name, run.total, done);
  v3File file{};
  if (v3FileOpen(&file, UnitInfoPath(run.options).c_str(), kFileWrite | kFileCreate, kFileLockNone) != 0)
    return -1;
  uint64_t written = 0;
  int result =
      v3FileWrite(&file, &written, record.data(), record.size()) == 0 && written == record.size() ? 0 : -1;
  // The file is closed even after a failed write, and a failing close counts as failure too, since
  // a write error may show up only there.
  return v3FileClose(&file) == 0 ? result : -1;
}

int WriteCheckpoint(const Run& run, const LjSystem& system, uint32_t step) {
  Checkpoint checkpoint{run.unit.name, run.digest, step, run.total, system.Positions(), system.Velocities()};
  std::string text = FormatCheckpoint(checkpoint);
  return WriteWholeFile(CheckpointPath(run.options), text.data(), text.size());
}

// Writes the checkpoint and the record after a stop and reports it. kExitStopped.
int StopRun(const Run& run, const LjSystem& system, uint32_t step, Stop stop) {
  // The result is ignored: a resumed run depends on the checkpoint alone, so a stale record must
  // not keep it from being written.
  WriteUnitInfo(run, step);
  if (WriteCheckpoint(run, system, step) == 0) {
    run.log.Line("Writing local files (checkpoint at step %u)", step);
  } else {
    run.log.Line("Could not write the checkpoint at step %u", step);
  }
  LogStop(&run.log, stop, run.options.lifeline);
  // Returned even if the checkpoint failed; the next run then starts from whatever checkpoint is
  // there, or from the beginning.
  return kExitStopped;
}

// The checkpoint's step when it belongs to this unit and can be resumed, else 0.
uint32_t ResumeStep(const Run& run, std::vector<double>* positions, std::vector<double>* velocities) {
  std::vector<uint8_t> bytes;
  // A missing, unreadable or malformed checkpoint is no error: the unit is then computed from its
  // start.
  if (ReadWholeFile(CheckpointPath(run.options), kCheckpointFileMax, &bytes) != 0) return 0;
  Checkpoint checkpoint;
  if (ParseCheckpoint(std::string(bytes.begin(), bytes.end()), &checkpoint) != 0) return 0;
  // The work directory has a single checkpoint, which may belong to another unit, hence the
  // digest. The step must lie strictly between 0 and the total, so at least one step is left to
  // compute.
  bool fits = checkpoint.unitDigest == run.digest && checkpoint.total == run.total && checkpoint.step > 0 &&
              checkpoint.step < run.total && checkpoint.positions.size() == run.unit.positions.size();
  // The caller's vectors are replaced only after this point; on a return of 0 they still hold the
  // unit's initial state.
  if (!fits) return 0;
  *positions = std::move(checkpoint.positions);
  *velocities = std::move(checkpoint.velocities);
  return checkpoint.step;
}

int WriteResults(const Run& run, const LjSystem& system) {
  const CoreOptions& options = run.options;
  Scenario scenario = static_cast<Scenario>(run.unit.scenario);
  if (scenario == Scenario::kNoResults) {
    // A results file from an earlier run would otherwise remain and pass for the outcome of this
    // one.
    v3FileDelete(ResultsPath(options).c_str());
    run.log.Line("Leaving no results file, as the unit asks");
    return 0;
  }
  std::vector<uint8_t> bytes;
  // bytes stays empty here, and the common write below turns it into a file of length 0.
  if (scenario == Scenario::kEmptyResults) {
    run.log.Line("Writing local files (an empty results file, as the unit asks)");
  } else {
    Results results;
    results.name = run.unit.name;
    results.unitDigest = run.digest;
    results.particles = run.unit.particles;
    results.stepsDone = run.total;
    // Computed from the unit's own data, not from the state the run began with, so a resumed run
    // reports the same start energies as an uninterrupted one.
    results.initialPotential = LjPotentialEnergy(run.unit.positions, run.unit.box, run.unit.cutoff);
    results.initialKinetic = KineticEnergy(run.unit.velocities);
    results.finalPotential = system.Potential();
    results.finalKinetic = system.Kinetic();
    results.positions = system.Positions();
    results.velocities = system.Velocities();
    bytes = EncodeResults(results);
    // DecodeUnit accepts no unit with fewer than 2 particles, so the divisions below are defined.
    double n = run.unit.particles;
    run.log.Line("Energy per particle: start %f, end %f (potential %f, kinetic %f)",
                 (results.initialPotential + results.initialKinetic) / n,
                 (results.finalPotential + results.finalKinetic) / n, results.finalPotential / n,
                 results.finalKinetic / n);
    run.log.Line("Writing local files (results)");
  }
  if (WriteWholeFile(ResultsPath(options), bytes.data(), bytes.size()) != 0) {
    run.log.Line("Could not write the results file %.*s", static_cast<int>(ResultsPath(options).size()),
                 ResultsPath(options).c_str());
    return kExitFileError;
  }
  return 0;
}

// Stops computing and waits, ignoring signals, until the lifeline has gone.
int Hang(const Run& run, RunControl* control) {
  run.log.Line("Hanging as the unit asks: signals are ignored from now on");
  // From here on Due can only report the lifeline. With a lifeline of 0 nothing ends the loop, and
  // the process has to be killed.
  control->IgnoreSignals();
  for (;;) {
    if (control->Rest(kLifelinePeriod.count()) == Stop::kLifeline) {
      LogStop(&run.log, Stop::kLifeline, run.options.lifeline);
      return kExitStopped;
    }
  }
}

int Compute(Run& run, RunControl* control) {
  const WorkUnit& unit = run.unit;
  // Copies, because the system takes them over while WriteResults still needs the unit's initial
  // state.
  std::vector<double> positions = unit.positions;
  std::vector<double> velocities = unit.velocities;
  uint32_t start = ResumeStep(run, &positions, &velocities);
  if (start > 0) {
    run.log.Line("Resuming from the checkpoint at step %u of %u", start, run.total);
  } else {
    run.log.Line("Starting from the unit's initial state");
  }
  // positions and velocities are moved from here and must not be used below; the current state is
  // in system.
  LjSystem system(unit.box, unit.cutoff, std::move(positions), std::move(velocities));
  CpuThrottle throttle(run.options.cpu);
  uint32_t interval = ReportInterval(unit);
  uint32_t reports = 0;
  Clock::time_point runStart = Clock::now();
  Scenario scenario = static_cast<Scenario>(unit.scenario);
  // step is advanced in the body, right after the computation, so each exit below reports the
  // number of steps really finished.
  for (uint32_t step = start; step < run.total;) {
    Stop stop = control->Due();
    if (stop != Stop::kNone) return StopRun(run, system, step, stop);
    Clock::time_point stepStart = Clock::now();
    system.Step(unit.dt);
    ++step;
    // Only the step itself counts as busy time; the clock is read before any record or checkpoint
    // is written.
    uint64_t rest = throttle.Account(MicrosSince(stepStart));
    // Both the steps and the time are those of this process, so a resumed run isn't credited with
    // earlier steps. With 10,000 ms for 1,000 steps, 100 steps are due to take 1,000 ms; if 700
    // have passed, the rest is 300 ms.
    uint64_t pacing = PacingRest(unit.runTimeMs, step - start, run.total, MicrosSince(runStart) / 1000);
    // The longer rest is taken, not the sum: one pause serves the processor share and the run time
    // together.
    if (pacing > rest) rest = pacing;
    // The last step goes on to a report even if it is no multiple of the interval, so the record
    // ends at the full count.
    if (step % interval != 0 && step != run.total) {
      stop = control->Rest(rest);
      if (stop != Stop::kNone) return StopRun(run, system, step, stop);
      continue;
    }
    ++reports;
    if (WriteUnitInfo(run, step) != 0) run.log.Line("Could not write the unit information record");
    // The last step gets no checkpoint because the results follow at once. With 1,000 steps and an
    // interval of 10, a fresh run writes them at steps 100, 200 and so on up to 900.
    if (step < run.total && reports % kReportsPerCheckpoint == 0) {
      if (WriteCheckpoint(run, system, step) == 0) {
        run.log.Line("Writing local files (checkpoint at step %u)", step);
      } else {
        run.log.Line("Could not write the checkpoint at step %u", step);
      }
    }
    // Multiplied in 64 bits: step * 100 would overflow 32 bits from step 42,949,673 on.
    run.log.Line("Finished %u of %u steps (%u%%)", step, run.total,
                 static_cast<uint32_t>(static_cast<uint64_t>(step) * 100 / run.total));
    if (scenario == Scenario::kCrash) {
      run.log.Line("Crashing as the unit asks");
      std::abort();
    }
    if (scenario == Scenario::kHang) return Hang(run, control);
    stop = control->Rest(rest);
    // After the last step a stop only cuts the rest short: everything is computed, so the results
    // are written instead of a checkpoint that ResumeStep would refuse.
    if (stop != Stop::kNone && step < run.total) return StopRun(run, system, step, stop);
  }
  int written = WriteResults(run, system);
  // A failed write takes the place of the unit's exit code, so that code is given only when the
  // results were dealt with.
  if (written != 0) return written;
  run.log.Line("Finished the unit: %u steps of %u particles", run.total, unit.particles);
  return unit.exitCode;
}

// Joins the parts without a separator, so dir must end with one: "work/" and "01" give
// "work/wudata_01.dat".
std::string UnitFile(const CoreOptions& options, const char* prefix, const char* extension) {
  return options.dir + prefix + options.suffix + extension;
}

}  // namespace

std::string UnitDataPath(const CoreOptions& options) { return UnitFile(options, "wudata_", ".dat"); }
std::string ResultsPath(const CoreOptions& options) { return UnitFile(options, "wuresults_", ".dat"); }
std::string UnitInfoPath(const CoreOptions& options) { return UnitFile(options, "wuinfo_", ".dat"); }
std::string CoreLogPath(const CoreOptions& options) { return UnitFile(options, "logfile_", ".txt"); }
// Has no suffix, so all slots of a work directory share this name; ResumeStep and CleanUpUnit
// compare digests for that reason.
std::string CheckpointPath(const CoreOptions& options) { return options.dir + "current.xyz"; }

int RunUnit(const CoreOptions& options) {
  // Opened first, so that the failures below can be reported in it.
  CoreLog log(CoreLogPath(options));
  log.Line("Quillwork sample core: Lennard-Jones molecular dynamics");
  log.Line("Work directory %.*s, unit %.*s, processor share %u%%, priority %i, lifeline %v",
           static_cast<int>(options.dir.size()), options.dir.c_str(), static_cast<int>(options.suffix.size()),
           options.suffix.c_str(), options.cpu, options.priority, options.lifeline);
  if (options.noAssembly || options.forceAsm) log.Line("No assembly kernels in this core; plain code runs");
  // A core killed in the middle of writing its checkpoint or results leaves the temporary file.
  const uint32_t stale = v3RemoveStaleSaveTemps(CheckpointPath(options).c_str()) +
                         v3RemoveStaleSaveTemps(ResultsPath(options).c_str());
  if (stale > 0) log.Line("Removed %u temporary files left by ended cores", stale);
  // Installed before the unit is read: a signal that comes during loading is kept in stopSignal
  // and acted on at the first check. A failure is logged and the run goes on.
  if (v3SignalInstall(kSignalInterrupt, OnStopSignal) != 0 ||
      v3SignalInstall(kSignalTerminate, OnStopSignal) != 0) {
    log.Line("Signal registration failed; the core can only be stopped through its lifeline");
  }
  RunControl control(options.lifeline);
  std::vector<uint8_t> data;
  int read = ReadWholeFile(UnitDataPath(options), kUnitFileMax, &data);
  if (read != 0) {
    std::string path = UnitDataPath(options);
    log.Line(
        read == kFileErrNotFound ? "Work unit file %.*s not found" : "Could not read work unit file %.*s",
        static_cast<int>(path.size()), path.c_str());
    return read == kFileErrNotFound ? kExitFilesNotFound : kExitFileError;
  }
  // The digest is taken from the raw bytes; the unit is still empty and the total 0 until decoding
  // has succeeded.
  Run run{options, log, {}, Fnv1a64(data.data(), data.size()), 0};
  int decoded = DecodeUnit(data.data(), data.size(), &run.unit);
  if (decoded != 0) {
    log.Line("Work unit file not usable (exit code %i)", decoded);
    // DecodeUnit's result is already an exit code and is passed on unchanged.
    return decoded;
  }
  run.total = TotalSteps(run.unit);
  log.Line("Unit %.*s: %u particles, %u steps, time step %f, box %f, cut-off %f",
           static_cast<int>(run.unit.name.size()), run.unit.name.c_str(), run.unit.particles, run.total,
           run.unit.dt, run.unit.box, run.unit.cutoff);
  // Failing to write the first record ends the run before any work is spent, while later failures
  // in Compute are only logged.
  if (WriteUnitInfo(run, 0) != 0) {
    log.Line("Could not write the unit information record");
    return kExitFileError;
  }
  if (static_cast<Scenario>(run.unit.scenario) == Scenario::kExitAtOnce) {
    // Here the run time is simply a wait before the exit. A stop during it writes no checkpoint,
    // as nothing was computed.
    Stop stop = control.Rest(run.unit.runTimeMs);
    if (stop != Stop::kNone) {
      LogStop(&log, stop, options.lifeline);
      return kExitStopped;
    }
    log.Line("Exiting with code %i, as the unit asks", run.unit.exitCode);
    return run.unit.exitCode;
  }
  return Compute(run, &control);
}

int CleanUpUnit(const CoreOptions& options) {
  int result = kExitCleanedUp;
  // The checkpoint is shared by the whole work directory: it goes only when it is this unit's.
  std::vector<uint8_t> data, checkpointText;
  // Must come before the deletions below: the unit data file is needed to tell whose checkpoint
  // this is. If either file can't be read, the checkpoint stays.
  if (ReadWholeFile(UnitDataPath(options), kUnitFileMax, &data) == 0 &&
      ReadWholeFile(CheckpointPath(options), kCheckpointFileMax, &checkpointText) == 0) {
    Checkpoint checkpoint;
    if (ParseCheckpoint(std::string(checkpointText.begin(), checkpointText.end()), &checkpoint) == 0 &&
        checkpoint.unitDigest == Fnv1a64(data.data(), data.size()) &&
        v3FileDelete(CheckpointPath(options).c_str()) != 0) {
      result = kExitFileError;
    }
  }
  for (const std::string& path :
       {UnitDataPath(options), ResultsPath(options), UnitInfoPath(options), CoreLogPath(options)}) {
    // Goes on after a failure, so one file that can't be removed doesn't keep the others.
    if (v3FileDelete(path.c_str()) != 0) result = kExitFileError;
  }
  return result;
}

}  // namespace samplecore
