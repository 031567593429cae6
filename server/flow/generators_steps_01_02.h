#pragma once
// The card generators of steps 01 and 02: the three topic candidates and the
// two-column interview guide (card 2-1). Both follow the frame of
// card_generator.h and never write the document.
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_text.h"
#include "server/flow/card_generator.h"

namespace velk {

using TopicCandidates = std::vector<std::string>;  // exactly three

struct InterviewGuide {
  std::string main_questions;      // "主要问题", one question per line
  std::string followup_questions;  // "扩展问题", one question per line

  Json to_json() const;  // {"主要问题": …, "扩展问题": …}
};

Json topic_candidates_schema();
Json interview_guide_schema();

// `fields` is step 01's fields object; anything else counts as empty.
GeneratorResult<TopicCandidates> generate_topic_candidates(const Json& fields, const FlowEngine& engine);

GeneratorResult<InterviewGuide> generate_interview_guide(std::string_view topic, std::string_view interviewee,
                                                         std::string_view learn, std::string_view student_question,
                                                         const FlowEngine& engine);

}  // namespace velk
