// Events to the pages: a byte-bounded FIFO queue filled from any thread and handed to every app
// window in batches on the main loop, one batch with the pages at a time.
#include "base/text.h"
#include "platform/app_impl.h"
#include "platform/gobj.h"

#include <algorithm>

namespace hvn::platform {

namespace {

constexpr size_t kEventQueueLimit = 8u << 20;  // bytes queued before waiting producers wait
constexpr size_t kEventBatchBytes = 1u << 20;  // bytes handed to the pages in one call

}  // namespace

struct App::Impl::Batch {
  Impl* impl;
  int outstanding;
  size_t bytes;
};

struct App::Impl::BatchCall {
  std::shared_ptr<Batch> batch;
  WebKitWebView* view;  // only compared, never used: it may be gone
  bool settled;
};

void App::Impl::enqueue(std::string target, std::string_view name, std::string payload, bool wait) {
  if (!is_valid_utf8(payload)) payload = to_valid_utf8(payload);
  std::unique_lock lock(ev_mu);
  if (wait && !on_main()) {
    ev_cv.wait(lock, [&] { return queued_bytes < kEventQueueLimit || !accepting.load(); });
  }
  if (!accepting.load()) return;
  queued_bytes += payload.size() + name.size();
  queue.push_back({std::move(target), std::string(name), std::move(payload)});
  if (!flush_pending) {
    flush_pending = true;
    lock.unlock();
    post([this] { flush(); });
  }
}

void App::Impl::flush() {
  std::vector<QueuedEvent> batch_events;
  size_t batch_bytes = 0;
  {
    std::lock_guard lock(ev_mu);
    while (!queue.empty() && (batch_events.empty() || batch_bytes < kEventBatchBytes)) {
      batch_bytes += queue.front().payload.size() + queue.front().name.size();
      batch_events.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    if (batch_events.empty()) {
      flush_pending = false;
      return;
    }
  }
  auto batch = std::make_shared<Batch>(Batch{this, 0, batch_bytes});
  for (auto& [label, w] : windows) {
    if (!w->view) continue;
    // [[name, payload], ...] as one JSON text; the payloads are JSON texts already.
    std::string text = "[";
    for (const auto& e : batch_events) {
      if (!e.target.empty() && e.target != label) continue;
      if (w->relay && e.name != w->relay->hears) continue;  // a relay window hears its one event
      if (text.size() > 1) text += ',';
      text += '[';
      text += to_text(json(e.name));
      text += ',';
      text += e.payload.empty() ? "null" : e.payload;
      text += ']';
    }
    if (text.size() == 1) continue;
    text += ']';
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "batch", g_variant_new_string(text.c_str()));
    // The call takes its own reference to the arguments; ours ends with this iteration.
    const GVar arguments(g_variant_builder_end(&b));
    ++batch->outstanding;
    auto call = std::make_shared<BatchCall>(BatchCall{batch, w->view, false});
    batch_calls[w->view] = call;
    webkit_web_view_call_async_javascript_function(
        w->view, "if (window.__HALVANE_DELIVER__) window.__HALVANE_DELIVER__(JSON.parse(batch));", -1,
        arguments.get(), nullptr, nullptr, nullptr,
        [](GObject* obj, GAsyncResult* res, gpointer data) {
          GErr err;
          const GRef<JSCValue> result(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, err.out()));
          const std::unique_ptr<std::shared_ptr<BatchCall>> held(static_cast<std::shared_ptr<BatchCall>*>(data));
          Impl* impl = (*held)->batch->impl;
          impl->settle(*held);
        },
        new std::shared_ptr<BatchCall>(call));
  }
  if (batch->outstanding == 0) batch_done(batch->bytes);
}

void App::Impl::settle(const std::shared_ptr<BatchCall>& call) {
  if (call->settled) return;
  call->settled = true;
  if (auto it = batch_calls.find(call->view); it != batch_calls.end() && it->second == call) batch_calls.erase(it);
  if (--call->batch->outstanding == 0) batch_done(call->batch->bytes);
}

void App::Impl::view_gone(WebKitWebView* view) {
  auto it = batch_calls.find(view);
  if (it == batch_calls.end()) return;
  const auto call = it->second;
  settle(call);
}

void App::Impl::batch_done(size_t bytes) {
  bool more;
  {
    std::lock_guard lock(ev_mu);
    queued_bytes -= std::min(queued_bytes, bytes);
    more = !queue.empty();
    if (!more) flush_pending = false;
  }
  ev_cv.notify_all();
  if (more) post([this] { flush(); });
}

void App::emit(std::string_view event, std::string payload_json) {
  impl_->enqueue({}, event, std::move(payload_json), false);
}
void App::emit_waiting(std::string_view event, std::string payload_json) {
  impl_->enqueue({}, event, std::move(payload_json), true);
}
void App::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  impl_->enqueue(std::string(label), event, std::move(payload_json), false);
}

}  // namespace hvn::platform
