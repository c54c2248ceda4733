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
// - an entry of kExpectedDifferences, naming the case and the rule, with the
//   exact tree the rule gives: the case must give that tree (and still differ
//   from the suite's), so that the list cannot go stale or hide a new fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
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
  // Blocks that ReadDatFile skips take no number. The list of expected differences refers to cases
  // by this value, so changing which blocks are kept renumbers the later cases of that file.
  int Number = 0;  // 1-based within its file
  // Holds the text between "#data" and "#errors" without the newline in front of "#errors"; inner
  // newlines stay.
  std::string Data;
  // Stays empty when the block has no "#document" section.
  std::string Expected;
  // Set from the header lines. A case with this or ScriptOn set is counted as not run, because the
  // test calls ParseHtml with nothing but the input.
  bool Fragment = false;
  bool ScriptOn = false;
};

// Works in two passes: the text is first cut into one block per case, then each block is cut at
// its "#errors" and "#document" lines. Blocks without "#data" at the front or without "#errors"
// are dropped silently; the lower bound on passed cases at the end of the test is what would show
// a large loss.
std::vector<TreeCase> ReadDatFile(const std::string& text) {
  std::vector<TreeCase> cases;
  // Cases are separated by a blank line before "#data".
  std::vector<std::string> blocks;
  // A blank line alone does not end a case, since inputs and expected text may contain one. The
  // cut needs the blank line and a "#data" line together.
  const std::string separator = "\n\n#data\n";
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(separator, start);
    if (end == std::string::npos) {
      blocks.push_back(text.substr(start));
      break;
    }
    // The separator starts with two newlines. The first ends the last line of this block and is
    // kept, the second is the blank line and is dropped. With the separator found at 100, this
    // block runs through index 100 and the next starts at 102, on the "#" of "#data".
    blocks.push_back(text.substr(start, end + 1 - start));
    start = end + 2;
  }
  for (std::string& block : blocks) {
    // Only the first block can fail this check, when the file starts with something else; later
    // blocks start at a "#data" line by the way they were cut.
    if (block.rfind("#data\n", 0) != 0) continue;
    TreeCase Case;
    Case.Number = static_cast<int>(cases.size()) + 1;
    // The leading newline in the pattern makes it match at the start of a line only. It is also
    // the newline that ends the input, so its position is where the input stops.
    const size_t errors = block.find("\n#errors\n");
    if (errors == std::string::npos) continue;
    // 6 is the length of "#data\n". For "#data\nab\n#errors\n" the newline is found at 8, which
    // gives the two characters "ab"; for an empty input line it is found at 6, which gives an
    // empty string.
    Case.Data = block.substr(6, errors - 6);
    // Searching from the errors line on keeps a "#document" line inside the input from being taken
    // for the heading. The newline at the end of the pattern keeps "#document-fragment" from
    // matching.
    const size_t document = block.find("\n#document\n", errors);
    // The header lines, each with its newline.
    const std::string_view header(
        block.data() + errors,
        (document == std::string::npos ? block.size() : document + 1) - errors);
    // The header view includes the newline in front of "#document", so a marker on the last header
    // line still matches with its closing newline. Both markers are searched in the header only,
    // so the same words in the input or the tree have no effect.
    Case.Fragment = header.find("\n#document-fragment\n") != std::string_view::npos;
    Case.ScriptOn = header.find("\n#script-on\n") != std::string_view::npos;
    if (document != std::string::npos) {
      // 11 is the length of "\n#document\n". Blank lines inside the tree, which belong to
      // multi-line text, are kept; only surplus newlines at the very end are removed below, down
      // to one.
      Case.Expected = block.substr(document + 11);
      // The last case of a file ends in the file's final newline.
      while (Case.Expected.size() >= 2 &&
             Case.Expected.compare(Case.Expected.size() - 2, 2, "\n\n") == 0)
        Case.Expected.pop_back();
    }
    cases.push_back(std::move(Case));
  }
  return cases;
}

// ---------------------------------------------------------------------------
// Mappings of the expected tree

std::vector<std::string> SplitLines(const std::string& text) {
  // A newline ends a line and does not start another, so "a\n\nb\n" gives "a", "" and "b". The
  // empty string in the middle matters: it is part of a multi-line text and must survive the way
  // through JoinLines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is taken up to the end of the text; the next start then lies
    // past the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Puts a newline after every line, the last one included, so text that went through SplitLines
// ends in exactly the newline the comparison expects, even if the file lacked it.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The node part of a line that starts a node ("| " and the indent), or
// npos for the continuation lines of multi-line text.
size_t NodeStart(const std::string& line) {
  // For "|   <head>" the result is 4, the index of "<". The result doubles as the indent of the
  // node, which is how SortAttributeRuns tells the lines of one element from those of another.
  if (line.rfind("| ", 0) != 0) return std::string::npos;
  const size_t p = line.find_first_not_of(' ', 2);
  // A line with nothing but spaces after the bar gives its own length, so a caller must compare
  // with the size before it reads a character at the result. Calling compare at that position is
  // still valid and just does not match.
  return p == std::string::npos ? line.size() : p;
}

// Attributes have no mark of their own in the format, so they are found by ruling out the rest:
// "<" starts elements, comments and the DOCTYPE, a quote starts text, and "content" alone is the
// line under a template. What is left must also contain the =" that follows a name.
bool IsAttributeLine(const std::string& line) {
  const size_t p = NodeStart(line);
  if (p == std::string::npos || p >= line.size()) return false;
  if (line[p] == '<' || line[p] == '"' || line.compare(p, std::string::npos, "content") == 0)
    return false;
  return line.find("=\"", p) != std::string::npos;
}

// Attributes sorted again after a mapping renamed some: runs of attribute
// lines of one element.
void SortAttributeRuns(std::vector<std::string>& lines) {
  // Needed because a changed name may belong in another place: "xChannelSelector" sorts before
  // "xa" since capitals come first in byte order, but "xchannelselector" sorts after it. Without
  // the new sort the trees would differ in line order alone.
  for (size_t i = 0; i < lines.size();) {
    if (!IsAttributeLine(lines[i])) {
      ++i;
      continue;
    }
    // A run ends where the indent changes, so attributes of a nested element are not mixed with
    // those of its parent.
    const size_t indent = NodeStart(lines[i]);
    size_t j = i;
    while (j < lines.size() && IsAttributeLine(lines[j]) && NodeStart(lines[j]) == indent) ++j;
    // Only the names are compared, from the indent up to the =" sign. IsAttributeLine has made
    // sure that this sign exists in every line of the run, so the length computed here is valid.
    std::sort(lines.begin() + static_cast<ptrdiff_t>(i), lines.begin() + static_cast<ptrdiff_t>(j),
              [indent](const std::string& a, const std::string& b) {
                const std::string_view na =
                    std::string_view(a).substr(indent, a.find("=\"", indent) - indent);
                const std::string_view nb =
                    std::string_view(b).substr(indent, b.find("=\"", indent) - indent);
                return na < nb;
              });
    // Line i itself belongs to the run, so j is at least i + 1 and the loop moves on.
    i = j;
  }
}

// One rewriting rule for expected trees, with the text that reports it. The functions change the
// lines in place, so each mapping works on what the ones before it left.
struct Mapping {
  const char* Rule;
  // Rewrites the expected lines; true when it changed anything.
  bool (*Apply)(std::vector<std::string>& lines);
  // Counts cases, not changed lines, and includes cases that have a listed difference, since
  // mappings are applied before that branch. It changes during the run, which is why kMappings is
  // not const.
  int Cases = 0;
};

// Removes the DOCTYPE line together with continuation lines after it, which occur when an
// identifier contains a newline. Leaving those behind would put stray lines at the top of the
// expected tree.
bool DropDoctype(std::vector<std::string>& lines) {
  bool changed = false;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].rfind("| <!DOCTYPE ", 0) == 0) {
      size_t j = i + 1;
      while (j < lines.size() && NodeStart(lines[j]) == std::string::npos) ++j;
      // After the erase, index i already names the following line, so it is not advanced here.
      lines.erase(lines.begin() + static_cast<ptrdiff_t>(i),
                  lines.begin() + static_cast<ptrdiff_t>(j));
      changed = true;
    } else {
      ++i;
    }
  }
  return changed;
}

// Elements in the SVG namespace are written with "svg " before the name, so "<svg foreignObject>"
// becomes "<svg foreignobject>". HTML and MathML elements lack that prefix and stay as they are.
bool LowerSvgTagNames(std::vector<std::string>& lines) {
  bool changed = false;
  for (std::string& line : lines) {
    const size_t p = NodeStart(line);
    if (p == std::string::npos || line.compare(p, 5, "<svg ") != 0 || line.back() != '>') continue;
    for (size_t i = p + 5; i < line.size(); ++i) {
      // Only a letter that really changes marks the case as changed. Otherwise "<svg svg>" would
      // count as a use of the mapping, and the check that the mapping is still needed would lose
      // its meaning.
      if (base::IsAsciiUpper(line[i])) {
        line[i] = base::ToAsciiLower(line[i]);
        changed = true;
      }
    }
  }
  return changed;
}

// The names are stored with their =" ending, so a longer attribute name that merely begins the
// same way does not match.
bool LowerLateSvgAttributes(std::vector<std::string>& lines) {
  static const char* const kNames[] = {"viewTarget=\"", "xChannelSelector=\"",
                                       "yChannelSelector=\"", "zoomAndPan=\""};
  bool changed = false;
  for (std::string& line : lines) {
    const size_t p = NodeStart(line);
    if (p == std::string::npos) continue;
    for (const char* name : kNames) {
      if (line.compare(p, std::strlen(name), name) != 0) continue;
      // The loop needs no bounds check because the match above guarantees an "=" after the name.
      // It stops there, so the attribute value keeps its case.
      for (size_t i = p; line[i] != '='; ++i) line[i] = base::ToAsciiLower(line[i]);
      changed = true;
    }
  }
  // Sorting waits until all lines are rewritten; done inside the loop, it would move lines while
  // they are being visited.
  if (changed) SortAttributeRuns(lines);
  return changed;
}

// The suite writes a namespaced attribute as prefix, space and local name. Here "xlink href"
// becomes "xlink:href", the name as it stands in the source, because the tree under test keeps it
// that way.
bool UnprefixForeignAttributes(std::vector<std::string>& lines) {
  bool changed = false;
  for (std::string& line : lines) {
    const size_t p = NodeStart(line);
    if (p == std::string::npos) continue;
    for (const char* prefix : {"xlink ", "xml ", "xmlns "}) {
      const size_t length = std::strlen(prefix);
      // The space at the end of each prefix separates "xml " from "xmlns ", so a line matches at
      // most one of the three.
      if (line.compare(p, length, prefix) != 0) continue;
      const size_t equals = line.find("=\"", p);
      // Accepts the line only if the local name is a single word. With no second space find gives
      // npos, which is larger than any index, so the test passes; a space inside the value lies
      // behind the equals position and does no harm.
      if (equals == std::string::npos || line.find(' ', p + length) < equals) continue;
      // A plain xmlns attribute appears in the suite as "xmlns xmlns". Erasing the first six
      // characters leaves "xmlns", where the general rule would give "xmlns:xmlns". For the other
      // names the space, the last character of the prefix, is replaced by a colon.
      if (line.compare(p, equals - p, "xmlns xmlns") == 0)
        line.erase(p, 6);  // "xmlns" itself
      else
        line[p + length - 1] = ':';
      changed = true;
    }
  }
  if (changed) SortAttributeRuns(lines);
  return changed;
}

// A mapping belongs here only if it holds for every case in which it shows. One that changes no
// case in the whole run makes the test fail.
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
  // The bare file name, compared with the name of the .dat file without its folder.
  const char* File;
  int Number;         // 1-based within the file
  // May stop in the middle of a tag, because the test only checks that the input begins with it.
  const char* Start;  // the beginning of the case's input, to catch a misnumbered entry
  const char* Reason;
  // Compared with the parser's own output, to which no mapping is applied. It therefore has to be
  // written in the mapped form already: tests19.dat 90 has a DOCTYPE in its input, yet its tree
  // here starts at "<html>".
  const char* Output;  // the tree the rule gives, exactly
};

// Example: "x<table>x" gives two text nodes "x" and "x" before the table instead of one "xx".
constexpr const char* kFosterTextOwnNode =
    "text foster-parented in front of a table is a text node of its own, not joined to the text "
    "before the table";
// Example: in "<table><a>1<td>2</td>3</table>" the "3" ends up directly in the body, not inside
// another "a" element.
constexpr const char* kTableTextNoReconstruct =
    "foster-parented table text does not reconstruct the active formatting elements";
// Example: in tests19.dat 94 the "i" and "b" around "d" are placed inside the table row instead of
// in front of the table.
constexpr const char* kReconstructNoFoster =
    "reconstructed formatting elements are appended to the current node, without foster "
    "parenting";
// Example: for "<table><a>1<p>2</a>3</p>" the "p" ends up as a child of the table.
constexpr const char* kAdoptionNoFoster =
    "the adoption agency appends its last node to the common ancestor, without foster "
    "parenting";
// Example: in "<a><svg><tr><input></a>" the SVG "tr" is moved out of the link and becomes its next
// sibling, with a new "a" inside it.
constexpr const char* kSpecialByName =
    "the special category is tested by name alone, so an SVG \"tr\" or an HTML \"desc\" is "
    "a furthest block";
// Example: in noscript01.dat 2 the comment lands behind the noscript element in the head, while
// the class is still added to the "html" element.
constexpr const char* kNoscriptHtml =
    "an \"html\" start tag in head noscript takes the anything-else rule and closes the noscript";
constexpr const char* kHtmlAttributesInTemplate =
    "an \"html\" start tag adds its missing attributes also while a template is open";
constexpr const char* kBodyAttributesInTemplate =
    "a \"body\" start tag adds its missing attributes also while a template is open";
// Example: "<svg></p><foo>" puts the "p" inside the svg element, and "foo" is still read as SVG
// content after it.
constexpr const char* kForeignParagraphEnd =
    "\"p\" and \"br\" end tags do not leave SVG and MathML content";
// In the cases listed with this reason the "hr" leaves no node at all; the elements around it are
// unchanged.
constexpr const char* kNoHrInSelect = "\"select\" content has no \"hr\" rule";

// To add an entry, give the number as ReadDatFile counts it and the complete tree, one string per
// line with its newline. Every entry has to be met by a case that is run, so an entry for a
// fragment or scripting case fails the test.
const ExpectedDifference kExpectedDifferences[] = {
    {"adoption01.dat", 6, "<table><a>1<p>2</a>3</p>", kAdoptionNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       \"1\"\n"
     "|     <table>\n"
     "|       <p>\n"
     "|         <a>\n"
     "|           \"2\"\n"
     "|         \"3\"\n"},
    {"adoption01.dat", 11, "<table><a>1<td>2</td>3</table>", kTableTextNoReconstruct,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       \"1\"\n"
     "|     \"3\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             \"2\"\n"},
    {"adoption01.dat", 12, "<table>A<td>B</td>C</table>", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     \"A\"\n"
     "|     \"C\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             \"B\"\n"},
    {"adoption01.dat", 13, "<a><svg><tr><input></a>", kSpecialByName,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       <svg svg>\n"
     "|     <svg tr>\n"
     "|       <a>\n"
     "|       <svg input>\n"
     "|         <a>\n"},
    {"noscript01.dat", 2, "<head><noscript><html class=\"foo\"><!--fo", kNoscriptHtml,
     "| <html>\n"
     "|   class=\"foo\"\n"
     "|   <head>\n"
     "|     <noscript>\n"
     "|     <!-- foo -->\n"
     "|   <body>\n"},
    {"template.dat", 64, "<body a=b><template><div></div><body c=d", kBodyAttributesInTemplate,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     a=\"b\"\n"
     "|     c=\"d\"\n"
     "|     <template>\n"
     "|       content\n"
     "|         <div>\n"
     "|         <div>\n"},
    {"template.dat", 65, "<html a=b><template><div><html b=c><span", kHtmlAttributesInTemplate,
     "| <html>\n"
     "|   a=\"b\"\n"
     "|   b=\"c\"\n"
     "|   <head>\n"
     "|     <template>\n"
     "|       content\n"
     "|         <div>\n"
     "|           <span>\n"
     "|   <body>\n"},
    {"template.dat", 66, "<html a=b><template><col></col><html b=c", kHtmlAttributesInTemplate,
     "| <html>\n"
     "|   a=\"b\"\n"
     "|   b=\"c\"\n"
     "|   <head>\n"
     "|     <template>\n"
     "|       content\n"
     "|         <col>\n"
     "|         <col>\n"
     "|   <body>\n"},
    {"template.dat", 67, "<html a=b><template><frame></frame><html", kHtmlAttributesInTemplate,
     "| <html>\n"
     "|   a=\"b\"\n"
     "|   b=\"c\"\n"
     "|   <head>\n"
     "|     <template>\n"
     "|       content\n"
     "|   <body>\n"},
    {"tests1.dat", 33, "<!-----><font><div>hello<table>excite!<b", kFosterTextOwnNode,
     "| <!-- - -->\n"
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <font>\n"
     "|       <div>\n"
     "|         \"hello\"\n"
     "|         \"excite!\"\n"
     "|         <b>\n"
     "|           \"me!\"\n"
     "|         <table>\n"
     "|           <tbody>\n"
     "|             <tr>\n"
     "|               <th>\n"
     "|                 <i>\n"
     "|                   \"please!\"\n"
     "|             <!-- X -->\n"},
    {"tests1.dat", 78, "<a href=\"blah\">aba<table><a href=\"foo\">b", kTableTextNoReconstruct,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       href=\"blah\"\n"
     "|       \"aba\"\n"
     "|       <a>\n"
     "|         href=\"foo\"\n"
     "|         \"br\"\n"
     "|       \"x\"\n"
     "|       <table>\n"
     "|         <tbody>\n"
     "|           <tr>\n"
     "|             <td>\n"
     "|     <a>\n"
     "|       href=\"foo\"\n"
     "|       \"aoe\"\n"},
    {"tests1.dat", 79, "<a href=\"blah\">aba<table><tr><td><a href", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       href=\"blah\"\n"
     "|       \"aba\"\n"
     "|       \"x\"\n"
     "|       <table>\n"
     "|         <tbody>\n"
     "|           <tr>\n"
     "|             <td>\n"
     "|               <a>\n"
     "|                 href=\"foo\"\n"
     "|                 \"br\"\n"
     "|       \"aoe\"\n"},
    {"tests1.dat", 80, "<table><a href=\"blah\">aba<tr><td><a href", kTableTextNoReconstruct,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <a>\n"
     "|       href=\"blah\"\n"
     "|       \"aba\"\n"
     "|     \"x\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <a>\n"
     "|               href=\"foo\"\n"
     "|               \"br\"\n"
     "|     <a>\n"
     "|       href=\"blah\"\n"
     "|       \"aoe\"\n"},
    {"tests19.dat", 90, "<!doctype html>a<i>b<table>c<b>d</i>e</b", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     \"a\"\n"
     "|     <i>\n"
     "|       \"b\"\n"
     "|       \"c\"\n"
     "|       <b>\n"
     "|         \"de\"\n"
     "|       \"f\"\n"
     "|       <table>\n"},
    {"tests19.dat", 91, "<!doctype html><table><i>a<b>b<div>c<a>d", kAdoptionNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <i>\n"
     "|       \"a\"\n"
     "|       <b>\n"
     "|         \"b\"\n"
     "|     <table>\n"
     "|       <b>\n"
     "|       <div>\n"
     "|         <b>\n"
     "|           <i>\n"
     "|             \"c\"\n"
     "|             <a>\n"
     "|               \"d\"\n"
     "|           <a>\n"
     "|             \"e\"\n"
     "|         <a>\n"
     "|           \"f\"\n"},
    {"tests19.dat", 93, "<!doctype html><table><i>a<b>b<div>c</i>", kAdoptionNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <i>\n"
     "|       \"a\"\n"
     "|       <b>\n"
     "|         \"b\"\n"
     "|     <table>\n"
     "|       <b>\n"
     "|         <div>\n"
     "|           <i>\n"
     "|             \"c\"\n"},
    {"tests19.dat", 94, "<!doctype html><table><i>a<div>b<tr>c<b>", kReconstructNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <i>\n"
     "|       \"a\"\n"
     "|       <div>\n"
     "|         \"b\"\n"
     "|     \"c\"\n"
     "|     \"e\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <i>\n"
     "|             <b>\n"
     "|               \"d\"\n"},
    {"tests19.dat", 95, "<!doctype html><table><td><table><i>a<di", kAdoptionNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <i>\n"
     "|               \"a\"\n"
     "|             <table>\n"
     "|               <div>\n"
     "|                 <i>\n"
     "|                   \"b\"\n"
     "|                   <b>\n"
     "|                     \"c\"\n"
     "|                 <b>\n"
     "|                   \"d\"\n"},
    {"tests26.dat", 3, "<!DOCTYPE html><body><b><nobr>1<table><n", kReconstructNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <b>\n"
     "|       <nobr>\n"
     "|         \"1\"\n"
     "|         <nobr>\n"
     "|           <i>\n"
     "|         \"3\"\n"
     "|         <table>\n"
     "|           <i>\n"
     "|             <nobr>\n"
     "|               \"2\"\n"
     "|             <nobr>\n"},
    {"tests26.dat", 17, "<svg></p><foo>", kForeignParagraphEnd,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <svg svg>\n"
     "|       <p>\n"
     "|       <svg foo>\n"},
    {"tests26.dat", 18, "<svg></br><foo>", kForeignParagraphEnd,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <svg svg>\n"
     "|       <br>\n"
     "|       <svg foo>\n"},
    {"tests26.dat", 19, "<math></p><foo>", kForeignParagraphEnd,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <math math>\n"
     "|       <p>\n"
     "|       <math foo>\n"},
    {"tests26.dat", 20, "<math></br><foo>", kForeignParagraphEnd,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <math math>\n"
     "|       <br>\n"
     "|       <math foo>\n"},
    {"tests7.dat", 31, "<table><b><tr><td>aaa</td></tr>bbb</tabl", kTableTextNoReconstruct,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <b>\n"
     "|     \"bbb\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             \"aaa\"\n"
     "|     <b>\n"
     "|       \"ccc\"\n"},
    {"tests7.dat", 32, "A<table><tr> B</tr> B</table>", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     \"A\"\n"
     "|     \" B\"\n"
     "|     \" B\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"},
    {"tests7.dat", 33, "A<table><tr> B</tr> </em>C</table>", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     \"A\"\n"
     "|     \" B\"\n"
     "|     \"C\"\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|         \" \"\n"},
    {"tests8.dat", 7, "x<table>x", kFosterTextOwnNode,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     \"x\"\n"
     "|     \"x\"\n"
     "|     <table>\n"},
    {"tricky01.dat", 6, "<table><center> <font>a</center> <img> <", kReconstructNoFoster,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <center>\n"
     "|       \" \"\n"
     "|       <font>\n"
     "|         \"a\"\n"
     "|     <table>\n"
     "|       \" \"\n"
     "|       <font>\n"
     "|         <img>\n"
     "|         \" \"\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             \" \"\n"
     "|           \" \"\n"
     "|         \" \"\n"},
    {"webkit01.dat", 47, "<svg><em><desc></em>", kSpecialByName,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <svg svg>\n"
     "|     <em>\n"
     "|     <desc>\n"
     "|       <em>\n"},
    {"webkit02.dat", 26, "<select><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <select>\n"},
    {"webkit02.dat", 27, "<select><option><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <select>\n"
     "|       <option>\n"},
    {"webkit02.dat", 28, "<select><optgroup><option><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <select>\n"
     "|       <optgroup>\n"
     "|         <option>\n"},
    {"webkit02.dat", 29, "<select><optgroup><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <select>\n"
     "|       <optgroup>\n"},
    {"webkit02.dat", 30, "<select><option><optgroup><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <select>\n"
     "|       <option>\n"
     "|       <optgroup>\n"},
    {"webkit02.dat", 31, "<table><tr><td><select><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <select>\n"},
    {"webkit02.dat", 32, "<table><tr><td><select><option><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <select>\n"
     "|               <option>\n"},
    {"webkit02.dat", 33, "<table><tr><td><select><optgroup><option", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <select>\n"
     "|               <optgroup>\n"
     "|                 <option>\n"},
    {"webkit02.dat", 34, "<table><tr><td><select><optgroup><hr>", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <select>\n"
     "|               <optgroup>\n"},
    {"webkit02.dat", 35, "<table><tr><td><select><option><optgroup", kNoHrInSelect,
     "| <html>\n"
     "|   <head>\n"
     "|   <body>\n"
     "|     <table>\n"
     "|       <tbody>\n"
     "|         <tr>\n"
     "|           <td>\n"
     "|             <select>\n"
     "|               <option>\n"
     "|               <optgroup>\n"},
};

// Returns a pointer into the table itself, and the test later compares these addresses to see
// which entries were met. If two entries named the same case, the second would not be returned and
// would be reported as not met.
const ExpectedDifference* FindExpectedDifference(const std::string& file, int number) {
  for (const ExpectedDifference& d : kExpectedDifferences)
    if (file == d.File && number == d.Number) return &d;
  return nullptr;
}

// Used for failure messages only; the comparison works on the unindented text.
std::string Indented(const std::string& text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) out += "    " + line + "\n";
  return out;
}

TEST(Html5libTreeConstruction, SuitePasses) {
  REQUIRE_TESTDATA("html5lib/tree-construction");
  const std::filesystem::path folder = testsupport::TestDataPath("html5lib/tree-construction");
  std::vector<std::filesystem::path> files;
  // Reads this folder only and does not descend into subfolders.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".dat") files.push_back(entry.path());
  // The order of directory iteration is unspecified; sorting gives the reports the same order on
  // every machine.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int passed = 0, failed = 0, differences = 0, notApplicable = 0;
  std::vector<const ExpectedDifference*> seen;
  for (const auto& path : files) {
    const std::string fileName = path.filename().string();
    const std::vector<TreeCase> cases = ReadDatFile(testsupport::ReadFileText(path));
    for (const TreeCase& Case : cases) {
      // Looked up before the case may be skipped, so that an entry for a case that is not run is
      // reported too.
      const ExpectedDifference* difference = FindExpectedDifference(fileName, Case.Number);
      if (Case.Fragment || Case.ScriptOn) {
        ++notApplicable;
        EXPECT_EQ(difference, nullptr)
            << fileName << " #" << Case.Number << " is not run; take it off the list";
        continue;
      }
      std::vector<std::string> lines = SplitLines(Case.Expected);
      // All mappings run on every case, also after one has changed something, because a tree can
      // contain a DOCTYPE and SVG names at once.
      for (Mapping& m : kMappings)
        if (m.Apply(lines)) ++m.Cases;
      const std::string expected = JoinLines(lines);
      // The parsed document is a temporary that lives until the end of this statement; only its
      // formatted text is kept.
      const std::string actual = htmltree::FormatHtml5libTree(*ParseHtml(Case.Data));
      const bool same = actual == expected;
      if (difference) {
        // Recorded once the case is really run, whether or not its tree is right, since the final
        // loop asks only if the entry was met.
        seen.push_back(difference);
        ++differences;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. If the suite gains or loses a case, the numbers shift and this message
        // points to the cause before the trees are compared.
        EXPECT_EQ(Case.Data.rfind(difference->Start, 0), 0u)
            << fileName << " #" << Case.Number << ": the list names another case";
        // The expected tree here is the mapped one, so an entry also has to go when a mapping
        // alone already explains the difference.
        EXPECT_FALSE(same) << fileName << " #" << Case.Number
                           << " now passes; take it off the list of expected differences";
        if (actual == difference->Output) {
          ++passed;
        } else {
          ++failed;
          ADD_FAILURE() << fileName << " #" << Case.Number << " (" << difference->Reason
                        << ")\n  input:\n"
                        << Indented(Case.Data) << "  listed:\n"
                        << Indented(difference->Output) << "  actual:\n"
                        << Indented(actual);
        }
        // Keeps a listed case out of the ordinary comparison below, where it would be counted a
        // second time and reported as a failure.
        continue;
      }
      if (same) {
        ++passed;
      } else {
        ++failed;
        ADD_FAILURE() << fileName << " #" << Case.Number << "\n  input:\n"
                      << Indented(Case.Data) << "  expected:\n"
                      << Indented(expected) << "  actual:\n"
                      << Indented(actual);
      }
    }
  }
  std::printf(
      "html5lib tree construction: %d passed, %d failed (%d of them cases with a listed "
      "difference), %d not run (fragment or scripting cases)\n",
      passed, failed, differences, notApplicable);
  for (const Mapping& m : kMappings) {
    std::printf("  mapping in %d cases: %s\n", m.Cases, m.Rule);
    // Depends on the complete suite being read: with only some of the .dat files present, a
    // mapping may find nothing to change and fail here.
    EXPECT_GT(m.Cases, 0) << "no case needs the mapping any more: " << m.Rule;
  }
  for (const ExpectedDifference& d : kExpectedDifferences) {
    std::printf("  expected difference: %s #%d: %s\n", d.File, d.Number, d.Reason);
    // Compares addresses, not contents, which works because both the recorded pointers and &d
    // refer to elements of the same table.
    EXPECT_NE(std::find(seen.begin(), seen.end(), &d), seen.end())
        << d.File << " #" << d.Number << " was not met";
  }
  EXPECT_EQ(failed, 0);
  // Guards against a run that passes because it tested too little, for example if ReadDatFile
  // stopped recognizing the headings and returned few cases.
  EXPECT_GT(passed, 1000);
}

}  // namespace
}  // namespace marro
