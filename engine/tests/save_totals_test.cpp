// What a save says it will write in all, by its own count: at the
// service's stop the saves into one file system are judged by what they
// have left, so each kind of save, in a worker asked for its total, says
// what its count of bytes moved in the image's folder will be when it ends.
// The worker here speaks to a stand-in for the service on a socket pair.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/fd.h"
#include "engine/images.h"
#include "engine/include/zeplo.h"
#include "engine/state.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"
#include "engine/worker_channel.h"
#include "engine/workers/save_worker.h"

namespace {

using namespace zeplotest;

// The service's end of a worker's socket: it lets the job on in each
// file system it reaches, lets what it wrote land when asked, and keeps each count of bytes moved and each total the job
// told with it, until the job's end closes the socket.
class ServiceEnd {
 public:
  explicit ServiceEnd(engine::Fd socket)
      : socket_(std::move(socket)), thread_([this] { Serve(); }) {}
  ~ServiceEnd() {
    if (thread_.joinable()) thread_.join();
  }

  // Once the worker's end is closed: what it told, (moved, in all), in order.
  std::vector<std::pair<uint64_t, uint64_t>> Told() {
    thread_.join();
    return told_;
  }

 private:
  void Serve() {
    engine::WorkerMessage m;
    while (engine::ReceiveWorkerMessage(socket_.get(), m)) {
      if (m.kind == "claim") {
        engine::SendWorkerMessage(socket_.get(), "landing", {"1"});
      } else if (m.kind == "device") {
        engine::SendWorkerMessage(socket_.get(), "go", {});
      } else if (m.kind == "progress" && m.fields.size() == 2) {
        told_.emplace_back(engine::FieldNumber(m.fields[0]), engine::FieldNumber(m.fields[1]));
      }
    }
  }

  engine::Fd socket_;
  std::vector<std::pair<uint64_t, uint64_t>> told_;
  std::thread thread_;
};

class SaveTotals : public ImageEngineTest {
 protected:
  // The data of a 48 MiB FAT32 disk's partition (its RAM file) with a few
  // pieces written beyond what the file system holds, and that disk.
  void SetUp() override {
    ImageEngineTest::SetUp();
    raw_ = Path("disk.raw");
    ASSERT_NO_FATAL_FAILURE(MakeRawDisk(raw_, kDisk, dir(), "fat32", false));
    ram_ = Path("content");
    ASSERT_NO_FATAL_FAILURE(CopyRange(raw_, kMiB, ram_, 0, kDisk - kMiB));
    for (uint64_t at : {12 * kMiB + 4096, 30 * kMiB, 40 * kMiB + 512}) {
      WriteBytes(ram_, at, Pattern(300 << 10, static_cast<uint32_t>(at)));
    }
  }

  // Saves the disk to `path` as a worker asked for its total does: `kind`
  // to a new file, or, with `toBound`, to the image there in its own format;
  // what the save told. Its last word is its count at its end, told as its
  // total (nothing more to move).
  std::vector<std::pair<uint64_t, uint64_t>> Save(const std::string& path, bool toBound,
                                                  uint32_t kind, uint32_t createFlags) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    engine::Fd worker(pair[0]);
    // A word the stand-in never says fails the save, rather than hold it.
    const timeval bound{10, 0};
    ::setsockopt(worker.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ServiceEnd service{engine::Fd(pair[1])};
    engine::Volume v;
    v.handle = 1;
    v.size = kDisk - kMiB;
    v.formatWord = 2;
    v.createFlags = createFlags;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      v.imageDevice = st.st_dev;
      v.imageInode = st.st_ino;
    }
    {
      const engine::Fd src(::open(ram_.c_str(), O_RDONLY | O_CLOEXEC));
      engine::WorkerSideScope side(worker.get(), "");
      engine::TellProgressTotal();
      const engine::ServiceFileInWorker own(src.get());
      engine::WriteVolumeContent(v, src.get(), 0,
                                 engine::ImageTarget::Open(path, engine::ProcessIdentity()),
                                 toBound, kind);
      engine::ExpectProgress(0);
    }
    worker = engine::Fd();
    return service.Told();
  }

  static constexpr uint64_t kDisk = 48 * kMiB;
  std::string raw_;
  std::string ram_;
};

// Each kind of save: a new file in the own format, a new fixed or dynamic
// VHDX, and a fixed or dynamic VHD or VHDX rewritten in a copy of the old
// one (qemu-img's, holding the disk). What it said last before its end is
// what it moved in all; what it said before that was never less.
TEST_F(SaveTotals, EachSaveSaysWhatItMovesInAll) {
  struct Case {
    const char* name;
    const char* qemuFormat;  // the image rewritten; null: a new file
    const char* subformat;
    uint32_t kind;
    uint32_t createFlags;
  };
  const Case cases[] = {
      {"own.img", nullptr, nullptr, ZEPLO_SAVE_OWN, 0},
      {"new-fixed.vhdx", nullptr, nullptr, ZEPLO_SAVE_VHDX, 0},
      {"new-dynamic.vhdx", nullptr, nullptr, ZEPLO_SAVE_VHDX, ZEPLO_VOLUME_DYNAMIC},
      {"fixed.vhd", "vpc", "fixed", ZEPLO_SAVE_OWN, 0},
      {"dynamic.vhd", "vpc", "dynamic", ZEPLO_SAVE_OWN, ZEPLO_VOLUME_DYNAMIC},
      {"fixed.vhdx", "vhdx", "fixed", ZEPLO_SAVE_OWN, 0},
      {"dynamic.vhdx", "vhdx", "dynamic", ZEPLO_SAVE_OWN, ZEPLO_VOLUME_DYNAMIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.qemuFormat) {
      if (QemuImg().empty()) continue;
      ASSERT_EQ(RunQemuImg({"convert", "-f", "raw", "-O", c.qemuFormat, "-o",
                            std::string("subformat=") + c.subformat, raw_, path}),
                0);
    }
    const auto told = Save(path, c.qemuFormat != nullptr, c.kind, c.createFlags);
    ASSERT_GE(told.size(), 2u) << "a total, and the end";
    const uint64_t moved = told.back().first;
    EXPECT_EQ(told.back().second, moved);
    EXPECT_EQ(told[told.size() - 2].second, moved) << "its last total is what it moved";
    for (size_t i = 0; i + 1 < told.size(); ++i) {
      EXPECT_GE(told[i].second, moved) << "total " << i << " of " << told.size();
    }
    EXPECT_GT(moved, (1 + 3 * 300) << 10) << "its data at least";
  }
}

}  // namespace
