// Reading the seekable input streams the image decoders take.
//
// The decoders read from a std::istream and must leave it usable afterwards:
// callers restore positions after a probe and go on reading after a decode. A
// short read sets eofbit and failbit on a std::istream, after which it refuses
// to tell or set its position, so every helper here clears those bits again.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "base/uninitialized_vector.h"

namespace marro {

// Reads up to Count bytes into Dest; returns the number of bytes read.
inline int64_t StreamRead(std::istream& Stream, void* Dest, int64_t Count) {
  if (Count <= 0) return 0;
  Stream.read(static_cast<char*>(Dest), static_cast<std::streamsize>(Count));
  const int64_t got = Stream.gcount();
  if (!Stream.good()) Stream.clear(Stream.rdstate() & std::ios::badbit);
  return got;
}

// True when exactly Count bytes were read.
inline bool StreamReadExact(std::istream& Stream, void* Dest, int64_t Count) {
  return StreamRead(Stream, Dest, Count) == Count;
}

// Reads one byte; -1 at the end of the stream.
inline int StreamReadByte(std::istream& Stream) {
  uint8_t byte = 0;
  return StreamRead(Stream, &byte, 1) == 1 ? byte : -1;
}

// The current position, or -1 when the stream cannot tell it (not seekable,
// or broken).
inline int64_t StreamPosition(std::istream& Stream) {
  if (!Stream.good()) Stream.clear(Stream.rdstate() & std::ios::badbit);
  return static_cast<int64_t>(Stream.tellg());
}

inline void StreamSetPosition(std::istream& Stream, int64_t Position) {
  Stream.clear(Stream.rdstate() & std::ios::badbit);
  Stream.seekg(static_cast<std::streamoff>(Position), std::ios::beg);
  if (!Stream.good()) Stream.clear(Stream.rdstate() & std::ios::badbit);
}

// Moves Count bytes forward. Some stream buffers refuse to seek past their
// end; the stream then stops at the end, where every further read is short,
// just as with those that allow it.
inline void StreamSeekForward(std::istream& Stream, int64_t Count) {
  if (Count <= 0) return;
  Stream.seekg(static_cast<std::streamoff>(Count), std::ios::cur);
  if (!Stream.fail()) return;
  Stream.clear(Stream.rdstate() & std::ios::badbit);
  Stream.seekg(0, std::ios::end);
  if (!Stream.good()) Stream.clear(Stream.rdstate() & std::ios::badbit);
}

// The total size of the stream in bytes, or -1 when it cannot be known. The
// position is kept.
inline int64_t StreamSize(std::istream& Stream) {
  const int64_t position = StreamPosition(Stream);
  if (position < 0) return -1;
  Stream.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(Stream.tellg());
  StreamSetPosition(Stream, position);
  return size;
}

// Reads the stream from its position to its end into Data (memory taken
// uncleared): sized once when the stream can tell its size, else grown as it
// is read. At most MaxBytes are read.
void StreamReadRest(std::istream& Stream, base::UninitializedVector<uint8_t>& Data,
                    size_t MaxBytes = size_t(INT32_MAX));

// The whole of file FileName, for the decoders that take a buffer; false when
// it cannot be read, is empty, is larger than 2^31 - 1 bytes, or is no
// regular file. The file is opened without waiting, so a name that a page or
// a style sheet gives (a FIFO, a device) cannot block the caller.
bool ReadWholeFile(const std::string& FileName, std::vector<uint8_t>& Data);
// The same into memory taken uncleared, since the file fills all of it: for
// pictures, whose files may run to tens of megabytes.
bool ReadWholeFile(const std::string& FileName, base::UninitializedVector<uint8_t>& Data);

}  // namespace marro
