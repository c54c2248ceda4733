// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The file's bytes; empty optional with errno set when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces `path` with `content`: writes a hidden temporary file beside it,
// syncs it, renames it over `path` and syncs the folder, so that readers and a
// crash see either the old or the new file whole. `beforeReplace`, when given,
// runs between the synced temporary file and the rename. False with errno set
// on failure; the old file is then untouched and the temporary file removed.
// Temporary files that writers killed meanwhile left beside `path` are
// removed first.
bool WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                         void (*beforeReplace)() = nullptr);

}  // namespace sys
