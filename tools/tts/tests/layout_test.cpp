// Our declarations of the library's records against the real library. With its
// debug switch on, SherpaOnnxCreateOfflineTts prints the configuration it read
// from the record before it checks the model files, so a record filled with a
// distinct value in every field shows where each of our fields landed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/tts/engine_config.h"
#include "tools/tts/sherpa_library.h"
#include "tools/tts/tests/tool_run.h"

namespace wexmoor::testing {
namespace {

using FieldMap = std::map<std::string, std::string>;

// Reads the printed form `Name(key=value, key="text", key=Inner(...), ...)`
// into dotted keys: {"model.kokoro.voices": "...", "rule_fsts": "...", ...}.
class PrintedConfigReader {
 public:
  explicit PrintedConfigReader(const std::string& text) : text_(text) {}

  FieldMap read_record_from(const std::string& record_name) {
    pos_ = text_.find(record_name + "(");
    if (pos_ == std::string::npos) throw std::runtime_error("no " + record_name + " in: " + text_);
    pos_ += record_name.size();
    FieldMap fields;
    read_record("", fields);
    return fields;
  }

 private:
  void read_record(const std::string& prefix, FieldMap& fields) {
    expect('(');
    while (peek() != ')') {
      const std::string key = prefix + read_while([](char c) { return std::isalnum(c) || c == '_'; });
      expect('=');
      if (peek() == '"') {
        ++pos_;
        const std::size_t end = text_.find('"', pos_);
        fields[key] = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
      } else {
        const std::string word = read_while([](char c) { return c != ',' && c != ')' && c != '('; });
        if (peek() == '(') {
          read_record(key + ".", fields);
        } else {
          fields[key] = word;
        }
      }
      if (peek() == ',') {
        ++pos_;
        while (peek() == ' ') ++pos_;
      }
    }
    expect(')');
  }

  template <typename Pred>
  std::string read_while(Pred pred) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && pred(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  char peek() const {
    if (pos_ >= text_.size()) throw std::runtime_error("printed configuration ends early");
    return text_[pos_];
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("expected '") + c + "' at " + text_.substr(pos_, 40));
    ++pos_;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

// Field by field, so that a misplaced field names itself in the failure.
void expect_same_fields(const FieldMap& printed, const FieldMap& expected) {
  ASSERT_FALSE(expected.empty());
  for (const auto& [key, value] : expected) {
    const auto found = printed.find(key);
    if (found == printed.end()) {
      ADD_FAILURE() << key << " was not printed";
    } else {
      EXPECT_EQ(found->second, value) << "field " << key;
    }
  }
  for (const auto& [key, value] : printed) {
    if (!expected.contains(key)) ADD_FAILURE() << "unexpected field " << key << "=" << value;
  }
}

class LibraryReadsOurRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto loaded = load_sherpa_library(std::filesystem::path(WEXMOOR_TTS_LIB_DIR) / kSherpaLibraryFile);
    ASSERT_TRUE(loaded.has_value());
    library_ = *loaded;
  }

  // What the library printed while reading `config` (which has debug on).
  // The library reads the record in a child process, so that a wrong layout
  // (a number taken for a text pointer) fails this test instead of the run.
  FieldMap fields_read_by_library(const SherpaOnnxOfflineTtsConfig& config) {
    TempDir dir;
    const auto capture = dir.path() / "stderr";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      // Creation fails for lack of model files; the print comes before that.
      const SherpaOnnxOfflineTts* engine = library_.create_offline_tts(&config);
      if (engine != nullptr) library_.destroy_offline_tts(engine);
      std::fflush(stderr);
      _exit(engine == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string printed = read_file(capture);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the library did not read our record cleanly: " << printed;
    return PrintedConfigReader(printed).read_record_from("OfflineTtsConfig");
  }

  SherpaLibrary library_{};
};

// Hands out a distinct marker per field and notes what the library should
// print for it: strings carry their own field name, numbers distinct values.
class Markers {
 public:
  const char* text(const std::string& key) {
    storage_.push_back(key);
    expected_[key] = key;
    return storage_.back().c_str();
  }
  // A field the library keeps in its record but does not print; its marker
  // still must not turn up under any other name.
  const char* unprinted_text(const std::string& key) {
    storage_.push_back(key);
    return storage_.back().c_str();
  }
  template <typename Number>
  Number number(const std::string& key, Number value) {
    std::ostringstream printed;
    printed << value;
    expected_[key] = printed.str();
    return value;
  }
  const FieldMap& expected() const { return expected_; }

 private:
  std::deque<std::string> storage_;
  FieldMap expected_;
};

TEST_F(LibraryReadsOurRecords, EveryFieldOfTheEngineRecordLandsInItsPlace) {
  Markers m;
  SherpaOnnxOfflineTtsConfig config{};
  auto& model = config.model;

  model.vits.model = m.text("model.vits.model");
  model.vits.lexicon = m.text("model.vits.lexicon");
  model.vits.tokens = m.text("model.vits.tokens");
  model.vits.data_dir = m.unprinted_text("model.vits.data_dir");
  model.vits.noise_scale = m.number("model.vits.noise_scale", 0.11f);
  model.vits.noise_scale_w = m.number("model.vits.noise_scale_w", 0.12f);
  model.vits.length_scale = m.number("model.vits.length_scale", 0.13f);
  model.vits.dict_dir = m.unprinted_text("model.vits.dict_dir");

  model.num_threads = m.number("model.num_threads", 7);
  model.debug = 1;
  m.number<std::string>("model.debug", "True");
  model.provider = m.text("model.provider");

  model.matcha.acoustic_model = m.text("model.matcha.acoustic_model");
  model.matcha.vocoder = m.text("model.matcha.vocoder");
  model.matcha.lexicon = m.text("model.matcha.lexicon");
  model.matcha.tokens = m.text("model.matcha.tokens");
  model.matcha.data_dir = m.text("model.matcha.data_dir");
  model.matcha.noise_scale = m.number("model.matcha.noise_scale", 0.21f);
  model.matcha.length_scale = m.number("model.matcha.length_scale", 0.22f);
  model.matcha.dict_dir = m.unprinted_text("model.matcha.dict_dir");

  model.kokoro.model = m.text("model.kokoro.model");
  model.kokoro.voices = m.text("model.kokoro.voices");
  model.kokoro.tokens = m.text("model.kokoro.tokens");
  model.kokoro.data_dir = m.text("model.kokoro.data_dir");
  model.kokoro.length_scale = m.number("model.kokoro.length_scale", 0.31f);
  model.kokoro.dict_dir = m.unprinted_text("model.kokoro.dict_dir");
  model.kokoro.lexicon = m.text("model.kokoro.lexicon");
  model.kokoro.lang = m.text("model.kokoro.lang");

  model.kitten.model = m.text("model.kitten.model");
  model.kitten.voices = m.text("model.kitten.voices");
  model.kitten.tokens = m.text("model.kitten.tokens");
  model.kitten.data_dir = m.text("model.kitten.data_dir");
  model.kitten.length_scale = m.number("model.kitten.length_scale", 0.41f);
  model.kitten.lexicon = m.text("model.kitten.lexicon");

  model.zipvoice.tokens = m.text("model.zipvoice.tokens");
  model.zipvoice.encoder = m.text("model.zipvoice.encoder");
  model.zipvoice.decoder = m.text("model.zipvoice.decoder");
  model.zipvoice.vocoder = m.text("model.zipvoice.vocoder");
  model.zipvoice.data_dir = m.text("model.zipvoice.data_dir");
  model.zipvoice.lexicon = m.text("model.zipvoice.lexicon");
  model.zipvoice.feat_scale = m.number("model.zipvoice.feat_scale", 0.51f);
  model.zipvoice.t_shift = m.number("model.zipvoice.t_shift", 0.52f);
  model.zipvoice.target_rms = m.number("model.zipvoice.target_rms", 0.53f);
  model.zipvoice.guidance_scale = m.number("model.zipvoice.guidance_scale", 0.54f);

  model.pocket.lm_flow = m.text("model.pocket.lm_flow");
  model.pocket.lm_main = m.text("model.pocket.lm_main");
  model.pocket.encoder = m.text("model.pocket.encoder");
  model.pocket.decoder = m.text("model.pocket.decoder");
  model.pocket.text_conditioner = m.text("model.pocket.text_conditioner");
  model.pocket.vocab_json = m.text("model.pocket.vocab_json");
  model.pocket.token_scores_json = m.text("model.pocket.token_scores_json");
  model.pocket.voice_embedding_cache_capacity = m.number("model.pocket.voice_embedding_cache_capacity", 77);

  model.supertonic.duration_predictor = m.text("model.supertonic.duration_predictor");
  model.supertonic.text_encoder = m.text("model.supertonic.text_encoder");
  model.supertonic.vector_estimator = m.text("model.supertonic.vector_estimator");
  model.supertonic.vocoder = m.text("model.supertonic.vocoder");
  model.supertonic.tts_json = m.text("model.supertonic.tts_json");
  model.supertonic.unicode_indexer = m.text("model.supertonic.unicode_indexer");
  model.supertonic.voice_style = m.text("model.supertonic.voice_style");

  config.rule_fsts = m.text("rule_fsts");
  config.max_num_sentences = m.number("max_num_sentences", 9);
  config.rule_fars = m.text("rule_fars");
  config.silence_scale = m.number("silence_scale", 0.61f);

  expect_same_fields(fields_read_by_library(config), m.expected());
}

TEST_F(LibraryReadsOurRecords, TheToolsEngineRecordCarriesExactlyItsSettings) {
  const SherpaOnnxOfflineTtsConfig tool = kokoro_engine_config();
  EXPECT_EQ(tool.model.debug, 0);

  // Fields the tool leaves zero must read as the library reads an all-zero
  // record; only the named settings may differ.
  SherpaOnnxOfflineTtsConfig zero{};
  zero.model.debug = 1;
  FieldMap expected = fields_read_by_library(zero);
  expected["model.kokoro.model"] = "model/model.int8.onnx";
  expected["model.kokoro.voices"] = "model/voices.bin";
  expected["model.kokoro.tokens"] = "model/tokens.txt";
  expected["model.kokoro.lexicon"] = "model/lexicon-us-en.txt,model/lexicon-zh.txt";
  expected["model.num_threads"] = "2";
  expected["model.provider"] = "cpu";
  expected["rule_fsts"] = "model/date-zh.fst,model/number-zh.fst";
  expected["max_num_sentences"] = "1";

  SherpaOnnxOfflineTtsConfig shown = tool;
  shown.model.debug = 1;
  expect_same_fields(fields_read_by_library(shown), expected);
}

}  // namespace
}  // namespace wexmoor::testing
