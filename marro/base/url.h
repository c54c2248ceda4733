// URLs: splitting, building, percent-decoding and reference resolution along
// the lines of RFC 3986 section 5.2. Nothing is case-folded.
#pragma once

#include <string>
#include <string_view>

namespace marro {

// An empty part counts as absent: "a?" has no query and "a#" no fragment.
struct TMarroUrl {
  std::string Url;        // as given to Parse or as put together by Build
  std::string Scheme;     // without the ":"
  std::string Authority;  // without the leading "//"
  std::string Path;
  std::string Query;     // without the "?"
  std::string Fragment;  // without the "#"

  // Accepts any text. There is a scheme only when the text before the first
  // ":" is non-empty and made of scheme characters, so "C:\x" has scheme "C".
  void Parse(std::string_view Text);
  // Stores the parts and joins those present into Url.
  void Build(std::string_view scheme, std::string_view authority, std::string_view path,
             std::string_view query, std::string_view fragment);

  bool HasScheme() const { return !Scheme.empty(); }
  bool HasAuthority() const { return !Authority.empty(); }
  bool HasPath() const { return !Path.empty(); }
  bool HasQuery() const { return !Query.empty(); }
};

// A-Z, a-z, 0-9, "+", "-" or ".".
bool IsSchemeChar(char C);
bool IsAbsoluteUrlPath(std::string_view Path);
// The path up to and including its last "/"; "." when it has none.
std::string UrlPathDirectory(std::string_view Path);
// A, then "/" unless A or B is empty or A already ends in "/", then B.
std::string UrlPathJoin(std::string_view A, std::string_view B);
// RefPath when absolute, else RefPath joined to BasePath's directory.
std::string MergeUrlPaths(std::string_view BasePath, std::string_view RefPath);
// For absolute paths: /a/b/../c/./d gives /a/c/d, /a/b/.. gives /a/, /.. gives /.
std::string RemoveDotSegments(std::string_view Path);
// Resolves Ref against Base (RFC 3986 section 5.2.2), except that a reference
// with a scheme is cleaned only when it also has an authority, a merged path
// that is relative keeps its dot segments, and empty query or fragment parts
// count as absent.
TMarroUrl ResolveUrl(const TMarroUrl& Base, const TMarroUrl& Ref);
// "%" with two hexadecimal digits becomes that byte, "+" a space; anything
// else, a "%" without two hexadecimal digits after it included, is copied.
std::string UrlDecode(std::string_view Text);

}  // namespace marro
