#pragma once
// Owners of GLib's handles, for every module that uses GLib or a library built on it: each
// handle goes back through the one function its library names for it.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

namespace kovanta {

template <auto Release>
struct GlibRelease {
  template <typename T>
  void operator()(T* handle) const noexcept {
    Release(handle);
  }
};

// `T` released by `Release`; a library on GLib names its own (a secret value, say) the same way.
template <typename T, auto Release>
using GlibOwner = std::unique_ptr<T, GlibRelease<Release>>;

template <typename T>
using GlibObject = GlibOwner<T, g_object_unref>;
// Memory GLib hands over to be freed with g_free: a text, or a vector whose items it lends.
template <typename T = gchar>
using GlibMemory = GlibOwner<T, g_free>;
using GlibVariant = GlibOwner<GVariant, g_variant_unref>;
using GlibMainContext = GlibOwner<GMainContext, g_main_context_unref>;
using GlibHashTable = GlibOwner<GHashTable, g_hash_table_unref>;

// A list of objects, each holding a reference of its own.
struct GlibObjectListRelease {
  void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};
using GlibObjectList = std::unique_ptr<GList, GlibObjectListRelease>;

// The GError out-parameter of a GLib call, freed with the slot.
class GlibErrorSlot {
 public:
  GlibErrorSlot() = default;
  ~GlibErrorSlot() { clear(); }
  GlibErrorSlot(const GlibErrorSlot&) = delete;
  GlibErrorSlot& operator=(const GlibErrorSlot&) = delete;

  // For the call to fill in: GLib takes only an empty slot, so an earlier error goes first.
  GError** out() noexcept {
    clear();
    return &raw_;
  }
  bool failed() const noexcept { return raw_ != nullptr; }
  GError* get() const noexcept { return raw_; }
  // The error's message, or `fallback` when there is none.
  std::string message_or(std::string_view fallback) const {
    return raw_ && raw_->message ? std::string(raw_->message) : std::string(fallback);
  }

 private:
  void clear() noexcept {
    if (raw_) g_error_free(raw_);
    raw_ = nullptr;
  }

  GError* raw_ = nullptr;
};

}  // namespace kovanta
