// What the exported functions, the drive queries and zeploctl share;
// internal to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/state.h"

namespace engine {

// The calling thread's last error code (ZeploGetErrorCode).
void SetLastError(uint32_t code);
uint32_t LastError();

// True when the caller counts as an administrator: the override set by
// `zeploctl admin`, else an effective uid of 0.
bool IsAdministrator(const State& state);

// Consumes one injected failure of `function`, if any: throws its EngineError.
void CheckInjectedFault(const char* function);

// UTF-8 form of a letter's folder.
std::string LetterFolder(char16_t letter);
// True when a letter's folder cannot take a mount: it holds files, has
// something mounted on it, or is not a folder.
bool LetterFolderTaken(const std::string& folder);
// The folder with every symbolic link resolved (as the mount table shows it).
std::string RealFolder(const std::string& folder);

// Runs an exported operation: injected faults first, then the operation;
// every failure becomes the thread's error code and a false result.
template <typename Fn>
ZeploBool Guard(const char* function, Fn&& fn) {
  try {
    CheckInjectedFault(function);
    fn();
    return 1;
  } catch (const EngineError& e) {
    SetLastError(e.code());
  } catch (const std::bad_alloc&) {
    SetLastError(8);
  } catch (...) {
    SetLastError(1117);
  }
  return 0;
}

// ---- Conversions and checks at the boundary; each throws EngineError.

// The absolute UTF-8 form of a path argument (87 when missing or not UTF-16).
std::string PathArg(const char16_t* path);
std::string Utf8Arg(const char16_t* text);
std::u16string ToUtf16(const std::string& utf8);
// The upper-case drive letter A-Z.
char16_t LetterArg(char16_t c);
void RequireManage(const State& s);
void RequireAdmin(const State& s);
Volume& VolumeArg(State& s, uint64_t handle);

// ---- What the engine hands out, released by ZeploFree.

struct Block {
  virtual ~Block() = default;
  // Addresses inside the block that callers hand back (the entries of a
  // chained list), found again with FindEntry while the block lives.
  virtual std::vector<const void*> Entries() const { return {}; }
};

struct HandleArray : Block {
  std::vector<uint64_t> handles;
};

struct Utf16String : Block {
  std::u16string text;
};

struct FolderArray : Block {
  std::vector<std::u16string> strings;
  std::vector<char16_t*> pointers;
};

// Keeps `block` until ZeploFree(key); returns `key`, the pointer the caller
// receives.
void* HandOut(std::unique_ptr<Block> block, void* key);

// Held while a handed-out block found by FindEntry is used.
std::unique_lock<std::mutex> LockHandedOut();

// The live block one of whose Entries() is `entry`, with that entry's index;
// nullptr when there is none. Call with LockHandedOut held.
Block* FindEntry(const void* entry, size_t* index);

}  // namespace engine
