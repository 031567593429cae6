import { useState } from "react";
import { stepOf, textOf, textsOf } from "../doc";
import { renderCard } from "../cards";
import { STEP_FIELDS, missingFields } from "../steps";
import { useDraft } from "../draft";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";
import { FieldEditor } from "../components/FieldEditor";

const STEP = 0;
const INTRO = "先说清楚：为谁、在什么场景、遇到什么问题。三项齐备后，引导师给出 3 个候选命题。";
const CANDIDATES = "候选命题";
const NO_CANDIDATES = "三项信息齐备后，这里会出现候选命题。";
const CHOOSE = "选定此命题";
const CHOOSING = "正在确认本轮命题…";
const EDIT = "修改";
const SAVE_EDIT = "保存修改";
const CANCEL = "取消";
const REGENERATE = "重新生成候选";
const REGENERATING = "正在重新生成候选命题…";
const OWN = "自拟命题";
const OWN_PLACEHOLDER = "写下小组自己想研究的命题";
const ADD_OWN = "加入候选";
const CHOSEN = "本轮命题";
const RECHOOSE = "重新选择命题";
const RECHOOSE_HINT = "重新选择会关闭后面的步骤，直到再次选定命题。";
const RECHOOSE_CONFIRM = "重新选择命题会锁住第 02 至 06 步，直到再次选定命题。确定要重新选择吗？";
const EDIT_PREFIX = "修改命题 {}：";
const OWN_PREFIX = "自拟命题：";
const GENERATE = "生成候选命题";
const GENERATING = "正在生成候选命题…";

function CandidateRow({ position, text }: { position: number; text: string }) {
  const { doc, action, message } = useWorkshop();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft, clear] = useDraft(`${doc?.id}:0:candidate:${position}`, text);
  const confirmed = stepOf(doc, STEP).confirmed === true;

  const choose = async () => {
    const chosenDoc = await action(STEP, "choose_topic", { index: position }, CHOOSING);
    // The topic card is stored with the choice, as every other step stores its cards on confirming.
    if (chosenDoc) await action(STEP, "sync_artifacts", { artifacts: [{ index: 0, html: renderCard(chosenDoc, 0) }] }, CHOOSING);
  };

  const saveEdit = async () => {
    if (await message(STEP, `${EDIT_PREFIX.replace("{}", String(position + 1))}${draft}`)) {
      clear();
      setEditing(false);
    }
  };

  return (
    <li className="candidate" data-testid="candidate">
      <span className="candidate-number">{position + 1}</span>
      {editing ? (
        <div className="candidate-edit">
          <textarea aria-label={`${EDIT} ${position + 1}`} rows={2} value={draft} onChange={(event) => setDraft(event.target.value)} />
          <div className="row-buttons">
            <button type="button" className="ghost small" onClick={() => setEditing(false)}>
              {CANCEL}
            </button>
            <ActionButton className="primary small" onClick={() => void saveEdit()}>
              {SAVE_EDIT}
            </ActionButton>
          </div>
        </div>
      ) : (
        <>
          <span className="candidate-text">{text}</span>
          <span className="row-buttons">
            {!confirmed && position < 3 ? (
              <button
                type="button"
                className="ghost small"
                onClick={() => {
                  setDraft(text);
                  setEditing(true);
                }}
              >
                {EDIT}
              </button>
            ) : null}
            <ActionButton className="primary small" onClick={() => void choose()}>
              {CHOOSE}
            </ActionButton>
          </span>
        </>
      )}
    </li>
  );
}

export function Step01Topic() {
  const { doc, action, message } = useWorkshop();
  const [own, setOwn, clearOwn] = useDraft(`${doc?.id}:0:own`);
  const step = stepOf(doc, STEP);
  const candidates = textsOf(step.candidates);
  const chosen = textOf(step.chosen);
  const confirmed = step.confirmed === true;

  return (
    <div className="controls">
      <p className="intro">{INTRO}</p>
      {missingFields(doc, STEP).length ? (
        <div className="fields-grid">
          {STEP_FIELDS[STEP].map((name) => (
            <FieldEditor key={name} index={STEP} name={name} />
          ))}
        </div>
      ) : null}
      {chosen ? (
        <div className="chosen" data-testid="chosen-topic">
          <span className="label">{CHOSEN}</span>
          <p className="big">{chosen}</p>
          <ActionButton className="ghost small" title={RECHOOSE_HINT} onClick={() => {
              if (window.confirm(RECHOOSE_CONFIRM)) void action(STEP, "rechoose_topic");
            }}
          >
            {RECHOOSE}
          </ActionButton>
        </div>
      ) : null}
      {!chosen || !confirmed ? (
        <>
          <h3>{CANDIDATES}</h3>
          {candidates.length === 0 ? (
            missingFields(doc, STEP).length ? (
              <p className="empty">{NO_CANDIDATES}</p>
            ) : (
              <ActionButton className="primary" onClick={() => void action(STEP, "regenerate_candidates", {}, GENERATING)}>
                {GENERATE}
              </ActionButton>
            )
          ) : null}
          <ol className="candidates">
            {candidates.map((text, position) => (
              <CandidateRow key={`${position}-${text}`} position={position} text={text} />
            ))}
          </ol>
          {candidates.length ? (
            <div className="own-topic">
              <input aria-label={OWN} placeholder={OWN_PLACEHOLDER} value={own} onChange={(event) => setOwn(event.target.value)} />
              <ActionButton
                onClick={async () => {
                  if (await message(STEP, `${OWN_PREFIX}${own}`)) clearOwn(own);
                }}
              >
                {ADD_OWN}
              </ActionButton>
              <ActionButton className="ghost" onClick={() => void action(STEP, "regenerate_candidates", {}, REGENERATING)}>
                {REGENERATE}
              </ActionButton>
            </div>
          ) : null}
        </>
      ) : null}
    </div>
  );
}
