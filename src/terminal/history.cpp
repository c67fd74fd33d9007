/*
 * Answers questions about the terminal behind a view by asking tmux about window 0 of the view's
 * session. pty_history reads the history size, lets history_page choose the offsets, captures
 * those lines and builds one row for each offset. Offsets count from the oldest line, which is 0.
 * Failed tmux calls do not become errors: they give false modes, an empty history or blank rows.
 */
#include "terminal/history.h"

#include "base/text.h"
#include "terminal/naming.h"
#include "terminal/numbers.h"
#include "terminal/scan.h"
#include "terminal/tmux.h"
#include "terminal/views.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr int64_t kDefaultPage = 200;
constexpr int64_t kMaxPage = 500;

ordered_json history_answer(const HistoryPage& page, ordered_json rows, int64_t total) {
  ordered_json j = ordered_json::object();
  j["end"] = page.end;
  // Offsets below start are older lines, so a page that starts at 0 is the last one when paging
  // backwards.
  j["hasMore"] = page.start > 0;
  j["rows"] = std::move(rows);
  j["start"] = page.start;
  j["total"] = total;
  return j;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    if (text[i] != '\x1b') {
      out += text[i++];
      continue;
    }
    if (i + 1 >= n) break;  // a lone ESC at the end
    const char kind = text[i + 1];
    if (kind == '[') {
      i = csi_end(text, i);
    } else if (kind == ']') {
      i += 2;
      while (i < n && text[i] != '\x07' && text[i] != '\x1b') ++i;
      // A string sequence that is never ended swallows the rest of the text.
      if (i >= n) break;
      if (text[i] == '\x07') {
        ++i;
      } else if (i + 1 < n && text[i + 1] == '\\') {
        i += 2;  // ESC "\" ends the string
      } else {
        ++i;  // the ESC ends it; what follows is text again (or a new sequence)
      }
    } else {
      // ESC and the character after it; a multi-byte character goes whole.
      size_t pos = i + 1;
      // Dropping only the first byte of a multi-byte character would leave stray continuation
      // bytes in the output.
      decode_utf8(text, pos);
      i = pos;
    }
  }
  return out;
}

// Pages run backwards from `before`, which is exclusive. With 1000 lines and no options the page
// is [800, 1000); passing 800 as `before` then gives [600, 800), and passing 50 gives [0, 50).
HistoryPage history_page(int64_t total, std::optional<int64_t> before, std::optional<int64_t> limit) {
  HistoryPage p;
  p.end = before ? std::clamp<int64_t>(*before, 0, std::max<int64_t>(total, 0)) : total;
  // A limit of 0 becomes 1 and one of 9999 becomes 500.
  const int64_t len = limit ? std::clamp<int64_t>(*limit, 1, kMaxPage) : kDefaultPage;
  p.start = std::max<int64_t>(p.end - len, 0);
  return p;
}

std::vector<std::string_view> capture_lines(std::string_view captured) {
  // Only one newline goes, so that blank lines at the end of a capture still count as lines. The
  // returned views point into `captured`, which must outlive them.
  if (!captured.empty() && captured.back() == '\n') captured.remove_suffix(1);
  if (captured.empty()) return {};
  return split_lines(captured);
}

ordered_json history_row(std::string_view line, int64_t offset) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string ansi(line);
  // The reset keeps colours left open on this line from running into the next row; strip_ansi
  // takes it out of "text" again.
  if (ansi.find('\x1b') != std::string::npos) ansi += "\x1b[0m";
  ordered_json row = ordered_json::object();
  row["ansi"] = ansi;
  row["offset"] = offset;
  row["text"] = strip_ansi(ansi);
  row["wrapped"] = false;
  return row;
}

// "1,0" gives altScreen true and mouseTracking false; an empty answer gives false for both.
ordered_json modes_from(std::string_view answer) {
  const std::string_view t = trim_unicode(answer);
  const size_t comma = t.find(',');
  const std::string_view first = t.substr(0, comma);
  std::string_view second;
  if (comma != std::string_view::npos) {
    second = t.substr(comma + 1);
    second = second.substr(0, second.find(','));
  }
  ordered_json j = ordered_json::object();
  j["altScreen"] = first == "1";
  j["mouseTracking"] = second == "1";
  return j;
}

ordered_json pty_modes(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id) {
  const auto session = view_session(mgr, pane_id);
  if (!session) return ordered_json::object();
  auto r = tmux::run(ctx, {"display-message", "-p", "-t", window0_target(*session),
                           "#{alternate_on},#{mouse_any_flag}"});
  return modes_from(r.ok() ? r.value() : std::string());
}

ordered_json pty_history(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id,
                         std::optional<int64_t> before, std::optional<int64_t> limit) {
  const auto session = view_session(mgr, pane_id);
  if (!session) return history_answer({}, ordered_json::array(), 0);
  const std::string target = window0_target(*session);
  auto size = tmux::run(ctx, {"display-message", "-p", "-t", target, "#{history_size}"});
  const int64_t total = size.ok() ? parse_i64(trim_unicode(size.value())).value_or(0) : 0;
  const HistoryPage page = history_page(total, before, limit);
  // An empty page must not reach tmux: with end 0 and 100 lines the range would run from -100 to
  // -101.
  if (page.start >= page.end) return history_answer({page.end, page.end}, ordered_json::array(), total);

  // tmux numbers history lines backwards from -1, the line just above the visible screen, so an
  // offset becomes offset - total. For [800, 1000) of 1000 lines that is -200 to -1, both
  // included.
  auto captured = tmux::run(ctx, {"capture-pane", "-p", "-e", "-t", target, "-S",
                                  std::to_string(page.start - total), "-E",
                                  std::to_string(page.end - total - 1)});
  const std::string text = captured.ok() ? captured.value() : std::string();
  const auto lines = capture_lines(text);
  ordered_json rows = ordered_json::array();
  // Walks the offsets, not the captured lines: a short or failed capture yields blank rows, and
  // the row count still matches start and end.
  for (int64_t off = page.start; off < page.end; ++off) {
    const auto i = static_cast<size_t>(off - page.start);
    rows.push_back(history_row(i < lines.size() ? lines[i] : std::string_view(), off));
  }
  return history_answer(page, std::move(rows), total);
}

}  // namespace hvn
