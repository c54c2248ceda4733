// What an ordinary user (nobody) tries against the paths root's engine
// reaches again later: a folder of a bound or boot-time image's path swapped
// for a link, a served image swapped for a link to the user's terminal, a
// link planted in a disk where root makes folders, a name
// squatted in a shared folder before root's save, a lock on root's image;
// and against root's log and terminal: paths that forge lines, noise that
// would flush the recent failures, image creations that cost root work for
// nothing. These need root; they skip without it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

class FolderAttack : public SharedService {
 protected:
  void SetUp() override {
    SharedService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Root's folder with root's file of the name root's engine writes or
    // reads, which nobody must neither read nor change.
    ASSERT_EQ(::mkdir(Path("etc").c_str(), 0755), 0);
    secret_ = Path("etc/disk.img");
  }

  // A folder of root's that every user may write to: sticky like /tmp, or
  // not.
  std::string SharedFolder(const char* name, bool sticky) {
    const std::string folder = Path(name);
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(folder.c_str(), sticky ? 01777 : 0777), 0);
    return folder;
  }

  // Nobody moves the folder `folder` away and puts a link to `to` in its
  // place.
  void SwapForLink(const std::string& folder, const std::string& to) {
    ASSERT_EQ(AsNobody("/bin/mv", {folder, folder + ".moved"}).status, 0);
    ASSERT_EQ(AsNobody("/bin/ln", {"-s", to, folder}).status, 0);
  }

  static struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  void ExpectSecretUntouched(const std::vector<uint8_t>& bytes) {
    const struct stat st = StatOf(secret_);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FileSize(secret_), bytes.size());
    EXPECT_EQ(ReadBytes(secret_, 0, bytes.size()), bytes);
  }

  std::string Status() {
    std::string status;
    EXPECT_EQ(Zeploctl({"status"}, &status), 0);
    return status;
  }

  std::string secret_;
};

TEST_F(FolderAttack, RootsSaveToItsBoundImageIsNotLedThroughAFolderAnotherUserSwapped) {
  // Root loads an image from a folder in a folder that nobody may change.
  const std::string drop = SharedFolder("drop", false);
  ASSERT_EQ(::mkdir((drop + "/sub").c_str(), 0755), 0);
  const std::string image = drop + "/sub/disk.img";
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  Outcome o = Voladm({"load", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  // Root's file of the same name elsewhere.
  const std::vector<uint8_t> secret = Pattern(4096, 7);
  WriteBytes(secret_, 0, secret);
  ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);

  ASSERT_NO_FATAL_FAILURE(SwapForLink(drop + "/sub", Path("etc")));
  o = Voladm({"save", "R"});
  EXPECT_EQ(o.status, 1) << o.out;
  ExpectSecretUntouched(secret);
  EXPECT_NE(Status().find(image + " is not reached again: " + drop + "/sub is a link"),
            std::string::npos);

  // Nobody puts a folder of its own there instead: the way is still
  // through a folder nobody may change.
  ASSERT_EQ(::unlink((drop + "/sub").c_str()), 0);
  ASSERT_EQ(AsNobody("/bin/mkdir", {drop + "/sub"}).status, 0);
  o = Voladm({"save", "R"});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(
      Status().find(image + " is not reached again: " + drop + " may be written to by others"),
      std::string::npos);
}

TEST_F(FolderAttack, ABoundImageInAStickyFolderIsSavedThroughRootsOwnEntries) {
  // /tmp's case: nobody may neither move nor replace root's folder there.
  const std::string sticky = SharedFolder("sticky", true);
  ASSERT_EQ(::mkdir((sticky + "/roots").c_str(), 0755), 0);
  const std::string image = sticky + "/roots/disk.img";
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  ASSERT_EQ(Voladm({"load", image, "--letter", "R"}).status, 0);
  const ino_t before = StatOf(image).st_ino;
  const Outcome o = Voladm({"save", "R"});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(StatOf(image).st_ino, before) << "written again";
}

TEST_F(FolderAttack, AFileInPlaceOfARawBoundImageIsNotOverwrittenWithTheDisk) {
  // Nobody's raw disk, loaded by root; nobody then puts another file of its
  // own, which is no disk, in its place.
  const std::string raw = Path("nobody/disk.raw");
  WriteBytes(raw, 64 * kMiB - 1, {0});
  ASSERT_EQ(::chown(raw.c_str(), kNobody, kNobody), 0);
  Outcome o = Voladm({"load", raw, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  // Moved, not removed: a removed file's inode number may be the new one's.
  ASSERT_EQ(AsNobody("/bin/mv", {raw, raw + ".moved"}).status, 0);
  ASSERT_EQ(AsNobody("/bin/sh", {"-c", "echo not a disk > " + raw}).status, 0);
  uint64_t handle = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'R', &handle));
  EXPECT_FALSE(ZeploSaveImage(handle, 0));
  EXPECT_EQ(ZeploGetErrorCode(), 1392u);
  EXPECT_EQ(FileSize(raw), 11u) << "left as it was";
  EXPECT_EQ(StatOf(raw).st_uid, kNobody);
}

// The terminal of process `pid` (its tty_nr in /proc); 0 for none, -1 when
// it cannot be read.
long TerminalOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The 7th field, counted after the command's name, which may hold anything.
  size_t at = stat.rfind(')');
  for (int field = 2; field < 7 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  return at == std::string::npos ? -1 : std::strtol(&stat[at + 1], nullptr, 10);
}

// Reads the terminal's output from `master` until it holds `text`; false when
// it did not within 10 s.
bool TerminalShows(int master, const std::string& text, std::string& seen) {
  char buffer[256];
  while (seen.find(text) == std::string::npos) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(FolderAttack, AUsersTerminalInPlaceOfItsServedImageIsNeverOpened) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string image = Path("nobody/disk.img");
  Outcome o = AsNobody(ZEPLO_VOLADM, {"create-image", image, "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = AsNobody(ZEPLO_VOLADM, {"mount-image", image, "--letter", "N"});
  ASSERT_EQ(o.status, 0) << o.out;
  // A later service holds no descriptor of the image: it opens the path again.
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({}));
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  ASSERT_EQ(TerminalOf(service), 0);

  // Nobody's own terminal, linked where the image was.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const engine::Fd masterFd(master), slaveFd(slave);
  ASSERT_EQ(::fchown(slave, kNobody, kNobody), 0);
  const std::string terminal = ::ttyname(slave);
  ASSERT_EQ(AsNobody("/bin/mv", {image, image + ".moved"}).status, 0);
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", terminal, image}).status, 0);

  uint64_t total = 0, free = 0;
  EXPECT_FALSE(ZeploDrivesQuerySpace(u'N', &total, &free));
  EXPECT_EQ(ZeploGetErrorCode(), 1392u);
  o = AsNobody(ZEPLO_VOLADM, {"save", "N"});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(TerminalOf(service), 0) << "the service took nobody's terminal";

  // What nobody types there reaches no process of the service's: once the
  // terminal echoes the last key, it has sent the keys' signals (each
  // signal's key clears what was echoed before it).
  ASSERT_EQ(::write(master, "\x03\x1c", 2), 2);
  std::string seen;
  EXPECT_TRUE(TerminalShows(master, "^\\", seen)) << seen;
  EXPECT_EQ(ServicePid(), service) << "the service serves on";
  uint64_t handle = 0;
  EXPECT_TRUE(ZeploFindVolumeByLetter(u'N', &handle)) << ZeploGetErrorCode();
}

TEST_F(FolderAttack, ABootTimeImageIsNotReadThroughAFolderAnotherUserSwapped) {
  const std::string drop = SharedFolder("drop", false);
  ASSERT_EQ(::mkdir((drop + "/sub").c_str(), 0755), 0);
  const std::string image = drop + "/sub/disk.img";
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  const std::u16string path = U16(image);
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC, 0, 0, 0, 0, "", path.c_str(), nullptr, 0, 0, 0))
      << ZeploGetErrorCode();
  // Root's image that nobody may read, of the same name elsewhere.
  ASSERT_EQ(Voladm({"create-image", secret_, "--size", "64M", "--fs", "fat32"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(SwapForLink(drop + "/sub", Path("etc")));

  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_TEST_BOOT_ID=a-later-boot"}));
  EXPECT_FALSE(ZeploIsLetterUsed(u'S')) << "root's image is not mounted for every user";
  EXPECT_NE(Status().find(image + " is not reached again: " + drop + "/sub is a link"),
            std::string::npos);
}

TEST_F(FolderAttack, RootMakesABootTimeEntrysFoldersThroughNoLinkInTheDisk) {
  // The letter's folder stands in for a disk whose content nobody gave it
  // (an image of nobody's): nobody's link waits where root makes a folder.
  ASSERT_NO_FATAL_FAILURE(StopService());
  const std::string disk = Path("drives/S");
  std::filesystem::create_directories(disk);
  ASSERT_EQ(::chown(disk.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", Path("etc"), disk + "/Temp"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(StartService({}));
  const std::u16string linked = u"\\Temp\\made", plain = u"\\Work\\deeper";
  const char16_t* folders[] = {linked.c_str(), plain.c_str()};
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC | 0x800, 0, 0, 64 * kMiB, 2, "Boot", nullptr,
                                   folders, 2, 0, 0));

  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_TEST_BOOT_ID=a-later-boot"}));
  EXPECT_TRUE(ZeploIsMemoryVolume(u'S'));
  EXPECT_NE(::access(Path("etc/made").c_str(), F_OK), 0) << "no folder of root's outside the disk";
  EXPECT_TRUE(S_ISLNK(StatOf(disk + "/Temp").st_mode));
  EXPECT_TRUE(S_ISDIR(StatOf(disk + "/Work/deeper").st_mode)) << "the other folders are made";
}

TEST_F(FolderAttack, RootsSaveDoesNotHandItsDiskToWhoeverTookTheNameFirst) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  enum Folder { kRootsSticky, kRootsShared, kNobodys };
  struct Case {
    const char* folder;
    Folder kind;
    int status;     // of root's save
    uid_t owner;    // of the file afterwards
    unsigned mode;  // of the file afterwards
    uint64_t size;  // of the file afterwards
  };
  const uint64_t saved = ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB;
  const std::vector<Case> cases = {
      // The kernel's rule for sticky folders: another user's file there is
      // not opened for writing, so it is not replaced either.
      {"sticky", kRootsSticky, 1, kNobody, 0666, 0},
      // Elsewhere the file is replaced, and the disk stays root's alone,
      // whoever owns the folder: root saving into nobody's own folder is
      // just what nobody waited for.
      {"drop", kRootsShared, 0, 0, 0600, saved},
      {"nobodys", kNobodys, 0, 0, 0600, saved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder;
    if (c.kind == kNobodys) {
      folder = Path(c.folder);
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    } else {
      folder = SharedFolder(c.folder, c.kind == kRootsSticky);
    }
    const std::string file = folder + "/squatted.img";
    ASSERT_EQ(AsNobody("/bin/sh", {"-c", "umask 0; : > " + file}).status, 0);
    const Outcome o = Voladm({"save", "R", "--to", file});
    EXPECT_EQ(o.status, c.status) << o.out;
    const struct stat st = StatOf(file);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(FileSize(file), c.size);
    if (c.owner == 0) {
      EXPECT_NE(AsNobody("/bin/cat", {file}).status, 0) << "nobody reads the disk";
    }
  }
  EXPECT_NE(Status().find(Path("sticky/squatted.img") +
                          " belongs to user 65534 in a shared folder and is not replaced"),
            std::string::npos);
}

TEST_F(FolderAttack, AnotherUsersLockOnAnImageDoesNotKeepRootFromLoadingIt) {
  const std::string image = Path("shared.img");
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  // Nobody holds an exclusive lock on the image while root loads it.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    const bool locked = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && [&] {
      const int fd = ::open(image.c_str(), O_RDONLY);
      return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    }();
    const char word = locked ? '1' : '0';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &word, 1);
    char end;
    n = ::read(done[0], &end, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char word = 0;
  ASSERT_EQ(::read(ready[0], &word, 1), 1);
  EXPECT_EQ(word, '1') << "nobody holds the lock";
  const Outcome o = Voladm({"load", image, "--letter", "R"});
  ::close(done[1]);
  ::close(ready[0]);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(ZeploIsMemoryVolume(u'R'));
}

TEST_F(FolderAttack, AUsersPathForgesNoLogLineAndItsNoiseKeepsNoFailureOut) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  const std::string drop = SharedFolder("drop", false);
  const std::string forged = drop + "/a.img\n2026-01-01 00:00:00 nothing failed";
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", Path("etc/x.img"), forged}).status, 0);
  EXPECT_EQ(Voladm({"save", "R", "--to", forged}).status, 1);

  // Then nobody's malformed messages, more than the failures kept.
  for (int i = 0; i < 40; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const std::string garbage(16, '\xff');
      const bool sent = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        ::write(fd, garbage.data(), garbage.size()) == 16;
      char end;
      // The service closes the connection once it has read the message.
      while (sent && ::read(fd, &end, 1) > 0) {
      }
      ::_exit(sent ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string status = Status();
  EXPECT_NE(status.find("/a.img\\n2026-01-01 00:00:00 nothing failed is a link of user 65534"),
            std::string::npos)
      << status;
  EXPECT_EQ(status.find("\n2026-01-01 00:00:00 nothing failed"), std::string::npos) << status;
  EXPECT_EQ(status.find("a malformed message"), std::string::npos) << status;
}

TEST_F(FolderAttack, VoladmShowsRootNoControlCharacterOfAnotherUsersPath) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  // A terminal that obeyed would take a new title.
  const std::string image = Path("nobody/\x1b]0;owned\x07.img");
  Outcome o = AsNobody(ZEPLO_VOLADM, {"create-image", image, "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = AsNobody(ZEPLO_VOLADM, {"load", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x07'), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("/\\x1B]0;owned\\x07.img"), std::string::npos) << o.out;
}

TEST_F(FolderAttack, AUsersImageIsFormattedOnlyWhereTheUserMayCreateIt) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  // A formatting tool that leaves a mark (a private service takes its
  // caller's tools).
  const std::string tools = Path("tools"), mark = Path("formatted");
  ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
  std::ofstream(tools + "/mkfs.fat")
      << "#!/bin/sh\n: > " << mark << "\nexec /usr/sbin/mkfs.fat \"$@\"\n";
  ASSERT_EQ(::chmod((tools + "/mkfs.fat").c_str(), 0755), 0);
  const auto create = [&](const std::string& image) {
    return AsNobody("/usr/bin/env", {"ZEPLO_TOOL_PATH=" + tools, ZEPLO_VOLADM, "create-image",
                                     image, "--size", "64M", "--fs", "fat32"});
  };
  Outcome o = create(Path("etc/nobodys.img"));
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_FALSE(std::filesystem::exists(mark))
      << "root formatted for a folder that refuses the file";
  o = create(Path("nobody/nobodys.img"));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST_F(FolderAttack, AUserHasOneImageCreationAtATime) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  // Nobody's first creation stops where the image is written; the engine
  // says so through a FIFO of nobody's.
  const std::string paused = Path("nobody/paused");
  ASSERT_EQ(::mkfifo(paused.c_str(), 0600), 0);
  ASSERT_EQ(::chown(paused.c_str(), kNobody, kNobody), 0);
  const int signal = ::open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(signal, 0);
  const std::vector<std::string> command = {
      ZEPLO_VOLADM, "create-image", Path("nobody/first.img"), "--size", "64M", "--fs", "fat32"};
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv env(
      {"ZEPLO_SOCKET=" + socket_, "ZEPLO_TEST_PAUSE_AT=save", "ZEPLO_TEST_PAUSE_SIGNAL=" + paused});
  const pid_t first = ::fork();
  if (first == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) ::execve(argv[0], argv.data(), env.get());
    ::_exit(127);
  }
  pollfd p{signal, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 120000), 1) << "the first creation did not reach its pause";
  ::close(signal);

  const Outcome second = AsNobody(
      ZEPLO_VOLADM, {"create-image", Path("nobody/second.img"), "--size", "64M", "--fs", "fat32"});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_FALSE(std::filesystem::exists(Path("nobody/second.img")));
  EXPECT_NE(Status().find("an image of user 65534 is being created already"), std::string::npos);
  // Root's own work is not held up by it.
  const Outcome roots =
      Voladm({"create-image", Path("roots.img"), "--size", "64M", "--fs", "fat32"});
  EXPECT_EQ(roots.status, 0) << roots.out;
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
}

}  // namespace
