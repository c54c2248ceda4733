// zeplod: the engine service. Without arguments it is the machine's engine
// (root; its folders are fixed and it reads no setting from the
// environment). With --private it is the engine of the root folder that
// ZEPLO_ROOT names, running as its owner, for tests and `make run`; it ends
// when idle. --ready-fd N (as libzeplo.so starts it) makes it leave its
// starter's session and write one byte to N once it listens: "1" ready,
// "2" another service holds the root already.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "engine/clean_ups.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/protocol.h"
#include "engine/service/boot.h"
#include "engine/service/control.h"
#include "engine/service/front_door.h"
#include "engine/service/front_link.h"
#include "engine/service/fronts.h"
#include "engine/service/requests.h"
#include "engine/service/server.h"
#include "engine/service/timer.h"
#include "engine/state.h"
#include "engine/sys_util.h"
#include "engine/workers/file_worker.h"
#include "engine/workers/worker.h"
#include "system/atomic_file.h"
#include "system/process.h"

namespace {

using engine::Fd;
using engine::ServiceConfig;
using engine::ServiceMode;

constexpr char kMachineRoot[] = "/var/lib/zeplo";
constexpr char kMachineRuntime[] = "/run/zeplo";

int Refuse(const std::string& why) {
  engine::LogFailure(why);
  return 1;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Absolute(const std::string& path) {
  std::string p = sys::AbsolutePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

ServiceConfig MachineConfig() {
  // Root's service takes nothing from whoever started it.
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ServiceConfig c;
  c.mode = ServiceMode::Machine;
  c.root = kMachineRoot;
  // Chosen once the service holds its root (MachineRamFolder).
  c.ramDir.clear();
  c.drivesDir = std::string(kMachineRuntime) + "/drives";
  c.socketPath = std::string(kMachineRuntime) + "/socket";
  return c;
}

// The machine's RAM folder: a name in /dev/shm that nobody can know before
// the service makes it (any user could make a folder of a fixed name first,
// before the service's first start in a boot, and so stop every RAM disk),
// kept in the state folder so that a service started again in the same boot
// finds its volumes' files. A new boot (the folder gone) takes a new name.
std::string MachineRamFolder(const std::string& root) {
  const std::string record = root + "/ram-folder";
  const std::string prefix = "/dev/shm/zeplo-0-";
  std::string kept = sys::ReadWholeFile(record).value_or("");
  while (!kept.empty() && kept.back() == '\n') kept.pop_back();
  if (kept.rfind(prefix, 0) == 0 && kept.find('/', prefix.size()) == std::string::npos &&
      engine::RamFolderProblem(kept).empty()) {
    return kept;
  }
  std::random_device random;
  for (int tries = 0; tries < 8; ++tries) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%08x%08x", prefix.c_str(), random(), random());
    if (::mkdir(name, 0700) != 0) continue;
    if (!sys::WriteFileAtomically(record, std::string(name) + "\n", 0600)) {
      engine::LogFailure("cannot record the RAM folder in " + record);
    }
    return name;
  }
  engine::LogFailure("cannot make a RAM folder in /dev/shm: " + std::string(std::strerror(errno)));
  return prefix + "unavailable";
}

ServiceConfig PrivateConfig() {
  ServiceConfig c;
  c.mode = ServiceMode::Private;
  c.root = Absolute(Env("ZEPLO_ROOT"));
  const std::string ram = Env("ZEPLO_RAM_DIR");
  // A RAM folder of its own root's: never the machine's, whose files another
  // engine would take for leftovers.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char ch : c.root) hash = (hash ^ ch) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/dev/shm/zeplo-%u-%016llx", static_cast<unsigned>(::geteuid()),
                static_cast<unsigned long long>(hash));
  c.ramDir = ram.empty() ? std::string(name) : Absolute(ram);
  const std::string drives = Env("ZEPLO_DRIVES");
  c.drivesDir = drives.empty() ? c.root + "/drives" : Absolute(drives);
  const std::string socket = Env("ZEPLO_SOCKET");
  c.socketPath = socket.empty() ? c.root + "/socket" : Absolute(socket);
  // Mounting takes root: another user's engine never mounts.
  c.mounting = ::geteuid() == 0 && Env("ZEPLO_MOUNT") != "off";
  if (const char* tools = std::getenv("ZEPLO_TOOL_PATH")) c.toolPath = tools;
  c.shared = ::geteuid() == 0 && Env("ZEPLO_SHARED") == "1";
  c.systemdRoot = Env("ZEPLO_SYSTEMD_ROOT");
  if (const int idle = std::atoi(Env("ZEPLO_IDLE_SECONDS").c_str()); idle > 0) c.idleSeconds = idle;
  if (const int stall = std::atoi(Env("ZEPLO_STALL_SECONDS").c_str()); stall > 0)
    c.stallSeconds = stall;
  if (const int last = std::atoi(Env("ZEPLO_SHUTDOWN_SECONDS").c_str()); last > 0)
    c.shutdownSeconds = last;
  // Its tests run with the kernel's refusal of descriptors and without.
  engine::wire::UseDescriptorRefusal(Env("ZEPLO_PASSRIGHTS") != "off");
  return c;
}

// The folder exists, is a folder and, for the service's private folders,
// belongs to it.
bool PrepareFolder(const std::string& path, mode_t mode, bool mustOwn) {
  try {
    engine::MakeDirs(path, mode);
  } catch (const engine::EngineError& e) {
    Refuse(e.what());
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (mustOwn && st.st_uid != ::geteuid()) {
    Refuse(path + " belongs to another user");
    return false;
  }
  return true;
}

void Tell(int readyFd, char byte) {
  if (readyFd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(readyFd, &byte, 1);
  ::close(readyFd);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens the engine's state, in every role of the program.
  engine::InstallCleanUps();
  // A worker the service started for work on a user's file system: its
  // socket with the service is its standard input, and it holds nothing
  // else.
  if (argc == 2 && std::string(argv[1]) == "--file-worker") {
    ::close_range(3, ~0u, 0);
    ::signal(SIGPIPE, SIG_IGN);
    return engine::RunFileWorker(STDIN_FILENO);
  }
  // The door of the public socket: the listener is its standard input, its
  // link with the service its standard output.
  if (argc == 3 && std::string(argv[1]) == "--door") {
    ::close_range(3, ~0u, 0);
    engine::wire::UseDescriptorRefusal(std::string(argv[2]) == "refused");
    return engine::service::RunFrontDoor(STDIN_FILENO, STDOUT_FILENO);
  }
  // Before MachineConfig clears the environment, which names the journal.
  engine::OpenServiceLog();
  bool privateMode = false;
  int readyFd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--private") {
      privateMode = true;
    } else if (arg == "--ready-fd" && i + 1 < argc) {
      readyFd = std::atoi(argv[++i]);
    } else {
      std::fputs("usage: zeplod [--private] [--ready-fd N]\n", stderr);
      return 1;
    }
  }
  // Nothing of the starter's but the three standard streams and the
  // readiness pipe stays open here.
  if (readyFd >= 3) {
    if (readyFd != 3) {
      ::dup2(readyFd, 3);
      readyFd = 3;
    }
    ::close_range(4, ~0u, 0);
  } else {
    ::close_range(3, ~0u, 0);
    readyFd = -1;
  }
  if (!privateMode && ::geteuid() != 0) return Refuse("the machine's engine service runs as root");
  if (privateMode && Env("ZEPLO_ROOT").empty()) return Refuse("--private needs ZEPLO_ROOT");
  if (readyFd >= 0) {
    // Started by a program: away from its session, and not its child. The
    // service itself leads no session (a second fork), so that no terminal
    // it ever opens, a user's above all, becomes its controlling terminal,
    // whose ^C or ^\ would stop it.
    const pid_t child = ::fork();
    if (child < 0) return Refuse("cannot fork");
    if (child > 0) ::_exit(0);
    ::setsid();
    const pid_t service = ::fork();
    if (service < 0) return Refuse("cannot fork");
    if (service > 0) ::_exit(0);
  } else {
    // Started from a terminal by hand: the terminal stays its starter's.
    // (systemd starts it leading a session of its own without one, where
    // every open it makes says O_NOCTTY.)
    const Fd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.valid() && ::getsid(0) != ::getpid()) ::ioctl(terminal.get(), TIOCNOTTY);
  }
  ::umask(022);
  if (::chdir("/") != 0) return Refuse("cannot change to /");

  ServiceConfig config = privateMode ? PrivateConfig() : MachineConfig();
  // The tools and drivers it runs take labels and names as UTF-8 whatever
  // locale (or none: the machine's service clears its environment) it was
  // started with; in the C locale mkfs.exfat refuses any label beyond ASCII.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  if (!PrepareFolder(config.root, 0700, true)) {
    Tell(readyFd, '0');
    return 1;
  }
  if (config.mode == ServiceMode::Machine) {
    // The state folder is the service's alone.
    ::chmod(config.root.c_str(), 0700);
    if (!PrepareFolder(kMachineRuntime, 0755, true)) {
      Tell(readyFd, '0');
      return 1;
    }
  }
  const Fd lock(::open((config.root + "/service.lock").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    Tell(readyFd, '0');
    return Refuse("cannot open the service lock in " + config.root);
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    Tell(readyFd, '2');
    return 0;
  }
  // Tools and drivers are started by the launcher, forked now, before any
  // thread or client: a client's descriptor the service holds later (a
  // file on a FUSE mount whose daemon stopped, whose close never returns)
  // never reaches the start of a program.
  if (!sys::StartLauncher()) {
    const int err = errno;
    Tell(readyFd, '0');
    return Refuse(std::string("cannot start the launcher: ") + std::strerror(err));
  }
  // The service's own limit of descriptors is raised as far as it may go
  // (its programs keep the usual one, the launcher's); what other users'
  // connections may hold of it is bounded below it.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (config.mode == ServiceMode::Machine) config.ramDir = MachineRamFolder(config.root);
  // Machine and shared services admit every user: root's programs on a
  // socket of root's alone, every other user's through the door of the
  // public one. A private one admits its owner alone, on its one socket.
  const bool everyone = config.mode == ServiceMode::Machine || config.shared;
  const std::string ownSocket =
      everyone ? engine::wire::RootSocketPath(config.socketPath) : config.socketPath;
  Fd listener = engine::service::ListenOn(ownSocket, 0600);
  Fd publicListener = everyone ? engine::service::ListenOn(config.socketPath, 0666) : Fd();
  if (!listener.valid() || (everyone && !publicListener.valid())) {
    const int err = errno;
    Tell(readyFd, '0');
    return Refuse("cannot listen on " + config.socketPath + ": " + std::strerror(err));
  }
  engine::SetServiceConfig(config);
  engine::service::SetControlHandler(engine::service::RunControl);
  // The RAM folder is made before any client comes, so that nobody else can
  // make it first; one that is not fit is told in the log (and refused to
  // each call that needs it).
  try {
    engine::RamFolder();
  } catch (const engine::EngineError&) {
  }
  // What a service killed in the middle of a call left is mended before the
  // first client is served: a resize it had begun, mounts it had taken
  // away, files of its work.
  if (engine::FileExists(engine::StatePath(config.root))) {
    try {
      engine::Transaction t;
      t.Commit();
    } catch (const std::exception& e) {
      engine::LogFailure(std::string("the engine state was not looked over at the start: ") +
                         e.what());
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Blocked before any thread starts, so that every thread inherits it and
  // only the signalfd takes them.
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const Fd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!engine::StartWorkerCollector()) {
    engine::LogFailure(
        "no thread could be started to collect the workers: a later worker tries again");
  }

  engine::service::Server server(std::move(listener));
  engine::service::Fronts fronts(server, config.socketPath);
  if (everyone && !fronts.Start(std::move(publicListener))) {
    Tell(readyFd, '0');
    return Refuse("cannot start the door of " + config.socketPath);
  }
  Tell(readyFd, '1');
  // At the machine's start (a private engine's first start in a boot) the
  // boot-time list is mounted while clients are served already.
  std::thread boot([] {
    try {
      engine::service::MountBootListOncePerBoot();
    } catch (const std::exception& e) {
      engine::LogFailure(std::string("the boot-time list was not mounted: ") + e.what());
    }
  });
  {
    engine::service::Timer timer(server);
    server.Run(signalFd.get(), engine::service::SystemIsStopping,
               [] { engine::service::SaveAtShutdown(); });
  }
  fronts.Stop();
  if (boot.joinable()) boot.join();
  // The socket goes with the service (unless another has taken its place).
  Fd folder;
  sockaddr_un address;
  unsigned length = 0;
  for (const std::string& path : {config.socketPath, ownSocket}) {
    if (engine::wire::SocketAddress(path, address, length, folder)) ::unlink(address.sun_path);
    folder = Fd();
  }
  return 0;
}
