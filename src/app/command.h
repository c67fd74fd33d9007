// Front-end commands: the row of the command table (name, kind, arguments, supplied values),
// the call a body receives with its arguments already read, and the reply it gives.
#pragma once

#include "base/json.h"
#include "platform/handle.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

enum class Kind { Sync, Async };
enum class ArgType { String, Bool, U16, U32, U64, I32, I64, Size, F64, Json };
enum class Supply { App, Daemon, IdeDirty, PreviewManager, PtyManager, TmuxCtx };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

struct CommandRow {
  int place;
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  std::vector<Supply> supplies;
  std::string_view owner;  // the subsystem that owns the body
};

// A command's answer: a JSON value (kept as its text, so fixed-order records stay in order) or
// an error text for the user.
class Reply {
 public:
  static Reply value(const json& v) { return Reply(true, to_text(v)); }
  static Reply value(const ordered_json& v) { return Reply(true, to_text(v)); }
  // A value whose JSON text the body wrote itself (compact, as to_text writes it).
  static Reply json_text(std::string text) { return Reply(true, std::move(text)); }
  static Reply null() { return Reply(true, "null"); }
  static Reply error(std::string text) { return Reply(false, std::move(text)); }

  bool ok() const { return ok_; }
  // The JSON text of the value when ok(), else the error text.
  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

 private:
  Reply(bool ok, std::string text) : ok_(ok), text_(std::move(text)) {}
  bool ok_;
  std::string text_;
};

// What a body receives. Every required argument is present and of its type; optional ones are
// either given or not (a JSON null counts as not given).
class Call {
 public:
  Call(const CommandRow& row, json args, AppHandle& app, std::string window = {})
      : row_(row), args_(std::move(args)), app_(app), window_(std::move(window)) {}

  const CommandRow& row() const { return row_; }
  AppHandle& app() const { return app_; }
  // The label of the window whose page made the call; empty when no page did (tests, benchmarks).
  const std::string& window() const { return window_; }

  // Supplied shared state; the dispatcher checked that it is registered.
  template <class T>
  T& state() const {
    return *app_.states().try_get<T>();
  }

  bool has(std::string_view key) const;  // optional argument given (present, not null)
  const std::string& str(std::string_view key) const;
  bool flag(std::string_view key) const;
  int64_t i64(std::string_view key) const;   // i32 and i64 arguments
  uint64_t u64(std::string_view key) const;  // u16, u32, u64 and size arguments
  double f64(std::string_view key) const;
  const json& value(std::string_view key) const;  // json arguments (null when not given)

  std::optional<std::string> opt_str(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<int64_t> opt_i64(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;

 private:
  const json& at(std::string_view key) const;
  const CommandRow& row_;
  json args_;
  AppHandle& app_;
  std::string window_;
};

using CommandBody = Reply (*)(const Call&);

struct BodyEntry {
  std::string_view name;
  CommandBody body;
};

}  // namespace hvn
