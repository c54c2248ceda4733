#include "marro/dom/html_entities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace marro {
namespace {

TEST(HtmlEntities, LooksUpNamesCaseSensitively) {
  struct Case {
    const char* Name;
    bool Found;
    int32_t CodePoint1;
    int32_t CodePoint2;
  };
  const Case Cases[] = {
      {"amp", true, '&', 0},
      {"AMP", true, '&', 0},
      {"Amp", false, 0, 0},
      {"amp;", false, 0, 0},  // names are stored without their ";"
      {"notin", true, 0x2209, 0},
      {"fjlig", true, 'f', 'j'},
      {"NotEqualTilde", true, 0x2242, 0x0338},
      {"CounterClockwiseContourIntegral", true, 0x2233, 0},
      {"Afr", true, 0x1D504, 0},  // beyond the BMP
      {"", false, 0, 0},
      {"nosuchname", false, 0, 0},
  };
  for (const Case& C : Cases) {
    TMarroEntityData Data{-7, -7};
    EXPECT_EQ(TryGetEntity(C.Name, Data), C.Found) << C.Name;
    if (C.Found) {
      EXPECT_EQ(Data.CodePoint1, C.CodePoint1) << C.Name;
      EXPECT_EQ(Data.CodePoint2, C.CodePoint2) << C.Name;
    } else {
      EXPECT_EQ(Data.CodePoint1, -7) << C.Name << ": a miss leaves the result alone";
    }
  }
}

TEST(HtmlEntities, LegacyNamesAreTheOnesValidWithoutSemicolon) {
  for (const char* Name :
       {"amp", "AMP", "lt", "GT", "nbsp", "not", "AElig", "yuml", "copy", "COPY"})
    EXPECT_TRUE(IsLegacyEntity(Name)) << Name;
  // Named references that need their ";", and near misses.
  for (const char* Name : {"notin", "apos", "Amp", "ampx", "am", "", "hellip", "NotEqualTilde"})
    EXPECT_FALSE(IsLegacyEntity(Name)) << Name;
  // Every legacy name is a row of the reference table too.
  TMarroEntityData Data;
  for (const char* Name : {"amp", "AElig", "yuml", "frac34", "sup3", "iquest"}) {
    EXPECT_TRUE(IsLegacyEntity(Name)) << Name;
    EXPECT_TRUE(TryGetEntity(Name, Data)) << Name;
  }
}

TEST(HtmlEntities, FixesNumericReferenceValues) {
  struct Case {
    uint32_t Value;
    int32_t Expected;
  };
  const Case Cases[] = {
      {0x80, 0x20AC},
      {0x82, 0x201A},
      {0x8A, 0x0160},
      {0x8E, 0x017D},
      {0x91, 0x2018},
      {0x9C, 0x0153},
      {0x9E, 0x017E},
      {0x9F, 0x0178},
      // The five values windows-1252 leaves unassigned stay as they are.
      {0x81, 0x81},
      {0x8D, 0x8D},
      {0x8F, 0x8F},
      {0x90, 0x90},
      {0x9D, 0x9D},
      {0, 0xFFFD},
      {0xD800, 0xFFFD},
      {0xDBFF, 0xFFFD},
      {0xDC00, 0xFFFD},
      {0xDFFF, 0xFFFD},
      {0x110000, 0xFFFD},
      {0xFFFFFFFF, 0xFFFD},
      // Controls, noncharacters and everything else stay.
      {0x01, 0x01},
      {0x0D, 0x0D},
      {0x7F, 0x7F},
      {0xA0, 0xA0},
      {0xD7FF, 0xD7FF},
      {0xE000, 0xE000},
      {0xFFFE, 0xFFFE},
      {0x10FFFF, 0x10FFFF},
      {'A', 'A'},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(FixCharRefCodePoint(C.Value), C.Expected) << std::hex << C.Value;
}

}  // namespace
}  // namespace marro
