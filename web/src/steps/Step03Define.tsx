import { useState } from "react";
import { isObj, stepOf, textOf, textsOf } from "../doc";
import { readDraft, removeDraft, useDraft, writeDraft } from "../draft";
import { STEP_FIELDS } from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";
import { FieldEditor } from "../components/FieldEditor";

const STEP = 2;
const INTRO = "把访谈发现收敛成用户画像，再写出本轮要解决的 HMW（我们如何……）问题。";
const FOCUS = "画像侧重点";
const FOCUS_CHOICES = ["需求与动机", "行为与习惯", "痛点与阻碍", "使用场景"];
const FOCUS_PLACEHOLDER = "或写下小组自己的侧重点";
const CHOOSE_FOCUS = "生成用户画像卡";
const GENERATING = "正在生成用户画像卡…";
const PERSONA_DONE = "✓ 已生成用户画像卡（3-1），侧重：";
const HMW = "HMW 问题";
const NEED_PERSONA = "先选定画像侧重点，再提交 HMW 原稿。";
const HMW_PLACEHOLDER = "我们如何帮助……在……中……？";
const SUBMIT_HMW = "提交 HMW 原稿";
const HMW_PREFIX = "HMW 原稿：";
const ORIGINAL = "原稿";
const REWRITE = "改写 ";
const PICK = "选定";
const FINAL = "定稿文字（可微调后定稿）";
const SET_FINAL = "定稿本轮 HMW";
const CHOSEN = "✓ 本轮 HMW：";

export function Step03Define() {
  const { doc, action, message } = useWorkshop();
  const [focus, setFocus] = useDraft(`${doc?.id}:2:focus`);
  const [original, setOriginal, clearOriginal] = useDraft(`${doc?.id}:2:hmw`);
  const step = stepOf(doc, STEP);
  const personaChosen = typeof step.personaChosen === "string";
  const rewrites = textsOf(step.hmwRewrites);
  const hmwOriginal = textOf(step.hmwOriginal);
  const hmwChoice = textOf(step.hmwChoice);
  // The final wording follows the stored choice until the team edits it; the edit is kept.
  const finalKey = `${doc?.id}:2:final`;
  const [edited, setEdited] = useState<string | null>(() => readDraft(finalKey));
  const finalText = edited ?? hmwChoice;
  const setFinalText = (text: string) => {
    setEdited(text);
    writeDraft(finalKey, text);
  };

  return (
    <div className="controls">
      <p className="intro">{INTRO}</p>
      <div className="fields-grid three">
        {STEP_FIELDS[STEP].map((name) => (
          <FieldEditor key={name} index={STEP} name={name} multiline={false} />
        ))}
      </div>
      <section>
        <h3>{FOCUS}</h3>
        {personaChosen && isObj(step.personaDetails) ? (
          <p className="confirmed-text">
            {PERSONA_DONE}
            {textOf(step.personaChosen)}
          </p>
        ) : null}
        <div className="chips">
          {FOCUS_CHOICES.map((choice) => (
            <button
              key={choice}
              type="button"
              aria-pressed={choice === focus}
              className={choice === focus ? "pill current" : "pill"}
              onClick={() => setFocus(choice)}
            >
              {choice}
            </button>
          ))}
        </div>
        <div className="own-topic">
          <input aria-label={FOCUS} placeholder={FOCUS_PLACEHOLDER} value={focus} onChange={(event) => setFocus(event.target.value)} />
          <ActionButton className="primary" onClick={() => void action(STEP, "choose_persona_focus", { focus }, GENERATING)}>
            {CHOOSE_FOCUS}
          </ActionButton>
        </div>
      </section>
      <section>
        <h3>{HMW}</h3>
        {!personaChosen ? <p className="hint">{NEED_PERSONA}</p> : null}
        <div className="own-topic">
          <input aria-label={HMW_PREFIX} placeholder={HMW_PLACEHOLDER} value={original} onChange={(event) => setOriginal(event.target.value)} />
          <ActionButton
            onClick={async () => {
              if (await message(STEP, `${HMW_PREFIX}${original}`)) clearOriginal(original);
            }}
          >
            {SUBMIT_HMW}
          </ActionButton>
        </div>
        {hmwOriginal || rewrites.length ? (
          <ul className="quotes">
            {[hmwOriginal, ...rewrites]
              .map((text, position) => ({ text, label: position === 0 ? ORIGINAL : `${REWRITE}${position}` }))
              .filter((option) => option.text !== "")
              .map((option) => (
                <li key={option.label} className={option.text === hmwChoice ? "quote picked" : "quote"} data-testid="hmw-option">
                  <small>{option.label}</small>
                  <span>{option.text}</span>
                  <button type="button" className="secondary small" onClick={() => setFinalText(option.text)}>
                    {PICK}
                  </button>
                </li>
              ))}
          </ul>
        ) : null}
        <label>
          {FINAL}
          <textarea rows={2} value={finalText} onChange={(event) => setFinalText(event.target.value)} />
        </label>
        <ActionButton
          className="primary"
          onClick={async () => {
            if (await action(STEP, "choose_hmw", { text: finalText })) {
              setEdited(null);
              removeDraft(finalKey);
            }
          }}
        >
          {SET_FINAL}
        </ActionButton>
        {hmwChoice ? (
          <p className="confirmed-text">
            {CHOSEN}
            {hmwChoice}
          </p>
        ) : null}
      </section>
    </div>
  );
}
