// Small owning handles for GLib values, so platform code never frees by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace hvn::platform {

// Owns a GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // takes over one reference
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a GVariant: takes over a full reference, or sinks a floating one.
class GVar {
 public:
  GVar() = default;
  explicit GVar(GVariant* v) : v_(v && g_variant_is_floating(v) ? g_variant_ref_sink(v) : v) {}
  GVar(const GVar&) = delete;
  GVar& operator=(const GVar&) = delete;
  GVar(GVar&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  ~GVar() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  GVariant* v_ = nullptr;
};

// Owns a value freed by `Free` (boxed and plain GLib types: GBytes, GError, string vectors, ...).
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using GBox = std::unique_ptr<T, GFreeWith<Free>>;
using GStrv = GBox<gchar*, g_strfreev>;

// Owns a g_malloc'ed string.
class GStr {
 public:
  explicit GStr(gchar* p = nullptr) : p_(p) {}
  GStr(const GStr&) = delete;
  GStr& operator=(const GStr&) = delete;
  GStr(GStr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~GStr() { g_free(p_); }
  const gchar* get() const { return p_; }
  const gchar* c_str() const { return p_ ? p_ : ""; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  gchar* p_;
};

// Owns a GError.
class GErr {
 public:
  GErr() = default;
  GErr(const GErr&) = delete;
  GErr& operator=(const GErr&) = delete;
  ~GErr() {
    if (e_) g_error_free(e_);
  }
  GError** out() { return &e_; }
  GError* get() const { return e_; }
  const char* message() const { return e_ ? e_->message : ""; }
  explicit operator bool() const { return e_ != nullptr; }

 private:
  GError* e_ = nullptr;
};

}  // namespace hvn::platform
