// The actions every working step offers: confirming, cards, one field, board
// photos and the live transcript. The discussion summary is in
// actions_activity_summary.cpp.
#include <cstdint>
#include <vector>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/board_photo.h"
#include "server/flow/flow_text.h"
#include "server/flow/step_actions.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr const char* kMissingFieldKey = "缺少字段名称";
constexpr const char* kMissingPhoto = "缺少照片数据";
constexpr const char* kPhotoTooLarge = "照片体积超过 8 MB，请压缩后重试";
constexpr const char* kDefaultPhotoName = "线下白板与便利贴照片.jpg";
constexpr const char* kPhotoNoteValue = "📷 已上传线下白板/便利贴照片：{}";
constexpr const char* kPhotoNoteReply =
    "已归档小组线下白板与便利贴照片！你可以继续补充语音讨论要点，或核对后确认本步产物。";
// Measured on the encoded text. Base64 spends 4 characters on every 3 bytes, so a picture sent
// that way can have about 6 MiB at most.
constexpr std::size_t kBoardPhotoLimit = 8 * 1024 * 1024;  // bytes of data URL text

// One card ready to store. cards_of has already checked slot against ARTIFACT_SLOT_COUNT, so it
// can index both card lists.
struct Card {
  std::size_t slot;
  std::string html;
};

// The elements of `artifacts` that count: a slot from 0 to 9 and an HTML text.
std::vector<Card> cards_of(const ActionPayload& payload) {
  std::vector<Card> cards;
  const Json* artifacts = payload.value("artifacts");
  if (artifacts == nullptr || !artifacts->is_array()) return cards;
  for (const Json& entry : *artifacts) {
    auto slot = unsigned_at(entry, "/index");
    auto html = string_at(entry, "/html");
    // A bad entry is skipped without refusing the rest. Entries keep their order, so when two name
    // the same slot the later one is what remains stored.
    if (!slot || *slot >= ARTIFACT_SLOT_COUNT || !html) continue;
    cards.push_back({static_cast<std::size_t>(*slot), std::move(*html)});
  }
  return cards;
}

// Stores the cards in drafts and saved, then prefills every later step.
ActionResult store_cards_and_prefill(ActionContext& context) {
  const std::vector<Card> cards = cards_of(context.payload);
  // Sending no usable card is allowed: the slot check is skipped and the later steps are still
  // prefilled.
  if (!cards.empty()) {
    Json* drafts = value_at(context.doc, "/artifacts/drafts");
    Json* saved = value_at(context.doc, "/artifacts/saved");
    // Both lists are checked in full before the first write, so a refusal here leaves neither of
    // them partly updated, and every slot accepted by cards_of exists in both.
    const bool slots_exist = drafts != nullptr && saved != nullptr && drafts->is_array() && saved->is_array() &&
                             drafts->size() >= ARTIFACT_SLOT_COUNT && saved->size() >= ARTIFACT_SLOT_COUNT;
    if (!slots_exist) return refuse(500, ACTION_NO_CARD_SLOT_TEXT);
    for (const Card& card : cards) {
      (*drafts)[card.slot] = card.html;
      (*saved)[card.slot] = card.html;
    }
  }
  // Compared before adding one, which would wrap the largest index to step 01.
  if (context.n >= STEP_COUNT) return action_done();
  // Starts after the action's own step, whose fields are left alone. For the last step the loop
  // has nothing to do.
  for (std::size_t later = context.n + 1; later < STEP_COUNT; ++later) prefill_step_fields(context.doc, later);
  return action_done();
}

// Reads a key of the step itself, such as a picture, and not an entry of its `fields`. Missing,
// non-string and empty values all count as not held.
bool holds_non_empty_text(const Json& step, const char* key) {
  auto it = step.find(key);
  return it != step.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

// Sets the flags without looking at canConfirm or at the fields; this handler refuses only for a
// missing step or missing card slots. Clearing needsReview ends a review that an earlier change
// had asked for.
ActionResult confirm_step(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["ready"] = true;
  (*step)["confirmed"] = true;
  (*step)["needsReview"] = false;
  return store_cards_and_prefill(context);
}

// Shares the whole storing and prefilling path with confirm_step but touches none of the step's
// flags, so cards can be saved without confirming anything.
ActionResult sync_artifacts(ActionContext& context) { return store_cards_and_prefill(context); }

// Writes one field, then brings the flags in line with it. The order matters: step_can_confirm
// reads the document, so it has to run after the field has changed.
ActionResult update_field(ActionContext& context) {
  const std::string key = context.payload.trimmed_text("key");
  const std::string value = context.payload.trimmed_text("value");
  if (key.empty()) return refuse(400, kMissingFieldKey);
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  auto fields = step->find("fields");
  if (fields != step->end() && fields->is_object()) {
    // An empty value removes the key instead of storing an empty text; a value of only spaces does
    // the same, as it was trimmed above.
    if (value.empty()) {
      fields->erase(key);
    } else {
      (*fields)[key] = value;
    }
  }
  (*step)["canConfirm"] = step_can_confirm(context.doc, context.n);
  // Editing a confirmed step withdraws its confirmation and invalidates the steps built on it. The
  // flag is tested first so that typing in an unconfirmed step leaves the later steps alone. The
  // test does not compare values, so writing the same text again also counts as an edit.
  if (is_true_at(*step, "/confirmed")) {
    (*step)["confirmed"] = false;
    invalidate_later_steps(context.doc, context.n);
  }
  return action_done();
}

ActionResult upload_board_photo(ActionContext& context) {
  std::string data_url = context.payload.trimmed_text("dataUrl");
  std::string name = context.payload.trimmed_text_or("name", kDefaultPhotoName);
  std::string caption = context.payload.trimmed_text("caption");
  if (data_url.empty()) return refuse(400, kMissingPhoto);
  // The size is tested before the photo is built, so an oversized one never reaches the document.
  if (data_url.size() > kBoardPhotoLimit) return refuse(413, kPhotoTooLarge);
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  // Only caption is moved away; data_url and name are still needed below for the card's picture
  // and the note.
  auto photo = make_board_photo(data_url, name, std::move(caption), context.sources);
  if (!photo) return refuse(500, photo.error());
  append_board_photo(*step, std::move(photo.value()));
  // The first whiteboard photo of steps 02 and 05 doubles as the card's picture.
  if (context.n == STEP_02 && !holds_non_empty_text(*step, "discoveryPhoto")) (*step)["discoveryPhoto"] = data_url;
  // Only an empty place is filled, so a picture already chosen survives further board photos.
  // upload_prototype_image, in contrast, replaces this key each time.
  if (context.n == STEP_05 && !holds_non_empty_text(*step, "customPrototypeImage")) {
    (*step)["customPrototypeImage"] = data_url;
  }
  append_action_note(context, fill_placeholders(kPhotoNoteValue, {name}), kPhotoNoteReply);
  return action_done();
}

// Answers done even when the step has no photo list, so repeating a delete does no harm.
ActionResult delete_board_photo(ActionContext& context) {
  const std::string id = context.payload.text("photoId");
  if (Json* photos = value_at(context.doc, step_pointer(context.n) + "/boardPhotos")) remove_board_photo(*photos, id);
  return action_done();
}

// Replaces the stored transcript instead of adding to it, so the page has to send the whole text
// each time. An empty text clears it. summarize_activity writes the same liveTranscript key when
// the discussion ends.
ActionResult save_activity_transcript(ActionContext& context) {
  Json* step = context.step();
  if (step == nullptr) return missing_step_refusal();
  (*step)["liveTranscript"] = context.payload.trimmed_text("transcript");
  (*step)["liveTranscriptUpdatedAt"] = context.sources.now();
  return action_done();
}

}  // namespace velk
