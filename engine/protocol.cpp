#include "engine/protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/byte_order.h"
#include "base/descriptor_passing.h"

// Installed headers older than the kernel may not name it yet.
#ifndef SO_PASSRIGHTS
#define SO_PASSRIGHTS 83
#endif

namespace engine::wire {

namespace {

std::atomic<bool> gRefuseDescriptors{true};

constexpr uint32_t kMaxLabel = 1024;
constexpr uint32_t kMaxEntries = 4096;

Field U8(const char* name) {
  return {name, Kind::U8};
}
Field U16(const char* name) {
  return {name, Kind::U16};
}
Field U32(const char* name) {
  return {name, Kind::U32};
}
Field U64(const char* name) {
  return {name, Kind::U64};
}
Field Bytes(const char* name, uint32_t max) {
  return {name, Kind::Bytes, max};
}
Field List(const char* name, uint32_t max, uint32_t maxItem) {
  return {name, Kind::BytesList, max, maxItem};
}
Field Numbers(const char* name, uint32_t max) {
  return {name, Kind::U64List, max};
}
Field File(const char* name) {
  return {name, Kind::File};
}
Field Folder(const char* name) {
  return {name, Kind::Folder};
}

// The table: one row per operation, in the order of Op. It is never freed:
// a library thread may still send while the process ends.
const std::vector<OpSpec>& Table() {
  static const auto* table = new std::vector<OpSpec>{
      {"ZeploInitialize", Access::Anyone, {}, {U64("eventSeq")}},
      {"ZeploIsLetterUsed", Access::Anyone, {U16("letter")}, {U8("used")}},
      {"ZeploIsMemoryVolume", Access::Anyone, {U16("letter")}, {U8("memory")}},
      {"ZeploFindVolumeByLetter", Access::Anyone, {U16("letter")}, {U64("handle")}},
      {"ZeploGetVolumes", Access::Anyone, {}, {Numbers("handles", 1u << 16)}},
      {"ZeploQueryVolumeInformation", Access::Anyone, {U64("handle")}, {Bytes("info", 152)}},
      {"ZeploGetImageFilePath",
       Access::Anyone,
       {U64("handle")},
       {U8("bound"), Bytes("path", kMaxPath)}},
      {"ZeploCreateMemoryVolumeEx",
       Access::Manage,
       {U64("size"), File("image"), U32("flags"), U32("numaNode"), U32("formatWord"),
        U32("compress"), Bytes("label", kMaxLabel)},
       {Bytes("result", 16)}},
      {"ZeploMountImage", Access::Manage, {File("image"), U32("flags")}, {Bytes("result", 16)}},
      {"ZeploCreateLink",
       Access::Manage,
       {U64("handle"), U32("mode"), U16("letter"), U32("reserved")},
       {}},
      {"ZeploUnmount", Access::Manage, {U64("handle"), U8("force")}, {}},
      {"ZeploUnmountEx", Access::Manage, {U64("handle"), U8("force")}, {}},
      {"ZeploSaveImage", Access::Manage, {U64("handle"), U32("mode")}, {}},
      {"ZeploSaveImageEx", Access::Manage, {U64("handle"), U32("kind"), Folder("target")}, {}},
      {"ZeploResizeVolume",
       Access::Manage,
       {U64("handle"), U64("newSize")},
       {U64("resultingSize")}},
      {"ZeploSetProperties", Access::Manage, {U64("handle"), U32("set"), U32("clear")}, {}},
      {"ZeploSetFlushState", Access::Manage, {U64("handle"), U32("seconds"), U32("mode")}, {}},
      {"ZeploProbeImage", Access::Anyone, {File("image")}, {Bytes("info", 32)}},
      {"ZeploCreateImage",
       Access::Anyone,
       {Folder("target"), U8("option"), U32("kind"), U64("size"), U32("formatWord"),
        Bytes("label", kMaxLabel)},
       {}},
      {"ZeploGetSettings", Access::Anyone, {}, {U32("allowStandardUsers")}},
      {"ZeploSetSettings", Access::Admin, {U32("allowStandardUsers")}, {}},
      {"ZeploAddAutoVolumeEx",
       Access::Manage,
       {U16("letter"), U32("reserved1"), U32("reserved2"), U32("flags"), U32("numaNode"),
        U32("options"), U64("size"), U32("formatWord"), Bytes("label", kMaxLabel), U8("hasImage"),
        Bytes("image", kMaxPath), List("folders", 256, kMaxPath), U32("imageMode"),
        U32("saveInterval")},
       {}},
      {"ZeploGetAutoVolumes",
       Access::Anyone,
       {},
       {List("records", kMaxEntries, 42), List("labels", kMaxEntries, kMaxLabel),
        List("images", kMaxEntries, kMaxPath), Numbers("folderCounts", kMaxEntries),
        List("folders", 1u << 16, kMaxPath)}},
      {"ZeploDeleteAutoVolume", Access::Manage, {U16("letter")}, {}},
      {"ZeploDeleteAllAutoVolumes", Access::Manage, {}, {}},
      {"ZeploInstallEngine", Access::Admin, {File("inf"), U8("flags")}, {U32("rebootNeeded")}},
      {"ZeploUninstallEngine", Access::Admin, {File("inf")}, {}},
      {"ZeploDrivesGetMask", Access::Anyone, {}, {U32("mask")}},
      {"ZeploDrivesQuery",
       Access::Anyone,
       {U16("letter")},
       {U32("kind"), U32("formatWord"), U64("handle"), U64("size"), U64("allocatedBytes"),
        U8("mounted"), U8("memoryVolume"), Bytes("fileSystem", 15), Bytes("label", 63),
        Bytes("folder", kMaxPath), U8("awaitsMount")}},
      {"ZeploDrivesQuerySpace", Access::Anyone, {U16("letter")}, {U64("total"), U64("free")}},
      {"Subscribe", Access::Anyone, {U64("lastSeq")}, {}},
      {"Control",
       Access::Control,
       {List("args", 64, kMaxPath)},
       {U32("status"), Bytes("output", 4u << 20), Bytes("error", 64u << 10)}},
      // Named as the call it serves: a fault injected there applies.
      {"ZeploGetVolumes",
       Access::Anyone,
       {},
       {Numbers("handles", 1u << 16), List("answers", 3u << 16, kMaxPath + 512)}},
  };
  return *table;
}

// ---- Little-endian fields of a payload.

void PutNumber(std::string& out, uint64_t value, size_t width) {
  uint8_t bytes[8];
  base::PutLe64(bytes, value);
  out.append(reinterpret_cast<const char*>(bytes), width);
}

void PutBytes(std::string& out, const std::string& bytes) {
  PutNumber(out, bytes.size(), 4);
  out += bytes;
}

bool GetNumber(const std::string& in, size_t& at, size_t width, uint64_t& value) {
  if (in.size() - at < width) return false;
  uint8_t bytes[8] = {};
  std::memcpy(bytes, in.data() + at, width);
  value = base::GetLe64(bytes);
  at += width;
  return true;
}

bool GetBytes(const std::string& in, size_t& at, uint32_t max, std::string& bytes) {
  uint64_t length = 0;
  if (!GetNumber(in, at, 4, length) || length > max || in.size() - at < length) return false;
  bytes.assign(in, at, length);
  at += length;
  return true;
}

size_t WidthOf(Kind kind) {
  switch (kind) {
    case Kind::U8:
      return 1;
    case Kind::U16:
      return 2;
    case Kind::U32:
      return 4;
    default:
      return 8;
  }
}

}  // namespace

FileArg::FileArg(const FileArg& other)
    : state(other.state), path(other.path), name(other.name), error(other.error) {
  if (other.fd.valid()) fd = Fd(::fcntl(other.fd.get(), F_DUPFD_CLOEXEC, 0));
}

FileArg& FileArg::operator=(const FileArg& other) {
  if (this != &other) *this = FileArg(other);
  return *this;
}

const OpSpec* Spec(Op op) {
  return Spec(static_cast<uint16_t>(op));
}

const OpSpec* Spec(uint16_t op) {
  const auto& table = Table();
  if (op < 1 || op > table.size()) return nullptr;
  return &table[op - 1];
}

const std::vector<Field>& HookFields() {
  static const auto* fields = new std::vector<Field>{
      Bytes("pauseAt", 64), U8("mount"), U8("hasToolPath"), Bytes("toolPath", kMaxPath)};
  return *fields;
}

const std::vector<Field>& EventFields() {
  static const auto* fields = new std::vector<Field>{U64("seq"), U32("type"), U64("value")};
  return *fields;
}

const std::vector<Field>& PausedFields() {
  static const auto* fields = new std::vector<Field>{Bytes("point", 64)};
  return *fields;
}

bool Encode(const std::vector<Field>& fields, const Values& values, std::string& payload,
            std::vector<int>& fds) {
  if (values.size() != fields.size()) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const Value& v = values[i];
    switch (f.kind) {
      case Kind::U8:
      case Kind::U16:
      case Kind::U32:
      case Kind::U64: {
        const size_t width = WidthOf(f.kind);
        if (width < 8 && v.number >> (8 * width) != 0) return false;
        PutNumber(payload, v.number, width);
        break;
      }
      case Kind::Bytes:
        if (v.bytes.size() > f.max) return false;
        PutBytes(payload, v.bytes);
        break;
      case Kind::BytesList:
        if (v.list.size() > f.max) return false;
        PutNumber(payload, v.list.size(), 4);
        for (const std::string& item : v.list) {
          if (item.size() > f.maxItem) return false;
          PutBytes(payload, item);
        }
        break;
      case Kind::U64List:
        if (v.numbers.size() > f.max) return false;
        PutNumber(payload, v.numbers.size(), 4);
        for (uint64_t n : v.numbers) PutNumber(payload, n, 8);
        break;
      case Kind::File:
      case Kind::Folder: {
        const FileArg& a = v.file;
        if (a.state > FileArg::kFailed || a.path.size() > kMaxPath || a.name.size() > kMaxPath) {
          return false;
        }
        if (a.state == FileArg::kOpened) {
          if (!a.fd.valid() || fds.size() >= kMaxFds) return false;
          fds.push_back(a.fd.get());
        }
        PutNumber(payload, a.state, 1);
        PutBytes(payload, a.path);
        if (f.kind == Kind::Folder) PutBytes(payload, a.name);
        PutNumber(payload, a.error, 4);
        break;
      }
    }
  }
  return payload.size() <= kMaxPayload;
}

bool Decode(const std::vector<Field>& fields, const std::string& payload, size_t& at,
            std::vector<Fd>& fds, Values& values) {
  size_t nextFd = 0;
  for (const Field& f : fields) {
    Value v;
    switch (f.kind) {
      case Kind::U8:
      case Kind::U16:
      case Kind::U32:
      case Kind::U64:
        if (!GetNumber(payload, at, WidthOf(f.kind), v.number)) return false;
        break;
      case Kind::Bytes:
        if (!GetBytes(payload, at, f.max, v.bytes)) return false;
        break;
      case Kind::BytesList: {
        uint64_t count = 0;
        if (!GetNumber(payload, at, 4, count) || count > f.max) return false;
        // Each item takes at least its length: a count the payload cannot
        // hold is refused before anything is reserved for it.
        if (count > (payload.size() - at) / 4) return false;
        v.list.resize(count);
        for (std::string& item : v.list) {
          if (!GetBytes(payload, at, f.maxItem, item)) return false;
        }
        break;
      }
      case Kind::U64List: {
        uint64_t count = 0;
        if (!GetNumber(payload, at, 4, count) || count > f.max) return false;
        if (count > (payload.size() - at) / 8) return false;
        v.numbers.resize(count);
        for (uint64_t& n : v.numbers) GetNumber(payload, at, 8, n);
        break;
      }
      case Kind::File:
      case Kind::Folder: {
        FileArg& a = v.file;
        uint64_t state = 0, error = 0;
        if (!GetNumber(payload, at, 1, state) || state > FileArg::kFailed) return false;
        a.state = static_cast<uint8_t>(state);
        if (!GetBytes(payload, at, kMaxPath, a.path)) return false;
        if (f.kind == Kind::Folder && !GetBytes(payload, at, kMaxPath, a.name)) return false;
        if (!GetNumber(payload, at, 4, error)) return false;
        a.error = static_cast<uint32_t>(error);
        if (a.state == FileArg::kOpened) {
          if (nextFd >= fds.size()) return false;
          a.fd = std::move(fds[nextFd++]);
        }
        break;
      }
    }
    values.push_back(std::move(v));
  }
  // Every descriptor that came belongs to a field.
  return nextFd == fds.size();
}

bool EncodeRequest(const OpSpec& spec, const Values& hooks, const Values& args,
                   std::string& payload, std::vector<int>& fds) {
  return Encode(HookFields(), hooks, payload, fds) && Encode(spec.args, args, payload, fds);
}

bool DecodeRequest(const OpSpec& spec, const std::string& payload, std::vector<Fd>& fds,
                   Values& hooks, Values& args) {
  size_t at = 0;
  std::vector<Fd> none;
  // The hooks carry no descriptor: every one that came belongs to an argument.
  return Decode(HookFields(), payload, at, none, hooks) &&
         Decode(spec.args, payload, at, fds, args) && at == payload.size();
}

bool EncodeReply(const OpSpec& spec, uint32_t error, const Values& results, std::string& payload) {
  PutNumber(payload, error, 4);
  if (error != 0) return true;
  std::vector<int> fds;
  return Encode(spec.results, results, payload, fds) && fds.empty();
}

bool DecodeReply(const OpSpec& spec, const std::string& payload, uint32_t& error, Values& results) {
  size_t at = 0;
  uint64_t code = 0;
  if (!GetNumber(payload, at, 4, code)) return false;
  error = static_cast<uint32_t>(code);
  if (error != 0) return at == payload.size();
  std::vector<Fd> none;
  return Decode(spec.results, payload, at, none, results) && at == payload.size();
}

bool EncodeFields(const std::vector<Field>& fields, const Values& values, std::string& payload) {
  std::vector<int> fds;
  return Encode(fields, values, payload, fds) && fds.empty();
}

bool DecodeFields(const std::vector<Field>& fields, const std::string& payload, Values& values) {
  size_t at = 0;
  std::vector<Fd> none;
  return Decode(fields, payload, at, none, values) && at == payload.size();
}

void PutHeader(uint8_t* bytes, const Header& header) {
  base::PutLe32(bytes, kMagic);
  base::PutLe16(bytes + 4, static_cast<uint16_t>(header.type));
  base::PutLe16(bytes + 6, header.op);
  base::PutLe32(bytes + 8, header.length);
  base::PutLe32(bytes + 12, 0);
}

bool GetHeader(const uint8_t* bytes, Header& header) {
  if (base::GetLe32(bytes) != kMagic || base::GetLe32(bytes + 12) != 0) return false;
  const uint16_t type = base::GetLe16(bytes + 4);
  if (type < static_cast<uint16_t>(MessageType::Request) ||
      type > static_cast<uint16_t>(MessageType::Working)) {
    return false;
  }
  header.type = static_cast<MessageType>(type);
  header.op = base::GetLe16(bytes + 6);
  header.length = base::GetLe32(bytes + 8);
  return header.length <= kMaxPayload;
}

bool Send(int socket, MessageType type, uint16_t op, const std::string& payload,
          const std::vector<int>& fds) {
  if (payload.size() > kMaxPayload || fds.size() > kMaxFds) {
    errno = EMSGSIZE;
    return false;
  }
  uint8_t header[kHeaderSize];
  PutHeader(header, Header{type, op, static_cast<uint32_t>(payload.size())});
  iovec parts[2] = {{header, kHeaderSize}, {const_cast<char*>(payload.data()), payload.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  if (!base::AttachDescriptors(msg, control, sizeof control, fds)) return false;
  size_t total = kHeaderSize + payload.size();
  size_t sent = 0;
  while (sent < total) {
    ssize_t n;
    if (sent == 0) {
      n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    } else {
      // The descriptors went with the first part.
      const size_t inPayload = sent - std::min(sent, kHeaderSize);
      if (sent < kHeaderSize) {
        n = ::send(socket, header + sent, kHeaderSize - sent, MSG_NOSIGNAL);
      } else {
        n = ::send(socket, payload.data() + inPayload, payload.size() - inPayload, MSG_NOSIGNAL);
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads one message's bytes: the first may be waited for as long as the
// caller says, and once it came, the rest of the whole message must follow
// within its bound (a client that sends a byte now and then is not waited
// for byte by byte). Descriptors that come along are collected.
class MessageReader {
 public:
  MessageReader(int socket, int firstByteMs, int restMs, std::vector<Fd>& fds, bool room)
      : socket_(socket), firstByteMs_(firstByteMs), restMs_(restMs), fds_(fds), room_(room) {}

  // How many descriptors may still come: a message is refused the moment
  // one more arrives, not once its last byte is in, so that a peer cannot
  // attach descriptors to every byte of a long message and have them all
  // held until its end.
  void AllowDescriptors(size_t count) { fdsAllowed_ = count; }

  ReadResult Read(char* buffer, size_t size) {
    size_t got = 0;
    bool wait = false;  // what is there already is read without a poll first
    while (got < size) {
      if (wait) {
        const ReadResult ready = WaitReadable();
        if (ready != ReadResult::Ok) return ready;
      }
      iovec part{buffer + got, size - got};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
      msghdr msg{};
      msg.msg_iov = &part;
      msg.msg_iovlen = 1;
      if (room_) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
      }
      // Without a bound on the first byte a blocking read waits for it.
      const bool block = !started_ && firstByteMs_ < 0;
      const ssize_t n = ::recvmsg(socket_, &msg, MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT));
      if (n < 0) {
        wait = errno == EAGAIN;
        if (errno == EINTR || errno == EAGAIN) continue;
        return ReadResult::Failed;
      }
      wait = false;
      std::vector<int> given;
      base::TakeDescriptors(msg, given);
      for (const int fd : given) fds_.emplace_back(fd);
      if ((!dropping_ && (msg.msg_flags & MSG_CTRUNC)) || fds_.size() > fdsAllowed_) {
        fds_.clear();
        return ReadResult::Malformed;
      }
      if (n == 0) return ReadResult::Closed;
      if (!started_) {
        started_ = true;
        deadline_ = Clock::now() + std::chrono::milliseconds(restMs_);
      }
      got += static_cast<size_t>(n);
    }
    return ReadResult::Ok;
  }

  // Looks at the first `size` bytes of the next message without taking
  // them or any descriptor: `got` of them came, and `carries` tells whether
  // descriptors come with them (the kernel drops its peek's copies unopened).
  ReadResult Peek(char* buffer, size_t size, size_t& got, bool& carries) {
    for (bool wait = false;;) {
      if (wait) {
        const ReadResult ready = WaitReadable();
        if (ready != ReadResult::Ok) return ready;
      }
      iovec part{buffer, size};
      msghdr msg{};
      msg.msg_iov = &part;
      msg.msg_iovlen = 1;
      const bool block = firstByteMs_ < 0;
      const ssize_t n = ::recvmsg(socket_, &msg, MSG_PEEK | (block ? 0 : MSG_DONTWAIT));
      if (n < 0) {
        wait = errno == EAGAIN;
        if (errno == EINTR || errno == EAGAIN) continue;
        return ReadResult::Failed;
      }
      got = static_cast<size_t>(n);
      carries = (msg.msg_flags & MSG_CTRUNC) != 0;
      return n == 0 ? ReadResult::Closed : ReadResult::Ok;
    }
  }

  // Descriptors that come from now on are dropped unopened, and the
  // message goes on.
  void Drop() { dropping_ = true; }

  // The message's first bytes were read elsewhere: the rest of it must
  // follow within its bound from now.
  void Begin() {
    started_ = true;
    deadline_ = Clock::now() + std::chrono::milliseconds(restMs_);
  }

 private:
  ReadResult WaitReadable() {
    int ms = firstByteMs_;
    if (started_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      ms = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd p{socket_, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, ms);
      if (ready > 0) return ReadResult::Ok;
      if (ready == 0) return ReadResult::TimedOut;
      if (errno != EINTR) return ReadResult::Failed;
    }
  }

  int socket_;
  int firstByteMs_;
  int restMs_;
  std::vector<Fd>& fds_;
  bool room_;
  bool dropping_ = false;
  size_t fdsAllowed_ = kMaxFds;
  bool started_ = false;
  Clock::time_point deadline_;
};

// What of an announced payload is made room for before its bytes come.
constexpr size_t kPayloadChunk = 64 << 10;

ReadResult ReceiveInto(int socket, int firstByteMs, int restMs, Message& message,
                       const std::function<bool(const Header&, size_t)>& admit,
                       const DescriptorTaker& take) {
  MessageReader reader(socket, firstByteMs, restMs, message.fds, !take);
  uint8_t header[kHeaderSize];
  ReadResult r = ReadResult::Ok;
  bool taken = false;
  bool dropped = false;
  if (take) {
    // Only a whole header of a kind that takes descriptors has them taken;
    // any other read drops them unopened.
    size_t got = 0;
    bool carries = false;
    r = reader.Peek(reinterpret_cast<char*>(header), kHeaderSize, got, carries);
    if (r != ReadResult::Ok) return r;
    Header peeked;
    if (carries && got == kHeaderSize && GetHeader(header, peeked) &&
        DescriptorsCarried(peeked) > 0) {
      const Take took = take(socket, DescriptorsCarried(peeked), message.fds);
      if (took == Take::Unfit) {
        message.fds.clear();
        return ReadResult::Malformed;
      }
      if (took == Take::Taken) {
        reader.Begin();
        taken = true;
      } else {
        reader.Drop();
        dropped = true;
      }
    }
  }
  if (!taken) r = reader.Read(reinterpret_cast<char*>(header), kHeaderSize);
  if (r != ReadResult::Ok) {
    // A peer that hung up between messages has closed the connection cleanly.
    return r;
  }
  if (!GetHeader(header, message.header)) return ReadResult::Malformed;
  // Descriptors come with the first bytes of a message (a sender attaches
  // them to its first part), and no more than its kind carries.
  if (message.fds.size() > DescriptorsCarried(message.header)) return ReadResult::Malformed;
  reader.AllowDescriptors(message.fds.size());
  if (admit && !admit(message.header, message.fds.size())) return ReadResult::Refused;
  // The payload grows as its bytes come: a length announced costs nothing
  // until it is sent.
  while (message.payload.size() < message.header.length) {
    const size_t at = message.payload.size();
    message.payload.resize(at + std::min<size_t>(message.header.length - at, kPayloadChunk));
    r = reader.Read(message.payload.data() + at, message.payload.size() - at);
    if (r == ReadResult::Closed) return ReadResult::Malformed;
    if (r != ReadResult::Ok) return r;
  }
  return dropped ? ReadResult::Dropped : ReadResult::Ok;
}

}  // namespace

size_t DescriptorsCarried(const Header& header) {
  const OpSpec* spec = header.type == MessageType::Request ? Spec(header.op) : nullptr;
  if (!spec) return 0;
  size_t count = 0;
  for (const Field& f : spec->args) count += f.kind == Kind::File || f.kind == Kind::Folder;
  return count;
}

ReadResult Receive(int socket, int firstByteMs, int restMs, Message& message,
                   const std::function<bool(const Header&, size_t)>& admit,
                   const DescriptorTaker& take) {
  message = Message{};
  const ReadResult r = ReceiveInto(socket, firstByteMs, restMs, message, admit, take);
  // A message that is not taken holds none of its descriptors a moment longer.
  if (r != ReadResult::Ok) message.fds.clear();
  return r;
}

std::string RootSocketPath(const std::string& socket) {
  return socket + ".root";
}

std::string RefusalPayload(uint32_t code) {
  std::string payload(4, '\0');
  base::PutLe32(reinterpret_cast<uint8_t*>(payload.data()), code);
  return payload;
}

void RefuseDescriptors(int socket) {
  if (!gRefuseDescriptors) return;
  const int off = 0;
  // A kernel without the option leaves the other defences to stand alone.
  ::setsockopt(socket, SOL_SOCKET, SO_PASSRIGHTS, &off, sizeof off);
}

void UseDescriptorRefusal(bool use) {
  gRefuseDescriptors = use;
}

bool DescriptorRefusalUsed() {
  return gRefuseDescriptors;
}

bool SocketAddress(const std::string& path, sockaddr_un& address, unsigned& length, Fd& folder) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::string reachable = path;
  if (path.size() >= sizeof address.sun_path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
      errno = ENAMETOOLONG;
      return false;
    }
    folder = Fd(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    reachable = "/proc/self/fd/" + std::to_string(folder.get()) + path.substr(slash);
    if (reachable.size() >= sizeof address.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(address.sun_path, reachable.data(), reachable.size());
  length = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + reachable.size() + 1);
  return true;
}

std::vector<gid_t> PeerGroups(int socket) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  return {};
}

bool OnlyNames(const std::vector<Fd>& fds) {
  for (const Fd& fd : fds) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || !(flags & O_PATH)) return false;
  }
  return true;
}

bool ReadHeaderDescriptors(int socket, size_t count, std::vector<Fd>& given, bool& fit) {
  char header[kHeaderSize];
  bool cut = false;
  for (size_t got = 0; got < sizeof header;) {
    iovec part{header + got, sizeof header - got};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * std::min(count, kMaxFds));
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    std::vector<int> taken;
    if (n > 0) base::TakeDescriptors(msg, taken);
    for (const int fd : taken) given.emplace_back(fd);
    if (n <= 0) return false;
    cut = cut || (msg.msg_flags & MSG_CTRUNC);
    got += static_cast<size_t>(n);
  }
  fit = !cut && given.size() <= count && OnlyNames(given);
  return true;
}

}  // namespace engine::wire
