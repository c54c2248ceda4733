// A FUSE file system whose daemon stops answering: served by a thread of
// this process straight over /dev/fuse, it holds one file, "stalled" unless
// named otherwise, which every user may open (and run) while the daemon
// answers. What it told the kernel about names and attributes stays valid
// for an hour, so that only opening a file asks the daemon again. Once it is stopped, as a
// daemon that got SIGSTOP, closing a descriptor of that file waits (for the
// answer to its flush) until the connection is aborted, which the
// destructor does: a process that holds such a descriptor is to be ended
// after that (its end closes it). Mounting takes root.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/fd.h"

namespace zeplotest {

class StalledFuse {
 public:
  // Mounts the file system on the folder `dir`, which must exist.
  explicit StalledFuse(const std::string& dir, const std::string& name = "stalled")
      : dir_(dir), name_(name) {
    device_ = engine::Fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device_.valid()) return;
    const std::string options =
        "fd=" + std::to_string(device_.get()) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    if (::mount("stalled", dir_.c_str(), "fuse.stalled", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      device_ = engine::Fd();
      return;
    }
    mounted_ = true;
    thread_ = std::thread([this] { Serve(); });
  }

  ~StalledFuse() {
    Stop();
    // A forced unmount aborts the connection, whoever else holds the
    // daemon's end (a forked child of this process): every waiter is
    // released.
    if (mounted_) ::umount2(dir_.c_str(), MNT_FORCE | MNT_DETACH);
  }

  StalledFuse(const StalledFuse&) = delete;
  StalledFuse& operator=(const StalledFuse&) = delete;

  bool mounted() const { return mounted_; }
  std::string file() const { return dir_ + "/" + name_; }

  // From now on the daemon answers nothing.
  void Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }

 private:
  static constexpr uint64_t kRoot = FUSE_ROOT_ID;
  static constexpr uint64_t kFile = 2;
  static constexpr uint64_t kValidSeconds = 3600;

  static fuse_attr AttrOf(uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == kRoot ? (S_IFDIR | 0755) : (S_IFREG | 0777);
    attr.nlink = node == kRoot ? 2 : 1;
    attr.blksize = 4096;
    return attr;
  }

  void Reply(uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    std::vector<char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{static_cast<uint32_t>(out.size()), error, unique};
    std::memcpy(out.data(), &header, sizeof header);
    if (size) std::memcpy(out.data() + sizeof header, body, size);
    [[maybe_unused]] ssize_t n = ::write(device_.get(), out.data(), out.size());
  }

  void Serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + (128 << 10));
    for (;;) {
      pollfd p[2] = {{device_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(device_.get(), buffer.data(), buffer.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
        return;
      }
      fuse_in_header in;
      std::memcpy(&in, buffer.data(), sizeof in);
      const char* body = buffer.data() + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init;
          std::memcpy(&init, body, sizeof init);
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
          out.max_readahead = init.max_readahead;
          out.max_write = 4096;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP: {
          if (in.nodeid != kRoot || name_ != body) {
            Reply(in.unique, -ENOENT);
            break;
          }
          fuse_entry_out out{};
          out.nodeid = kFile;
          out.generation = 1;
          out.entry_valid = out.attr_valid = kValidSeconds;
          out.attr = AttrOf(kFile);
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr_valid = kValidSeconds;
          out.attr = AttrOf(in.nodeid);
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
          fuse_open_out out{};
          out.fh = 1;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
          Reply(in.unique, 0);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // never answered
        default:
          Reply(in.unique, -ENOSYS);
          break;
      }
    }
  }

  std::string dir_;
  std::string name_;
  engine::Fd device_;
  engine::Fd stop_{::eventfd(0, EFD_CLOEXEC)};
  bool mounted_ = false;
  std::thread thread_;
};

}  // namespace zeplotest
