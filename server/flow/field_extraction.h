#pragma once
// Turning a student's free text into (field name, value) pairs for a list of
// field names: by the language model with a JSON schema, or by the local
// parser of "name, separator, value" segments. Neither writes the document.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_text.h"
#include "server/flow/flow_engine.h"

namespace velk {

struct LabeledField {
  std::string name;   // one of the names asked for
  std::string value;  // trimmed, never empty
};

struct FieldExtraction {
  std::vector<LabeledField> fields;  // in the order of the names, one per name at most
  std::string reply;                 // the model's trimmed reply to the group, possibly empty
};

// The schema sent as the chat format, built for the names asked for.
Json field_extraction_schema(const std::vector<std::string>& names);

// The user prompt of the extraction turn.
std::string field_extraction_prompt(std::string_view text, const std::vector<std::string>& names,
                                    std::string_view title, const Json& current_fields);

// Nothing when the model is blank or the chat turn fails. Any JSON answer gives
// a FieldExtraction, possibly without a pair.
std::optional<FieldExtraction> extract_fields_with_llm(std::string_view text, const std::vector<std::string>& names,
                                                       std::string_view title, const Json& current_fields,
                                                       const FlowEngine& engine);

// Pairs in segment order; a name may occur more than once (the last wins when
// applied). Never fails.
std::vector<LabeledField> parse_labeled_fields(std::string_view text, const std::vector<std::string>& names);

}  // namespace velk
