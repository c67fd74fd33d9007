/*
 * Reads a call's arguments by key through one lookup that turns a missing key, or arguments that
 * are not an object, into JSON null. The plain getters convert without a check of their own and
 * count on check_invocation having passed the arguments first; the opt_ getters ask has() before
 * converting.
 */
#include "app/command.h"

namespace hvn {

const json& Call::at(std::string_view key) const {
  // Static, so the returned reference stays valid after the call.
  static const json kNull;
  if (!args_.is_object()) return kNull;
  auto it = args_.find(key);
  return it == args_.end() ? kNull : *it;
}

bool Call::has(std::string_view key) const { return !at(key).is_null(); }
// The reference points into the call's own arguments and lasts no longer than the Call.
const std::string& Call::str(std::string_view key) const { return at(key).get_ref<const std::string&>(); }
bool Call::flag(std::string_view key) const { return at(key).get<bool>(); }
int64_t Call::i64(std::string_view key) const { return at(key).get<int64_t>(); }
uint64_t Call::u64(std::string_view key) const { return at(key).get<uint64_t>(); }
double Call::f64(std::string_view key) const { return at(key).get<double>(); }
const json& Call::value(std::string_view key) const { return at(key); }

std::optional<std::string> Call::opt_str(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return str(key);
}
std::optional<bool> Call::opt_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}
std::optional<int64_t> Call::opt_i64(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return i64(key);
}
std::optional<uint64_t> Call::opt_u64(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return u64(key);
}

}  // namespace hvn
