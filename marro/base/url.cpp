#include "marro/base/url.h"

namespace marro {
namespace {

// The number of positions of s before the first of the given characters.
size_t SpanUntil(std::string_view s, std::string_view stops) {
  const size_t p = s.find_first_of(stops);
  return p == std::string_view::npos ? s.size() : p;
}

}  // namespace

void TMarroUrl::Parse(std::string_view Text) {
  // Text may be a view of one of the parts: cut up the copy in Url instead.
  Url.assign(Text);
  Scheme.clear();
  Authority.clear();
  Path.clear();
  Query.clear();
  Fragment.clear();

  std::string_view r = Url;
  const size_t colon = r.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool all_scheme = true;
    for (size_t i = 0; i < colon && all_scheme; ++i) all_scheme = IsSchemeChar(r[i]);
    if (all_scheme) {
      Scheme.assign(r.substr(0, colon));
      r.remove_prefix(colon + 1);
    }
  }
  if (r.starts_with("//")) {
    r.remove_prefix(2);
    const size_t end = SpanUntil(r, "/?#");
    Authority.assign(r.substr(0, end));
    r.remove_prefix(end);
  }
  if (const size_t hash = r.find('#'); hash != std::string_view::npos) {
    Fragment.assign(r.substr(hash + 1));
    r = r.substr(0, hash);
  }
  if (const size_t question = r.find('?'); question != std::string_view::npos) {
    Query.assign(r.substr(question + 1));
    r = r.substr(0, question);
  }
  Path.assign(r);
}

void TMarroUrl::Build(std::string_view scheme, std::string_view authority, std::string_view path,
                      std::string_view query, std::string_view fragment) {
  // The arguments may be views of this object's own parts: copy them first.
  std::string parts[5] = {std::string(scheme), std::string(authority), std::string(path),
                          std::string(query), std::string(fragment)};
  Scheme = std::move(parts[0]);
  Authority = std::move(parts[1]);
  Path = std::move(parts[2]);
  Query = std::move(parts[3]);
  Fragment = std::move(parts[4]);
  Url.clear();
  if (HasScheme()) Url.append(Scheme).push_back(':');
  if (HasAuthority()) Url.append("//").append(Authority);
  Url.append(Path);
  if (HasQuery()) Url.append("?").append(Query);
  if (!Fragment.empty()) Url.append("#").append(Fragment);
}

bool IsSchemeChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' ||
         C == '-' || C == '.';
}

bool IsAbsoluteUrlPath(std::string_view Path) {
  return Path.starts_with('/');
}

std::string UrlPathDirectory(std::string_view Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(Path.substr(0, slash + 1));
}

std::string UrlPathJoin(std::string_view A, std::string_view B) {
  std::string joined(A);
  if (!A.empty() && !B.empty() && !A.ends_with('/')) joined.push_back('/');
  joined.append(B);
  return joined;
}

std::string MergeUrlPaths(std::string_view BasePath, std::string_view RefPath) {
  if (IsAbsoluteUrlPath(RefPath)) return std::string(RefPath);
  return UrlPathJoin(UrlPathDirectory(BasePath), RefPath);
}

std::string RemoveDotSegments(std::string_view Path) {
  std::string out;
  if (Path.empty()) return out;
  out.reserve(Path.size() + 1);
  // The first character stands for the leading "/" and is not read.
  std::string_view rest = Path.substr(1);
  bool last_was_dot = false;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    last_was_dot = segment == "." || segment == "..";
    if (segment == "..") {
      const size_t cut = out.rfind('/');
      if (cut != std::string::npos) out.erase(cut);
    } else if (segment != ".") {
      out.push_back('/');
      out.append(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last_was_dot) out.push_back('/');
  return out;
}

TMarroUrl ResolveUrl(const TMarroUrl& Base, const TMarroUrl& Ref) {
  std::string ref_path = Ref.Path;
  if (Ref.HasAuthority() && IsAbsoluteUrlPath(Ref.Path) &&
      Ref.Path.find("/.") != std::string::npos) {
    ref_path = RemoveDotSegments(Ref.Path);
  }

  TMarroUrl target;
  if (Ref.HasScheme()) {
    if (ref_path == Ref.Path) return Ref;
    target.Build(Ref.Scheme, Ref.Authority, ref_path, Ref.Query, Ref.Fragment);
  } else if (Ref.HasAuthority()) {
    target.Build(Base.Scheme, Ref.Authority, ref_path, Ref.Query, Ref.Fragment);
  } else if (IsAbsoluteUrlPath(Ref.Path)) {
    target.Build(Base.Scheme, Base.Authority, RemoveDotSegments(Ref.Path), Ref.Query, Ref.Fragment);
  } else if (Ref.HasPath()) {
    std::string merged;
    if (Base.HasAuthority() && !Base.HasPath()) {
      merged = "/" + Ref.Path;
    } else {
      merged = MergeUrlPaths(Base.Path, Ref.Path);
    }
    // A relative base path (a file name, say) gives a relative result whose
    // dot segments have nothing above them to cancel.
    if (IsAbsoluteUrlPath(merged)) merged = RemoveDotSegments(merged);
    target.Build(Base.Scheme, Base.Authority, merged, Ref.Query, Ref.Fragment);
  } else if (Ref.HasQuery()) {
    target.Build(Base.Scheme, Base.Authority, Base.Path, Ref.Query, Ref.Fragment);
  } else {
    target.Build(Base.Scheme, Base.Authority, Base.Path, Base.Query, Ref.Fragment);
  }
  return target;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UrlDecode(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '%' && i + 2 < Text.size() && HexValue(Text[i + 1]) >= 0 &&
        HexValue(Text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(Text[i + 1]) * 16 + HexValue(Text[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace marro
