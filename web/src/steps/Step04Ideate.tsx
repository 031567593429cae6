import { type Obj, arrayOf, fieldText, isObj, stepOf, textOf, textsOf } from "../doc";
import { STEP_FIELDS } from "../steps";
import { voteCount } from "../cards";
import { useDraft } from "../draft";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";

const STEP = 3;
export const VOTE_PHASE = "vote";
const PHASES: [string, string][] = [
  ["sketch", "速写点子"],
  ["scamper", "SCAMPER 改造"],
  [VOTE_PHASE, "小组投票"],
  ["usage", "使用过程"],
  ["test", "最想验证什么"],
  ["ready", "资料齐备"],
];
export const SCAMPER_METHODS = ["S · 替换", "C · 组合", "A · 借鉴", "M · 调整", "P · 转作他用", "E · 去除", "R · 反转或重排"];
const SKETCH_HINT = "每人先在便利贴上快速画出点子，再一条条记下来。选一个作为 SCAMPER 改造起点。";
const SKETCH_LABEL = "速写点子：";
const SKETCH_PLACEHOLDER = "一句话写下一个点子";
const ADD = "记下";
const SKETCHES = "速写点子";
const SEED = "作为改造起点";
const SEEDING = "正在生成 SCAMPER 追问…";
const SEED_NOW = "改造起点：";
const METHOD = "SCAMPER 维度";
const VARIANT_LABEL = "改造点子：";
const VARIANT_PLACEHOLDER = "按追问写下改造后的点子";
const VARIANTS = "改造变体";
const TO_VOTE = "进入小组投票";
const BACK_TO_SKETCH = "回到速写";
const BACK_TO_SCAMPER = "回到改造";
const VOTE_HINT = "每人投票给最想做的点子，得票最高的作为本轮方案。";
const SELECT_WINNER = "选定为胜出点子";
const USAGE_LABEL = "使用过程：";
const USAGE_HINT = "描述用户怎么用这个点子（3-4 步核心操作）。";
const TEST_LABEL = "最想验证什么：";
const TEST_HINT = "原型最需要验证的核心问题是什么？";
const SUBMIT = "提交";
const READY = "✓ 资料齐备，可以确认本步。";
const WINNER = "胜出点子：";
const VOTE_UNIT = " 票";
const VOTE_UP = "投一票 ";
const VOTE_DOWN = "减一票 ";

function IdeaInput({ label, placeholder }: { label: string; placeholder: string }) {
  const { doc, message } = useWorkshop();
  const [text, setText, clear] = useDraft(`${doc?.id}:3:${label}`);
  return (
    <div className="own-topic">
      <input aria-label={label} placeholder={placeholder} value={text} onChange={(event) => setText(event.target.value)} />
      <ActionButton
        className="primary"
        onClick={async () => {
          if (await message(STEP, `${label}${text}`)) clear(text);
        }}
      >
        {label === SKETCH_LABEL || label === VARIANT_LABEL ? ADD : SUBMIT}
      </ActionButton>
    </div>
  );
}

function variantsOf(ideas: Obj): { detail: string; method: string }[] {
  return arrayOf(ideas.variants)
    .filter(isObj)
    .map((variant) => ({ detail: textOf(variant.detail), method: textOf(variant.method) }));
}

export function Step04Ideate() {
  const { doc, action } = useWorkshop();
  const step = stepOf(doc, STEP);
  const ideas: Obj = isObj(step.ideas) ? step.ideas : {};
  const phase = textOf(ideas.phase) || "start";
  const shownPhase = phase === "start" ? "sketch" : phase;
  const sketches = textsOf(ideas.sketches);
  const variants = variantsOf(ideas);
  const method = textOf(ideas.method) || SCAMPER_METHODS[0];
  const candidates = Array.from(new Set([...sketches, ...variants.map((variant) => variant.detail)])).filter((text) => text !== "");

  return (
    <div className="controls">
      <ol className="phases">
        {PHASES.map(([key, label]) => (
          <li key={key} className={key === shownPhase ? "current" : ""}>
            {label}
          </li>
        ))}
      </ol>
      {shownPhase === "sketch" ? (
        <>
          <p className="intro">{SKETCH_HINT}</p>
          <IdeaInput label={SKETCH_LABEL} placeholder={SKETCH_PLACEHOLDER} />
          {sketches.length ? <h3>{SKETCHES}</h3> : null}
          <ul className="quotes">
            {sketches.map((sketch) => (
              <li key={sketch} className="quote" data-testid="sketch">
                <span>{sketch}</span>
                <ActionButton className="secondary small" onClick={() => void action(STEP, "ideas_seed", { seed: sketch }, SEEDING)}>
                  {SEED}
                </ActionButton>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {shownPhase === "scamper" ? (
        <>
          <p className="chosen-line">
            {SEED_NOW}
            {textOf(ideas.seed)}
          </p>
          <h3>{METHOD}</h3>
          <div className="chips">
            {SCAMPER_METHODS.map((label) => (
              <ActionButton
                key={label}
                aria-pressed={label === method}
                className={label === method ? "pill current" : "pill"}
                onClick={() => void action(STEP, "ideas_scamper_method", { method: label }, SEEDING)}
              >
                {label}
              </ActionButton>
            ))}
          </div>
          {textOf(ideas.scamperQuestion) ? <p className="big question" data-testid="scamper-question">{textOf(ideas.scamperQuestion)}</p> : null}
          <IdeaInput label={VARIANT_LABEL} placeholder={VARIANT_PLACEHOLDER} />
          {variants.length ? <h3>{VARIANTS}</h3> : null}
          <ul className="quotes">
            {variants.map((variant, position) => (
              <li key={`${position}-${variant.detail}`} className="quote">
                <small>{variant.method}</small>
                <span>{variant.detail}</span>
              </li>
            ))}
          </ul>
          <div className="row-buttons">
            <ActionButton className="ghost" onClick={() => void action(STEP, "ideas_phase", { phase: "sketch" })}>
              {BACK_TO_SKETCH}
            </ActionButton>
            <ActionButton className="primary" onClick={() => void action(STEP, "ideas_phase", { phase: VOTE_PHASE })}>
              {TO_VOTE}
            </ActionButton>
          </div>
        </>
      ) : null}
      {shownPhase === VOTE_PHASE ? (
        <>
          <p className="intro">{VOTE_HINT}</p>
          <ul className="votes">
            {candidates.map((idea) => (
              <li key={idea} className="vote" data-testid="vote-idea">
                <span className="vote-text">{idea}</span>
                <span className="vote-count">
                  {voteCount(ideas.votes, idea)}
                  {VOTE_UNIT}
                </span>
                <ActionButton className="ghost small" aria-label={`${VOTE_DOWN}${idea}`} onClick={() => void action(STEP, "ideas_vote", { text: idea, delta: -1 })}>
                  −1
                </ActionButton>
                <ActionButton className="secondary small" aria-label={`${VOTE_UP}${idea}`} onClick={() => void action(STEP, "ideas_vote", { text: idea, delta: 1 })}>
                  +1
                </ActionButton>
                <ActionButton className="primary small" onClick={() => void action(STEP, "ideas_select_winner", { text: idea })}>
                  {SELECT_WINNER}
                </ActionButton>
              </li>
            ))}
          </ul>
          <ActionButton className="ghost" onClick={() => void action(STEP, "ideas_phase", { phase: "scamper" })}>
            {BACK_TO_SCAMPER}
          </ActionButton>
        </>
      ) : null}
      {["usage", "test", "ready"].includes(shownPhase) ? (
        <p className="chosen-line">
          {WINNER}
          {fieldText(step, STEP_FIELDS[STEP][0])}
        </p>
      ) : null}
      {shownPhase === "usage" ? (
        <>
          <p className="intro">{USAGE_HINT}</p>
          <IdeaInput label={USAGE_LABEL} placeholder={USAGE_HINT} />
        </>
      ) : null}
      {shownPhase === "test" ? (
        <>
          <p className="intro">{TEST_HINT}</p>
          <IdeaInput label={TEST_LABEL} placeholder={TEST_HINT} />
        </>
      ) : null}
      {shownPhase === "ready" ? <p className="confirmed-text">{READY}</p> : null}
    </div>
  );
}
