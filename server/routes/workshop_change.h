#pragma once
// One change of one stored workshop, as that workshop's one writer: it loads
// the document under the workshop's lock and keeps the lock until the change
// is saved, so changes of one workshop run one after another, each on the
// latest stored document. Changes of other workshops, and every read, go on
// meanwhile.
//
// A change that waits for the language model lets the lock go before its
// first turn: a team that types, saves or deletes in another window while a
// model thinks for minutes must not wait for it, and must not lose what it
// did. Such a change saves by taking the lock again, loading the document as
// stored then and writing onto it only what the change itself changed
// (apply_turn_changes); a workshop deleted meanwhile stays deleted.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/path_lock.h"
#include "server/base/reply.h"
#include "server/flow/flow_engine.h"
#include "server/routes/route_saving.h"

namespace velk {

class WorkshopChange {
 public:
  // Takes the lock of workshop `id` and loads it.
  WorkshopChange(const AppState& state, std::string_view id);
  ~WorkshopChange();
  WorkshopChange(const WorkshopChange&) = delete;
  WorkshopChange& operator=(const WorkshopChange&) = delete;

  // False when the workshop does not load; the route answers 404.
  bool found() const { return doc_.has_value(); }
  // The document the change works on.
  Json& doc() { return *doc_; }

  // The request's model and port (body, then document, then defaults),
  // reached through a chat that lets the workshop's lock go before it waits.
  FlowEngine engine_for(const Json& body);

  // Saves the document (onto the one stored now, when the lock was let go),
  // exports or lists as `after` says, and answers with the document as
  // stored. 404 "未找到工作坊" when the workshop was deleted while the change
  // waited; nothing is written then.
  Reply save_and_answer(Json reply, AfterSave after);

 private:
  class ReleasingChat;
  void release_for_wait();

  const AppState& state_;
  std::string id_;
  std::filesystem::path path_;
  std::optional<PathLock> lock_;
  // The file's text as loaded, until the lock is let go; then the memory
  // of the save and the reply.
  std::string buffer_;
  std::optional<Json> doc_;
  // The document as loaded, kept from the moment the lock was let go: what
  // the change changed is its difference to the document at the end.
  std::optional<Json> loaded_;
  std::unique_ptr<ReleasingChat> chat_;
};

}  // namespace velk
