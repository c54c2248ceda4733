/*
 * Forwards message boxes to one process-wide installed object and builds the HTML they display.
 * The text functions stack: FormatHtml splits a format into literal runs and specifiers and sends
 * both through TextToHtml, which escapes first and then turns layout into markup. That order
 * matters, because escaping last would destroy the tags just added.
 */
#include "core/message_box.h"

#include <string>

#include "base/ascii.h"
#include "system/exceptions.h"

namespace core {
namespace {

IMessageBox* gMessageBox = nullptr;

// Letters that close a specifier, in either case; whatever stands before them (flags, width,
// precision, "*") belongs to the specifier.
bool IsSpecifierEnd(char c) {
  switch (base::ToAsciiLower(c)) {
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'm':
    case 'n':
    case 'p':
    case 's':
    case 'u':
    case 'x':
      return true;
    default:
      return false;
  }
}

}  // namespace

TBoxSetup BoxSetup;

IMessageBox* SetMessageBox(IMessageBox* box) {
  IMessageBox* previous = gMessageBox;
  gMessageBox = box;
  return previous;
}

int32_t MessageBoxSimple(TBoxKind kind, const std::string& title, const std::string& message,
                         const std::vector<std::string>& buttons, int32_t defaultButton,
                         int32_t cancelButton) {
  if (!gMessageBox) throw sys::Exception("No message box is installed");
  return gMessageBox->MessageBoxSimple(kind, title, message, buttons, defaultButton, cancelButton);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TextToHtml(std::string_view text) {
  const std::string escaped = HtmlEscape(text);
  std::string out;
  out.reserve(escaped.size() + escaped.size() / 4);
  bool pendingSpace = false;  // a space waiting for its pair
  auto flushSpace = [&] {
    if (pendingSpace) out += ' ';
    pendingSpace = false;
  };
  // Pairs spaces across calls through pendingSpace: three spaces give " &nbsp; ", the last one
  // written by flushSpace.
  auto space = [&] {
    if (pendingSpace) {
      out += " &nbsp;";
      pendingSpace = false;
    } else {
      pendingSpace = true;
    }
  };
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '\r' || c == '\n') {
      flushSpace();
      out += "<br>";
      // CR LF counts as one break, so the LF is skipped here.
      if (c == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
    } else if (c == '\t') {
      for (int k = 0; k < 4; ++k) space();
    } else if (c == ' ') {
      space();
    } else {
      flushSpace();
      out += c;
    }
  }
  flushSpace();
  return out;
}

std::string FormatHtml(std::string_view fmt, base::TFormatArgs args) {
  std::string out;
  std::string plain;
  size_t argIndex = 0;
  size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      plain += c;
      ++i;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      plain += '%';
      i += 2;
      continue;
    }
    size_t spec = i + 1;
    size_t j = spec;
    while (j < fmt.size() && base::IsAsciiDigit(fmt[j])) ++j;
    // Digits are an argument index only before a colon; in "%5d" they stay in the specification as
    // a width.
    if (j > spec && j < fmt.size() && fmt[j] == ':') {
      // At most nine digits are read, so stoul cannot overflow.
      argIndex = std::stoul(std::string(fmt.substr(spec, std::min<size_t>(j - spec, 9))));
      spec = j + 1;
    }
    size_t end = spec;
    while (end < fmt.size() && !IsSpecifierEnd(fmt[end])) ++end;
    if (end < fmt.size()) ++end;
    std::string_view specification = fmt.substr(spec, end - spec);
    // Each specifier is formatted by its own call, so its index is written out: "%s %d" becomes
    // "%0:s" and then "%1:d".
    std::string piece =
        base::Format("%" + std::to_string(argIndex) + ":" + std::string(specification), args);
    out += TextToHtml(plain);
    out += "<b>";
    out += TextToHtml(piece);
    out += "</b>";
    plain.clear();
    argIndex += 1;
    // Each "*" takes an argument too: after "%*d" at index 0 the next specifier uses index 2.
    for (char s : specification) argIndex += s == '*';
    i = end;
  }
  out += TextToHtml(plain);
  return out;
}

std::string FormatHtml(std::string_view fmt, std::initializer_list<base::TFormatArg> args) {
  return FormatHtml(fmt, base::TFormatArgs(args.begin(), args.size()));
}

}  // namespace core
