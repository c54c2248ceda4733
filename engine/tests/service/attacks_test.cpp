// What an ordinary user (nobody) tries against root's engine, and what it
// gets: images root writes stay root's, links nobody places do not lead
// root's saves, a served image swapped for a link is neither grown nor
// opened again, a RAM folder nobody made first is never used, and nobody
// can neither open the engine's lock files nor make it wait for ever. These
// need root; they skip without it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string Status() {
  std::string status;
  EXPECT_EQ(Zeploctl({"status"}, &status), 0);
  return status;
}

class Attack : public SharedService {
 protected:
  void SetUp() override {
    SharedService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Root's own file, which nobody must neither read nor change.
    secret_ = Path("secret.img");
    WriteBytes(secret_, 0, Pattern(4096, 7));
    ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
  }

  // A 64 MiB RAM disk on R.
  void CreateR() {
    const Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
    ASSERT_EQ(o.status, 0) << o.out;
  }

  void ExpectSecretUntouched() {
    const struct stat st = StatOf(secret_);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FileSize(secret_), 4096u);
    EXPECT_EQ(ReadBytes(secret_, 0, 4096), Pattern(4096, 7));
  }

  std::string secret_;
};

TEST_F(Attack, NewImagesAreTheirWritersAloneAndAReplacedImageKeepsOnlyItsWritersMode) {
  ASSERT_NO_FATAL_FAILURE(CreateR());
  Outcome o = Voladm({"save", "R", "--to", Path("new.img")});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(StatOf(Path("new.img")).st_mode & 0777, 0600u) << "a root-only disk stays root's";
  o = Voladm({"create-image", Path("created.img"), "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(StatOf(Path("created.img")).st_mode & 0777, 0600u);

  // Root's image, shared with a group: root's save replaces its content,
  // not who may read it.
  ASSERT_EQ(::chown(Path("new.img").c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(Path("new.img").c_str(), 0640), 0);
  ino_t before = StatOf(Path("new.img")).st_ino;
  o = Voladm({"save", "R", "--to", Path("new.img")});
  ASSERT_EQ(o.status, 0) << o.out;
  struct stat after = StatOf(Path("new.img"));
  EXPECT_NE(after.st_ino, before) << "replaced";
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, kNobody);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Nobody's image in nobody's folder, shared with its group: root's disk
  // written there is root's alone, not nobody's to hand on.
  const std::string image = Path("nobody/shared.img");
  o = AsNobody(ZEPLO_VOLADM, {"create-image", image, "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(StatOf(image).st_mode & 0777, 0600u);
  ASSERT_EQ(::chmod(image.c_str(), 0640), 0);
  before = StatOf(image).st_ino;
  o = Voladm({"save", "R", "--to", image});
  ASSERT_EQ(o.status, 0) << o.out;
  after = StatOf(image);
  EXPECT_NE(after.st_ino, before) << "replaced";
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(Attack, RootFollowsNoLinkThatAnotherUserPlaced) {
  ASSERT_NO_FATAL_FAILURE(CreateR());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  // A folder every user may write to, without the sticky bit (the kernel's
  // own link protection covers sticky ones only).
  const std::string drop = Path("drop");
  ASSERT_EQ(::mkdir(drop.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", secret_, drop + "/disk.img"}).status, 0);
  Outcome o = Voladm({"save", "R", "--to", drop + "/disk.img"});
  EXPECT_EQ(o.status, 1) << o.out;
  ExpectSecretUntouched();
  EXPECT_TRUE(S_ISLNK(StatOf(drop + "/disk.img").st_mode));
  EXPECT_NE(Status().find(drop + "/disk.img is a link of user 65534, which is not followed"),
            std::string::npos);

  // Links of the writer's own, and root's, are followed: the file they
  // name is replaced and the link kept.
  struct Case {
    const char* who;
    std::string link, file;
  };
  const std::vector<Case> cases = {
      {"root's link in the shared folder", drop + "/roots.img", Path("roots-target.img")},
      {"nobody's link in nobody's folder", Path("nobody/link.img"), Path("nobody/real.img")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    const bool nobodys = c.link.find("/nobody/") != std::string::npos;
    if (nobodys) {
      ASSERT_EQ(AsNobody("/usr/bin/touch", {c.file}).status, 0);
      ASSERT_EQ(AsNobody("/bin/ln", {"-s", c.file, c.link}).status, 0);
      o = AsNobody(ZEPLO_VOLADM, {"save", "R", "--to", c.link});
    } else {
      WriteBytes(c.file, 0, {1});
      ASSERT_EQ(::symlink(c.file.c_str(), c.link.c_str()), 0);
      o = Voladm({"save", "R", "--to", c.link});
    }
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(S_ISLNK(StatOf(c.link).st_mode));
    EXPECT_EQ(FileSize(c.file), ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB);
  }
}

TEST_F(Attack, AServedImageSwappedForALinkIsNeitherGrownNorOpenedAgain) {
  // An unformatted image of nobody's that root serves from its file.
  const std::string image = Path("nobody/served.img");
  WriteBytes(image, 64 * kMiB - 1, {0});
  ASSERT_EQ(::chown(image.c_str(), kNobody, kNobody), 0);
  MountResult r{};
  ASSERT_TRUE(ZeploMountImage(U16(image).c_str(), 0, &r)) << ZeploGetErrorCode();
  // The result is packed: its handle is read by value, never bound.
  const uint64_t handle = r.Handle;
  ASSERT_NE(handle, 0u);
  // Nobody puts a link to root's file where the image was.
  ASSERT_EQ(AsNobody("/bin/mv", {image, Path("nobody/moved.img")}).status, 0);
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", secret_, image}).status, 0);

  // The service holds no descriptor of the image: its workers open the
  // path again, the same service as one started again, and only the file
  // that was mounted will do.
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "the same service");
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(StopService());
      ASSERT_NO_FATAL_FAILURE(StartService({}));
    }
    uint64_t size = 0;
    EXPECT_FALSE(ZeploResizeVolume(handle, 128 * kMiB, &size));
    EXPECT_EQ(ZeploGetErrorCode(), 1392u);
    EXPECT_EQ(FileSize(Path("nobody/moved.img")), 64 * kMiB) << "the moved file keeps its size";
    ExpectSecretUntouched();
  }
  EXPECT_TRUE(ZeploUnmount(handle, 1)) << ZeploGetErrorCode();
}

TEST_F(Attack, ARamFolderThatIsNotTheEnginesOwnIsNeverUsed) {
  const std::string nobodys = Path("nobody/ram");
  ASSERT_EQ(AsNobody("/bin/mkdir", {"-m", "0777", nobodys}).status, 0);
  const std::string open = Path("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string linked = Path("linked");
  ASSERT_EQ(AsNobody("/bin/ln", {"-s", nobodys, Path("nobody/link")}).status, 0);
  ASSERT_EQ(::rename(Path("nobody/link").c_str(), linked.c_str()), 0);
  // Root's folder inside nobody's: nobody may swap it for another.
  const std::string inside = Path("nobody/inside");
  ASSERT_EQ(::mkdir(inside.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::string folder, cause;
  };
  const std::vector<Case> cases = {
      {"made by nobody first", nobodys, nobodys + " belongs to user 65534"},
      {"open to every user", open, open + " may be written to by others"},
      {"a link to nobody's folder", linked, linked + " is not a folder"},
      {"in a folder of nobody's", inside, Path("nobody") + ", which holds the RAM folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StopService());
    ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_RAM_DIR=" + c.folder}));
    const Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(Status().find(c.cause), std::string::npos) << "the cause is in the service's log";
    EXPECT_TRUE(std::filesystem::is_empty(nobodys)) << "nothing of root's in nobody's folder";
    EXPECT_FALSE(ZeploIsLetterUsed(u'R'));
  }
}

TEST_F(Attack, TheEnginesLockFilesAreClosedToOtherUsers) {
  ASSERT_NO_FATAL_FAILURE(CreateR());
  ASSERT_EQ(Voladm({"save", "R", "--to", Path("r.img")}).status, 0);
  EXPECT_EQ(StatOf(Path("root")).st_mode & 0777, 0700u) << "the engine's folder is its own";
  std::vector<std::string> locks;
  for (const auto& e : std::filesystem::directory_iterator(Path("root"))) {
    if (e.path().extension() == ".lock") locks.push_back(e.path());
  }
  ASSERT_GE(locks.size(), 3u) << "the engine's, the volume's and the service's";
  for (const std::string& lock : locks) {
    SCOPED_TRACE(lock);
    EXPECT_EQ(StatOf(lock).st_mode & 0777, 0600u);
    // A lock held by nobody would stop every change of the engine.
    const Outcome o = AsNobody("/usr/bin/flock", {"--shared", "--nonblock", lock, "/bin/true"});
    EXPECT_NE(o.status, 0) << o.out;
  }
}

}  // namespace
