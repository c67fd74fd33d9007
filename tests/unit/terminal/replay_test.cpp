// The scrollback replay, the clear-scrollback scanner and the event payloads.
#include "terminal/views.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Covers the text side of a view: what is sent ahead of live output, how a cleared scrollback is
// spotted in that output, and the form of the events and the attach environment. A captured screen
// becomes one string behind the prefix P, and repeated prompts shrink to the first, compared
// without colour or outer blanks as in replay_key. ClearScanner keeps state between calls, so its
// cases feed several reads in order; the other functions are checked one call at a time.
const std::string P(kReplayPrefix);

TEST(Replay, BuildsFromCapturedText) {
  struct Case {
    const char* what;
    std::string captured, replay;
  };
  const std::string prompt = "me@host ~/app $";
  // Newlines at the end are cut, then the remaining lines get CR LF, blank ones inside included. A
  // CR already there is kept, hence the doubled one.
  const Case cases[] = {
      {"empty capture", "", P},
      {"only newlines", "\n\n\n", P},
      {"two lines", "a\nb\n", P + "a\r\nb\r\n"},
      {"blank lines inside stay", "a\n\nb", P + "a\r\n\r\nb\r\n"},
      {"carriage returns stay", "a\r\nb", P + "a\r\r\nb\r\n"},
      {"a run of identical prompts shrinks", prompt + "\n" + prompt + "\n" + prompt + "\n", P + prompt + "\r\n"},
      {"prompts with output between all stay", prompt + "\nls\n" + prompt + "\n",
       P + prompt + "\r\nls\r\n" + prompt + "\r\n"},
      {"colour and spaces do not tell prompts apart; the first is sent",
       "\x1b[32mme@host\x1b[0m ~/app $\n  me@host ~/app $  \n", P + "\x1b[32mme@host\x1b[0m ~/app $\r\n"},
      {"an address without a path word is no prompt", "mail me@x.org\nmail me@x.org\n",
       P + "mail me@x.org\r\nmail me@x.org\r\n"},
      {"one word may be both", "~me@x\n~me@x\n", P + "~me@x\r\n"},
      {"different prompts both stay", "a@h ~/x\nb@h ~/x\n", P + "a@h ~/x\r\nb@h ~/x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_replay(c.captured), c.replay) << c.what;
  EXPECT_EQ(P.size(), 11u);
}

TEST(Replay, KeysAndPromptLines) {
  EXPECT_EQ(replay_key("\x1b[1;32m a@b \x1b[0m"), "a@b");
  EXPECT_EQ(replay_key("x\x1b[12"), "x");               // a sequence running to the end
  EXPECT_EQ(replay_key("\x1b(Bq"), "\x1b(Bq");          // not a CSI: stays in the key
  EXPECT_EQ(replay_key("\x1b\x1b[0mz"), "\x1bz");
  EXPECT_TRUE(is_prompt_key("user@host:~ ~"));
  EXPECT_TRUE(is_prompt_key("a@b /tmp"));
  // The path has to begin a word with ~ or /; here it sits inside the address word, so the line is
  // no prompt.
  EXPECT_FALSE(is_prompt_key("user@host:~/x$"));
  EXPECT_FALSE(is_prompt_key("~/x /y"));
  EXPECT_FALSE(is_prompt_key(""));
}

TEST(ClearScanner, FindsTheSequenceAcrossReads) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<bool> found;
  };
  // The sequence has four bytes, so carrying three is enough to complete it. After a hit the carry
  // can be no more than [3J, which lacks the ESC to match again, and eight x push an old head out.
  const Case cases[] = {
      {"whole", {"\x1b[3J"}, {true}},
      {"split 3+1", {"ab\x1b[3", "J"}, {false, true}},
      {"split 2+2", {"\x1b[", "3Jx"}, {false, true}},
      {"byte by byte", {"\x1b", "[", "3", "J"}, {false, false, false, true}},
      {"twice in one read counts once", {"\x1b[3J\x1b[3J"}, {true}},
      {"found once, the carry cannot find it again", {"\x1b[3J", "", "x"}, {true, false, false}},
      {"a carry built from short reads", {"\x1b", "[3", "J"}, {false, false, true}},
      {"other clears are not it", {"\x1b[2J\x1b[3K\x1b[H"}, {false}},
      {"an old head does not pair with a late tail", {"\x1b[3", "xxxxxxxx", "J"}, {false, false, false}},
  };
  for (const auto& c : cases) {
    // A new scanner per case, since bytes carried over from the last one could complete a
    // sequence.
    ClearScanner s;
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(s.feed(c.reads[i]), c.found[i]) << c.what << " #" << i;
  }
}

TEST(Payloads, FixedKeyOrder) {
  EXPECT_EQ(payload(DataEvent{"p\"1", "aGk="}), R"({"paneId":"p\"1","b64":"aGk="})");
  EXPECT_EQ(payload(DataEvent{"p", ""}), R"({"paneId":"p","b64":""})");
  EXPECT_EQ(payload(ExitEvent{"p"}), R"({"paneId":"p"})");
}

TEST(AttachEnv, UtfEightWhateverTheAppHas) {
  Env app;
  app.set("TMUX", "/tmp/x,1,0");
  app.set("LC_ALL", "C");
  app.set("LANG", "C");
  app.set("TERM", "dumb");
  app.set("HOME", "/h");
  const Env e = attach_env(app);
  // tmux refuses to attach from inside another session while TMUX is set, and LC_ALL would
  // override LANG and LC_CTYPE, so both are removed.
  EXPECT_FALSE(e.get("TMUX"));
  EXPECT_FALSE(e.get("LC_ALL"));
  EXPECT_EQ(e.get("TERM"), "xterm-256color");
  EXPECT_EQ(e.get("LANG"), "en_US.UTF-8");
  EXPECT_EQ(e.get("LC_CTYPE"), "en_US.UTF-8");
  EXPECT_EQ(e.get("HOME"), "/h");
}

}  // namespace
}  // namespace hvn
