// Runs the html5lib tree-construction suite
// (TESTDATA_DIR/html5lib/tree-construction/*.dat) through ParseHtml: every
// case that parses a whole document with scripting off, comparing our tree in
// the suite's own format, as tools/html-tree prints it.
//
// Where the parser deliberately differs from the standard the suite follows,
// the difference is either
// - a mapping applied to the expected tree, when a rule changes the same thing
//   the same way wherever it shows (kMappings: no DOCTYPE node, SVG names kept
//   lower case, ...); each mapping must still change some case, or
// - an entry of kExpectedDifferences, naming the case and the rule; such a case
//   must still differ, so that the list cannot go stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/html_parser.h"
#include "tests/support/testdata.h"
#include "tools/html-tree/html5lib_format.h"

namespace marro {
namespace {

// ---------------------------------------------------------------------------
// The .dat format: "#data", the input (its last newline not part of it),
// "#errors" with one line per error, optional "#new-errors",
// "#document-fragment" with a context line, "#script-off" or "#script-on",
// then "#document" and the expected tree up to the blank line before the next
// "#data".

struct TreeCase {
  int Number = 0;  // 1-based within its file
  std::string Data;
  std::string Expected;
  bool Fragment = false;
  bool ScriptOn = false;
};

std::vector<TreeCase> ReadDatFile(const std::string& Text) {
  std::vector<TreeCase> Cases;
  // Cases are separated by a blank line before "#data".
  std::vector<std::string> Blocks;
  const std::string Separator = "\n\n#data\n";
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find(Separator, Start);
    if (End == std::string::npos) {
      Blocks.push_back(Text.substr(Start));
      break;
    }
    Blocks.push_back(Text.substr(Start, End + 1 - Start));
    Start = End + 2;
  }
  for (std::string& Block : Blocks) {
    if (Block.rfind("#data\n", 0) != 0) continue;
    TreeCase Case;
    Case.Number = static_cast<int>(Cases.size()) + 1;
    const size_t Errors = Block.find("\n#errors\n");
    if (Errors == std::string::npos) continue;
    Case.Data = Block.substr(6, Errors - 6);
    const size_t Document = Block.find("\n#document\n", Errors);
    // The header lines, each with its newline.
    const std::string_view Header(
        Block.data() + Errors,
        (Document == std::string::npos ? Block.size() : Document + 1) - Errors);
    Case.Fragment = Header.find("\n#document-fragment\n") != std::string_view::npos;
    Case.ScriptOn = Header.find("\n#script-on\n") != std::string_view::npos;
    if (Document != std::string::npos) {
      Case.Expected = Block.substr(Document + 11);
      // The last case of a file ends in the file's final newline.
      while (Case.Expected.size() >= 2 &&
             Case.Expected.compare(Case.Expected.size() - 2, 2, "\n\n") == 0)
        Case.Expected.pop_back();
    }
    Cases.push_back(std::move(Case));
  }
  return Cases;
}

// ---------------------------------------------------------------------------
// Mappings of the expected tree

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Lines;
}

std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\n";
  return Text;
}

// The node part of a line that starts a node ("| " and the indent), or
// npos for the continuation lines of multi-line text.
size_t NodeStart(const std::string& Line) {
  if (Line.rfind("| ", 0) != 0) return std::string::npos;
  const size_t P = Line.find_first_not_of(' ', 2);
  return P == std::string::npos ? Line.size() : P;
}

bool IsAttributeLine(const std::string& Line) {
  const size_t P = NodeStart(Line);
  if (P == std::string::npos || P >= Line.size()) return false;
  if (Line[P] == '<' || Line[P] == '"' || Line.compare(P, std::string::npos, "content") == 0)
    return false;
  return Line.find("=\"", P) != std::string::npos;
}

// Attributes sorted again after a mapping renamed some: runs of attribute
// lines of one element.
void SortAttributeRuns(std::vector<std::string>& Lines) {
  for (size_t I = 0; I < Lines.size();) {
    if (!IsAttributeLine(Lines[I])) {
      ++I;
      continue;
    }
    const size_t Indent = NodeStart(Lines[I]);
    size_t J = I;
    while (J < Lines.size() && IsAttributeLine(Lines[J]) && NodeStart(Lines[J]) == Indent) ++J;
    std::sort(Lines.begin() + static_cast<ptrdiff_t>(I), Lines.begin() + static_cast<ptrdiff_t>(J),
              [Indent](const std::string& A, const std::string& B) {
                const std::string_view NA =
                    std::string_view(A).substr(Indent, A.find("=\"", Indent) - Indent);
                const std::string_view NB =
                    std::string_view(B).substr(Indent, B.find("=\"", Indent) - Indent);
                return NA < NB;
              });
    I = J;
  }
}

struct Mapping {
  const char* Rule;
  // Rewrites the expected lines; true when it changed anything.
  bool (*Apply)(std::vector<std::string>& Lines);
  int Cases = 0;
};

bool DropDoctype(std::vector<std::string>& Lines) {
  bool Changed = false;
  for (size_t I = 0; I < Lines.size();) {
    if (Lines[I].rfind("| <!DOCTYPE ", 0) == 0) {
      size_t J = I + 1;
      while (J < Lines.size() && NodeStart(Lines[J]) == std::string::npos) ++J;
      Lines.erase(Lines.begin() + static_cast<ptrdiff_t>(I),
                  Lines.begin() + static_cast<ptrdiff_t>(J));
      Changed = true;
    } else {
      ++I;
    }
  }
  return Changed;
}

bool LowerSvgTagNames(std::vector<std::string>& Lines) {
  bool Changed = false;
  for (std::string& Line : Lines) {
    const size_t P = NodeStart(Line);
    if (P == std::string::npos || Line.compare(P, 5, "<svg ") != 0 || Line.back() != '>') continue;
    for (size_t I = P + 5; I < Line.size(); ++I) {
      if (Line[I] >= 'A' && Line[I] <= 'Z') {
        Line[I] = static_cast<char>(Line[I] + ('a' - 'A'));
        Changed = true;
      }
    }
  }
  return Changed;
}

bool LowerLateSvgAttributes(std::vector<std::string>& Lines) {
  static const char* const kNames[] = {"viewTarget=\"", "xChannelSelector=\"",
                                       "yChannelSelector=\"", "zoomAndPan=\""};
  bool Changed = false;
  for (std::string& Line : Lines) {
    const size_t P = NodeStart(Line);
    if (P == std::string::npos) continue;
    for (const char* Name : kNames) {
      if (Line.compare(P, std::strlen(Name), Name) != 0) continue;
      for (size_t I = P; Line[I] != '='; ++I)
        if (Line[I] >= 'A' && Line[I] <= 'Z') Line[I] = static_cast<char>(Line[I] + ('a' - 'A'));
      Changed = true;
    }
  }
  if (Changed) SortAttributeRuns(Lines);
  return Changed;
}

bool UnprefixForeignAttributes(std::vector<std::string>& Lines) {
  bool Changed = false;
  for (std::string& Line : Lines) {
    const size_t P = NodeStart(Line);
    if (P == std::string::npos) continue;
    for (const char* Prefix : {"xlink ", "xml ", "xmlns "}) {
      const size_t Length = std::strlen(Prefix);
      if (Line.compare(P, Length, Prefix) != 0) continue;
      const size_t Equals = Line.find("=\"", P);
      if (Equals == std::string::npos || Line.find(' ', P + Length) < Equals) continue;
      if (Line.compare(P, Equals - P, "xmlns xmlns") == 0)
        Line.erase(P, 6);  // "xmlns" itself
      else
        Line[P + Length - 1] = ':';
      Changed = true;
    }
  }
  if (Changed) SortAttributeRuns(Lines);
  return Changed;
}

Mapping kMappings[] = {
    {"no node stands for the DOCTYPE (only the quirks mode records it)", DropDoctype},
    {"SVG element names keep their lower-case form", LowerSvgTagNames},
    {"the four SVG attribute names after viewBox in the standard's table are not adjusted",
     LowerLateSvgAttributes},
    {"prefixed attributes (xlink:, xml:, xmlns:) keep their names and get no namespace",
     UnprefixForeignAttributes},
};

// ---------------------------------------------------------------------------
// Cases that differ because of a rule of the parser

struct ExpectedDifference {
  const char* File;
  int Number;         // 1-based within the file
  const char* Start;  // the beginning of the case's input, to catch a misnumbered entry
  const char* Reason;
};

constexpr const char* kFosterTextOwnNode =
    "text foster-parented in front of a table is a text node of its own, not joined to the text "
    "before the table";
constexpr const char* kTableTextNoReconstruct =
    "foster-parented table text does not reconstruct the active formatting elements";
constexpr const char* kReconstructNoFoster =
    "reconstructed formatting elements are appended to the current node, without foster "
    "parenting";
constexpr const char* kAdoptionNoFoster =
    "the adoption agency appends its last node to the common ancestor, without foster "
    "parenting";
constexpr const char* kSpecialByName =
    "the special category is tested by name alone, so an SVG \"tr\" or an HTML \"desc\" is "
    "a furthest block";
constexpr const char* kNoscriptHtml =
    "an \"html\" start tag in head noscript takes the anything-else rule and closes the noscript";
constexpr const char* kHtmlAttributesInTemplate =
    "an \"html\" start tag adds its missing attributes also while a template is open";
constexpr const char* kBodyAttributesInTemplate =
    "a \"body\" start tag adds its missing attributes also while a template is open";
constexpr const char* kForeignParagraphEnd =
    "\"p\" and \"br\" end tags do not leave SVG and MathML content";
constexpr const char* kNoHrInSelect = "\"select\" content has no \"hr\" rule";

const ExpectedDifference kExpectedDifferences[] = {
    {"adoption01.dat", 6, "<table><a>1<p>2</a>3</p>", kAdoptionNoFoster},
    {"adoption01.dat", 11, "<table><a>1<td>2</td>3</table>", kTableTextNoReconstruct},
    {"adoption01.dat", 12, "<table>A<td>B</td>C</table>", kFosterTextOwnNode},
    {"adoption01.dat", 13, "<a><svg><tr><input></a>", kSpecialByName},
    {"noscript01.dat", 2, "<head><noscript><html class=\"foo\"><!--fo", kNoscriptHtml},
    {"template.dat", 64, "<body a=b><template><div></div><body c=d", kBodyAttributesInTemplate},
    {"template.dat", 65, "<html a=b><template><div><html b=c><span", kHtmlAttributesInTemplate},
    {"template.dat", 66, "<html a=b><template><col></col><html b=c", kHtmlAttributesInTemplate},
    {"template.dat", 67, "<html a=b><template><frame></frame><html", kHtmlAttributesInTemplate},
    {"tests1.dat", 33, "<!-----><font><div>hello<table>excite!<b", kFosterTextOwnNode},
    {"tests1.dat", 78, "<a href=\"blah\">aba<table><a href=\"foo\">b", kTableTextNoReconstruct},
    {"tests1.dat", 79, "<a href=\"blah\">aba<table><tr><td><a href", kFosterTextOwnNode},
    {"tests1.dat", 80, "<table><a href=\"blah\">aba<tr><td><a href", kTableTextNoReconstruct},
    {"tests19.dat", 90, "<!doctype html>a<i>b<table>c<b>d</i>e</b", kFosterTextOwnNode},
    {"tests19.dat", 91, "<!doctype html><table><i>a<b>b<div>c<a>d", kAdoptionNoFoster},
    {"tests19.dat", 93, "<!doctype html><table><i>a<b>b<div>c</i>", kAdoptionNoFoster},
    {"tests19.dat", 94, "<!doctype html><table><i>a<div>b<tr>c<b>", kReconstructNoFoster},
    {"tests19.dat", 95, "<!doctype html><table><td><table><i>a<di", kAdoptionNoFoster},
    {"tests26.dat", 3, "<!DOCTYPE html><body><b><nobr>1<table><n", kReconstructNoFoster},
    {"tests26.dat", 17, "<svg></p><foo>", kForeignParagraphEnd},
    {"tests26.dat", 18, "<svg></br><foo>", kForeignParagraphEnd},
    {"tests26.dat", 19, "<math></p><foo>", kForeignParagraphEnd},
    {"tests26.dat", 20, "<math></br><foo>", kForeignParagraphEnd},
    {"tests7.dat", 31, "<table><b><tr><td>aaa</td></tr>bbb</tabl", kTableTextNoReconstruct},
    {"tests7.dat", 32, "A<table><tr> B</tr> B</table>", kFosterTextOwnNode},
    {"tests7.dat", 33, "A<table><tr> B</tr> </em>C</table>", kFosterTextOwnNode},
    {"tests8.dat", 7, "x<table>x", kFosterTextOwnNode},
    {"tricky01.dat", 6, "<table><center> <font>a</center> <img> <", kReconstructNoFoster},
    {"webkit01.dat", 47, "<svg><em><desc></em>", kSpecialByName},
    {"webkit02.dat", 26, "<select><hr>", kNoHrInSelect},
    {"webkit02.dat", 27, "<select><option><hr>", kNoHrInSelect},
    {"webkit02.dat", 28, "<select><optgroup><option><hr>", kNoHrInSelect},
    {"webkit02.dat", 29, "<select><optgroup><hr>", kNoHrInSelect},
    {"webkit02.dat", 30, "<select><option><optgroup><hr>", kNoHrInSelect},
    {"webkit02.dat", 31, "<table><tr><td><select><hr>", kNoHrInSelect},
    {"webkit02.dat", 32, "<table><tr><td><select><option><hr>", kNoHrInSelect},
    {"webkit02.dat", 33, "<table><tr><td><select><optgroup><option", kNoHrInSelect},
    {"webkit02.dat", 34, "<table><tr><td><select><optgroup><hr>", kNoHrInSelect},
    {"webkit02.dat", 35, "<table><tr><td><select><option><optgroup", kNoHrInSelect},
};

const ExpectedDifference* FindExpectedDifference(const std::string& File, int Number) {
  for (const ExpectedDifference& D : kExpectedDifferences)
    if (File == D.File && Number == D.Number) return &D;
  return nullptr;
}

std::string Indented(const std::string& Text) {
  std::string Out;
  for (const std::string& Line : SplitLines(Text)) Out += "    " + Line + "\n";
  return Out;
}

TEST(Html5libTreeConstruction, SuitePasses) {
  REQUIRE_TESTDATA("html5lib/tree-construction");
  const std::filesystem::path Folder = testsupport::TestDataPath("html5lib/tree-construction");
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    if (Entry.path().extension() == ".dat") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  ASSERT_FALSE(Files.empty());

  int Passed = 0, Failed = 0, Differences = 0, NotApplicable = 0;
  std::vector<const ExpectedDifference*> Seen;
  for (const auto& Path : Files) {
    const std::string FileName = Path.filename().string();
    const std::vector<TreeCase> Cases = ReadDatFile(testsupport::ReadFileText(Path));
    for (const TreeCase& Case : Cases) {
      const ExpectedDifference* Difference = FindExpectedDifference(FileName, Case.Number);
      if (Case.Fragment || Case.ScriptOn) {
        ++NotApplicable;
        EXPECT_EQ(Difference, nullptr)
            << FileName << " #" << Case.Number << " is not run; take it off the list";
        continue;
      }
      std::vector<std::string> Lines = SplitLines(Case.Expected);
      for (Mapping& M : kMappings)
        if (M.Apply(Lines)) ++M.Cases;
      const std::string Expected = JoinLines(Lines);
      const std::string Actual = htmltree::FormatHtml5libTree(*ParseHtml(Case.Data));
      const bool Same = Actual == Expected;
      if (Difference) {
        Seen.push_back(Difference);
        ++Differences;
        EXPECT_EQ(Case.Data.rfind(Difference->Start, 0), 0u)
            << FileName << " #" << Case.Number << ": the list names another case";
        EXPECT_FALSE(Same) << FileName << " #" << Case.Number
                           << " now passes; take it off the list of expected differences";
        continue;
      }
      if (Same) {
        ++Passed;
      } else {
        ++Failed;
        ADD_FAILURE() << FileName << " #" << Case.Number << "\n  input:\n"
                      << Indented(Case.Data) << "  expected:\n"
                      << Indented(Expected) << "  actual:\n"
                      << Indented(Actual);
      }
    }
  }
  std::printf(
      "html5lib tree construction: %d passed, %d failed, %d expected differences, %d not run "
      "(fragment or scripting cases)\n",
      Passed, Failed, Differences, NotApplicable);
  for (const Mapping& M : kMappings) {
    std::printf("  mapping in %d cases: %s\n", M.Cases, M.Rule);
    EXPECT_GT(M.Cases, 0) << "no case needs the mapping any more: " << M.Rule;
  }
  for (const ExpectedDifference& D : kExpectedDifferences) {
    std::printf("  expected difference: %s #%d: %s\n", D.File, D.Number, D.Reason);
    EXPECT_NE(std::find(Seen.begin(), Seen.end(), &D), Seen.end())
        << D.File << " #" << D.Number << " was not met";
  }
  EXPECT_EQ(Failed, 0);
  EXPECT_GT(Passed, 1000);
}

}  // namespace
}  // namespace marro
