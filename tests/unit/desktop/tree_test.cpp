// The file tree and the file search.
#include "fixture.h"

namespace hvn::test {
namespace {

using Tree = FsTest;

std::vector<std::string> names_of(const json& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n["name"].get<std::string>());
  return out;
}

TEST_F(Tree, OrderSkipsAndDepth) {
  // "dist" is a plain file here and is still left out below, so skipping goes by name and not by
  // kind. "Node_modules" stays in because the skipped names are matched with their case.
  for (const char* f : {"B.txt", "a.txt", ".env", "dist", "src/main.c"}) put(f);
  for (const char* d :
       {"node_modules/x", ".git/objects", "__pycache__", "Node_modules", "target"}) {
    fs::create_directories(home() / d);
  }
  put("src/lib/deep/leaf.txt");
  put("src/lib/node_modules/hidden.js");
  put("src/lib/.cache/c");
  put("src/lib/Z.txt");
  fs::create_symlink("src", home() / "alias");

  // Folders come before files, and each group is sorted without regard to case, which puts a.txt
  // ahead of B.txt. A link to a folder sorts among the folders.
  const Reply flat = call("fs_tree", {{"rel", ""}, {"depth", 0}});
  ASSERT_TRUE(flat.ok()) << flat.text();
  EXPECT_EQ(names_of(json::parse(flat.text())),
            (std::vector<std::string>{"alias", "Node_modules", "src", ".env", "a.txt", "B.txt"}));
  // At depth 0 a folder has no children key at all, which differs from an empty list. A negative
  // depth acts as 0.
  EXPECT_EQ(flat.text().find("children"), std::string::npos);
  EXPECT_EQ(call("fs_tree", {{"rel", ""}, {"depth", -3}}).text(), flat.text());

  // The default depth gives three levels; skipped names stay out at every level.
  EXPECT_EQ(run("fs_tree", {{"rel", "src"}}),
            R"(ok [{"name":"lib","path":"src/lib","dir":true,"children":[)"
            R"({"name":"deep","path":"src/lib/deep","dir":true,"children":[)"
            R"({"name":"leaf.txt","path":"src/lib/deep/leaf.txt","dir":false}]},)"
            R"({"name":"Z.txt","path":"src/lib/Z.txt","dir":false}]},)"
            R"({"name":"main.c","path":"src/main.c","dir":false}])");
  // A link given as the starting folder is resolved first, so the paths begin with "src" and not
  // "alias". Links met during a walk keep their own name instead, as in "alias/main.c" further
  // down.
  EXPECT_EQ(run("fs_tree", {{"rel", "alias"}, {"depth", 0}}),
            R"(ok [{"name":"lib","path":"src/lib","dir":true},)"
            R"({"name":"main.c","path":"src/main.c","dir":false}])");
  const Reply via_link = call("fs_tree", {{"rel", ""}, {"depth", 1}});
  EXPECT_EQ(json::parse(via_link.text())[0]["children"].size(), 2u);  // "alias" is expanded

  EXPECT_EQ(run("fs_tree", {{"rel", "a.txt"}}), "err 디렉토리가 아니에요.");
  EXPECT_EQ(run("fs_tree", {{"rel", "../x"}}), "err 홈 디렉토리 밖은 접근할 수 없어요.");
}

// The tree's text is written directly: names that need escaping or replacing come out as the
// JSON writer writes them, in the name and in the path below them.
TEST_F(Tree, NamesNeedingEscapesAreWrittenAsJsonWrites) {
  // Quotes, backslashes, control characters, bytes that are not UTF-8 and plain Korean text: each
  // becomes a folder name, so it turns up in its own node and again in the path of the file
  // inside.
  const std::string odd[] = {"q\"uote", "back\\slash", "tab\there", "ctl\x01\x1f\x7f", "nl\nx",
                             "bad\xff\xfe", "한글", "cr\r\b\f"};
  for (const std::string& name : odd) put("d/" + name + "/f.txt");
  const Reply r = call("fs_tree", {{"rel", "d"}, {"depth", 1}});
  ASSERT_TRUE(r.ok()) << r.text();
  const ordered_json tree = ordered_json::parse(r.text());
  // Parsing and writing again must give the same bytes, which pins the exact form of each escape.
  // ordered_json keeps the keys in their written order; sorted keys would break the comparison.
  EXPECT_EQ(r.text(), to_text(tree));
  ASSERT_EQ(tree.size(), std::size(odd));
  for (const auto& n : tree) {
    const std::string name = n["name"];
    // The name comes from the parsed reply, so for the folder with invalid bytes this checks that
    // the path carries the same replacement characters.
    EXPECT_EQ(n["path"], "d/" + name);
    EXPECT_EQ(n["children"][0]["path"], "d/" + name + "/f.txt");
  }
  // Each of the two invalid bytes is replaced by its own U+FFFD; they are not merged into one.
  EXPECT_NE(r.text().find("\"name\":\"bad\uFFFD\uFFFD\""), std::string::npos) << r.text();
}

TEST_F(Tree, SearchHitRules) {
  // Fifty matching lines, of which the search reports the first 40 for one file; the name hit
  // comes on top of those.
  std::string fifty;
  for (int i = 1; i <= 50; ++i) fifty += "needle line " + std::to_string(i) + "\n";
  put("p/needle.txt", fifty);
  put("p/a_twice.txt", "nothing\r\n  Needle and NEEDLE  \r\nlast needle");
  // "needle\n" is 7 bytes, so this file has 512,001 bytes and its content is not searched. The
  // next one has exactly 512,000 and is.
  put("p/big.txt", "needle\n" + std::string(512'001 - 7, 'x'));
  put("p/c_limit.txt", "needle\n" + std::string(512'000 - 7, 'x'));
  std::string binary = "needle\n" + std::string(4'000, 'x');
  // The zero byte at offset 3,999 makes the file binary, so the match in its first line is not
  // reported and only its name is.
  binary[3'999] = '\0';
  put("p/bin_needle.dat", binary);
  // Trimmed, the line has 150 + 6 + 144 = 300 characters. The hit's text stops at 200, which
  // leaves 44 of the letters b.
  put("p/long.txt", "   " + std::string(150, 'a') + "needle" + std::string(144, 'b') + "   \n");
  put("p/node_modules/needle.js", "needle");
  put("p/sub/ärger.txt", "Ärger mit der NÄHE");

  const Reply r = call("fs_search", {{"rel", "p"}, {"query", "  NeEdLe "}});
  ASSERT_TRUE(r.ok()) << r.text();
  const ordered_json hits = ordered_json::parse(r.text());
  std::vector<std::string> got;
  for (const auto& h : hits) {
    got.push_back(h["path"].get<std::string>() + ":" + std::to_string(h["line"].get<int>()));
  }
  std::vector<std::string> want = {"p/a_twice.txt:2",    "p/a_twice.txt:3", "p/bin_needle.dat:0",
                                   "p/c_limit.txt:1",    "p/long.txt:1",    "p/needle.txt:0"};
  for (int i = 1; i <= 40; ++i) want.push_back("p/needle.txt:" + std::to_string(i));
  EXPECT_EQ(got, want);
  EXPECT_EQ(hits[0].dump(),
            R"({"path":"p/a_twice.txt","name":"a_twice.txt","line":2,"text":"Needle and NEEDLE"})");
  EXPECT_EQ(hits[4]["text"], std::string(150, 'a') + "needle" + std::string(44, 'b'));
  EXPECT_EQ(hits[5]["text"], "needle.txt");

  put("q/needle.txt", "needle first\n");
  EXPECT_EQ(run("fs_search", {{"rel", "q"}, {"query", "needle"}, {"max", 1}}),
            R"(ok [{"path":"q/needle.txt","name":"needle.txt","line":0,"text":"needle.txt"}])");
  // Case is ignored beyond ASCII too: Ä matches ä, both in names and in content.
  EXPECT_EQ(run("fs_search", {{"rel", "p/sub"}, {"query", "ÄRGER"}, {"max", 1}}),
            R"(ok [{"path":"p/sub/ärger.txt","name":"ärger.txt","line":0,"text":"ärger.txt"}])");
  EXPECT_EQ(
      run("fs_search", {{"rel", "p/sub"}, {"query", "nähe"}}),
      R"(ok [{"path":"p/sub/ärger.txt","name":"ärger.txt","line":1,"text":"Ärger mit der NÄHE"}])");
  // The letters' neighbours '@', '[', '`' and '{' are no case pairs.
  put("e/edges.txt", "1234567@AZ[ and more than eight bytes");
  EXPECT_EQ(
      run("fs_search", {{"rel", "e"}, {"query", "7@az[ AND"}}),
      R"(ok [{"path":"e/edges.txt","name":"edges.txt","line":1,"text":"1234567@AZ[ and more than eight bytes"}])");
  // '@' (0x40) and '`' (0x60) differ only in bit 0x20, as do '[' (0x5B) and '{' (0x7B). Case
  // folding that changed this bit for characters other than letters would find hits here.
  for (const char* q : {"`", "{", "7@az{"}) {
    EXPECT_EQ(run("fs_search", {{"rel", "e"}, {"query", q}}), "ok []") << q;
  }
  // A limit of 0 means no hits, not an unlimited search.
  EXPECT_EQ(run("fs_search", {{"rel", "p"}, {"query", "needle"}, {"max", 0}}), "ok []");
  // A blank query is answered before the path is looked at: the same folder outside home gives an
  // error once the query has text.
  EXPECT_EQ(run("fs_search", {{"rel", "../elsewhere"}, {"query", " \t "}}), "ok []");
  EXPECT_EQ(run("fs_search", {{"rel", "p/long.txt"}, {"query", "x"}}), "err 디렉토리가 아니에요.");
  EXPECT_EQ(run("fs_search", {{"rel", "../elsewhere"}, {"query", "x"}}),
            "err 홈 디렉토리 밖은 접근할 수 없어요.");
}

// Each node as its path, with "/" for a folder and "/+" for an expanded one, depth first.
void flatten(const json& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    std::string p = n["path"].get<std::string>();
    if (n["dir"].get<bool>()) p += n.contains("children") ? "/+" : "/";
    out.push_back(p);
    if (n.contains("children")) flatten(n["children"], out);
  }
}

// A reply that is not "ok" comes back whole as the single element, so a failed comparison shows
// the error text.
std::vector<std::string> hit_lines(const std::string& reply) {
  std::vector<std::string> out;
  if (reply.rfind("ok ", 0) != 0) return {reply};
  for (const auto& h : json::parse(reply.substr(3))) {
    out.push_back(h["path"].get<std::string>() + ":" + std::to_string(h["line"].get<int>()));
  }
  return out;
}

// Links are followed only to folders and files inside the home folder, and a link cycle ends
// where it closes: the walks show nothing that the file commands refuse.
TEST_F(Tree, WalksStayInsideTheHomeFolder) {
  put(root() / "outside/secret.txt", "needle secret");
  // The links cover each way out or round: a folder and a file outside home, the file system's
  // root, the home folder itself, and "up", which leads from a/b back to home.
  fs::create_symlink(root() / "outside", home() / "out");
  fs::create_symlink(root() / "outside/secret.txt", home() / "pw");
  fs::create_symlink("/", home() / "top");
  fs::create_symlink(".", home() / "loop");
  put("a/b/deeper.txt", "needle deep");
  fs::create_symlink("../..", home() / "a/b/up");
  put("src/main.c", "needle main");
  fs::create_symlink("src", home() / "alias");

  // Depth 8 is more than the real folders need, so a folder left unexpanded below was stopped by a
  // link rule and not by the depth.
  const std::string tree = run_within("fs_tree", {{"rel", ""}, {"depth", 8}});
  ASSERT_EQ(tree.rfind("ok ", 0), 0u) << tree.substr(0, 200);
  std::vector<std::string> nodes;
  flatten(json::parse(tree.substr(3)), nodes);
  // "alias" and "src" are both expanded although they are the same folder: only a link back into a
  // folder already being walked, or out of home, stays closed. "pw" is listed last, as a file.
  EXPECT_EQ(nodes, (std::vector<std::string>{"a/+", "a/b/+", "a/b/up/", "a/b/deeper.txt",
                                             "alias/+", "alias/main.c", "loop/", "out/",
                                             "src/+", "src/main.c", "top/", "pw"}));
  EXPECT_NE(tree.find(R"({"name":"out","path":"out","dir":true},)"), std::string::npos);

  // Unlike the tree, the search reports a file reachable by two paths once, under the path met
  // first: alias/main.c and not src/main.c.
  EXPECT_EQ(hit_lines(run_within("fs_search", {{"rel", ""}, {"query", "needle"}})),
            (std::vector<std::string>{"a/b/deeper.txt:1", "alias/main.c:1"}));
  // This is how /etc/passwd usually begins; a search that followed "top" to the root folder would
  // find it.
  EXPECT_EQ(run_within("fs_search", {{"rel", ""}, {"query", "root:x:0"}}), "ok []");
  // A link's own name is still found; its target outside the home folder is not read.
  EXPECT_EQ(hit_lines(run_within("fs_search", {{"rel", ""}, {"query", "pw"}})),
            std::vector<std::string>{"pw:0"});
  EXPECT_EQ(run("fs_read", {{"rel", "out/secret.txt"}}), "err 홈 디렉토리 밖은 접근할 수 없어요.");
}

// Link cycles, a FIFO and a link to a device: the walks end and nothing blocks.
TEST_F(Tree, HostileHomeReturnsPromptly) {
  put("real.txt", "a needle here");
  put("a/b/deeper.txt", "needle");
  fs::create_symlink(".", home() / "loop");
  fs::create_symlink("../..", home() / "a/b/up");
  // Reading /dev/zero never reaches an end, and opening a FIFO for reading normally waits for a
  // writer. Both names contain the query, so they must appear as name hits without being opened
  // for content.
  fs::create_symlink("/dev/zero", home() / "zero_needle");
  ASSERT_EQ(::mkfifo((home() / "pipe_needle").c_str(), 0600), 0);

  const std::string got = run_within("fs_search", {{"rel", ""}, {"query", "needle"}});
  ASSERT_EQ(got.rfind("ok ", 0), 0u) << got;
  std::vector<std::string> paths;
  for (const auto& h : json::parse(got.substr(3))) {
    paths.push_back(h["path"].get<std::string>() + ":" + std::to_string(h["line"].get<int>()));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b/deeper.txt:1", "pipe_needle:0", "real.txt:1",
                                             "zero_needle:0"}));

  EXPECT_EQ(run_within("fs_tree", {{"rel", ""}, {"depth", 4}}).rfind("ok [", 0), 0u);
  // Reading a FIFO has to fail at once with EINVAL's text instead of waiting for a writer.
  EXPECT_EQ(run_within("fs_read", {{"rel", "pipe_needle"}}),
            "err 읽기 실패: Invalid argument (os error 22)");
  // The link resolves to a path outside home, so it is refused for its place, whatever kind of
  // file it leads to.
  EXPECT_EQ(run_within("fs_read", {{"rel", "zero_needle"}}),
            "err 홈 디렉토리 밖은 접근할 수 없어요.");
}

}  // namespace
}  // namespace hvn::test
