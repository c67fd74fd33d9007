/*
 * Looks a command up by name, checks the call against its row, and runs its body in place or
 * through the async runner. The constructor joins rows and bodies once; dispatch then packs
 * checking, running and responding into one closure, so both kinds take the same path. The first
 * failed check becomes the error reply and the body does not run. The helpers before that only
 * word these errors in the JSON reader's style. call() wraps dispatch for callers that wait for
 * the reply.
 */
#include "app/dispatcher.h"

#include <charconv>
#include <future>
#include <limits>

namespace hvn {

namespace {

// The key under which the state registry is asked for a supplied value, so it must match the
// registered name exactly. App has none, as check_invocation skips it.
std::string_view state_name(Supply s) {
  switch (s) {
    case Supply::Daemon: return "Daemon";
    case Supply::IdeDirty: return "IdeDirty";
    case Supply::PreviewManager: return "PreviewManager";
    case Supply::PtyManager: return "PtyManager";
    case Supply::TmuxCtx: return "TmuxCtx";
    case Supply::App: return "";
  }
  return "";
}

// Used only in the error text for a state that is not registered.
std::string_view param_name(Supply s) {
  switch (s) {
    case Supply::Daemon: return "daemon";
    case Supply::IdeDirty: return "dirty_state";
    case Supply::PreviewManager: return "previews";
    case Supply::PtyManager: return "ptys";
    case Supply::TmuxCtx: return "tmux";
    case Supply::App: return "app";
  }
  return "";
}

std::string_view expected_text(ArgType t) {
  switch (t) {
    case ArgType::String: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::U16: return "u16";
    case ArgType::U32: return "u32";
    case ArgType::U64: return "u64";
    case ArgType::I32: return "i32";
    case ArgType::I64: return "i64";
    case ArgType::Size: return "usize";
    case ArgType::F64: return "f64";
    case ArgType::Json: return "any valid JSON value";
  }
  return "";
}

// to_chars gives the shortest text that reads back as the same number. 1e20 comes out as "1e+20"
// and loses its plus to become "1e20"; 5 comes out as "5" and gets ".0", so it still reads as a
// floating point value.
std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (auto e = s.find("e+"); e != std::string::npos) s.erase(e + 1, 1);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "n": nan/inf stay as they are
  return s;
}

// Characters that the reader's debug form writes as \u{…}: controls, format characters,
// separators other than the space, private-use and unassigned code points, and the combining
// marks that extend the character before them.
bool prints(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  // The ranges must stay sorted and apart, because the loop stops at the first one that begins
  // after the character. For "A" (0x41) the first range ends below it and the second starts at
  // 0x7f, so it prints.
  static constexpr Range kHidden[] = {
      {0x0000, 0x001f}, {0x007f, 0x00a0}, {0x00ad, 0x00ad}, {0x0300, 0x036f}, {0x0483, 0x0489},
      {0x0600, 0x0605}, {0x061c, 0x061c}, {0x06dd, 0x06dd}, {0x070f, 0x070f}, {0x08e2, 0x08e2},
      {0x1680, 0x1680}, {0x180e, 0x180e}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x2000, 0x200f},
      {0x2028, 0x202f}, {0x205f, 0x206f}, {0x20d0, 0x20ff}, {0x3000, 0x3000}, {0xd800, 0xf8ff},
      {0xfdd0, 0xfdef}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xfff0, 0xfffb},
      {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
      {0x1d173, 0x1d17a}, {0x1f3fb, 0x1f3ff}, {0x323b0, 0x10ffff},
  };
  // The mask drops the plane number and the lowest bit, so 0x1fffe and 0x1ffff both match.
  if ((c & 0xfffe) == 0xfffe) return false;  // the two noncharacters at the end of every plane
  for (const auto& r : kHidden) {
    if (c < r.lo) return true;
    if (c <= r.hi) return false;
  }
  return true;
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8: it came out of the JSON reader).
char32_t next_char(const std::string& s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  // The lead byte tells how many bytes follow, and the shifted mask keeps its payload bits. For ED
  // 95 9C two follow: 0xed & 0x0f is 0xd, then 0x355, then 0xd55c.
  const int extra = b < 0x80 ? 0 : b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
  char32_t c = extra == 0 ? b : b & (0x3f >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
  return c;
}

// A string value in the reader's debug form: quoted, with \0 \t \r \n \" \\ and \u{…} (hex) for
// characters that do not print.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    // Remembers where the character began, so that a printing one is copied as its original bytes
    // instead of being encoded again.
    const size_t start = i;
    const char32_t c = next_char(s, i);
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (prints(c)) {
          out.append(s, start, i - start);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
  }
  return out + "\"";
}

// How the JSON reader describes a received value.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The JSON library stores parsed negative integers as signed and the others as unsigned, so
    // each is read in its own type.
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case json::value_t::string: return "string " + quoted(v.get<std::string>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Returns nullopt when the value fits. A wrong JSON type is an "invalid type", an integer out of
// range an "invalid value": for u16, the string "5" gives the first and 70000 the second.
std::optional<std::string> check_value(const json& v, ArgType t) {
  auto invalid_type = [&] {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected_text(t));
  };
  auto invalid_value = [&] {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected_text(t));
  };
  switch (t) {
    case ArgType::Json: return std::nullopt;
    case ArgType::String:
      if (!v.is_string()) return invalid_type();
      return std::nullopt;
    case ArgType::Bool:
      if (!v.is_boolean()) return invalid_type();
      return std::nullopt;
    case ArgType::F64:
      // Integers are accepted here too, and Call::f64 converts them.
      if (!v.is_number()) return invalid_type();
      return std::nullopt;
    default: break;
  }
  // A float is refused for the integer kinds even when it is whole, such as 3.0.
  if (!v.is_number_integer()) return invalid_type();
  // Integer kinds: range check.
  long double lo = 0, hi = 0;
  switch (t) {
    case ArgType::U16: hi = std::numeric_limits<uint16_t>::max(); break;
    case ArgType::U32: hi = std::numeric_limits<uint32_t>::max(); break;
    case ArgType::U64:
    case ArgType::Size: hi = static_cast<long double>(std::numeric_limits<uint64_t>::max()); break;
    case ArgType::I32:
      lo = std::numeric_limits<int32_t>::min();
      hi = std::numeric_limits<int32_t>::max();
      break;
    case ArgType::I64:
      lo = static_cast<long double>(std::numeric_limits<int64_t>::min());
      hi = static_cast<long double>(std::numeric_limits<int64_t>::max());
      break;
    default: break;
  }
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // Compared as integers, because where long double is no wider than double the upper limit
    // rounds up to 2^63, and the test below would let 2^63 through.
    if (t == ArgType::I64 && u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return invalid_value();
    }
    if (static_cast<long double>(u) > hi) return invalid_value();
    return std::nullopt;
  }
  const int64_t i = v.get<int64_t>();
  // Negative numbers come this way, so -1 for an unsigned kind fails against the lower limit of 0.
  if (static_cast<long double>(i) < lo || static_cast<long double>(i) > hi) return invalid_value();
  return std::nullopt;
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// Checks the states first, then the arguments in row order, and returns the text of the first
// failure or nullopt. Keys that the row does not list are ignored.
std::optional<std::string> check_invocation(const CommandRow& row, const json& args,
                                            const StateRegistry& states, bool bytes_payload) {
  for (Supply s : row.supplies) {
    if (s == Supply::App) continue;
    if (!states.has(state_name(s))) {
      return "state `" + std::string(state_name(s)) + "` is not managed: parameter `" +
             std::string(param_name(s)) + "` of command `" + std::string(row.name) +
             "` cannot be supplied";
    }
  }
  for (const ArgSpec& a : row.args) {
    auto fail = [&](const std::string& cause) {
      return "invalid args `" + std::string(a.key) + "` for command `" + std::string(row.name) +
             "`: " + cause;
    };
    // Even an optional argument fails with a bytes payload; only a command without arguments gets
    // past this.
    if (bytes_payload) {
      return fail("command " + std::string(row.name) + " expected a value for key " +
                  std::string(a.key) + " but the IPC call used a bytes payload");
    }
    const json* v = nullptr;
    // Arguments that are not an object leave each key missing, which is fine as long as the row's
    // arguments are all optional.
    if (args.is_object()) {
      auto it = args.find(a.key);
      if (it != args.end()) v = &*it;
    }
    // A null for a required argument goes on to check_value, where the Json type accepts it and
    // the others report an invalid type.
    if (!v || (a.optional && v->is_null())) {
      if (a.optional) continue;
      return fail("command " + std::string(row.name) + " missing required key " + std::string(a.key));
    }
    if (auto err = check_value(*v, a.type)) return fail(*err);
  }
  return std::nullopt;
}

// The table keeps pointers into `rows`, so that array must outlive the dispatcher. A body whose
// name matches no row is left out.
Dispatcher::Dispatcher(std::span<const CommandRow> rows, std::span<const BodyEntry> bodies,
                       AppHandle& app, AsyncRunner run_async)
    : app_(app), run_async_(std::move(run_async)) {
  for (const BodyEntry& b : bodies) {
    for (const CommandRow& r : rows) {
      if (r.name == b.name) {
        wired_.emplace(std::string(r.name), Wired{&r, b.body});
        break;
      }
    }
  }
}

// A row without a body was not wired, so it gives nullptr just like an unknown name.
const CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = wired_.find(name);
  return it == wired_.end() ? nullptr : it->second.row;
}

// False means the name is not wired and `respond` was not called; the caller has to answer.
bool Dispatcher::dispatch(const std::string& name, json args, Responder respond, bool bytes_payload,
                          std::string window) {
  auto it = wired_.find(name);
  if (it == wired_.end()) return false;
  const Wired w = it->second;
  // The closure holds `this`, so the dispatcher must outlive work given to the async runner. It is
  // mutable because the arguments and the window label are moved on into the Call.
  auto run = [this, w, args = std::move(args), respond = std::move(respond), bytes_payload,
              window = std::move(window)]() mutable {
    if (auto err = check_invocation(*w.row, args, app_.states(), bytes_payload)) {
      respond(Reply::error(*err));
      return;
    }
    // Must follow the check, which still reads the arguments that are moved away here.
    Call call(*w.row, std::move(args), app_, std::move(window));
    // Only a starting value, as Reply has no default constructor.
    Reply reply = Reply::null();
    try {
      reply = w.body(call);
    } catch (const std::exception& e) {
      // An exception from the body becomes an error reply. The final respond stands outside the
      // try, so an exception it throws cannot lead to a second reply.
      reply = Reply::error(e.what());
    }
    respond(std::move(reply));
  };
  if (w.row->kind == Kind::Sync) {
    // The reply has been given by the time dispatch returns.
    run();
  } else {
    run_async_(std::move(run));
  }
  return true;
}

Reply Dispatcher::call(const std::string& name, json args) {
  // A promise cannot be copied; sharing it lets the responder be copied and keeps it alive until
  // the reply is set.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  if (!dispatch(name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); })) {
    return Reply::error(not_found_text(name));
  }
  // Blocks until the reply is there. For an async command the runner must not need this thread to
  // make progress, or the wait would not end.
  return fut.get();
}

}  // namespace hvn
