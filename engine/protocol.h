// The messages between libzeplo.so and the engine service zeplod, over a
// Unix stream socket. Every exported call is one request and one reply; a
// client that subscribed receives events; a private service may announce a
// test pause in the middle of a call.
//
// A message is a 16-byte header (magic, type, operation, payload length, 0)
// and a payload of fields, little-endian, in the order the operation's table
// below lists them: the encoder and the decoder both walk that table, so a
// field cannot be written without being read. Files and folders named by the
// client travel as descriptors (SCM_RIGHTS) beside the header. The decoder
// checks every length and count against the table's limits and refuses a
// payload with bytes left over; the service parses requests from any local
// user, so nothing in a payload is trusted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/fd.h"

struct sockaddr_un;

namespace engine::wire {

constexpr uint32_t kMagic = 0x314C505Au;  // "ZPL1"
constexpr size_t kHeaderSize = 16;
constexpr uint32_t kMaxPayload = 8u << 20;
constexpr size_t kMaxFds = 2;
constexpr uint32_t kMaxPath = 4096;

enum class MessageType : uint16_t {
  Request = 1,
  Reply = 2,
  Event = 3,    // to a subscribed client
  Paused = 4,   // a private service stopped at a test pause point of the call
  Working = 5,  // the call goes on: its reply is still to come
};

// A reply of operation 0 answers no request: the service refuses the
// connection before it read one (it cannot serve it), and its payload is
// the Win32 code alone. A request sent on it was never made.
constexpr uint16_t kRefusalOp = 0;

enum class Op : uint16_t {
  Initialize = 1,
  IsLetterUsed,
  IsMemoryVolume,
  FindVolumeByLetter,
  GetVolumes,
  QueryVolumeInformation,
  GetImageFilePath,
  CreateMemoryVolumeEx,
  MountImage,
  CreateLink,
  Unmount,
  UnmountEx,
  SaveImage,
  SaveImageEx,
  ResizeVolume,
  SetProperties,
  SetFlushState,
  ProbeImage,
  CreateImage,
  GetSettings,
  SetSettings,
  AddAutoVolumeEx,
  GetAutoVolumes,
  DeleteAutoVolume,
  DeleteAllAutoVolumes,
  InstallEngine,
  UninstallEngine,
  DrivesGetMask,
  DrivesQuery,
  DrivesQuerySpace,
  Subscribe,  // the connection then carries events until it closes
  Control,    // a zeploctl verb
  // ZeploGetVolumes with what a listing asks next of each volume: the
  // answers of QueryVolumeInformation, GetImageFilePath and (for a volume
  // with a letter) DrivesQuery, each encoded as that operation's results.
  ListVolumes,
  End
};

// Who may make a request (the access rule of the engine): anyone; a manager
// (root, or anyone while standard users may manage disks); root alone; root
// alone on zeploctl's verbs.
enum class Access : uint8_t { Anyone, Manage, Admin, Control };

enum class Kind : uint8_t {
  U8,
  U16,
  U32,
  U64,
  Bytes,      // u32 length, then the bytes (at most `max`)
  BytesList,  // u32 count (at most `max`), then each as Bytes (at most `maxItem`)
  U64List,    // u32 count (at most `max`), then the numbers
  File,       // a file the client named: u8 state, path (Bytes), u32 errno; an O_PATH descriptor
  Folder,     // the folder of a file to write: u8 state, path, name, u32 errno; an O_PATH one
};

struct Field {
  const char* name;
  Kind kind;
  uint32_t max = 0;
  uint32_t maxItem = 0;
};

struct OpSpec {
  const char* function;  // the exported function ("ZeploCreateLink"), for faults and status
  Access access;
  std::vector<Field> args;
  std::vector<Field> results;
};

// The table row of an operation; nullptr for a number outside the table.
const OpSpec* Spec(Op op);
const OpSpec* Spec(uint16_t op);

// The fields every request starts with: test hooks that only a private
// service honours (the pause point of ZEPLO_TEST_PAUSE_AT, ZEPLO_MOUNT as 0
// unset, 1 on, 2 off, and ZEPLO_TOOL_PATH when its flag is 1).
const std::vector<Field>& HookFields();
// An event: its sequence number, type and value.
const std::vector<Field>& EventFields();
// A pause announcement: the point's name.
const std::vector<Field>& PausedFields();

// A file or folder argument. State kNone: the caller passed no path (a null
// pointer); kOpened: the descriptor (O_PATH: it only names the file) is
// attached; kFailed: the client could not open it (`error` is the errno,
// EINVAL for a path that is not text).
struct FileArg {
  enum State : uint8_t { kNone = 0, kOpened = 1, kFailed = 2 };
  FileArg() = default;
  FileArg(FileArg&&) = default;
  FileArg& operator=(FileArg&&) = default;
  // A copy holds a descriptor of its own for the same open file.
  FileArg(const FileArg& other);
  FileArg& operator=(const FileArg& other);

  uint8_t state = kNone;
  std::string path;  // absolute, UTF-8
  std::string name;  // Folder: the file's name inside the folder
  uint32_t error = 0;
  Fd fd;
};

struct Value {
  uint64_t number = 0;
  std::string bytes;
  std::vector<std::string> list;
  std::vector<uint64_t> numbers;
  FileArg file;

  static Value Number(uint64_t n) {
    Value v;
    v.number = n;
    return v;
  }
  static Value Text(std::string s) {
    Value v;
    v.bytes = std::move(s);
    return v;
  }
  static Value List(std::vector<std::string> items) {
    Value v;
    v.list = std::move(items);
    return v;
  }
  static Value Numbers(std::vector<uint64_t> items) {
    Value v;
    v.numbers = std::move(items);
    return v;
  }
};
using Values = std::vector<Value>;

// A payload being built: the fields of `fields` from `values`, in order.
// False when a value breaks its field's limits (the caller's bug, or input
// that cannot be sent); descriptors of File and Folder values go to `fds`.
bool Encode(const std::vector<Field>& fields, const Values& values, std::string& payload,
            std::vector<int>& fds);
// Reads `fields` from payload[at...], advancing `at`; descriptors are taken
// from `fds` in order (they move into the values). False on anything
// malformed: a short field, a length or count beyond its limit, a state or a
// number out of range, a descriptor missing.
bool Decode(const std::vector<Field>& fields, const std::string& payload, size_t& at,
            std::vector<Fd>& fds, Values& values);

// A request's payload: the hooks, then the operation's arguments.
bool EncodeRequest(const OpSpec& spec, const Values& hooks, const Values& args,
                   std::string& payload, std::vector<int>& fds);
// False when the payload or its descriptors do not match the table exactly.
bool DecodeRequest(const OpSpec& spec, const std::string& payload, std::vector<Fd>& fds,
                   Values& hooks, Values& args);
// A reply's payload: the Win32 code, then (only for 0) the results.
bool EncodeReply(const OpSpec& spec, uint32_t error, const Values& results, std::string& payload);
bool DecodeReply(const OpSpec& spec, const std::string& payload, uint32_t& error, Values& results);
// A payload of exactly `fields` and nothing else (events, pauses).
bool EncodeFields(const std::vector<Field>& fields, const Values& values, std::string& payload);
bool DecodeFields(const std::vector<Field>& fields, const std::string& payload, Values& values);

struct Header {
  MessageType type = MessageType::Request;
  uint16_t op = 0;
  uint32_t length = 0;
};

void PutHeader(uint8_t* bytes, const Header& header);
// False when the bytes are not a header of this protocol.
bool GetHeader(const uint8_t* bytes, Header& header);

// A whole message read from or written to a socket.
struct Message {
  Header header;
  std::string payload;
  std::vector<Fd> fds;
};

// Sends header and payload with the descriptors in one call (MSG_NOSIGNAL).
// False with errno set when the peer is gone or the send timed out.
bool Send(int socket, MessageType type, uint16_t op, const std::string& payload,
          const std::vector<int>& fds = {});

// Dropped: the whole message was read, its descriptors dropped unopened
// (its DescriptorTaker refused to take them): it is answered with that
// refusal.
enum class ReadResult { Ok, Closed, Malformed, TimedOut, Failed, Refused, Dropped };
// What a DescriptorTaker did: took the descriptors, refused to (nothing is
// read yet), or found them unfit (the message is Malformed).
enum class Take { Taken, Refused, Unfit };
// Takes the descriptors that come with the first bytes of a message of a
// kind that takes `count` of them: reads the header's bytes (kHeaderSize)
// from `socket` with them, and returns in `fds` those that only name a
// file.
using DescriptorTaker = std::function<Take(int socket, size_t count, std::vector<Fd>& fds)>;
// True when every descriptor only names a file (O_PATH): its close never
// asks the file's system anything.
bool OnlyNames(const std::vector<Fd>& fds);
// A DescriptorTaker's read: the header's bytes of the message waiting on
// `socket`, without waiting, with room for `count` descriptors (any beyond
// are dropped by the kernel unopened). What came is added to `given`, whose
// holder decides where it is closed. False when the message ended before
// its header; `fit` then says nothing, else whether what came is at most
// `count` descriptors that only name files.
bool ReadHeaderDescriptors(int socket, size_t count, std::vector<Fd>& given, bool& fit);
// Reads one message. Waiting for its first byte is bounded by
// `firstByteMs` (-1: no bound); the whole rest of the message must follow
// within `restMs` of it. Room for the payload is made as its bytes come, so
// an announced length reserves nothing. `admit`, when given, sees the header
// and the number of descriptors that came with it first: false makes the
// message Refused, its payload unread. Descriptors come with the header's
// bytes and no more than DescriptorsCarried: one beyond, or any later, makes
// the message Malformed at once. Whatever is not Ok leaves `message` holding
// no descriptor.
// With `take`, this process never receives a descriptor itself (the close
// of a descriptor of a file on FUSE, any but an O_PATH one, asks its
// daemon, which may never answer): every read has no room for them, so the
// kernel drops what comes unopened and the message is Malformed, except a
// message whose kind takes descriptors, whose header and descriptors `take`
// reads.
ReadResult Receive(int socket, int firstByteMs, int restMs, Message& message,
                   const std::function<bool(const Header&, size_t)>& admit = {},
                   const DescriptorTaker& take = {});

// How many descriptors a message of `header`'s kind may carry: a request's
// file and folder arguments; nothing else carries any.
size_t DescriptorsCarried(const Header& header);

// The socket of root's own programs beside a service's public socket
// `socket`: only root may open it, and no other user's connection comes
// there (the public one is held by the service's door, which hands each
// user's connections to a front in that user's rights).
std::string RootSocketPath(const std::string& socket);

// The reply of operation 0 that refuses a connection: `code` alone.
std::string RefusalPayload(uint32_t code);

// Where the kernel has SO_PASSRIGHTS (6.16 on), `socket` takes no
// descriptor from its peer from now on (a send with one fails there): used
// on every socket that needs none, unless turned off for the process (a
// private service's ZEPLO_PASSRIGHTS=off, so that tests run both ways).
void RefuseDescriptors(int socket);
void UseDescriptorRefusal(bool use);
bool DescriptorRefusalUsed();

// The address of a socket file. A path too long for sockaddr_un is reached
// through its folder, opened into `folder` (which must outlive the use of
// the address). False with errno set when the folder cannot be opened.
bool SocketAddress(const std::string& path, struct sockaddr_un& address, unsigned& length,
                   Fd& folder);

// The supplementary groups of a Unix socket's peer (empty when the kernel
// cannot say).
std::vector<gid_t> PeerGroups(int socket);

}  // namespace engine::wire
