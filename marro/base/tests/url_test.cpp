#include "marro/base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace marro {
namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* authority;
  const char* path;
  const char* query;
  const char* fragment;
};

TEST(Url, ParseSplitsIntoFiveParts) {
  const ParseCase cases[] = {
      {"sch://host:80/a/b?x=1#top", "sch", "host:80", "/a/b", "x=1", "top"},
      {"//host/p", "", "host", "/p", "", ""},
      {":abc", "", "", ":abc", "", ""},
      {"a/b:c", "", "", "a/b:c", "", ""},  // "/" is no scheme character
      {"C:\\dir\\file.svg", "C", "", "\\dir\\file.svg", "", ""},
      {"mailto:x@y", "mailto", "", "x@y", "", ""},
      {"http://h?q#f", "http", "h", "", "q", "f"},
      {"http://h#f?notquery", "http", "h", "", "", "f?notquery"},
      {"p?", "", "", "p", "", ""},  // empty parts are absent
      {"p#", "", "", "p", "", ""},
      {"", "", "", "", "", ""},
      {"HTTP://Host/Path", "HTTP", "Host", "/Path", "", ""},  // nothing is case-folded
  };
  for (const ParseCase& c : cases) {
    TMarroUrl url;
    url.Fragment = "stale";
    url.Parse(c.text);
    EXPECT_EQ(url.Url, c.text);
    EXPECT_EQ(url.Scheme, c.scheme) << c.text;
    EXPECT_EQ(url.Authority, c.authority) << c.text;
    EXPECT_EQ(url.Path, c.path) << c.text;
    EXPECT_EQ(url.Query, c.query) << c.text;
    EXPECT_EQ(url.Fragment, c.fragment) << c.text;
  }
}

TEST(Url, ParseAcceptsItsOwnParts) {
  TMarroUrl url;
  url.Parse("abc:def#frag");
  url.Parse(url.Scheme);
  EXPECT_EQ(url.Url, "abc");
  EXPECT_EQ(url.Path, "abc");
  url.Parse("http://h/p");
  url.Parse(url.Url);
  EXPECT_EQ(url.Authority, "h");
  EXPECT_EQ(url.Path, "/p");
}

TEST(Url, BuildJoinsThePartsPresent) {
  TMarroUrl url;
  url.Build("http", "h", "/p", "q", "f");
  EXPECT_EQ(url.Url, "http://h/p?q#f");
  url.Build("", "", "rel/p", "", "f");
  EXPECT_EQ(url.Url, "rel/p#f");
  url.Build("file", "", "/x", "", "");
  EXPECT_EQ(url.Url, "file:/x");
  EXPECT_TRUE(url.HasScheme());
  EXPECT_FALSE(url.HasAuthority());
  EXPECT_TRUE(url.HasPath());
  EXPECT_FALSE(url.HasQuery());
  // Parts passed from the object itself survive the rebuild.
  url.Build(url.Scheme, "host", url.Path, url.Scheme, "");
  EXPECT_EQ(url.Url, "file://host/x?file");
}

TEST(Url, PathHelpers) {
  EXPECT_EQ(UrlPathDirectory("/a/b/c"), "/a/b/");
  EXPECT_EQ(UrlPathDirectory("/a/b/"), "/a/b/");
  EXPECT_EQ(UrlPathDirectory("index.html"), ".");
  EXPECT_EQ(UrlPathDirectory(""), ".");
  EXPECT_EQ(UrlPathJoin("a", "b"), "a/b");
  EXPECT_EQ(UrlPathJoin("a/", "b"), "a/b");
  EXPECT_EQ(UrlPathJoin("", "b"), "b");
  EXPECT_EQ(UrlPathJoin("a", ""), "a");
  EXPECT_EQ(MergeUrlPaths("/a/b", "/x"), "/x");
  EXPECT_EQ(MergeUrlPaths("/a/b", "x"), "/a/x");
  EXPECT_EQ(MergeUrlPaths("b", "x"), "./x");
  EXPECT_TRUE(IsSchemeChar('+'));
  EXPECT_TRUE(IsSchemeChar('7'));
  EXPECT_FALSE(IsSchemeChar('_'));
  EXPECT_FALSE(IsSchemeChar(':'));
}

TEST(Url, RemoveDotSegments) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c/./d", "/a/c/d"}, {"/a/b/..", "/a/"},     {"/..", "/"}, {"/a//b", "/a//b"},
      {"/a/b/.", "/a/b/"},         {"/./", "/"},           {"/", "/"},   {"/../../x", "/x"},
      {"/a/..b/.c", "/a/..b/.c"},  {"/a/b/../../..", "/"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(RemoveDotSegments(path), want) << path;
}

struct ResolveCase {
  const char* ref;
  const char* want;
};

std::string Resolve(const char* base, const char* ref) {
  TMarroUrl b, r;
  b.Parse(base);
  r.Parse(ref);
  return ResolveUrl(b, r).Url;
}

// RFC 3986 section 5.4.1, with its base URI.
TEST(Url, ResolvesTheRfcNormalExamples) {
  const ResolveCase cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(Resolve("http://a/b/c/d;p?q", c.ref), c.want) << "ref " << c.ref;
  }
}

// RFC 3986 section 5.4.2 (the strict parser's answer for "http:g").
TEST(Url, ResolvesTheRfcAbnormalExamples) {
  const ResolveCase cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(Resolve("http://a/b/c/d;p?q", c.ref), c.want) << "ref " << c.ref;
  }
}

// Where this resolver deliberately differs from RFC 3986 section 5.2.2.
TEST(Url, ResolveDeviatesFromTheRfcWhereIntended) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
    const char* rfc;
  };
  const Case cases[] = {
      // Empty query and fragment parts count as absent.
      {"http://a/b/c/d;p?q", "g?", "http://a/b/c/g", "http://a/b/c/g?"},
      {"http://a/b/c/d;p?q", "#", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#"},
      // A reference with a scheme is cleaned only when it has an authority.
      {"http://a/b/c/d;p?q", "http:/x/./y", "http:/x/./y", "http:/x/y"},
      {"http://a/b/c/d;p?q", "g:h/../i", "g:h/../i", "g:/i"},
      // A relative base path gives a relative result that keeps dot segments,
      // and a base path without "/" puts "./" in front.
      {"dir/page.html", "../g", "dir/../g", "/g"},
      {"index.html", "g", "./g", "g"},
      {"sch:index.html", "./g", "sch:././g", "sch:g"},
  };
  for (const Case& c : cases) {
    const std::string got = Resolve(c.base, c.ref);
    EXPECT_EQ(got, c.want) << c.base << " + " << c.ref;
    EXPECT_NE(got, c.rfc) << c.base << " + " << c.ref;
  }
}

TEST(Url, ResolveAgreesWithTheRfcOnTheseToo) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"http://a", "g", "http://a/g"},  // authority with an empty path
      {"http://a", "../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "http://h/x/./y/../z", "http://h/x/z"},
      {"http://a/b/c/d;p?q", "//h/./x", "http://h/x"},
      {"http://a/b/c/d;p?q", "HTTP://H/X", "HTTP://H/X"},
      {"http://a/b/c/d;p?q", "?y#f", "http://a/b/c/d;p?y#f"},
      {"sch://a/b/c/d;p?q", "../../../g", "sch://a/g"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(Url, ResolveWithSchemeAndCleanPathReturnsTheReferenceAsGiven) {
  TMarroUrl base, ref;
  base.Parse("http://a/b");
  ref.Parse("ftp://h/p?q#f");
  const TMarroUrl result = ResolveUrl(base, ref);
  EXPECT_EQ(result.Url, "ftp://h/p?q#f");
  EXPECT_EQ(result.Authority, "h");
  EXPECT_EQ(result.Fragment, "f");
}

TEST(Url, UrlDecode) {
  const std::pair<const char*, std::string> cases[] = {
      {"a%20b+c", "a b c"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%4g", "%4g"},
      {"%41%7a", "Az"},
      {"%%41", "%A"},
      {"%00x", std::string("\0x", 2)},
      {"%e2%82%AC", "\xE2\x82\xAC"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(UrlDecode(text), want) << text;
}

}  // namespace
}  // namespace marro
