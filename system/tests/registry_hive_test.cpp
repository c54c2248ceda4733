/*
 * Exercises the key tree and its text form, mostly in memory: hive text is parsed into a TKey, the
 * tree is queried for order, spelling and values, and some trees are formatted again to prove
 * nothing was lost. Very deep and very wide inputs check that depth is limited, that destruction
 * does not exhaust the stack and that parsing stays fast. The last test goes through a real hive
 * file and TRegistry.
 */
#include "system/registry_hive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "system/registry.h"
#include "tests/support/user_env.h"

namespace sys::hive {
namespace {

constexpr char kHeader[] = "QUORLYN-REGISTRY 1\n";

TRegValue Dword(uint64_t number) {
  TRegValue v;
  v.Type = REG_DWORD;
  v.Number = number;
  return v;
}

std::string DeepPathHive(size_t depth) {
  std::string text = std::string(kHeader) + "[";
  for (size_t i = 0; i < depth; ++i) text += i ? "\\a" : "a";
  return text + "]\n\"V\"=dword:1\n";
}

TEST(RegistryHive, KeyPathsDeeperThanTheLimitAreDamage) {
  TKey root;
  std::string error;
  EXPECT_FALSE(Parse(DeepPathHive(200000), root, &error));
  EXPECT_EQ(error, "line 2: key path too deep or with an invalid key name");
  EXPECT_FALSE(Parse(DeepPathHive(kMaxKeyDepth + 1), root, &error));

  // The deepest path allowed still round-trips.
  ASSERT_TRUE(Parse(DeepPathHive(kMaxKeyDepth), root, &error)) << error;
  TKey again;
  ASSERT_TRUE(Parse(Format(root, HKEY_CURRENT_USER), again, &error)) << error;
  // The file spells the names "a" and "V"; looking them up as "A" and "v" also checks that case is
  // ignored at every level.
  std::vector<std::string> path(kMaxKeyDepth, "A");
  ASSERT_NE(again.FindPath(path), nullptr);
  EXPECT_EQ(*again.FindPath(path)->FindValue("v"), Dword(1));

  // The loop includes its bound, giving 513 names for a limit of 512. The trailing separator adds
  // only an empty name, which is skipped.
  std::string deepPath;
  for (size_t i = 0; i <= kMaxKeyDepth; ++i) deepPath += "k\\";
  EXPECT_FALSE(SplitKeyPath(deepPath).has_value());
}

TEST(RegistryHive, VeryDeepTreeIsFreedWithoutRecursion) {
  // Deeper than any file may hold, built by hand: freeing it must not take a
  // stack frame per level.
  auto root = std::make_unique<TKey>();
  TKey* key = root.get();
  // FindOrAdd takes one name at a time, so the path limit does not stop this tree from growing.
  for (int i = 0; i < 200000; ++i) key = key->FindOrAdd("a");
  root.reset();
}

TEST(RegistryHive, DuplicateAndUnsortedKeysMergeAndSort) {
  TKey root;
  std::string error;
  // [b] and [B] are one key, as are A and a in the two longer paths, so four headers leave two
  // top-level keys, each under its first spelling.
  ASSERT_TRUE(Parse(std::string(kHeader) +
                        "[b]\n\"x\"=dword:1\n[A\\z]\n[a\\Y]\n[B]\n\"X\"=dword:2\n\"y\"=dword:3\n",
                    root, &error))
      << error;
  ASSERT_EQ(root.SubKeys.size(), 2u);
  EXPECT_EQ(root.SubKeys[0]->Name, "A");
  EXPECT_EQ(root.SubKeys[1]->Name, "b");
  ASSERT_EQ(root.SubKeys[0]->SubKeys.size(), 2u);
  EXPECT_EQ(root.SubKeys[0]->SubKeys[0]->Name, "Y");
  EXPECT_EQ(root.SubKeys[0]->SubKeys[1]->Name, "z");
  // A value set twice keeps its first name and place and takes the last data.
  const TKey* b = root.SubKeys[1].get();
  ASSERT_EQ(b->Values().size(), 2u);
  EXPECT_EQ(b->Values()[0].first, "x");
  EXPECT_EQ(b->Values()[0].second, Dword(2));
  EXPECT_EQ(b->Values()[1].first, "y");
  EXPECT_EQ(root.Find("a"), root.SubKeys[0].get());
  EXPECT_EQ(root.Find("c"), nullptr);
}

TEST(RegistryHive, RemovingValuesKeepsTheOthersFindable) {
  TKey key;
  // The second letters n, w, h and o differ, so each value carries its own number and a lookup
  // landing on the wrong place shows up.
  for (const char* name : {"one", "two", "three", "four"}) key.SetValue(name, Dword(name[1]));
  EXPECT_TRUE(key.RemoveValue("TWO"));
  EXPECT_FALSE(key.RemoveValue("two"));
  ASSERT_EQ(key.Values().size(), 3u);
  // Removing "two" moves "three" from place 2 to 1 and "four" from 3 to 2; the name index must
  // follow, or the lookups below fail.
  EXPECT_EQ(key.Values()[1].first, "three");
  for (const char* name : {"one", "three", "four"}) {
    ASSERT_NE(key.FindValue(name), nullptr) << name;
    EXPECT_EQ(*key.FindValue(name), Dword(name[1]));
  }
  EXPECT_EQ(key.FindValue("two"), nullptr);
  // A removed name counts as new: it goes to the end and takes the new spelling.
  EXPECT_TRUE(key.SetValue("Two", Dword(9)));
  EXPECT_EQ(key.Values().back().first, "Two");
}

// Wide hives: a parse that searched or inserted linearly took many seconds.
TEST(RegistryHive, HundredThousandSiblingKeysAndValuesParse) {
  constexpr int kCount = 100000;
  std::string keys = kHeader;
  // Reverse order, the worst case for inserting into a sorted list.
  for (int i = kCount - 1; i >= 0; --i) keys += "[Root\\Key" + std::to_string(i) + "]\n";
  TKey root;
  std::string error;
  ASSERT_TRUE(Parse(keys, root, &error)) << error;
  const TKey* parent = root.Find("root");
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(parent->SubKeys.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(
      std::is_sorted(parent->SubKeys.begin(), parent->SubKeys.end(),
                     [](const auto& a, const auto& b) { return LessName(a->Name, b->Name); }));
  EXPECT_NE(parent->Find("KEY99999"), nullptr);

  std::string values = std::string(kHeader) + "[Root]\n";
  for (int i = 0; i < kCount; ++i) values += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
  // The root still holds the 100000 subkeys of the first parse; the whole-text comparison below
  // passes only if Parse discards them.
  ASSERT_TRUE(Parse(values, root, &error)) << error;
  const TKey* key = root.Find("Root");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(key->Values().size(), static_cast<size_t>(kCount));
  EXPECT_EQ(key->Values()[kCount - 1].first, "Value99999");
  EXPECT_NE(key->FindValue("value500"), nullptr);
  const std::string header = kHeader;
  // Written back as it came (compared whole: a diff of 2 MB texts is slow).
  EXPECT_TRUE(Format(root, HKEY_CURRENT_USER) ==
              header + "; HKEY_CURRENT_USER\n\n" + values.substr(header.size()));
}

class RegistryHiveFileTest : public testsupport::UserEnvTest {};

TEST_F(RegistryHiveFileTest, TooDeepHiveIsRefusedAndKeptAsItIs) {
  const std::string file = GetHiveFileName(HKEY_CURRENT_USER);
  const std::string text = DeepPathHive(200000);
  WriteText(file, text);
  TKey root;
  std::string error;
  EXPECT_FALSE(Load(file, root, &error));
  EXPECT_NE(error.find("too deep"), std::string::npos);
  TRegistry reg(HKEY_CURRENT_USER);
  EXPECT_FALSE(reg.OpenKeyReadOnly("a"));
  // Creating a key normally rewrites the file. Treating the damaged hive as empty here would
  // replace its contents, so the open must fail and the text stay identical.
  EXPECT_FALSE(reg.OpenKey("b", true));
  EXPECT_EQ(ReadText(file), text);
}

}  // namespace
}  // namespace sys::hive
