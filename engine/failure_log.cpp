// Where the service's failures go: its standard error (under systemd the
// journal's stream, which takes a "<N>" priority prefix), the system log
// when that is not the journal already (glibc drops the message where
// nothing listens on /dev/log), and a short list in memory that
// `zeploctl status` shows, which outlasts neither the service nor a
// machine without a log.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>

#include "base/control_escape.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/refusal_tallies.h"
#include "engine/worker_channel.h"

namespace engine {

namespace {

constexpr size_t kFailuresKept = 32;

struct FailureLog {
  std::mutex mutex;
  std::deque<std::string> recent;  // "YYYY-MM-DD hh:mm:ss cause", oldest first
  bool open = false;               // OpenServiceLog ran: this is the service
  bool toStandardError = false;
  bool standardErrorIsJournal = false;
  RefusalTallies tallies;
};

thread_local FailuresOnceAWhile* tOnceAWhile = nullptr;

// Never destroyed: a thread of the service may still log while it exits.
FailureLog& Log() {
  static FailureLog* log = new FailureLog;
  return *log;
}

// True when descriptor 2 is open and not /dev/null (where a service started
// by a program writes into nothing).
bool StandardErrorTakesText(struct stat& st) {
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return !(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
}

// JOURNAL_STREAM ("device:inode") names the journal's stream when systemd
// connected the service's standard error to it.
bool IsJournalStream(const struct stat& st) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  uintmax_t device = 0, inode = 0;
  if (std::sscanf(stream, "%ju:%ju", &device, &inode) != 2) return false;
  return device == static_cast<uintmax_t>(st.st_dev) && inode == static_cast<uintmax_t>(st.st_ino);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

}  // namespace

void OpenServiceLog() {
  FailureLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  struct stat st;
  log.toStandardError = StandardErrorTakesText(st);
  log.standardErrorIsJournal = log.toStandardError && IsJournalStream(st);
  if (!log.standardErrorIsJournal) ::openlog("zeplod", LOG_PID, LOG_DAEMON);
  log.open = true;
}

namespace {

// Writes one line to the log's outside places; the log's mutex is held.
void WriteOut(const FailureLog& log, const std::string& text, int priority) {
  // The engine's parts inside a test process log nowhere but in memory.
  if (!log.open) return;
  if (log.toStandardError) {
    // One write per line, so that lines of several threads never mix.
    const std::string prefix =
        log.standardErrorIsJournal ? "<" + std::to_string(priority) + ">" : "zeplod: ";
    const std::string line = prefix + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  }
  if (!log.standardErrorIsJournal) ::syslog(priority, "%s", text.c_str());
}

}  // namespace

FailuresOnceAWhile::FailuresOnceAWhile(std::string kind)
    : kind_(std::move(kind)), previous_(tOnceAWhile) {
  tOnceAWhile = this;
}

FailuresOnceAWhile::~FailuresOnceAWhile() {
  tOnceAWhile = previous_;
}

void LogFailure(const std::string& what) {
  // A worker's lines go to the service's log.
  if (InWorker()) return LogInService(what);
  // A user's path or label in the text must not start a line of its own.
  std::string text = base::EscapeControlCharacters(what);
  FailureLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (FailuresOnceAWhile* scope = tOnceAWhile) {
    if (!scope->told_) {
      const std::optional<size_t> due = log.tallies.Due(scope->kind_);
      scope->told_ = due.has_value();
      if (due && *due > 1) {
        text += " (" + std::to_string(*due - 1) + " more such calls failed since the last told)";
      }
    }
    if (!*scope->told_) return;
  }
  log.recent.push_back(UtcNow() + " " + text);
  if (log.recent.size() > kFailuresKept) log.recent.pop_front();
  WriteOut(log, text, LOG_ERR);
}

void LogRefusal(const std::string& what) {
  FailureLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  WriteOut(log, base::EscapeControlCharacters(what), LOG_WARNING);
}

void TellRefusal(const std::string& kind, const std::string& what) {
  FailureLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (const std::optional<std::string> line =
          log.tallies.Line(kind, base::EscapeControlCharacters(what))) {
    WriteOut(log, *line, LOG_WARNING);
  }
}

std::vector<std::string> RecentFailures() {
  FailureLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mutex);
  return {log.recent.begin(), log.recent.end()};
}

}  // namespace engine
