// The exported functions of libzeplo.so: each checks what only the caller
// can (its pointers), opens the files it names with the caller's own
// rights, and sends one request to the engine service. ZeploGetErrorCode,
// ZeploFree, ZeploLetterToUpper and the readers of a boot-time chain stay
// here.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf.h"
#include "engine/client/client.h"
#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "system/process.h"

using namespace engine;
using engine::client::SetLastError;
using engine::wire::FileArg;
using engine::wire::Op;
using engine::wire::Value;
using engine::wire::Values;

namespace {

#ifdef ZEPLO_TEST_HOOKS
// A test's guard against calls from one thread (a window's GUI thread,
// which must never wait for the service): ZEPLO_TEST_CALLS_FROM is
// "<thread id>:<log file>". A call on that thread is not sent; it fails as
// one the service left unanswered (1726) at once, and its function and the
// stack that made it are appended to the log for the test to show. Only
// the library the tests load has it (zeplo_test_hooks), never the one the
// programs ship with.
bool GuardedThreadCalls(Op op) {
  const char* guard = std::getenv("ZEPLO_TEST_CALLS_FROM");
  if (!guard || !*guard) return false;
  char* rest = nullptr;
  // With "4711:/tmp/calls.log", strtol reads 4711 and leaves `rest` on the colon, so rest + 1 is
  // the name of the log. A value without a colon right after the number guards no thread.
  const long thread = std::strtol(guard, &rest, 10);
  if (!rest || *rest != ':' || thread != static_cast<long>(::syscall(SYS_gettid))) return false;
  const int log = ::open(rest + 1, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log >= 0) {
    const wire::OpSpec* spec = wire::Spec(op);
    const std::string line =
        std::string("call: ") + (spec && spec->function ? spec->function : "?") + "\n";
    [[maybe_unused]] ssize_t n = ::write(log, line.data(), line.size());
    void* frames[48];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 48), log);
    ::close(log);
  }
  return true;
}
#else
constexpr bool GuardedThreadCalls(Op) {
  return false;
}
#endif

// The requests of the exported functions all pass through here, so the guard sees each one. The
// guarded branch sets the last error itself, because client::Call is not reached then.
bool Call(Op op, Values args, Values* results = nullptr) {
  if (GuardedThreadCalls(op)) {
    SetLastError(ZEPLO_ERROR_CALL_FAILED);
    return false;
  }
  return client::Call(op, std::move(args), results);
}

// Backs the array that ZeploGetVolumes returns. The caller holds the address of the first element,
// so the vector must not grow or be replaced once the block is handed out.
struct HandleArray : client::Block {
  std::vector<uint64_t> handles;
};

struct Utf16String : client::Block {
  std::u16string text;
};

// `pointers` is the array the caller sees and its elements point into `strings`, so the strings
// must be complete before the pointers are taken, and neither vector may change later.
struct FolderArray : client::Block {
  std::vector<std::u16string> strings;
  std::vector<char16_t*> pointers;
};

struct ChainNode {
  AutoVolumeInfo info{};
  std::string label;
  std::u16string image;
  std::vector<std::u16string> folders;
};

// The boot-time list as handed out: a chain of entries, each found again by
// its address while the chain lives.
struct AutoChain : client::Block {
  std::vector<ChainNode> nodes;

  // The order has to match `nodes`: NodeOf uses the index that FindEntry reports for an address
  // directly as an index into that vector.
  std::vector<const void*> Entries() const override {
    std::vector<const void*> entries;
    for (const auto& node : nodes) entries.push_back(&node.info);
    return entries;
  }
};

// Call with LockHandedOut held.
const ChainNode* NodeOf(const AutoVolumeInfo* entry, AutoChain** chainOut, size_t* indexOut) {
  size_t index = 0;
  // The cast also gives null when the block found is of another kind, such as a handle array, so a
  // wrong pointer ends as nullptr instead of being read as a node.
  auto* chain = dynamic_cast<AutoChain*>(client::FindEntry(entry, &index));
  if (!chain) return nullptr;
  if (chainOut) *chainOut = chain;
  if (indexOut) *indexOut = index;
  return &chain->nodes[index];
}

ZeploBool Fails(uint32_t code) {
  SetLastError(code);
  return 0;
}

Value Number(uint64_t n) {
  return Value::Number(n);
}

// The absolute UTF-8 form of a path argument; false when it is not UTF-16.
bool PathText(const char16_t* path, std::string& out) {
  const auto utf8 = base::Utf16ToUtf8(std::u16string_view(path));
  if (!utf8) return false;
  // An empty path stays empty instead of being made absolute, which lets both callers report it as
  // ENOENT.
  out = utf8->empty() ? std::string() : sys::AbsolutePath(*utf8);
  return true;
}

// A file the call names, handed over as a descriptor that only names it
// (O_PATH): the service's worker opens it again with the caller's rights,
// and neither this open nor any close of it asks the file's file system
// anything (a FUSE daemon that holds a flush or release holds nobody).
// Links are followed, and with `canonical` resolved in the path too, as
// images that volumes keep are named. A file the service only records by
// name (an engine's setup file) is one the caller must be able to read.
Value FileValue(const char16_t* path, bool canonical, bool readable = false) {
  Value v;
  FileArg& f = v.file;
  // A null path is no error: the value goes out with neither kOpened nor kFailed set here, which
  // keeps "no file named" apart from a file that failed to open.
  if (!path) return v;
  if (!PathText(path, f.path)) {
    f.state = FileArg::kFailed;
    f.error = EINVAL;
    return v;
  }
  if (f.path.empty()) {
    f.state = FileArg::kFailed;
    f.error = ENOENT;
    return v;
  }
  if (canonical) {
    char resolved[PATH_MAX];
    // When resolving fails the absolute path is kept, and the open below finds the error to
    // report.
    if (::realpath(f.path.c_str(), resolved)) f.path = resolved;
  }
  if (f.path.size() > wire::kMaxPath) {
    f.state = FileArg::kFailed;
    f.error = ENAMETOOLONG;
    return v;
  }
  f.fd = Fd(::open(f.path.c_str(), O_PATH | O_CLOEXEC));
  f.error = f.fd.valid() ? 0 : static_cast<uint32_t>(errno);
  // O_PATH opens a file without needing read permission on it, so `readable` takes a check of its
  // own. errno is saved before the descriptor is dropped, since closing may change it, and the
  // empty descriptor then makes the state kFailed.
  if (f.fd.valid() && readable && ::access(f.path.c_str(), R_OK) != 0) {
    f.error = static_cast<uint32_t>(errno);
    f.fd = Fd();
  }
  f.state = f.fd.valid() ? FileArg::kOpened : FileArg::kFailed;
  return v;
}

// A file the service writes: the folder that holds it, named by an O_PATH
// descriptor as FileValue's files are, and its name.
Value FolderValue(const char16_t* path) {
  Value v;
  FileArg& f = v.file;
  if (!path) return v;
  if (!PathText(path, f.path)) {
    f.state = FileArg::kFailed;
    f.error = EINVAL;
    return v;
  }
  while (f.path.size() > 1 && f.path.back() == '/') f.path.pop_back();
  if (f.path.empty() || f.path.size() > wire::kMaxPath) {
    f.state = FileArg::kFailed;
    f.error = f.path.empty() ? ENOENT : ENAMETOOLONG;
    return v;
  }
  // For "/data/disk.img" the slash is at 5, giving the name "disk.img" and the folder "/data". For
  // "/disk.img" it is at 0, where the part before it would be empty, so the folder is spelled out
  // as "/".
  const size_t slash = f.path.find_last_of('/');
  f.name = f.path.substr(slash + 1);
  const std::string folder = slash == 0 ? "/" : f.path.substr(0, slash);
  f.fd = Fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  f.state = f.fd.valid() ? FileArg::kOpened : FileArg::kFailed;
  f.error = f.fd.valid() ? 0 : static_cast<uint32_t>(errno);
  return v;
}

// A fixed-size record from the reply's bytes.
template <typename T>
bool CopyRecord(const Value& value, T* record) {
  // The sizes must agree exactly: a shorter reply would be read past its end, and a longer one
  // means another layout. On a mismatch `record` is left untouched and the last error is 1117.
  if (value.bytes.size() != sizeof(T)) {
    SetLastError(1117);
    return false;
  }
  std::memcpy(static_cast<void*>(record), value.bytes.data(), sizeof(T));
  return true;
}

void CopyText(char* dst, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace

extern "C" {

ZeploBool ZeploInitialize(ZeploNotifyProc notify) {
  Values r;
  if (!Call(Op::Initialize, {}, &r)) return 0;
  client::StartEvents(notify, r[0].number);
  return 1;
}

// Takes the address of the caller's pointer, not the pointer, so that it can be set to null after
// the release. A second call on the same variable then finds null and succeeds. A pointer that
// Release refuses gives 87 and is left as it was.
ZeploBool ZeploFree(void* pointerAddress) {
  if (!pointerAddress) return Fails(87);
  void*& p = *static_cast<void**>(pointerAddress);
  if (!p) return 1;
  if (!client::Release(p)) return Fails(87);
  p = nullptr;
  return 1;
}

uint32_t ZeploGetErrorCode(void) {
  return client::LastError();
}

char16_t ZeploLetterToUpper(char16_t c) {
  return base::ToAsciiUpper(c);
}

ZeploBool ZeploIsLetterUsed(char16_t letter) {
  Values r;
  return Call(Op::IsLetterUsed, {Number(letter)}, &r) && r[0].number != 0;
}

ZeploBool ZeploIsMemoryVolume(char16_t letter) {
  Values r;
  return Call(Op::IsMemoryVolume, {Number(letter)}, &r) && r[0].number != 0;
}

ZeploBool ZeploFindVolumeByLetter(char16_t letter, uint64_t* handle) {
  if (!handle) return Fails(87);
  Values r;
  if (!Call(Op::FindVolumeByLetter, {Number(letter)}, &r)) return 0;
  *handle = r[0].number;
  return 1;
}

ZeploBool ZeploGetVolumes(uint32_t* count, uint64_t** handles) {
  if (!count || !handles) return Fails(87);
  Values r;
  // What a listing asks next comes along: one request, not one a volume.
  if (!Call(Op::ListVolumes, {}, &r)) return 0;
  // This has to come before the numbers are moved out of the reply below, which would leave
  // KeepListing nothing to read.
  client::KeepListing(r[0].numbers, r[1].list);
  auto array = std::make_unique<HandleArray>();
  array->handles = std::move(r[0].numbers);
  *count = static_cast<uint32_t>(array->handles.size());
  if (array->handles.empty()) {
    *handles = nullptr;
    return 1;
  }
  // The address is taken first because the arguments of HandOut may be evaluated in either order,
  // and `array` is null once it has been moved from. The block itself stays where it is on the
  // heap, so the key remains valid.
  void* key = array->handles.data();
  *handles = static_cast<uint64_t*>(client::HandOut(std::move(array), key));
  return 1;
}

ZeploBool ZeploQueryVolumeInformation(uint64_t handle, VolumeInfo* info) {
  if (!info) return Fails(87);
  Values r;
  return Call(Op::QueryVolumeInformation, {Number(handle)}, &r) && CopyRecord(r[0], info);
}

ZeploBool ZeploGetImageFilePath(uint64_t handle, char16_t** path) {
  if (!path) return Fails(87);
  Values r;
  if (!Call(Op::GetImageFilePath, {Number(handle)}, &r)) return 0;
  // The first number tells whether there is a path; 0 is a successful answer with a null pointer
  // and no block to free.
  if (r[0].number == 0) {
    *path = nullptr;
    return 1;
  }
  auto text = std::make_unique<Utf16String>();
  text->text = base::Utf8ToUtf16Lossy(r[1].bytes);
  void* key = text->text.data();
  *path = static_cast<char16_t*>(client::HandOut(std::move(text), key));
  return 1;
}

ZeploBool ZeploCreateMemoryVolumeEx(uint64_t size, const char16_t* imagePath, uint32_t flags,
                                    uint32_t numaNode, uint32_t formatWord, uint32_t compress,
                                    const char* label, MountResult* result) {
  if (!result) return Fails(87);
  *result = MountResult{};
  // The result was cleared above, so a failed call or a record of the wrong size leaves it empty.
  // A null image path travels as a value with no file, a null label as empty text.
  Values r;
  return Call(Op::CreateMemoryVolumeEx,
              {Number(size), FileValue(imagePath, true), Number(flags), Number(numaNode),
               Number(formatWord), Number(compress), Value::Text(label ? label : "")},
              &r) &&
         CopyRecord(r[0], result);
}

ZeploBool ZeploMountImage(const char16_t* path, uint32_t flags, MountResult* result) {
  if (!result) return Fails(87);
  *result = MountResult{};
  Values r;
  return Call(Op::MountImage, {FileValue(path, true), Number(flags)}, &r) &&
         CopyRecord(r[0], result);
}

ZeploBool ZeploCreateLink(uint64_t handle, uint32_t mode, char16_t letter, uint32_t reserved) {
  // The letter goes out as given; only ZeploAddAutoVolumeEx and ZeploDrivesQuery fold it to upper
  // case first.
  return Call(Op::CreateLink, {Number(handle), Number(mode), Number(letter), Number(reserved)});
}

ZeploBool ZeploUnmount(uint64_t handle, uint8_t force) {
  return Call(Op::Unmount, {Number(handle), Number(force)});
}

ZeploBool ZeploUnmountEx(uint64_t handle, uint8_t force) {
  return Call(Op::UnmountEx, {Number(handle), Number(force)});
}

ZeploBool ZeploSaveImage(uint64_t handle, uint32_t mode) {
  return Call(Op::SaveImage, {Number(handle), Number(mode)});
}

ZeploBool ZeploSaveImageEx(uint64_t handle, uint32_t kind, const char16_t* path) {
  return Call(Op::SaveImageEx, {Number(handle), Number(kind), FolderValue(path)});
}

ZeploBool ZeploResizeVolume(uint64_t handle, uint64_t newSize, uint64_t* resultingSize) {
  if (!resultingSize) return Fails(87);
  Values r;
  if (!Call(Op::ResizeVolume, {Number(handle), Number(newSize)}, &r)) return 0;
  *resultingSize = r[0].number;
  return 1;
}

ZeploBool ZeploSetProperties(uint64_t handle, uint32_t set, uint32_t clear) {
  return Call(Op::SetProperties, {Number(handle), Number(set), Number(clear)});
}

ZeploBool ZeploSetFlushState(uint64_t handle, uint32_t seconds, uint32_t mode) {
  return Call(Op::SetFlushState, {Number(handle), Number(seconds), Number(mode)});
}

ZeploBool ZeploProbeImage(const char16_t* path, ProbeInfo* info) {
  if (!info) return Fails(87);
  Values r;
  return Call(Op::ProbeImage, {FileValue(path, false)}, &r) && CopyRecord(r[0], info);
}

ZeploBool ZeploCreateImage(const char16_t* path, uint8_t option, uint32_t kind, uint64_t size,
                           uint32_t formatWord, const char* label) {
  return Call(Op::CreateImage, {FolderValue(path), Number(option), Number(kind), Number(size),
                                Number(formatWord), Value::Text(label ? label : "")});
}

ZeploBool ZeploGetSettings(EngineSettings* settings) {
  if (!settings) return Fails(87);
  Values r;
  if (!Call(Op::GetSettings, {}, &r)) return 0;
  settings->AllowStandardUsers = static_cast<uint32_t>(r[0].number);
  return 1;
}

ZeploBool ZeploSetSettings(const EngineSettings* settings) {
  if (!settings) return Fails(87);
  return Call(Op::SetSettings, {Number(settings->AllowStandardUsers)});
}

ZeploBool ZeploAddAutoVolumeEx(char16_t letter, uint32_t reserved1, uint32_t reserved2,
                               uint32_t flags, uint32_t numaNode, uint32_t options, uint64_t size,
                               uint32_t formatWord, const char* label, const char16_t* imagePath,
                               const char16_t* const* folders, uint32_t folderCount,
                               uint32_t imageMode, uint32_t saveInterval) {
  const char16_t l = base::ToAsciiUpper(letter);
  if (!base::IsAsciiUpper(l)) return Fails(87);
  std::string image;
  if (imagePath) {
    const auto utf8 = base::Utf16ToUtf8(std::u16string_view(imagePath));
    if (!utf8) return Fails(87);
    image = *utf8;
  }
  if (folderCount && !folders) return Fails(87);
  std::vector<std::string> names;
  // One null or malformed folder name fails the whole call, and since the request is sent only
  // after the loop, no part of the list reaches the service.
  for (uint32_t i = 0; i < folderCount; ++i) {
    if (!folders[i]) return Fails(87);
    const auto utf8 = base::Utf16ToUtf8(std::u16string_view(folders[i]));
    if (!utf8) return Fails(87);
    names.push_back(*utf8);
  }
  // A null image path and an empty one both give empty text, so a separate 1 or 0 tells them
  // apart.
  return Call(Op::AddAutoVolumeEx,
              {Number(l), Number(reserved1), Number(reserved2), Number(flags), Number(numaNode),
               Number(options), Number(size), Number(formatWord), Value::Text(label ? label : ""),
               Number(imagePath ? 1 : 0), Value::Text(image), Value::List(std::move(names)),
               Number(imageMode), Number(saveInterval)});
}

ZeploBool ZeploGetAutoVolumes(AutoVolumeInfo** first, uint32_t* count) {
  if (!first || !count) return Fails(87);
  Values r;
  if (!Call(Op::GetAutoVolumes, {}, &r)) return 0;
  // The reply is a set of parallel lists: entry i has its record in r[0], label in r[1], image
  // path in r[2] and folder count in r[3]. r[4] holds the folders of all entries end to end.
  const auto& records = r[0].list;
  const auto& folderCounts = r[3].numbers;
  const auto& folders = r[4].list;
  if (r[1].list.size() != records.size() || r[2].list.size() != records.size() ||
      folderCounts.size() != records.size()) {
    return Fails(1117);
  }
  auto chain = std::make_unique<AutoChain>();
  // Walks the joined folder list. With counts 2, 0, 1 and three folders, entry 0 takes folders 0
  // and 1, entry 1 none and entry 2 folder 2.
  size_t nextFolder = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    ChainNode n;
    // `nextFolder` never passes folders.size(), so the subtraction cannot wrap, whereas adding a
    // huge count to it could. With three folders and counts 2, 2 the second entry finds 2 > 1 and
    // the call fails.
    if (records[i].size() != sizeof n.info || folderCounts[i] > folders.size() - nextFolder) {
      return Fails(1117);
    }
    std::memcpy(static_cast<void*>(&n.info), records[i].data(), sizeof n.info);
    n.label = r[1].list[i];
    n.image = base::Utf8ToUtf16Lossy(r[2].list[i]);
    for (uint64_t k = 0; k < folderCounts[i]; ++k) {
      n.folders.push_back(base::Utf8ToUtf16Lossy(folders[nextFolder++]));
    }
    chain->nodes.push_back(std::move(n));
  }
  *count = static_cast<uint32_t>(chain->nodes.size());
  if (chain->nodes.empty()) {
    *first = nullptr;
    return 1;
  }
  // Taken only now that the vector is complete: a push_back may move the nodes, and with them the
  // address of every `info`.
  void* key = &chain->nodes.front().info;
  *first = static_cast<AutoVolumeInfo*>(client::HandOut(std::move(chain), key));
  return 1;
}

AutoVolumeInfo* ZeploGetNextAutoVolume(const AutoVolumeInfo* entry) {
  const auto lock = client::LockHandedOut();
  AutoChain* chain = nullptr;
  size_t index = 0;
  if (!NodeOf(entry, &chain, &index)) {
    SetLastError(87);
    return nullptr;
  }
  // The end of the chain is not an error: null is returned without touching the last error, while
  // an unknown entry sets 87.
  if (index + 1 >= chain->nodes.size()) return nullptr;
  return &chain->nodes[index + 1].info;
}

// The text belongs to the chain's node and is no block of its own, so it must not be used after
// the chain has been freed.
const char* ZeploGetAutoVolumeLabel(const AutoVolumeInfo* entry) {
  const auto lock = client::LockHandedOut();
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->label.c_str();
}

const char16_t* ZeploGetAutoVolumeImagePath(const AutoVolumeInfo* entry) {
  const auto lock = client::LockHandedOut();
  const ChainNode* node = NodeOf(entry, nullptr, nullptr);
  if (!node) {
    SetLastError(87);
    return nullptr;
  }
  return node->image.c_str();
}

ZeploBool ZeploGetInitialFolders(const AutoVolumeInfo* entry, char16_t*** folders,
                                 uint32_t* count) {
  if (!folders || !count) return Fails(87);
  auto array = std::make_unique<FolderArray>();
  {
    const auto lock = client::LockHandedOut();
    const ChainNode* node = NodeOf(entry, nullptr, nullptr);
    if (!node) return Fails(87);
    // The folder names are copied, so the array handed out is independent of the chain and may
    // outlive it. The lock is needed just for this copy.
    array->strings = node->folders;
  }
  *count = static_cast<uint32_t>(array->strings.size());
  if (array->strings.empty()) {
    *folders = nullptr;
    return 1;
  }
  // Done after the last change to `strings`, because short texts lie inside the string objects and
  // would move with them.
  for (auto& s : array->strings) array->pointers.push_back(s.data());
  void* key = array->pointers.data();
  *folders = static_cast<char16_t**>(client::HandOut(std::move(array), key));
  return 1;
}

ZeploBool ZeploDeleteAutoVolume(char16_t letter) {
  return Call(Op::DeleteAutoVolume, {Number(letter)});
}

ZeploBool ZeploDeleteAllAutoVolumes(void) {
  return Call(Op::DeleteAllAutoVolumes, {});
}

ZeploBool ZeploInstallEngine(const char16_t* infPath, uint8_t flags, uint32_t* rebootNeeded) {
  Values r;
  if (!Call(Op::InstallEngine, {FileValue(infPath, false, true), Number(flags)}, &r)) {
    return 0;
  }
  // The caller may pass null here; the other functions with output pointers refuse a null one with
  // 87.
  if (rebootNeeded) *rebootNeeded = static_cast<uint32_t>(r[0].number);
  return 1;
}

ZeploBool ZeploUninstallEngine(const char16_t* infPath) {
  return Call(Op::UninstallEngine, {FileValue(infPath, false, true)});
}

// ---- Drive table (zeplo_drives.h).

uint32_t ZeploDrivesGetMask(void) {
  Values r;
  return Call(Op::DrivesGetMask, {}, &r) ? static_cast<uint32_t>(r[0].number) : 0;
}

ZeploBool ZeploDrivesQuery(char16_t letter, ZeploDriveInfo* info) {
  if (!info) return Fails(87);
  const char16_t l = base::ToAsciiUpper(letter);
  if (l < u'A' || l > u'Z') return Fails(87);
  Values r;
  if (!Call(Op::DrivesQuery, {Number(l)}, &r)) return 0;
  // Clearing comes after the reply, so a failed call leaves `info` alone, and it zeroes the bytes
  // behind each short text, which CopyText does not write.
  std::memset(info, 0, sizeof *info);
  info->Kind = static_cast<uint32_t>(r[0].number);
  info->FormatWord = static_cast<uint32_t>(r[1].number);
  info->Handle = r[2].number;
  info->Size = r[3].number;
  info->AllocatedBytes = r[4].number;
  info->Mounted = r[5].number ? 1 : 0;
  info->MemoryVolume = r[6].number ? 1 : 0;
  CopyText(info->FileSystem, sizeof info->FileSystem, r[7].bytes);
  CopyText(info->Label, sizeof info->Label, r[8].bytes);
  CopyText(info->Folder, sizeof info->Folder, r[9].bytes);
  info->AwaitsMount = r[10].number ? 1 : 0;
  return 1;
}

ZeploBool ZeploDrivesQuerySpace(char16_t letter, uint64_t* totalBytes, uint64_t* freeBytes) {
  if (!totalBytes || !freeBytes) return Fails(87);
  Values r;
  // Both outputs are set after this one reply, so either both are written or neither.
  if (!Call(Op::DrivesQuerySpace, {Number(letter)}, &r)) return 0;
  *totalBytes = r[0].number;
  *freeBytes = r[1].number;
  return 1;
}

}  // extern "C"
