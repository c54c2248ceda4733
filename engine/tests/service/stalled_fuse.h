// A FUSE file system whose daemon stops answering, all of it or one kind of
// request: served by a thread of this process straight over /dev/fuse, it
// keeps a small file system in memory (folders, files, names, links). It
// starts with one file, "stalled" unless named otherwise, which every user
// may open (and run), in a root folder owned by the user given (root by
// default), who owns the mount as its daemon's user would; files made in it belong to the user who
// made them, and the daemon itself refuses nobody. What it told the kernel about names and
// attributes stays valid for an hour, so that only opening a file asks the
// daemon again.
//
// Hold(FUSE_WRITE) (or FUSE_CREATE, FUSE_FSYNC, FUSE_RENAME, FUSE_SETATTR,
// ...) keeps every request of that kind unanswered, as a user's daemon or a
// hung network share may, while lookups, stats and the rest are answered;
// Release() answers them (they then take effect) and holds no more.
// Trickle() takes one byte (or a few) of one write at a time, at intervals,
// as a daemon or a share that is slow beyond use: its writer keeps moving. Stop()
// answers nothing more at all, as a daemon that got SIGSTOP: closing a
// descriptor of one of its files then waits (for the answer to its flush).
// HandDaemonTo(uid) stops it too, and leaves its end of the connection to a
// process of that user's alone, as a user's own daemon that stopped.
// The destructor aborts the connection, which releases every waiter with an
// error: a process that holds such a descriptor is to be ended after that
// (its end closes it). Mounting takes root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/falloc.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/fd.h"

namespace zeplotest {

class StalledFuse {
 public:
  // Mounts the file system on the folder `dir`, which must exist; its root
  // folder belongs to `owner`. `options` says how the kernel is to write:
  // with kBigWrites a write request carries up to 128 KiB (else one page), as
  // a fast folder's do; with kWritebackCache the kernel keeps what is written
  // to its files in its page cache and sends it later (on a sync, a close or
  // its own time), as a daemon that asks for the writeback cache has it;
  // with kNoHolePunching it punches no holes (EOPNOTSUPP), as many network
  // shares and FUSE daemons do not.
  enum Option : unsigned { kBigWrites = 1, kWritebackCache = 2, kNoHolePunching = 4 };
  explicit StalledFuse(const std::string& dir, const std::string& name = "stalled", uid_t owner = 0,
                       gid_t group = 0, unsigned options = 0)
      : dir_(dir), name_(name), options_(options) {
    Node& root = nodes_[kRoot];
    root.mode = S_IFDIR | 0755;
    root.uid = owner;
    root.gid = group;
    root.nlink = 2;
    Node& file = nodes_[kFirstFile];
    file.mode = S_IFREG | 0777;
    root.children[name_] = kFirstFile;
    device_ = engine::Fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!device_.valid()) return;
    const std::string mountOptions = "fd=" + std::to_string(device_.get()) +
                                     ",rootmode=40000,user_id=" + std::to_string(owner) +
                                     ",group_id=" + std::to_string(group) + ",allow_other";
    if (::mount("stalled", dir_.c_str(), "fuse.stalled", MS_NOSUID | MS_NODEV,
                mountOptions.c_str()) != 0) {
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
    if (daemon_ > 0) {
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  StalledFuse(const StalledFuse&) = delete;
  StalledFuse& operator=(const StalledFuse&) = delete;

  bool mounted() const { return mounted_; }
  std::string file() const { return dir_ + "/" + name_; }

  // From now on every request of kind `opcode` (of each of `opcodes`)
  // waits unanswered.
  void Hold(uint32_t opcode) { Hold(std::set<uint32_t>{opcode}); }
  void Hold(const std::set<uint32_t>& opcodes) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = opcodes;
  }

  // Answers the requests held so far, and holds none from now on.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_.clear();
      trickleMs_ = 0;
      // Answered even when the next Hold comes before the daemon's thread
      // wakes.
      for (std::vector<char>& request : held_) released_.push_back(std::move(request));
      held_.clear();
    }
    Wake(wake_);
  }

  // From now on each write takes `bytes` at most, and one write is
  // answered every `everyMs`; Release() ends it.
  void Trickle(int everyMs, uint32_t bytes = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trickleMs_ = everyMs;
      trickleBytes_ = bytes;
    }
    Wake(wake_);
  }

  // Trickle() from now on paces only the writes to files whose name, when
  // they were made, began with `prefix` (a save's new file is named after
  // its image); the other files' writes are answered at once.
  void TrickleOnly(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    trickleOnly_ = prefix;
  }

  // Waits up to `boundMs` for `count` writes to come while writes trickle;
  // true once they did.
  bool WaitTrickled(int boundMs, uint64_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMs),
                             [&] { return trickledWrites_ >= count; });
  }

  // Waits up to `boundMs` for `count` requests to be held; true once they are.
  bool WaitHeld(size_t count, int boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMs),
                             [&] { return held_.size() >= count; });
  }

  // Whether a request held now was made by a thread of process `pid`.
  bool HeldFromProcess(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::vector<char>& request : held_) {
      fuse_in_header in;
      std::memcpy(&in, request.data(), sizeof in);
      const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(in.pid);
      if (in.pid != 0 && ::access(task.c_str(), F_OK) == 0) return true;
    }
    return false;
  }

  // From now on the daemon answers nothing, and only a process of user
  // `uid` holds its end of the connection (this process's copy is closed):
  // the file system is that user's own in every way.
  void HandDaemonTo(uid_t uid) {
    Stop();
    if (!device_.valid()) return;
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::close_range(0, static_cast<unsigned>(device_.get()) - 1, 0);
      ::close_range(static_cast<unsigned>(device_.get()) + 1, ~0u, 0);
      if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
          ::setresuid(uid, uid, uid) == 0) {
        for (;;) ::pause();
      }
      ::_exit(1);
    }
    device_ = engine::Fd();
  }

  // From now on the daemon answers nothing.
  void Stop() {
    if (!thread_.joinable()) return;
    Wake(stop_);
    thread_.join();
  }

 private:
  static constexpr uint64_t kRoot = FUSE_ROOT_ID;
  static constexpr uint64_t kFirstFile = 2;
  static constexpr uint64_t kValidSeconds = 3600;
  static constexpr uint32_t kMaxWrite = 128 << 10;
  // Zeros after a request, where a kernel's shorter structure ends.
  static constexpr size_t kPadding = 256;

  // A file's bytes: the pieces written to, the rest zeros. Sizing a file
  // costs nothing, as on a real file system: a daemon that filled each new
  // size with zeros would itself be slow to answer, on a loaded machine
  // for seconds, where the test means a folder that answers at once.
  class Data {
   public:
    uint64_t size() const { return size_; }

    void Resize(uint64_t size) {
      if (size < size_) Zero(size, size_ - size);
      size_ = size;
    }

    void Write(uint64_t offset, const char* bytes, size_t n) {
      for (size_t done = 0; done < n;) {
        const uint64_t at = offset + done;
        std::string& piece = pieces_[at / kPiece];
        if (piece.empty()) piece.assign(kPiece, '\0');
        const size_t take = std::min<size_t>(n - done, kPiece - at % kPiece);
        std::memcpy(&piece[at % kPiece], bytes + done, take);
        done += take;
      }
      size_ = std::max<uint64_t>(size_, offset + n);
    }

    // At most `n` bytes from `offset`, none beyond the end.
    std::string Read(uint64_t offset, size_t n) const {
      const uint64_t from = std::min(offset, size_);
      std::string out(static_cast<size_t>(std::min<uint64_t>(n, size_ - from)), '\0');
      ForEachPiece(from, out.size(),
                   [&](const std::string& piece, size_t in, size_t at, size_t take) {
                     std::memcpy(&out[at], &piece[in], take);
                   });
      return out;
    }

    void Zero(uint64_t offset, uint64_t length) {
      for (uint64_t at = offset; at < offset + length;) {
        const uint64_t index = at / kPiece;
        const uint64_t take = std::min<uint64_t>(offset + length - at, kPiece - at % kPiece);
        const auto piece = pieces_.find(index);
        if (piece != pieces_.end() && take == kPiece) {
          pieces_.erase(piece);
        } else if (piece != pieces_.end()) {
          std::fill_n(&piece->second[at % kPiece], take, '\0');
        }
        at += take;
      }
    }

   private:
    static constexpr uint64_t kPiece = 64 << 10;

    // `use` gets each written piece that [offset, offset + n) reaches, where
    // in it the range starts, where in the range it lies, and how much.
    template <typename Use>
    void ForEachPiece(uint64_t offset, size_t n, Use&& use) const {
      for (size_t done = 0; done < n;) {
        const uint64_t at = offset + done;
        const size_t take = std::min<size_t>(n - done, kPiece - at % kPiece);
        const auto piece = pieces_.find(at / kPiece);
        if (piece != pieces_.end()) use(piece->second, at % kPiece, done, take);
        done += take;
      }
    }

    uint64_t size_ = 0;
    std::map<uint64_t, std::string> pieces_;
  };

  struct Node {
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t nlink = 1;
    std::string madeAs;  // its name when it was made
    Data data;
    std::map<std::string, uint64_t> children;
  };

  static void Wake(const engine::Fd& fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
  }

  fuse_attr AttrOf(uint64_t id) {
    const Node& node = nodes_[id];
    fuse_attr attr{};
    attr.ino = id;
    attr.mode = node.mode;
    attr.nlink = node.nlink;
    attr.uid = node.uid;
    attr.gid = node.gid;
    attr.size = S_ISDIR(node.mode) ? 4096 : node.data.size();
    attr.blocks = (attr.size + 511) / 512;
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

  void ReplyEntry(uint64_t unique, uint64_t id) {
    fuse_entry_out out{};
    out.nodeid = id;
    out.generation = 1;
    out.entry_valid = out.attr_valid = kValidSeconds;
    out.attr = AttrOf(id);
    Reply(unique, 0, &out, sizeof out);
  }

  void ReplyAttr(uint64_t unique, uint64_t id) {
    fuse_attr_out out{};
    out.attr_valid = kValidSeconds;
    out.attr = AttrOf(id);
    Reply(unique, 0, &out, sizeof out);
  }

  // A new node named `name` in folder `parent`: its id, or 0 (with the
  // error in `error`).
  uint64_t Make(uint64_t parent, const std::string& name, uint32_t mode, const fuse_in_header& in,
                int& error) {
    auto folder = nodes_.find(parent);
    if (folder == nodes_.end() || !S_ISDIR(folder->second.mode)) {
      error = -ENOTDIR;
      return 0;
    }
    if (folder->second.children.count(name)) {
      error = -EEXIST;
      return 0;
    }
    const uint64_t id = next_++;
    Node& node = nodes_[id];
    node.mode = mode;
    node.uid = in.uid;
    node.gid = in.gid;
    node.nlink = S_ISDIR(mode) ? 2 : 1;
    node.madeAs = name;
    nodes_[parent].children[name] = id;
    return id;
  }

  Node* Child(uint64_t parent, const std::string& name, uint64_t* id = nullptr) {
    auto folder = nodes_.find(parent);
    if (folder == nodes_.end()) return nullptr;
    auto child = folder->second.children.find(name);
    if (child == folder->second.children.end()) return nullptr;
    if (id) *id = child->second;
    return &nodes_[child->second];
  }

  void Unlink(uint64_t parent, const std::string& name) {
    uint64_t id = 0;
    Node* node = Child(parent, name, &id);
    if (!node) return;
    if (node->nlink > 0) --node->nlink;
    nodes_[parent].children.erase(name);
  }

  void Rename(uint64_t unique, uint64_t from, const char* names, uint64_t to, uint32_t flags) {
    const std::string oldName = names;
    const std::string newName = names + oldName.size() + 1;
    uint64_t id = 0;
    if (!Child(from, oldName, &id)) return Reply(unique, -ENOENT);
    if (flags & ~static_cast<uint32_t>(RENAME_NOREPLACE)) return Reply(unique, -EINVAL);
    uint64_t replaced = 0;
    if (Child(to, newName, &replaced)) {
      if (flags & RENAME_NOREPLACE) return Reply(unique, -EEXIST);
      if (replaced != id) Unlink(to, newName);
    }
    nodes_[from].children.erase(oldName);
    nodes_[to].children[newName] = id;
    Reply(unique, 0);
  }

  void ReadDir(uint64_t unique, uint64_t id, const fuse_read_in& read) {
    std::vector<std::pair<std::string, uint64_t>> entries = {{".", id}, {"..", kRoot}};
    for (const auto& [name, child] : nodes_[id].children) entries.emplace_back(name, child);
    std::vector<char> out;
    for (size_t i = read.offset; i < entries.size(); ++i) {
      const std::string& name = entries[i].first;
      const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
      if (out.size() + size > read.size) break;
      std::vector<char> record(size);
      fuse_dirent entry{};
      entry.ino = entries[i].second;
      entry.off = i + 1;
      entry.namelen = static_cast<uint32_t>(name.size());
      entry.type = (nodes_[entries[i].second].mode & S_IFMT) >> 12;
      std::memcpy(record.data(), &entry, FUSE_NAME_OFFSET);
      std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
      out.insert(out.end(), record.begin(), record.end());
    }
    Reply(unique, 0, out.data(), out.size());
  }

  // `limit`: the most bytes a write takes (0: all of it).
  void Answer(const char* request, uint32_t limit = 0) {
    fuse_in_header in;
    std::memcpy(&in, request, sizeof in);
    const char* body = request + sizeof in;
    const auto node = nodes_.find(in.nodeid);
    const bool known = node != nodes_.end();
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init;
        std::memcpy(&init, body, sizeof init);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init.max_readahead;
        out.max_write = kMaxWrite;
        if (options_ & kBigWrites) out.flags |= init.flags & FUSE_BIG_WRITES;
        if (options_ & kWritebackCache) out.flags |= init.flags & FUSE_WRITEBACK_CACHE;
        Reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        uint64_t id = 0;
        if (!Child(in.nodeid, body, &id)) return Reply(in.unique, -ENOENT);
        ReplyEntry(in.unique, id);
        break;
      }
      case FUSE_GETATTR:
        if (!known) return Reply(in.unique, -ENOENT);
        ReplyAttr(in.unique, in.nodeid);
        break;
      case FUSE_SETATTR: {
        if (!known) return Reply(in.unique, -ENOENT);
        fuse_setattr_in set;
        std::memcpy(&set, body, sizeof set);
        Node& n = node->second;
        if (set.valid & FATTR_SIZE) n.data.Resize(set.size);
        if (set.valid & FATTR_MODE) n.mode = (n.mode & S_IFMT) | (set.mode & 07777);
        if (set.valid & FATTR_UID) n.uid = set.uid;
        if (set.valid & FATTR_GID) n.gid = set.gid;
        ReplyAttr(in.unique, in.nodeid);
        break;
      }
      case FUSE_MKNOD:
      case FUSE_MKDIR: {
        uint32_t mode;
        const char* name;
        if (in.opcode == FUSE_MKNOD) {
          fuse_mknod_in make;
          std::memcpy(&make, body, sizeof make);
          if (!S_ISREG(make.mode)) return Reply(in.unique, -EPERM);
          mode = make.mode;
          name = body + sizeof make;
        } else {
          fuse_mkdir_in make;
          std::memcpy(&make, body, sizeof make);
          mode = S_IFDIR | (make.mode & 07777);
          name = body + sizeof make;
        }
        int error = 0;
        const uint64_t id = Make(in.nodeid, name, mode, in, error);
        if (!id) return Reply(in.unique, error);
        ReplyEntry(in.unique, id);
        break;
      }
      case FUSE_CREATE: {
        fuse_create_in create;
        std::memcpy(&create, body, sizeof create);
        int error = 0;
        const uint64_t id =
            Make(in.nodeid, body + sizeof create, S_IFREG | (create.mode & 07777), in, error);
        if (!id) return Reply(in.unique, error);
        struct {
          fuse_entry_out entry;
          fuse_open_out open;
        } out{};
        out.entry.nodeid = id;
        out.entry.generation = 1;
        out.entry.entry_valid = out.entry.attr_valid = kValidSeconds;
        out.entry.attr = AttrOf(id);
        out.open.fh = 1;
        Reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_UNLINK:
      case FUSE_RMDIR: {
        Node* child = Child(in.nodeid, body);
        if (!child) return Reply(in.unique, -ENOENT);
        if (in.opcode == FUSE_RMDIR && !child->children.empty()) {
          return Reply(in.unique, -ENOTEMPTY);
        }
        Unlink(in.nodeid, body);
        Reply(in.unique, 0);
        break;
      }
      case FUSE_RENAME: {
        fuse_rename_in rename;
        std::memcpy(&rename, body, sizeof rename);
        Rename(in.unique, in.nodeid, body + sizeof rename, rename.newdir, 0);
        break;
      }
      case FUSE_RENAME2: {
        fuse_rename2_in rename;
        std::memcpy(&rename, body, sizeof rename);
        Rename(in.unique, in.nodeid, body + sizeof rename, rename.newdir, rename.flags);
        break;
      }
      case FUSE_LINK: {
        fuse_link_in link;
        std::memcpy(&link, body, sizeof link);
        const std::string name = body + sizeof link;
        if (!nodes_.count(link.oldnodeid)) return Reply(in.unique, -ENOENT);
        if (Child(in.nodeid, name)) return Reply(in.unique, -EEXIST);
        nodes_[in.nodeid].children[name] = link.oldnodeid;
        ++nodes_[link.oldnodeid].nlink;
        ReplyEntry(in.unique, link.oldnodeid);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = 1;
        Reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ: {
        if (!known) return Reply(in.unique, -ENOENT);
        fuse_read_in read;
        std::memcpy(&read, body, sizeof read);
        const std::string data = node->second.data.Read(read.offset, read.size);
        Reply(in.unique, 0, data.data(), data.size());
        break;
      }
      case FUSE_READDIR: {
        if (!known) return Reply(in.unique, -ENOENT);
        fuse_read_in read;
        std::memcpy(&read, body, sizeof read);
        ReadDir(in.unique, in.nodeid, read);
        break;
      }
      case FUSE_WRITE: {
        if (!known) return Reply(in.unique, -ENOENT);
        fuse_write_in write;
        std::memcpy(&write, body, sizeof write);
        if (limit) write.size = std::min<uint32_t>(write.size, limit);
        node->second.data.Write(write.offset, body + sizeof write, write.size);
        fuse_write_out out{};
        out.size = write.size;
        Reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_FALLOCATE: {
        if (!known) return Reply(in.unique, -ENOENT);
        fuse_fallocate_in allocate;
        std::memcpy(&allocate, body, sizeof allocate);
        Data& data = node->second.data;
        const uint64_t end = allocate.offset + allocate.length;
        if (allocate.mode == 0) {
          if (data.size() < end) data.Resize(end);
        } else if (allocate.mode == (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE) &&
                   !(options_ & kNoHolePunching)) {
          if (allocate.offset < data.size()) {
            data.Zero(allocate.offset, std::min<uint64_t>(end, data.size()) - allocate.offset);
          }
        } else {
          return Reply(in.unique, -EOPNOTSUPP);
        }
        Reply(in.unique, 0);
        break;
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.blocks = out.st.bfree = out.st.bavail = 1 << 20;
        out.st.files = out.st.ffree = 1 << 20;
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        Reply(in.unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_ACCESS:
        // Not asked again: the kernel then allows every access by itself,
        // so that what was looked up before a stop needs no answer after.
        Reply(in.unique, -ENOSYS);
        break;
      case FUSE_FLUSH:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FSYNC:
      case FUSE_FSYNCDIR:
        Reply(in.unique, 0);
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
      case FUSE_DESTROY:
        break;  // never answered
      default:
        Reply(in.unique, -ENOSYS);
        break;
    }
  }

  void Serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + kMaxWrite + kPadding);
    auto nextTrickle = std::chrono::steady_clock::now();
    for (;;) {
      pollfd p[3] = {
          {device_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int waitMs = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (trickleMs_ && !trickled_.empty()) {
          waitMs = static_cast<int>(
              std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       nextTrickle - std::chrono::steady_clock::now())
                                       .count()));
        }
      }
      if (::poll(p, 3, waitMs) < 0 && errno != EINTR) return;
      if (p[1].revents) return;
      {
        // A little of the oldest write, once its time came; all of every
        // write once the trickle ended.
        std::vector<std::vector<char>> due;
        uint32_t limit = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!trickleMs_) {
            due.swap(trickled_);
          } else if (!trickled_.empty() && std::chrono::steady_clock::now() >= nextTrickle) {
            due.push_back(std::move(trickled_.front()));
            trickled_.erase(trickled_.begin());
            limit = trickleBytes_;
            // From when it was due: a late wake of this thread is made up.
            const auto every = std::chrono::milliseconds(trickleMs_);
            nextTrickle = std::max(nextTrickle + every, std::chrono::steady_clock::now() - every);
          }
        }
        for (const std::vector<char>& request : due) Answer(request.data(), limit);
      }
      if (p[2].revents) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
        std::vector<std::vector<char>> released;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          released.swap(released_);
        }
        changed_.notify_all();
        for (const std::vector<char>& request : released) Answer(request.data());
      }
      if (!(p[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(device_.get(), buffer.data(), buffer.size() - kPadding);
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        if (n < 0 && (errno == EINTR || errno == ENOENT)) continue;
        return;
      }
      fuse_in_header in;
      std::memcpy(&in, buffer.data(), sizeof in);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holding_.count(in.opcode)) {
          held_.emplace_back(buffer.begin(), buffer.begin() + n);
          held_.back().resize(static_cast<size_t>(n) + kPadding);
          changed_.notify_all();
          continue;
        }
        const auto written = nodes_.find(in.nodeid);
        if (trickleMs_ && in.opcode == FUSE_WRITE &&
            (trickleOnly_.empty() ||
             (written != nodes_.end() && written->second.madeAs.rfind(trickleOnly_, 0) == 0))) {
          // Paced from the last answer, not from this request's coming: the
          // writer's own time between its requests does not slow the pace.
          if (trickled_.empty())
            nextTrickle = std::max(nextTrickle, std::chrono::steady_clock::now());
          trickled_.emplace_back(buffer.begin(), buffer.begin() + n);
          trickled_.back().resize(static_cast<size_t>(n) + kPadding);
          ++trickledWrites_;
          changed_.notify_all();
          continue;
        }
      }
      // The request's body is read as whole structures: what a shorter one
      // leaves is zeros.
      std::fill(buffer.begin() + n, buffer.begin() + n + kPadding, 0);
      Answer(buffer.data());
    }
  }

  std::string dir_;
  std::string name_;
  unsigned options_ = 0;
  engine::Fd device_;
  engine::Fd stop_{::eventfd(0, EFD_CLOEXEC)};
  engine::Fd wake_{::eventfd(0, EFD_CLOEXEC)};
  bool mounted_ = false;
  pid_t daemon_ = -1;  // the process that holds the device, when handed over
  std::thread thread_;
  // The file system, the daemon's thread's alone once it serves.
  std::map<uint64_t, Node> nodes_;
  uint64_t next_ = kFirstFile + 1;
  // What is held, shared with the test's thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<uint32_t> holding_;
  std::vector<std::vector<char>> held_;
  std::vector<std::vector<char>> released_;
  int trickleMs_ = 0;
  uint32_t trickleBytes_ = 1;
  std::string trickleOnly_;
  uint64_t trickledWrites_ = 0;
  std::vector<std::vector<char>> trickled_;
};

}  // namespace zeplotest
