// The command table against its reference listing, and the rows still waiting for a body.
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace hvn {
namespace {

// Checks the command table for agreement with a text listing and for consistency within itself.
// The name helpers and describe turn a row into one line of text, which the first test compares
// with the listing line at the same position. The other tests check the totals, the uniqueness of
// names and places, and that rows and bodies pair up by name. A change to a row therefore needs
// the same change in the listing, and adding or removing one also changes the fixed counts here.
std::string type_name(ArgType t) {
  switch (t) {
    case ArgType::String: return "string";
    case ArgType::Bool: return "bool";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::I32: return "i32";
    case ArgType::I64: return "i64";
    case ArgType::Size: return "size";
    case ArgType::F64: return "f64";
    case ArgType::Json: return "json";
  }
  return "?";
}

std::string supply_name(Supply s) {
  switch (s) {
    case Supply::App: return "app handle";
    case Supply::Daemon: return "`Daemon`";
    case Supply::IdeDirty: return "`IdeDirty`";
    case Supply::PreviewManager: return "`PreviewManager`";
    case Supply::PtyManager: return "`PtyManager`";
    case Supply::TmuxCtx: return "`TmuxCtx`";
  }
  return "?";
}

// "place name kind args | supplied", as in the reference listing.
std::string describe(const CommandRow& r) {
  std::ostringstream o;
  o << r.place << ' ' << r.name << ' ' << (r.kind == Kind::Sync ? "sync" : "async") << ' ';
  // A dash marks an empty list, so the column is never blank.
  if (r.args.empty()) o << '-';
  for (size_t i = 0; i < r.args.size(); ++i) {
    if (i) o << ", ";
    // An optional u32 argument with key limit prints as `limit` u32?, with the question mark after
    // the type.
    o << '`' << r.args[i].key << "` " << type_name(r.args[i].type) << (r.args[i].optional ? "?" : "");
  }
  o << " | ";
  if (r.supplies.empty()) o << '-';
  for (size_t i = 0; i < r.supplies.size(); ++i) o << (i ? ", " : "") << supply_name(r.supplies[i]);
  return o.str();
}

TEST(CommandTable, MatchesTheReferenceListingRowForRow) {
  std::ifstream in(std::string(HVN_SOURCE_DIR) + "/tests/unit/app/command_rows.txt");
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) if (!line.empty()) expected.push_back(line);
  const auto rows = command_rows();
  // If the listing cannot be opened, expected is empty and the test stops here. The two size
  // checks also keep expected[i] in range in the loop below.
  ASSERT_EQ(expected.size(), 124u);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(describe(rows[i]), expected[i]);
}

TEST(CommandTable, CountsByKindAndOwner) {
  std::map<std::string, int> owners;
  int sync = 0;
  std::set<std::string> names;
  std::set<int> places;
  for (const auto& r : command_rows()) {
    sync += r.kind == Kind::Sync;
    ++owners[std::string(r.owner)];
    // insert reports false in second when the name is already in the set, so a duplicate fails at
    // the row that repeats it.
    EXPECT_TRUE(names.insert(std::string(r.name)).second) << r.name;
    EXPECT_TRUE(places.insert(r.place).second) << r.place;
  }
  EXPECT_EQ(sync, 42);
  EXPECT_EQ(static_cast<int>(command_rows().size()) - sync, 82);
  EXPECT_EQ(owners, (std::map<std::string, int>{{"shell", 6}, {"daemon", 27}, {"backend", 34},
                                                {"terminal", 11}, {"preview", 13}, {"desktop", 28},
                                                {"update", 5}}));
  // Places are unique, and 42 + 82 gives 124 rows, so a lowest place of 0 and a highest of 123
  // leave no gaps.
  EXPECT_EQ(*places.begin(), 0);
  EXPECT_EQ(*places.rbegin(), 123);
}

TEST(CommandTable, EveryBodyBelongsToOneRowOfItsOwner) {
  std::map<std::string, const CommandRow*> by_name;
  for (const auto& r : command_rows()) by_name[std::string(r.name)] = &r;
  std::set<std::string> seen;
  for (const auto& b : command_bodies()) {
    EXPECT_TRUE(by_name.count(std::string(b.name))) << "no row for " << b.name;
    EXPECT_TRUE(seen.insert(std::string(b.name)).second) << "two bodies for " << b.name;
  }
  // Collects the names first, so that one failure message lists every row that lacks a body.
  std::ostringstream pending;
  int count = 0;
  for (const auto& r : command_rows()) {
    if (!seen.count(std::string(r.name))) {
      pending << ' ' << r.name;
      ++count;
    }
  }
  // Every row has its body: none answers as an unknown command.
  EXPECT_EQ(count, 0) << "rows without a body:" << pending.str();
}

}  // namespace
}  // namespace hvn
