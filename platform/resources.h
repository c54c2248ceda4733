// Files compiled into the program at build time (the raw-data resources a
// Windows program carries), found by name. Names compare without regard to
// ASCII letter case, as resource names do.
//
// A program gets its resources by linking an object library made with
// vol_embed_resources() (resources/EmbedResources.cmake); the generated code
// registers its table before main runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct TResourceEntry {
  const char* Name;
  const uint8_t* Data;  // followed by one NUL byte that Size does not count
  size_t Size;
};

// Links a table of resources into the process-wide list; made by the generated
// code as a static object. Tables registered later are searched first.
class TResourceRegistration {
 public:
  TResourceRegistration(const TResourceEntry* entries, size_t count) noexcept;
  TResourceRegistration(const TResourceRegistration&) = delete;
  TResourceRegistration& operator=(const TResourceRegistration&) = delete;

 private:
  friend std::optional<std::span<const uint8_t>> FindResource(std::string_view name);
  const TResourceEntry* entries_;
  size_t count_;
  const TResourceRegistration* next_;
};

// The bytes of resource `name`; empty optional when the program has none.
std::optional<std::span<const uint8_t>> FindResource(std::string_view name);

}  // namespace platform
