/*
 * Carries out one decoded request at a time and turns its outcome into a reply. A request enters
 * through HandleRequest, goes to the handler Dispatch picks for its operation, and comes back
 * either as a list of values or as an error code with a line in the log. Handlers that only look
 * hold a state snapshot from ReadState for as long as they use a volume in it. Handlers that edit
 * the state here open a Transaction, check the caller's rights on its state, then call Changed and
 * Commit. They report failure by throwing, so a refused change never reaches its Commit.
 */
#include "engine/service/requests.h"

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "base/ascii.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/fs_space.h"
#include "engine/images.h"
#include "engine/include/zeplo_drives.h"
#include "engine/mounts.h"
#include "engine/service/unit.h"
#include "engine/state.h"
#include "engine/statistics.h"
#include "engine/volume_operations.h"
#include "engine/workers/load_worker.h"
#include "engine/workers/new_images.h"

namespace engine::service {

namespace {

using wire::Op;
using wire::Value;
using wire::Values;

// A packed record as the reply's bytes.
template <typename T>
Value Record(const T& record) {
  // The bytes are the struct's own memory, padding and byte order included, so the reader must
  // have the same layout; T must be a plain struct without pointers or strings.
  return Value::Text(std::string(reinterpret_cast<const char*>(&record), sizeof record));
}

// Keeps the low 32 bits of the number: 0x100000001 arrives as 1. The index is not checked here, so
// the list must already have the operation's full set of arguments.
uint32_t U32(const Values& a, size_t i) {
  return static_cast<uint32_t>(a[i].number);
}

// Keeps the low 16 bits and checks nothing else; whether it is a letter at all is left to the
// handler.
char16_t Letter(const Values& a, size_t i) {
  return static_cast<char16_t>(a[i].number);
}

// The reference points into `s`, so the caller must keep its snapshot alive for as long as it uses
// the volume.
const Volume& VolumeOf(const State& s, uint64_t handle) {
  const Volume* v = s.FindVolume(handle);
  if (!v) Fail(6, "no volume has handle " + std::to_string(handle));
  return *v;
}

// Returned by reference so that SetControlHandler can assign through it. Being local, it is built
// on first use, whatever the order in which other static objects start.
ControlHandler& ControlVerbs() {
  static ControlHandler handler;
  return handler;
}

Values RunControlVerbs(const std::vector<std::string>& args) {
  // Calling an empty std::function would throw bad_function_call; this gives the caller a definite
  // error code instead.
  if (!ControlVerbs()) Fail(50, "this program serves no zeploctl verbs");
  return ControlVerbs()(args);
}

// Compares the text of the names, not the pointers, so `function` may come from any table.
bool Faultable(const char* function) {
  for (const std::string& name : FaultableFunctions()) {
    if (name == function) return true;
  }
  return false;
}

Values Initialize() {
  const auto state = ReadState();
  if (!state->installed) Fail(1060, "the engine is not installed");
  return {Value::Number(state->eventSeq)};
}

// A letter counts as used when the system has it, when a volume has it, or when its mount folder
// is taken. The folder is looked at last, and only for A-Z with FUSE mounting available, since
// only then would a volume need it.
Values IsLetterUsed(char16_t letter) {
  const char16_t l = base::ToAsciiUpper(letter);
  const auto state = ReadState();
  const State& s = *state;
  const bool used = s.IsSystemLetter(l) || s.FindByLetter(l) != nullptr ||
                    (base::IsAsciiUpper(l) && s.limits.fuse && MountingEnabled() &&
                     LetterFolderTaken(LetterFolder(l)));
  return {Value::Number(used ? 1 : 0)};
}

// A letter without a volume answers 0, the same as a volume that is not in memory; it is not an
// error, unlike in FindVolumeByLetter.
Values IsMemoryVolume(char16_t letter) {
  // The snapshot is held while the volume in it is looked at.
  const auto state = ReadState();
  const Volume* v = state->FindByLetter(base::ToAsciiUpper(letter));
  return {Value::Number(v && v->memory ? 1 : 0)};
}

Values FindVolumeByLetter(char16_t letter) {
  const char16_t l = LetterArg(letter);
  const auto state = ReadState();
  const Volume* v = state->FindByLetter(l);
  if (!v) Fail(2, "no volume on that letter");
  return {Value::Number(v->handle)};
}

Values GetVolumes() {
  std::vector<uint64_t> handles;
  const auto state = ReadState();
  for (const auto& v : state->volumes) handles.push_back(v.handle);
  return {Value::Numbers(std::move(handles))};
}

Values VolumeInformationOf(const Volume& v) {
  VolumeInfo info;
  FillVolumeInfo(v, &info);
  return {Record(info)};
}

Values QueryVolumeInformation(uint64_t handle) {
  const auto state = ReadState();
  return VolumeInformationOf(VolumeOf(*state, handle));
}

// The flag tells whether there is an image; without one the reply is 0 and an empty text, not a
// failure. ListVolumes sends the same answer.
Values ImagePathOf(const Volume& v) {
  return {Value::Number(v.image.empty() ? 0 : 1), Value::Text(v.image)};
}

Values GetImageFilePath(uint64_t handle) {
  const auto state = ReadState();
  return ImagePathOf(VolumeOf(*state, handle));
}

Values SetProperties(uint64_t handle, uint32_t set, uint32_t clear) {
  // Refused before the transaction opens, so an unknown bit in either mask changes nothing.
  if ((set | clear) & ~ZEPLO_PROPERTY_SAVE_TO_IMAGE) Fail(87, "unknown property bits");
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  Volume& v = VolumeArg(s, handle);
  // Clearing comes last, so a bit given in both masks ends up off, and a bit in neither keeps its
  // value.
  v.properties = (v.properties | set) & ~clear;
  t.Changed();
  t.Commit();
  return {};
}

Values SetFlushState(uint64_t handle, uint32_t seconds, uint32_t mode) {
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  Volume& v = VolumeArg(s, handle);
  // Checked before either field is written, so a volume without an image keeps its old interval
  // and mode.
  if (v.image.empty()) Fail(87, "the volume has no image to save to");
  // The service's timer saves the volume at this interval from now on.
  v.flushSeconds = seconds;
  v.flushMode = mode;
  t.Changed();
  t.Commit();
  return {};
}

// An image that cannot be recognised is an answer, not a failed request: the status goes into the
// record and the format stays 0.
Values ProbeImage(wire::FileArg& image) {
  const OpenedImage oi = ProbeClientImage(image);
  ProbeInfo info{};
  // Recognised: a virtual hard disk the engine can load as a volume.
  info.Recognised = oi.status == 0 ? oi.layout.format : 0;
  info.ImageStatus = oi.status;
  info.ContentSize = oi.layout.contentSize;
  return {Record(info)};
}

Values CreateImage(wire::FileArg& folder, uint32_t kind, uint64_t size, uint32_t formatWord,
                   const std::string& label) {
  // Both creators run only after the kind and the path have passed, so a request refused here
  // leaves no file behind. The kind then picks the creator: VHDX has its own, and the other two
  // differ by one flag.
  if (kind != ZEPLO_IMAGE_VOLUME && kind != ZEPLO_IMAGE_HARD_DISK && kind != ZEPLO_IMAGE_VHDX) {
    Fail(87, "unknown image kind " + std::to_string(kind));
  }
  if (folder.state == wire::FileArg::kNone || folder.path.empty()) Fail(87, "a path is required");
  if (kind == ZEPLO_IMAGE_VHDX) {
    CreateVhdxImage(folder, size, formatWord, label);
  } else {
    CreateOwnFormatImage(folder, kind == ZEPLO_IMAGE_HARD_DISK, size, formatWord, label);
  }
  return {};
}

Values GetSettings() {
  const auto state = ReadState();
  return {Value::Number(state->allowStandardUsers)};
}

Values SetSettings(uint32_t allow) {
  Transaction t;
  State& s = t.state();
  RequireAdmin(s);
  // Any nonzero value is stored as 1, so GetSettings answers only 0 or 1 for what was set here.
  s.allowStandardUsers = allow != 0 ? 1 : 0;
  t.Changed();
  t.Commit();
  return {};
}

// The arguments are read by position, 0 to 13, and must stay in the order the wire gives them. The
// entry is complete before the transaction opens, so a bad letter is refused without touching the
// state.
Values AddAutoVolume(Values& a) {
  AutoVolume v;
  v.letter = LetterArg(Letter(a, 0));
  v.reserved1 = U32(a, 1);
  v.reserved2 = U32(a, 2);
  v.flags = U32(a, 3);
  v.numaNode = U32(a, 4);
  v.options = U32(a, 5);
  v.size = a[6].number;
  v.formatWord = U32(a, 7);
  v.label = a[8].bytes;
  v.hasImage = a[9].number != 0;
  v.image = a[10].bytes;
  v.folders = a[11].list;
  v.imageMode = U32(a, 12);
  v.saveInterval = U32(a, 13);
  // The image is opened at start-up with the rights of whoever named it.
  v.owner = CallerIdentity().ToText();
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  // The image is reached again at start-up, from "/": a path that could
  // not be is refused now, not first at the next boot.
  if (v.hasImage) CheckStoredPath(v.image);
  // One entry per letter: a second request for the same letter replaces the whole entry in its
  // place, and nothing of the old one is merged in. DeleteAutoVolume relies on this when it stops
  // at the first match.
  if (AutoVolume* old = s.FindAuto(v.letter)) {
    *old = std::move(v);
  } else {
    s.autoVolumes.push_back(std::move(v));
  }
  t.Changed();
  t.Commit();
  return {};
}

// The entries come back as parallel lists, where index i is the same entry in the records, labels,
// images and counts. The folders are one flat list cut up by the counts: with counts 2, 0, 1, the
// first two folders are the first entry's, the second entry has none, and the last folder is the
// third's.
Values GetAutoVolumes() {
  std::vector<std::string> records, labels, images, folders;
  std::vector<uint64_t> folderCounts;
  const auto state = ReadState();
  for (const auto& a : state->autoVolumes) {
    AutoVolumeInfo info{};
    info.Letter = a.letter;
    info.Flags = a.flags;
    // Stored unsigned but reported signed: 0xFFFFFFFF reads as -1.
    info.NumaNode = static_cast<int32_t>(a.numaNode);
    info.Options = a.options;
    info.Size = a.size;
    info.FormatWord = a.formatWord;
    info.Reserved1 = a.reserved1;
    info.Reserved2 = a.reserved2;
    info.ImageMode = a.imageMode;
    info.SaveInterval = a.saveInterval;
    records.push_back(Record(info).bytes);
    labels.push_back(a.label);
    images.push_back(a.image);
    folderCounts.push_back(a.folders.size());
    folders.insert(folders.end(), a.folders.begin(), a.folders.end());
  }
  return {Value::List(std::move(records)), Value::List(std::move(labels)),
          Value::List(std::move(images)), Value::Numbers(std::move(folderCounts)),
          Value::List(std::move(folders))};
}

Values DeleteAutoVolume(char16_t letter) {
  const char16_t l = LetterArg(letter);
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  for (auto it = s.autoVolumes.begin(); it != s.autoVolumes.end(); ++it) {
    if (it->letter == l) {
      // The erase makes the iterator invalid, so the loop must be left here and not go on to its
      // increment.
      s.autoVolumes.erase(it);
      t.Changed();
      t.Commit();
      return {};
    }
  }
  Fail(2, "no boot-time entry for that letter");
}

Values DeleteAllAutoVolumes() {
  Transaction t;
  State& s = t.state();
  RequireManage(s);
  // An empty table is a success, but is not marked as changed; deleting one letter that has no
  // entry fails instead.
  if (!s.autoVolumes.empty()) {
    s.autoVolumes.clear();
    t.Changed();
  }
  t.Commit();
  return {};
}

// The setup-information file's checks: its name, then that it exists.
void CheckInf(const wire::FileArg& inf) {
  // The order decides which error the caller sees: a missing path, then a wrong ending, then a
  // file that could not be opened.
  if (inf.state == wire::FileArg::kNone || inf.path.empty()) Fail(87, "a path is required");
  if (!base::EndsWithNoCase(inf.path, ".inf")) {
    Fail(87, "not a setup-information file: " + inf.path);
  }
  if (inf.state == wire::FileArg::kFailed) {
    // The open was tried before this handler ran and its error travelled in the argument; errno is
    // set again because FailErrno reports from there.
    errno = static_cast<int>(inf.error);
    FailErrno("cannot open", inf.path);
  }
}

Values InstallEngine(const wire::FileArg& inf) {
  CheckInf(inf);
  {
    // The inner block ends the transaction before the statistics keys and the service unit are
    // made, so that slower work outside the state is not done inside it. A caller without the
    // rights throws here and neither is touched.
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    s.installed = true;
    s.infPath = inf.path;
    t.Changed();
    t.Commit();
  }
  // The service's statistics keys; an engine that may not write the
  // machine hive keeps no statistics.
  CreateStatisticsKeys();
  InstallServiceUnit();
  return {Value::Number(0)};
}

Values UninstallEngine(const wire::FileArg& inf) {
  CheckInf(inf);
  {
    Transaction t;
    State& s = t.state();
    RequireAdmin(s);
    // Checked on the transaction's own state, before anything is altered, so a refusal leaves the
    // engine installed and its unit in place.
    if (!s.volumes.empty()) Fail(32, "volumes are still mounted");
    s.installed = false;
    s.infPath = inf.path;
    t.Changed();
    t.Commit();
  }
  RemoveServiceUnit();
  return {};
}

// ---- Drive table (zeplo_drives.h).

Values DrivesGetMask() {
  const auto state = ReadState();
  const State& s = *state;
  // Bit 0 is A and bit 25 is Z. A system letter C sets 4 and a volume on E sets 16, which gives
  // 20. A volume without a letter in A-Z is skipped, as the shift would otherwise leave the mask's
  // range.
  uint32_t mask = 0;
  for (char c : s.limits.systemLetters) {
    if (base::IsAsciiUpper(c)) mask |= 1u << (c - 'A');
  }
  for (const auto& v : s.volumes) {
    if (base::IsAsciiUpper(v.letter)) mask |= 1u << (v.letter - u'A');
  }
  return {Value::Number(mask)};
}

// What the drive table says of letter `l` (A-Z).
Values DriveOf(const State& s, char16_t l) {
  uint32_t kind = ZEPLO_DRIVE_NONE;
  uint32_t formatWord = 0;
  uint64_t handle = 0, size = 0, allocated = 0;
  bool mounted = false, memory = false, awaitsMount = false;
  std::string fileSystem, label, folder = LetterFolder(l);
  // A volume is looked for first, so it hides a system letter of the same name. With neither, the
  // kind stays NONE and the folder is still the one a volume on that letter would get by default.
  if (const Volume* v = s.FindByLetter(l)) {
    kind = ZEPLO_DRIVE_VOLUME;
    formatWord = v->formatWord;
    handle = v->handle;
    size = v->size;
    // Only a volume in memory is measured; for one served from an image the reply says 0.
    allocated = v->memory ? AllocatedBytesOf(v->file) : 0;
    mounted = v->fuseMounted;
    awaitsMount = AwaitsMount(s, *v);
    memory = v->memory;
    fileSystem = FileSystemName(v->formatWord & ZEPLO_FORMAT_FS_MASK);
    label = v->label.substr(0, 63);
    if (!v->mountDir.empty()) folder = v->mountDir;
  } else if (s.IsSystemLetter(l)) {
    kind = ZEPLO_DRIVE_SYSTEM;
    mounted = true;
    folder = "/";
  }
  // The order of these eleven values is the wire's order for DrivesQuery, and ListVolumes encodes
  // the same list, so a value added or moved here must be matched in the operation's spec.
  return {Value::Number(kind),       Value::Number(formatWord),
          Value::Number(handle),     Value::Number(size),
          Value::Number(allocated),  Value::Number(mounted),
          Value::Number(memory),     Value::Text(fileSystem),
          Value::Text(label),        Value::Text(folder.substr(0, wire::kMaxPath)),
          Value::Number(awaitsMount)};
}

Values DrivesQuery(char16_t letter) {
  const char16_t l = base::ToAsciiUpper(letter);
  // Letters are checked after the change to upper case, so d is taken as D.
  if (l < u'A' || l > u'Z') Fail(87, "a drive letter must be A-Z");
  const auto state = ReadState();
  return DriveOf(*state, l);
}

// The results of `op` as its reply would carry them.
std::string Answer(Op op, const Values& results) {
  std::string encoded;
  // A result that does not encode becomes an empty text, dropping whatever part was written, so
  // one bad answer does not fail the whole listing.
  if (!wire::EncodeFields(wire::Spec(op)->results, results, encoded)) encoded.clear();
  return encoded;
}

// One request for a whole listing: the handles, and for each volume what a
// listing asks of it next, answered from the same state.
Values ListVolumes() {
  // One snapshot serves the handles and the answers, so both describe the same moment. Each volume
  // adds exactly three answers: those of the volume at index i start at 3 * i, so the second
  // volume has answers 3, 4 and 5. With faults injected the answers list is empty and only the
  // handles are sent.
  const auto state = ReadState();
  std::vector<uint64_t> handles;
  std::vector<std::string> answers;
  // With faults injected, each call is left to meet its own.
  const bool answered = state->faults.empty();
  for (const Volume& v : state->volumes) {
    handles.push_back(v.handle);
    if (!answered) continue;
    answers.push_back(Answer(Op::QueryVolumeInformation, VolumeInformationOf(v)));
    answers.push_back(Answer(Op::GetImageFilePath, ImagePathOf(v)));
    const bool drive = base::IsAsciiUpper(v.letter);
    // A volume without a drive letter still adds an empty text, which keeps the step of three for
    // the volumes after it.
    answers.push_back(drive ? Answer(Op::DrivesQuery, DriveOf(*state, v.letter)) : "");
  }
  return {Value::Numbers(std::move(handles)), Value::List(std::move(answers))};
}

Values DrivesQuerySpace(char16_t letter) {
  // No engine lock across the sync and the reads: a file system that is
  // slow to answer (a stopped driver) holds up this call alone.
  const auto state = ReadState();
  const Volume* v = state->FindByLetter(base::ToAsciiUpper(letter));
  if (!v) Fail(2, "no volume on that letter");
  // The space is read from the file as it is, flushed or not.
  try {
    FlushVolume(*v);
  } catch (const EngineError& e) {
    // A failed flush does not end the request. Lost writes are recorded against the handle, unless
    // the snapshot already shows them; other engine errors are dropped here.
    if (e.code() == kLostWritesCode && !v->lostWrites) RecordLostWrites(v->handle);
  }
  uint64_t offset = 0, size = 0;
  FileSystemRange(*v, offset, size);
  FileSystemSpace space;
  // A served image is its user's file: a worker reads it.
  const bool found =
      v->memory ? ReadFileSystemSpace(OpenVolumeFile(*v, O_RDONLY).get(), offset, size, space)
                : ServedFileSystemSpace(*v, offset, size, space);
  if (!found) {
    Fail(1005, "the volume holds no FAT or exFAT file system");
  }
  return {Value::Number(space.total), Value::Number(space.free)};
}

// Arguments are taken by position and not counted here, so they must already match the operation's
// spec. They are not const because some handlers take a file argument by changeable reference.
Values Dispatch(Op op, Values& a) {
  switch (op) {
    case Op::Initialize:
      return Initialize();
    case Op::IsLetterUsed:
      return IsLetterUsed(Letter(a, 0));
    case Op::IsMemoryVolume:
      return IsMemoryVolume(Letter(a, 0));
    case Op::FindVolumeByLetter:
      return FindVolumeByLetter(Letter(a, 0));
    case Op::GetVolumes:
      return GetVolumes();
    case Op::QueryVolumeInformation:
      return QueryVolumeInformation(a[0].number);
    case Op::GetImageFilePath:
      return GetImageFilePath(a[0].number);
    case Op::CreateMemoryVolumeEx: {
      MountResult r;
      CreateMemoryVolume(a[0].number, a[1].file, CallerIdentity(), U32(a, 2), U32(a, 3), U32(a, 4),
                         U32(a, 5), a[6].bytes, &r);
      return {Record(r)};
    }
    case Op::MountImage: {
      MountResult r;
      MountImageFile(a[0].file, U32(a, 1), &r);
      return {Record(r)};
    }
    case Op::CreateLink:
      if (U32(a, 3) != 0) Fail(87, "the fourth argument must be 0");
      LinkVolume(a[0].number, U32(a, 1), LetterArg(Letter(a, 2)));
      return {};
    case Op::Unmount:
    case Op::UnmountEx:
      // The rights are checked in the callback, on the state that the unmount passes to it, and a
      // throw from there refuses the unmount.
      UnmountVolume(a[0].number, a[1].number != 0, [](const State& s, const Volume*) {
        RequireManage(s);
        return true;
      });
      return {};
    case Op::SaveImage:
      // No target means the volume's own image; SaveImageEx takes the same path with a named
      // target, which must not be empty.
      SaveWithEvents(a[0].number, nullptr, U32(a, 1), ZEPLO_SAVE_OWN);
      return {};
    case Op::SaveImageEx: {
      const uint32_t kind = U32(a, 1);
      if (kind != ZEPLO_SAVE_OWN && kind != ZEPLO_SAVE_VHDX) {
        Fail(87, "unknown image kind " + std::to_string(kind));
      }
      wire::FileArg& target = a[2].file;
      if (target.state == wire::FileArg::kNone || target.path.empty()) {
        Fail(87, "a path is required");
      }
      SaveWithEvents(a[0].number, &target, 0, kind);
      return {};
    }
    case Op::ResizeVolume: {
      uint64_t resulting = 0;
      Resize(a[0].number, a[1].number, &resulting);
      // The reply gives the size Resize reports back, not the size that was asked for.
      return {Value::Number(resulting)};
    }
    case Op::SetProperties:
      return SetProperties(a[0].number, U32(a, 1), U32(a, 2));
    case Op::SetFlushState:
      return SetFlushState(a[0].number, U32(a, 1), U32(a, 2));
    case Op::ProbeImage:
      return ProbeImage(a[0].file);
    case Op::CreateImage:
      // The option (1 from voldesk, 0 from voladm) makes no difference.
      return CreateImage(a[0].file, U32(a, 2), a[3].number, U32(a, 4), a[5].bytes);
    case Op::GetSettings:
      return GetSettings();
    case Op::SetSettings:
      return SetSettings(U32(a, 0));
    case Op::AddAutoVolumeEx:
      return AddAutoVolume(a);
    case Op::GetAutoVolumes:
      return GetAutoVolumes();
    case Op::DeleteAutoVolume:
      return DeleteAutoVolume(Letter(a, 0));
    case Op::DeleteAllAutoVolumes:
      return DeleteAllAutoVolumes();
    case Op::InstallEngine:
      return InstallEngine(a[0].file);
    case Op::UninstallEngine:
      return UninstallEngine(a[0].file);
    case Op::DrivesGetMask:
      return DrivesGetMask();
    case Op::DrivesQuery:
      return DrivesQuery(Letter(a, 0));
    case Op::DrivesQuerySpace:
      return DrivesQuerySpace(Letter(a, 0));
    case Op::Control:
      return RunControlVerbs(a[0].list);
    case Op::ListVolumes:
      return ListVolumes();
    // These two are named so that they share the refusal below; they have no handler here.
    case Op::Subscribe:
    case Op::End:
      break;
  }
  Fail(50, "not a request");
}

}  // namespace

namespace {

// "ZeploSaveImage of process 812 (user 1000)": whose request failed.
std::string RequestName(const wire::OpSpec* spec) {
  // Works without a spec and outside a caller's request, so the failure paths can always use it;
  // the process and user are added only when there is a caller.
  std::string name = spec ? spec->function : "a request";
  if (const Caller* caller = CurrentCaller()) {
    name += " of process " + std::to_string(caller->pid) + " (user " +
            std::to_string(caller->who.uid) + ")";
  }
  return name;
}

}  // namespace

// Replaces the handler without a lock, so it belongs before requests run on other threads. An
// empty handler makes the control verbs answer error 50.
void SetControlHandler(ControlHandler handler) {
  ControlVerbs() = std::move(handler);
}

// The boundary where exceptions stop: whatever a handler throws becomes an error code and a log
// line. bad_alloc is caught before std::exception, its base, or it would never get its own code 8.
Reply HandleRequest(Op op, Values& args) {
  const wire::OpSpec* spec = wire::Spec(op);
  Reply reply;
  try {
    // Inside the try, so an injected fault takes the same way to the reply and the log as a real
    // one, and before Dispatch, so the handler has done nothing yet.
    if (spec && Faultable(spec->function)) CheckInjectedFault(spec->function);
    reply.results = Dispatch(op, args);
    return reply;
  } catch (const EngineError& e) {
    reply.error = e.code();
    LogFailure(RequestName(spec) + ": " + e.what() + " (error " + std::to_string(e.code()) + ")");
  } catch (const std::bad_alloc&) {
    reply.error = 8;
    LogFailure(RequestName(spec) + ": out of memory (error 8)");
  } catch (const std::exception& e) {
    // A thread the machine could not give says so.
    reply.error = Win32FromException(e);
    LogFailure(RequestName(spec) + ": " + e.what() + " (error " + std::to_string(reply.error) +
               ")");
  } catch (...) {
    reply.error = 1117;
    LogFailure(RequestName(spec) + ": an unknown error (error 1117)");
  }
  reply.results.clear();
  return reply;
}

}  // namespace engine::service
