// File helpers of the engine: sparse copies between files, allocated size,
// preallocation and the tools it runs. Whole-file reads, atomic replacement
// and spawning live in system/, which the programs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fd.h"

namespace engine {

// Opens one of the engine's own files (never through a link) or throws
// EngineError (code from errno).
Fd OpenOrFail(const std::string& path, int flags, int mode = 0);

// Creates the folder and its missing parents with `mode`; throws on failure.
void MakeDirs(const std::string& path, unsigned mode);

bool FileExists(const std::string& path);
// The names in the folder ("." and ".." too); none when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir);
std::string ParentOf(const std::string& path);

// Syncs the folder that holds `path` so that a rename in it is durable.
void SyncParent(const std::string& path);

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, void* buf, size_t size, uint64_t offset);
// Writes all bytes at `offset` or throws.
void WriteAt(int fd, const void* buf, size_t size, uint64_t offset, const std::string& what);

// Copies `length` bytes from src at srcOffset to dst at dstOffset, leaving
// holes where the source has holes or all-zero blocks. The destination range
// must read as zeros beforehand (a fresh or truncated file). Returns the
// bytes written.
uint64_t SparseCopy(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length);
// What SparseCopy of that range would write, in bytes, read but not copied.
uint64_t SparseCopyBytes(int src, uint64_t srcOffset, uint64_t length);

// Makes dst's range [dstOffset, +length) equal to src's [srcOffset, +length)
// whatever dst held there, in order, piece by piece: the source's data is
// written and its holes and zeros emptied (holes punched, or zeros written
// where the file system cannot punch), never ahead of the copy, so that a
// copy cut short leaves the rest of the range as it was and a copy made
// again ends the same. Returns the bytes of data written.
uint64_t ReplaceRange(int src, uint64_t srcOffset, int dst, uint64_t dstOffset, uint64_t length);

// Whether fd's file system punches holes, which ReplaceRange then does
// rather than write zeros; asked with a hole beyond the file's end, which
// changes nothing.
bool PunchesHoles(int fd);

// Makes the empty file dst a copy of src: a shared-extent clone where the
// file system offers one, else a sparse copy.
void CopyWholeFile(int src, int dst);

// True when the range holds no data: all holes or zero bytes.
bool RangeIsZero(int fd, uint64_t offset, uint64_t length);

// Bytes the file holds on its medium (st_blocks * 512); 0 when unknown.
uint64_t AllocatedBytesOf(const std::string& path);
uint64_t AllocatedBytesOf(int fd);

// Makes the file's range fully allocated; throws EngineError 8 when memory or
// space runs out.
void Preallocate(int fd, uint64_t offset, uint64_t length);

// The machine's available memory in bytes (MemAvailable); 0 when unknown.
uint64_t AvailableMemory();

// Finds a tool by name in PATH and the system folders, or only in the
// folders of ZEPLO_TOOL_PATH when that is set; empty when absent.
std::string FindTool(const std::string& name);

}  // namespace engine
