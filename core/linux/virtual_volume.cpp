/*
 * Wraps the engine's C calls in objects and turns their failures into EVolumeError. Both Mount
 * methods take the same path: check the letter, take the volume-making lock, adopt a volume left
 * by an earlier unanswered mount or else create one, then check the result and link the letter in
 * FinishMount. MountResult.Handle carries the volume from there to the later calls that save,
 * query or unmount it. Notifications run the other way, on the engine's thread, through
 * EngineNotify to the one stored handler; an atomic pointer and a count of running callbacks let
 * ResetEngineHandler wait until that handler is no longer in use.
 */
#include "core/linux/virtual_volume.h"

#include <atomic>

#include "base/ascii.h"
#include "base/utf.h"
#include "core/lang.h"
#include "core/linux/unanswered_calls.h"
#include "platform/engine_texts.h"
#include "platform/os_util.h"
#include "platform/system_texts.h"

namespace core {

namespace {

// ---------------------------------------------------------------------------
// Engine binding

// Read on the engine's thread, written on the GUI thread.
std::atomic<TEngineEventHandler*> gEngineHandler{nullptr};
// Notifications being handed to a handler right now, on any thread, and on
// this thread (a handler that resets the binding must not wait for itself).
std::atomic<int32_t> gCallbacksRunning{0};
thread_local int32_t tCallbacksRunning = 0;

// Raised only in the private EVolumeError constructor, so copying an error while it is thrown does
// not count the call twice.
std::atomic<uint32_t> gUncertainCalls{0};

// Marks one notification as running for as long as the scope lives, also when the handler throws.
// The final notify_all wakes a ResetEngineHandler that is waiting for the count to fall.
class TCallbackScope {
 public:
  TCallbackScope() {
    gCallbacksRunning.fetch_add(1);
    ++tCallbacksRunning;
  }
  ~TCallbackScope() {
    --tCallbacksRunning;
    gCallbacksRunning.fetch_sub(1);
    gCallbacksRunning.notify_all();
  }
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;
};

// ---------------------------------------------------------------------------
// Helpers

// The extension of the last path component, dot included; empty when it
// has none.
std::string_view FileExtension(std::string_view name) {
  // Searching for separators together with the dot keeps a folder's dot from counting: in
  // "old.d/image" the last hit is the slash, so the result is empty.
  const size_t dot = name.find_last_of(".\\/");
  if (dot == std::string_view::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

// A letter in Unicode terms, for the code points an 8-bit character can
// name (U+0000 to U+00FF).
bool IsUnicodeLetter(char16_t c) {
  // Above ASCII, the letters are U+00AA, U+00B5, U+00BA and the range from U+00C0, less the
  // multiplication sign U+00D7 and the division sign U+00F7.
  if (base::IsAsciiAlpha(c)) return true;
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
  return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

// The step through unsigned char prevents sign extension: where char is signed, 0xE9 would
// otherwise become 0xFFE9 instead of 0x00E9.
char16_t LetterToUtf16(char letter) {
  return static_cast<char16_t>(static_cast<unsigned char>(letter));
}

}  // namespace

// ---------------------------------------------------------------------------
// EVolumeError

EVolumeError::EVolumeError(std::string message, uint32_t errorCode)
    : EVolumeError(std::move(message), errorCode, platform::EngineErrorText(errorCode)) {}

// The constructor every other way of making this error ends in, so counting and the layout of the
// text happen once. A null engineWords falls back to the system's text; code 0 leaves Cause empty
// and the message alone.
EVolumeError::EVolumeError(std::string message, uint32_t errorCode, const char* engineWords)
    : sys::Exception(Translate(message)), ErrorCode(errorCode) {
  if (EngineMayStillCarryOut(errorCode)) gUncertainCalls.fetch_add(1);
  if (errorCode != 0) {
    // The engine's own failures read as voladm tells them (in the user's
    // language where the language table has them): the system's text for
    // the same number would blame the wrong disk, or say nothing.
    Cause = "Win32 error code = " + std::to_string(errorCode) + ": " +
            (engineWords ? Translate(engineWords) : platform::SysErrorMessage(errorCode));
    Message += "\r\n\r\n" + Cause;
  }
}

// Call it right after the failed engine call: the code is read here, and another engine call in
// between could replace it.
EVolumeError EVolumeError::Create(std::string_view msg) {
  return EVolumeError(std::string(msg), ZeploGetErrorCode());
}

EVolumeError EVolumeError::CreateRead(std::string_view msg) {
  const uint32_t code = ZeploGetErrorCode();
  return EVolumeError(std::string(msg), code, platform::EngineReadErrorText(code));
}

EVolumeError EVolumeError::CreateImageCall(std::string message, uint32_t errorCode) {
  return EVolumeError(std::move(message), errorCode, platform::EngineImageCallErrorText(errorCode));
}

// The pattern is translated before the arguments go in, since the filled-in text would no longer
// match a table entry. Code 0 means that no cause is appended and nothing is counted as uncertain.
EVolumeError EVolumeError::CreateFmt(std::string_view fmt,
                                     std::initializer_list<base::TFormatArg> args) {
  return EVolumeError(base::Format(Translate(fmt), args), 0);
}

uint32_t UncertainEngineCalls() {
  return gUncertainCalls.load();
}

// ---------------------------------------------------------------------------
// Engine binding

bool BuildEngineEvent(uint64_t value, uint32_t type, EngineEvent& event) {
  // The event is cleared before the type is checked, so even a false return leaves no stale bytes.
  // Type 1 gives Kind 0 and type 7 gives Kind 6.
  event = EngineEvent{};
  event.Value = value;
  if (type < 1 || type > 7) return false;
  event.Kind = static_cast<uint8_t>(type - 1);
  return true;
}

void EngineNotify(uint64_t value, uint32_t type) {
  EngineEvent event;
  if (!BuildEngineEvent(value, type, event)) return;
  // Must come before the handler is loaded. ResetEngineHandler clears the pointer and then reads
  // the count, so a notification either is counted in time to be waited for or finds a null
  // handler.
  TCallbackScope scope;
  TEngineEventHandler* handler = gEngineHandler.load();
  if (handler == nullptr) return;
  try {
    handler->EngineCallback(event);
  } catch (...) {
    // The engine's thread is C code: nothing may unwind into it.
  }
}

// The handler is stored only once the engine has started, so a notification that comes earlier
// goes to whatever was stored before, or is dropped.
bool InitializeEngine(TEngineEventHandler* handler) {
  if (!ZeploInitialize(EngineNotify)) return false;
  gEngineHandler.store(handler);
  return true;
}

void SetEngineHandler(TEngineEventHandler* handler) {
  gEngineHandler.store(handler);
}

void ResetEngineHandler() {
  gEngineHandler.store(nullptr);
  // A callback that loaded the old handler has already counted itself.
  for (int32_t running = gCallbacksRunning.load(); running > tCallbacksRunning;
       running = gCallbacksRunning.load()) {
    // Sleeps only while the count still equals `running`, then the loop reads it again. A handler
    // that resets itself has a thread count of 1, so with no other callback running 1 > 1 is false
    // and it returns at once.
    gCallbacksRunning.wait(running);
  }
}

// ---------------------------------------------------------------------------
// Names and texts

bool IsVhdxFileName(std::string_view name) {
  return base::SameTextAscii(FileExtension(name), ".vhdx");
}

bool IsVirtualDiskFileName(std::string_view name) {
  const std::string_view ext = FileExtension(name);
  return base::SameTextAscii(ext, ".vhdx") || base::SameTextAscii(ext, ".vhd");
}

std::string GetImageStatusText(uint32_t code) {
  if (const ZeploImageStatusText* row = ZeploFindImageStatus(code)) return row->LongText;
  return base::Format("%8x", {code});
}

std::string GetImageStatusShortText(uint32_t code) {
  const ZeploImageStatusText* row = ZeploFindImageStatus(code);
  if (row != nullptr && row->ShortText != nullptr) return row->ShortText;
  return GetImageStatusText(code);
}

// ---------------------------------------------------------------------------
// TVirtualVolume

void TVirtualVolume::CheckLetter() {
  // A Letter never filled in is 0, which is no letter and is refused here before the engine is
  // asked.
  const char16_t letter = LetterToUtf16(Letter);
  if (!IsUnicodeLetter(letter)) throw EVolumeError("Incorrect letter character", 0);
  if (ZeploIsLetterUsed(letter)) {
    throw EVolumeError::CreateFmt("Letter %s is already in use", {Letter});
  }
}

// Success needs both statuses to be 0. The error raised carries ErrorCode 0, as the NT and image
// statuses stand in its text and are not Win32 codes.
void TVirtualVolume::CheckMountResult() {
  const int32_t ntStatus = MountResult.NtStatus;
  const uint32_t imageStatus = MountResult.ImageStatus;
  if (ntStatus == 0 && imageStatus == 0) return;
  EVolumeError error =
      EVolumeError::CreateFmt("NT error code = %8x: %s, image status = %s.",
                              {ntStatus, platform::NtStatusMessage(static_cast<uint32_t>(ntStatus)),
                               Translate(GetImageStatusText(imageStatus))});
  // A volume the engine made for a failed mount would stay without a letter
  // until the machine restarts.
  if (MountResult.Handle != 0) {
    ZeploUnmountEx(MountResult.Handle, 1);
    // Keeps a later call from using the handle of a volume that has just been closed.
    MountResult.Handle = 0;
  }
  throw error;
}

void TVirtualVolume::CreateLink() {
  if (!ZeploCreateLink(MountResult.Handle, 1, LetterToUtf16(Letter), 0)) {
    throw EVolumeError::Create("Link creation failed");
  }
}

uint32_t TVirtualVolume::BuildFlags() const {
  uint32_t flags = 0;
  if (Dynamic) flags |= ZEPLO_VOLUME_DYNAMIC;
  if (Trim) flags |= ZEPLO_VOLUME_TRIM;
  if (EngineFlag4) flags |= ZEPLO_VOLUME_FLAG4;
  if (HddEmulation) {
    flags |= ZEPLO_VOLUME_HDD;
    // The extra flag goes only with a RAM-only disk; an image-backed one gets the emulation flag
    // alone.
    if (ImageFile.empty()) flags |= ZEPLO_VOLUME_HDD_NO_IMAGE;
  }
  // Before Windows 8 the flag is left out and GetNumaNode gives 0, so the node request is dropped
  // without an error.
  if (NumaSpecified && platform::IsWindows8OrLater()) flags |= ZEPLO_VOLUME_NUMA;
  return flags;
}

uint32_t TVirtualVolume::GetNumaNode() const {
  return platform::IsWindows8OrLater() ? static_cast<uint32_t>(NumaNode) : 0;
}

void TVirtualVolume::Unmount(bool force) {
  if (!Mounted) return;
  // A refused unmount throws before any field changes, so the handle stays usable for another try,
  // for instance a forced one.
  if (!ZeploUnmountEx(MountResult.Handle, force ? 1 : 0)) {
    throw EVolumeError::Create("Unmounting volume failed");
  }
  MountResult = ::MountResult{};
  Mounted = false;
}

// Takes over only the handle; Letter, Size and the other fields stay as the owner set them. When
// the engine finds nothing, the previous handle and Mounted are kept and the error's code tells
// the caller why.
void TVirtualVolume::AttachByLetter(char letter) {
  uint64_t handle = 0;
  if (!ZeploFindVolumeByLetter(LetterToUtf16(letter), &handle)) {
    throw EVolumeError::CreateRead("Error reading volume info by letter");
  }
  MountResult.Handle = handle;
  Mounted = true;
}

int64_t TVirtualVolume::GetAllocatedBytes() {
  VolumeInfo info{};
  if (!ZeploQueryVolumeInformation(MountResult.Handle, &info)) return 0;
  return static_cast<int64_t>(info.AllocatedBytes);
}

void TVirtualVolume::SaveImage() {
  SaveImageAs(std::string());
}

// The path is checked before Mounted, so a ".vhd" target raises even for an unmounted volume,
// while a good path then does nothing. An empty path has no extension and so passes both checks.
void TVirtualVolume::SaveImageAs(const std::string& path) {
  uint32_t kind = ZEPLO_SAVE_OWN;
  if (IsVhdxFileName(path)) {
    kind = ZEPLO_SAVE_VHDX;
  } else if (base::SameTextAscii(FileExtension(path), ".vhd")) {
    throw EVolumeError(
        Translate("New virtual hard disks are created as VHDX. Use the .vhdx extension."), 0);
  }
  if (kind == ZEPLO_SAVE_VHDX && HddEmulation) {
    throw EVolumeError(Translate("A RAM disk with hard disk emulation cannot be saved as a VHDX"),
                       0);
  }
  if (!Mounted) return;
  if (path.empty()) {
    if (!ZeploSaveImage(MountResult.Handle, 3))
      throw EVolumeError::CreateImageCall("Saving image failed", ZeploGetErrorCode());
    return;
  }
  const std::u16string target = base::Utf8ToUtf16Lossy(path);
  if (!ZeploSaveImageEx(MountResult.Handle, kind, target.c_str())) {
    // Read before the message is built, so that nothing done for the text can change the code.
    const uint32_t code = ZeploGetErrorCode();
    throw EVolumeError::CreateImageCall(
        base::Format(Translate("Saving image to %s failed"), {path}), code);
  }
}

bool TVirtualVolume::AdoptLateVolume(const char* what) {
  uint64_t handle = 0;
  switch (FindLateVolume(Letter, handle)) {
    case TLateVolume::None:
      return false;
    case TLateVolume::NoAnswer:
      // The last mount's volume may be made yet: a second one would hold
      // the disk's memory twice.
      throw EVolumeError::CreateRead(what);
    case TLateVolume::Found:
      break;
  }
  // FindLateVolume has already stopped looking for this mount. Should the link fail here,
  // FinishMount closes the volume, so it is not left behind unnoticed.
  Adopt(handle);
  return true;
}

void TVirtualVolume::Adopt(uint64_t handle) {
  // A cleared result has both statuses at 0, so the check in FinishMount passes for a volume that
  // no call of this object created. Letter must be set already.
  MountResult = ::MountResult{};
  MountResult.Handle = handle;
  FinishMount();
}

void TVirtualVolume::NoteUnansweredMount(uint32_t code, TUnansweredMount asked) {
  if (!EngineMayStillCarryOut(code)) return;
  // The time kept for looking starts when the call failed, not when it was made, so a long wait
  // for the engine does not use it up.
  asked.Since = std::chrono::steady_clock::now();
  RecordUnansweredMount(std::move(asked));
}

void TVirtualVolume::FinishMount() {
  CheckMountResult();
  Mounted = true;
  try {
    CreateLink();
  } catch (const EVolumeError&) {
    // The link's error, with its code, was built before this call, so closing the volume cannot
    // change what the caller is told.
    ZeploUnmountEx(MountResult.Handle, 1);
    MountResult = ::MountResult{};
    Mounted = false;
    throw;
  }
}

// ---------------------------------------------------------------------------
// TMemoryVolume

void TMemoryVolume::Mount(uint32_t formatWord, uint32_t compress, const std::string& lab) {
  CheckLetter();
  // Held until the method returns, so creating and linking count as one step for whoever looks for
  // late volumes.
  auto making = LockVolumeMaking();
  if (AdoptLateVolume("Memory volume creation failed")) return;
  TUnansweredMount asked;
  asked.Letter = Letter;
  asked.Size = ImageFile.empty() ? static_cast<uint64_t>(Size) : 0;
  asked.ImageFile = ImageFile;
  // Has to be asked before the volume is created, or the new handle could lie below the floor and
  // never be recognised. If the engine does not tell, this throws and nothing is created.
  asked.FirstHandle = NextVolumeHandleFloor("Memory volume creation failed");
  MountResult = ::MountResult{};
  const uint32_t flags = BuildFlags() | ZEPLO_VOLUME_MEMORY;
  ZeploBool created;
  // With an image, size, format word and compression go as 0 and the label as null; `asked`
  // likewise records Size 0, so both describe the same request.
  if (!ImageFile.empty()) {
    const std::u16string image = base::Utf8ToUtf16Lossy(ImageFile);
    created = ZeploCreateMemoryVolumeEx(0, image.c_str(), flags, GetNumaNode(), 0, 0, nullptr,
                                        &MountResult);
  } else {
    created = ZeploCreateMemoryVolumeEx(static_cast<uint64_t>(Size), nullptr, flags, GetNumaNode(),
                                        formatWord, compress, lab.c_str(), &MountResult);
  }
  if (!created) {
    const uint32_t code = ZeploGetErrorCode();
    NoteUnansweredMount(code, std::move(asked));
    if (ImageFile.empty()) throw EVolumeError("Memory volume creation failed", code);
    throw EVolumeError::CreateImageCall("Memory volume creation failed", code);
  }
  FinishMount();
}

void TMemoryVolume::SetFlushInterval(uint32_t seconds) {
  // A RAM-only or unmounted disk is skipped silently, so callers need not check first.
  // FlushInterval changes only after the engine has accepted the value.
  if (!Mounted || ImageFile.empty()) return;
  if (!ZeploSetFlushState(MountResult.Handle, seconds, 3)) {
    throw EVolumeError::Create("Setting image flush state failed");
  }
  FlushInterval = seconds;
}

void TMemoryVolume::SetProperties(bool saveToImage) {
  // The one property bit goes into either the set or the clear mask, and the other mask is 0.
  // Mounted is not checked here, so the caller must have mounted the volume.
  const uint32_t set = saveToImage ? ZEPLO_PROPERTY_SAVE_TO_IMAGE : 0;
  const uint32_t clear = saveToImage ? 0 : ZEPLO_PROPERTY_SAVE_TO_IMAGE;
  if (!ZeploSetProperties(MountResult.Handle, set, clear)) {
    throw EVolumeError::Create("Setting volume properties failed");
  }
}

// ---------------------------------------------------------------------------
// TDiskVolume

void TDiskVolume::Mount() {
  CheckLetter();
  auto making = LockVolumeMaking();
  if (AdoptLateVolume("Disk image mounting failed")) return;
  TUnansweredMount asked;
  asked.Letter = Letter;
  // Marks the request as an image served from its file; Size keeps its default of 0.
  asked.Memory = false;
  asked.ImageFile = ImageFile;
  asked.FirstHandle = NextVolumeHandleFloor("Disk image mounting failed");
  MountResult = ::MountResult{};
  const std::u16string image = base::Utf8ToUtf16Lossy(ImageFile);
  if (!ZeploMountImage(image.c_str(), BuildFlags(), &MountResult)) {
    const uint32_t code = ZeploGetErrorCode();
    NoteUnansweredMount(code, std::move(asked));
    throw EVolumeError::CreateImageCall("Disk image mounting failed", code);
  }
  FinishMount();
}

}  // namespace core
