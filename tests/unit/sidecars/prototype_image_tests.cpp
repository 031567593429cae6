// The prototype picture of step 05 as the workshop sees it: which picture the
// request asks for, the prompts, the engine's answer and what it leaves in the
// document.
#include "server/flow/prototype_image.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

// The style for type 0, and also for integers outside the known types, such as -1 and 7. The texts
// are compared character for character with the brief, so a change of wording has to be made in
// both places.
constexpr const char* kInterface =
    "clean modern UI dashboard wireframe mockup, flat vector interface design, crisp minimal layout, soft neutral "
    "background, high readability";
// The style for type 1, which keeps the lower height of 512.
constexpr const char* kPhysical =
    "isometric architectural and industrial product concept illustration, bright studio lighting, clean diagram, no "
    "text";
// The style for type 2. It is the one that raises the height to 768; the width is the same for the
// three styles.
constexpr const char* kStoryboard =
    "3x3 grid comic storyboard illustration, 9 square panels, warm modern animation illustration style, NO text, NO "
    "subtitles, NO speech bubbles";

// Builds six steps with empty fields and notes. Passing false leaves the fourth step unconfirmed,
// and the two after it as well, while the first three stay confirmed.
Json workshop(bool fourth_confirmed = true) {
  Json steps = Json::array();
  for (int i = 0; i < 6; ++i)
    steps.push_back(
        Json{{"confirmed", i < 3 || fourth_confirmed}, {"fields", Json::object()}, {"notes", Json::array()}});
  // Indices count from 0: index 3 is step 04 and holds the idea, index 4 is step 05 and holds the
  // purpose and the description of the picture.
  steps[3]["fields"]["一句话点子"] = "课间预约取餐柜";
  steps[4]["fields"]["原型用途"] = "演示预约到取餐的流程";
  steps[4]["fields"]["展示图说明"] = "纸板取餐柜与手机界面草图";
  return Json{{"steps", steps}};
}

TEST(PrototypeImageGate, NeedsTheFirstFourStepsConfirmed) {
  EXPECT_TRUE(prototype_image_unlocked(workshop()));
  EXPECT_FALSE(prototype_image_unlocked(workshop(false)));
  // Steps stored as an object with the keys "0" to "3" look alike under a path such as /steps/0,
  // but only a real list unlocks the picture.
  Json as_object = {{"steps",
                     {{"0", {{"confirmed", true}}},
                      {"1", {{"confirmed", true}}},
                      {"2", {{"confirmed", true}}},
                      {"3", {{"confirmed", true}}}}}};
  EXPECT_FALSE(prototype_image_unlocked(as_object));
  Json four_only = workshop();
  // The higher index goes first, so that the next erase still hits the intended element. The gate
  // needs four confirmed steps, not a complete list of six.
  four_only["steps"].erase(5);
  four_only["steps"].erase(4);
  EXPECT_TRUE(prototype_image_unlocked(four_only));
  EXPECT_FALSE(prototype_image_unlocked(Json{{"steps", Json::array()}}));
}

// The type comes from the request if it is an integer there, otherwise from the stored value if
// that is one, otherwise it is 0. Thus "2" falls back to the stored 1, and 2.0 with a stored "2"
// ends at 0. Steps default to 6 when they are not an integer and are held between 4 and 8. The
// largest unsigned 64-bit value must give 8; read as a signed number it would be -1 and give 4. A
// body that is a list counts as an empty request.
TEST(PrototypeBrief, TypeFallsBackToTheStoredFormAndStepsAreClamped) {
  struct Case {
    Json body;
    Json stored_type;  // /steps/4/prototypeImage, null for none
    Json type;
    const char* style;
    int height;
    std::int64_t steps;
  };
  const Case cases[] = {
      {Json::object(), nullptr, 0, kInterface, 512, 6},
      {{{"prototypeType", 2}}, 1, 2, kStoryboard, 768, 6},
      {Json::object(), 1, 1, kPhysical, 512, 6},
      {{{"prototypeType", "2"}}, 1, 1, kPhysical, 512, 6},
      {{{"prototypeType", 2.0}}, "2", 0, kInterface, 512, 6},
      {{{"prototypeType", -1}}, 2, -1, kInterface, 512, 6},
      {{{"prototypeType", 7}}, nullptr, 7, kInterface, 512, 6},
      {{{"steps", 1}}, nullptr, 0, kInterface, 512, 4},
      {{{"steps", -3}}, nullptr, 0, kInterface, 512, 4},
      {{{"steps", 20}}, nullptr, 0, kInterface, 512, 8},
      {{{"steps", 18446744073709551615ULL}}, nullptr, 0, kInterface, 512, 8},
      {{{"steps", 5}}, nullptr, 0, kInterface, 512, 5},
      {{{"steps", 5.5}}, nullptr, 0, kInterface, 512, 6},
      {{{"steps", "5"}}, nullptr, 0, kInterface, 512, 6},
      {Json::array({2}), 2, 2, kStoryboard, 768, 6},
  };
  for (const Case& c : cases) {
    Json doc = workshop();
    // For null the key is not written at all, so the case covers a step that never had a picture.
    if (!c.stored_type.is_null()) doc["steps"][4]["prototypeImage"] = c.stored_type;
    const PrototypeBrief brief = read_prototype_brief(doc, c.body);
    SCOPED_TRACE(to_wire_text(c.body) + " stored " + to_wire_text(c.stored_type));
    EXPECT_EQ(brief.type, c.type);
    EXPECT_EQ(brief.style, c.style);
    EXPECT_EQ(brief.width, 768);
    EXPECT_EQ(brief.height, c.height);
    EXPECT_EQ(brief.steps, c.steps);
  }
}

TEST(PrototypePrompts, BasePromptChatTurnAndEngineRequest) {
  // 7 steps lie inside the allowed range and differ from the default of 6, so the engine request
  // below shows the value was carried through.
  const PrototypeBrief brief = read_prototype_brief(workshop(), Json{{"prototypeType", 1}, {"steps", 7}});
  EXPECT_EQ(
      base_image_prompt(brief),
      std::string(kPhysical) + ", design thinking prototype concept for modern smart campus and collaborative service");

  // The chat turn gets the three Chinese texts of the brief and the style, and is told to answer
  // in English. Its model and port are the arguments given here, separate from the image engine.
  const ChatRequest chat = image_prompt_chat_request(brief, "qwen3.5:4b", 11500);
  EXPECT_EQ(chat.port, 11500);
  EXPECT_EQ(chat.model, "qwen3.5:4b");
  EXPECT_EQ(chat.system, "You output only a single concise English Stable Diffusion prompt with no explanations.");
  EXPECT_EQ(chat.user,
            "Convert this Chinese design-thinking prototype brief into ONE concise English Stable Diffusion 1.5 prompt "
            "(max 50 words, comma-separated visual tags, no Chinese, no markdown):\nIdea: 课间预约取餐柜\nPurpose: "
            "演示预约到取餐的流程\nVisual description: 纸板取餐柜与手机界面草图\nRequired style: " +
                std::string(kPhysical));
  EXPECT_FLOAT_EQ(chat.temperature, 0.3f);
  EXPECT_EQ(chat.num_predict, 120);
  EXPECT_FALSE(chat.format);

  // The comparison covers the whole body, with its keys in sorted order. The prompt is the text
  // handed in, used as it stands without the style added.
  EXPECT_EQ(to_wire_text(image_generate_request(brief, "a kiosk")),
            "{\"guidance_scale\":1.5,\"height\":512,\"negative_prompt\":\"blurry, low quality, distorted, watermark, "
            "ugly, text, letters, subtitle\",\"prompt\":\"a kiosk\",\"steps\":7,\"width\":768}");
}

// A picture exists exactly when the answer is an object whose image_base64 is a text, and even an
// empty text counts. The other values fall back one by one when missing or unusable: the type to
// image/png, the time to 0 for 12.5 or -4, and the model to its default name for null.
TEST(PrototypeImageReply, PictureWithItsDefaultsOrNone) {
  struct Case {
    Json answer;
    bool has_picture;
    Json expected;  // to_json() of the picture
  };
  const Case cases[] = {
      {{{"image_base64", "QUJD"}, {"mime_type", "image/jpeg"}, {"elapsed_ms", 2345}},
       true,
       {{"dataUrl", "data:image/jpeg;base64,QUJD"},
        {"elapsedMs", 2345},
        {"englishPrompt", "p"},
        {"model", "SD 1.5 + LCM"}}},
      {{{"image_base64", ""}, {"mime_type", 5}, {"elapsed_ms", 12.5}, {"model", "sd-x"}},
       true,
       {{"dataUrl", "data:image/png;base64,"}, {"elapsedMs", 0}, {"englishPrompt", "p"}, {"model", "sd-x"}}},
      {{{"image_base64", "QQ=="}, {"elapsed_ms", -4}, {"model", nullptr}},
       true,
       {{"dataUrl", "data:image/png;base64,QQ=="},
        {"elapsedMs", 0},
        {"englishPrompt", "p"},
        {"model", "SD 1.5 + LCM"}}},
      {Json::object(), false, nullptr},
      {{{"image_base64", 12}}, false, nullptr},
      {Json::array({Json{{"image_base64", "QQ=="}}}), false, nullptr},
      {"QQ==", false, nullptr},
  };
  for (const Case& c : cases) {
    auto image = read_image_reply(c.answer, "p");
    // Stops on a mismatch, so the picture is read below only when one was expected and is there.
    ASSERT_EQ(image.has_value(), c.has_picture) << to_wire_text(c.answer);
    if (image) {
      EXPECT_EQ(image->to_json(), c.expected) << to_wire_text(c.answer);
    }
  }
}

TEST(PrototypeImageRecord, StoresTypePictureAndPromptAndNotesTheSeconds) {
  // Milliseconds are shown as seconds rounded to one decimal: 2345 gives 2.3 and 999 rounds up to
  // 1.0. Longer times are not turned into minutes, so 61000 reads 61.0.
  const std::pair<std::uint64_t, std::string> seconds[] = {{2345, "2.3"}, {0, "0.0"}, {999, "1.0"}, {61000, "61.0"}};
  for (const auto& [elapsed, shown] : seconds) {
    Json doc = workshop();
    // An earlier upload sits under the same key, and the generated picture must replace it.
    doc["steps"][4]["customPrototypeImage"] = "data:image/png;base64,uploaded";
    const PrototypeBrief brief = read_prototype_brief(doc, Json{{"prototypeType", 2}});
    // The picture's own model name, "sd", does not appear in the note, whose wording is fixed.
    PrototypeImage image{"data:image/png;base64,QQ==", elapsed, "a storyboard", "sd"};
    record_prototype_image(doc, brief, image);

    const Json& step = doc["steps"][4];
    EXPECT_EQ(step.at("prototypeImage"), 2);
    EXPECT_EQ(step.at("customPrototypeImage"), "data:image/png;base64,QQ==");
    EXPECT_EQ(step.at("generatedPrompt"), "a storyboard");
    ASSERT_EQ(step.at("notes").size(), 1u);
    EXPECT_EQ(step.at("notes")[0].at("value"), "🎨 使用本地 SD 1.5 + LCM 生成原型主图");
    EXPECT_EQ(step.at("notes")[0].at("reply"),
              "已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 " + shown + " 秒），右侧原型展示板已自动更新。");
    EXPECT_EQ(step.at("notes")[0].at("aiPowered"), true);
  }

  // Without a notes array the three keys are still written; without a step 05
  // nothing is.
  Json no_notes = workshop();
  no_notes["steps"][4].erase("notes");
  const PrototypeBrief brief = read_prototype_brief(no_notes, Json::object());
  record_prototype_image(no_notes, brief, PrototypeImage{"data:x", 1, "p", "m"});
  EXPECT_EQ(no_notes["steps"][4].at("generatedPrompt"), "p");
  // The note is dropped when there is no list for it; recording does not create one.
  EXPECT_FALSE(no_notes["steps"][4].contains("notes"));
  Json four_steps = workshop();
  four_steps["steps"].erase(5);
  four_steps["steps"].erase(4);
  // The copy is taken after the two steps are removed, so the comparison covers the whole document
  // and would reveal a step or key that recording had added.
  const Json before = four_steps;
  record_prototype_image(four_steps, brief, PrototypeImage{"data:x", 1, "p", "m"});
  EXPECT_EQ(four_steps, before);
}

}  // namespace
}  // namespace velk
