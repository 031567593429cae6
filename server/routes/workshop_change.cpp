#include "server/routes/workshop_change.h"

#include "server/routes/route_flow.h"
#include "server/store/engine_config.h"
#include "server/store/turn_changes.h"
#include "server/store/workshop_files.h"

namespace velk {

// The server's chat, with the workshop's lock let go before every turn. Turns
// of the flow run on the handler's own thread, so the lock is let go by the
// thread that took it.
class WorkshopChange::ReleasingChat : public Chat {
 public:
  ReleasingChat(Chat& inner, WorkshopChange& change) : inner_(inner), change_(change) {}

  Outcome<std::string> chat(const ChatRequest& request) override {
    change_.release_for_wait();
    return inner_.chat(request);
  }
  Outcome<Json> chat_json(const ChatRequest& request) override {
    change_.release_for_wait();
    return inner_.chat_json(request);
  }

 private:
  Chat& inner_;
  WorkshopChange& change_;
};

WorkshopChange::WorkshopChange(const AppState& state, std::string_view id) : state_(state), id_(id) {
  Outcome<std::filesystem::path> path = resolve_workshop_path(state.data_dir, id);
  if (!path) return;
  path_ = std::move(path).value();
  lock_.emplace(path_);
  doc_ = load_workshop(state.data_dir, id, buffer_);
}

WorkshopChange::~WorkshopChange() = default;

FlowEngine WorkshopChange::engine_for(const Json& body) {
  EngineChoice choice = resolve_engine_config(body, *doc_);
  Chat* chat = nullptr;
  if (state_.chat) {
    chat_ = std::make_unique<ReleasingChat>(*state_.chat, *this);
    chat = chat_.get();
  }
  return FlowEngine(chat, std::move(choice.model), choice.port);
}

void WorkshopChange::release_for_wait() {
  if (!lock_) return;
  // The change has been writing into its document since the load; the
  // file's text still tells what it loaded (text that parsed once already).
  loaded_ = parse_json_text(buffer_).value();
  buffer_ = std::string();
  lock_.reset();
}

Reply WorkshopChange::save_and_answer(Json reply, AfterSave after) {
  if (!lock_) {
    lock_.emplace(path_);
    std::optional<Json> stored = load_workshop(state_.data_dir, id_, buffer_);
    if (!stored) return workshop_not_found_reply();
    apply_turn_changes(*stored, *loaded_, *doc_);
    doc_ = std::move(stored);
  }
  return velk::save_and_answer(state_, *doc_, std::move(reply), after, std::move(buffer_), [this] { lock_.reset(); });
}

}  // namespace velk
