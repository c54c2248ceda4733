// Compact descriptions of token lists for test expectations:
// ident a | ws | '+' | number 7 | dimension 1.5 px real | (ident a) ...
#pragma once

#include <cstdio>
#include <string>

#include "marro/base/utf8.h"
#include "marro/css/css_tokenizer.h"

namespace csstest {

inline std::string DescribeNumber(const marro::TMarroCssToken& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.7g", double(t.Number));
  return std::string(buf) + (t.IsReal ? " real" : "");
}

inline std::string Describe(const marro::TMarroCssTokenList& list);

inline std::string Describe(const marro::TMarroCssToken& t) {
  using namespace marro;
  switch (t.Kind) {
    case ctkCdc:
      return "cdc";
    case ctkCdo:
      return "cdo";
    case ctkDimension: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.7g", double(t.Number));
      return "dimension " + std::string(buf) + " " + t.Value + (t.IsReal ? " real" : "");
    }
    case ctkPercentage:
      return "percentage " + DescribeNumber(t);
    case ctkNumber:
      return "number " + DescribeNumber(t);
    case ctkBadUrl:
      return "bad-url";
    case ctkUrl:
      return "url " + t.Value;
    case ctkBadString:
      return "bad-string";
    case ctkString:
      return "string \"" + t.Value + "\"";
    case ctkHash:
      return "hash " + t.Value + (t.IsIdHash ? " id" : "");
    case ctkAtKeyword:
      return "at " + t.Value;
    case ctkFunctionToken:
      return "function-token " + t.Value;
    case ctkIdent:
      return "ident " + t.Value;
    case ctkWhitespace:
      return "ws";
    case ctkFunction:
      return t.Value + "(" + Describe(t.Children) + ")";
    case ctkParenBlock:
      return "(" + Describe(t.Children) + ")";
    case ctkBracketBlock:
      return "[" + Describe(t.Children) + "]";
    case ctkBraceBlock:
      return "{" + Describe(t.Children) + "}";
    default: {
      std::string s = "'";
      marro::AppendUtf8Char(s, static_cast<uint32_t>(t.Kind));
      return s + "'";
    }
  }
}

inline std::string Describe(const marro::TMarroCssTokenList& list) {
  std::string out;
  for (const auto& token : list) {
    if (!out.empty()) out += " | ";
    out += Describe(*token);
  }
  return out;
}

}  // namespace csstest
