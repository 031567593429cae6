import { type Obj, type WorkshopDoc, fieldText, isObj, stepOf, textOf, textsOf } from "../doc";
import { readDraft, useDraft } from "../draft";
import { useSavedText } from "../saved";
import { SaveGroup, SaveStateLine, notStored } from "../components/SaveState";
import { STEP_FIELDS, missingFields } from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "../components/ActionButton";
import { FieldEditor } from "../components/FieldEditor";
import { PictureUpload } from "../components/PictureUpload";

const STEP = 1;
const TOPIC = "本轮命题：";
const NO_TOPIC = "请先在第 01 步选定本轮命题。";
const INTRO = "先确定访谈对象和想了解什么，引导师会拟出两栏访谈提纲。";
const QUESTION = "学生拟题（可选）";
const QUESTION_PLACEHOLDER = "小组自己最想问受访者的一个问题";
const SAVE_QUESTION = "记下拟题";
const QUESTION_PREFIX = "学生拟题：";
const GENERATE_GUIDE = "生成访谈提纲";
const GENERATE_MESSAGE = "生成";
const GUIDE = "访谈提纲";
const COLUMNS = ["主要问题", "扩展问题"] as const;
const COLUMN_PREFIX: Record<(typeof COLUMNS)[number], string> = { 主要问题: "修改主要问题：", 扩展问题: "修改扩展问题：" };
const SAVE_COLUMN = "保存此栏";
const CONFIRM_GUIDE = "确认访谈提纲";
const CONFIRMING_GUIDE = "正在确认访谈提纲…";
const GUIDE_CONFIRMED = "✓ 访谈提纲已确认";
const TRANSCRIPT = "访谈记录";
const TRANSCRIPT_PLACEHOLDER = "把访谈录音整理成文字贴在这里";
const SUBMIT_TRANSCRIPT = "提交访谈记录";
const SUBMITTING = "正在提炼受访者原话…";
const TRANSCRIPT_STORED = "✓ 以上是已提交的访谈记录。补上遗漏的内容后再次提交，会替换原记录并重新提炼原话。";
const QUOTES = "受访者原话（点选一句放进人物发现卡）";
const PICK = "选用";
const PICKED = "✓ 已选用";
const DESCRIPTION = "当时情境与行为";
const QUOTE_FIELD = "一句原话";
const SCENE = "当时情境";
const BEHAVIOR = "观察到的行为";
const SAVE_DESCRIPTION = "更新人物发现卡";
const PHOTO = "人物发现卡照片";
const UPLOAD_PHOTO = "上传现场照片";
const UPLOADING = "正在上传照片…";

// After confirmation the server keeps the guide's columns as fields of the step.
function guideText(step: Obj, guide: Obj, column: string): string {
  const field = fieldText(step, column);
  return field !== "" ? field : textOf(guide[column]);
}

// The other half of the description: what is typed in its box, else what is stored.
function readCurrent(doc: WorkshopDoc | null, label: string, name: string): string {
  return readDraft(`${doc?.id}:1:${name}`) ?? fieldText(stepOf(doc, STEP), label);
}

function GuideColumn({ column, value, readOnly }: { column: (typeof COLUMNS)[number]; value: string; readOnly: boolean }) {
  const { doc, saveMessage } = useWorkshop();
  const saved = useSavedText(`${doc?.id}:1:guide:${column}`, value, (text) => saveMessage(doc?.id ?? "", STEP, `${COLUMN_PREFIX[column]}${text}`));
  const dirty = notStored(saved);
  return (
    <SaveGroup className="guide-column" flush={saved.flush}>
      <label>
        <span>
          {column} <SaveStateLine saved={saved} />
        </span>
        <textarea rows={6} value={saved.value} readOnly={readOnly} onChange={(event) => saved.change(event.target.value)} />
      </label>
      {dirty && doc ? (
        <ActionButton className="primary small" onClick={() => void saved.flush()}>
          {SAVE_COLUMN}
        </ActionButton>
      ) : null}
    </SaveGroup>
  );
}

function DescriptionBox({ label, name, other }: { label: string; name: "scene" | "behavior"; other: () => string }) {
  const { doc, saveAction } = useWorkshop();
  const stored = fieldText(stepOf(doc, STEP), label);
  const saved = useSavedText(`${doc?.id}:1:${name}`, stored, (text) =>
    saveAction(doc?.id ?? "", STEP, "submit_discovery_description", name === "scene" ? { scene: text, behavior: other() } : { scene: other(), behavior: text }),
  );
  return (
    <SaveGroup className="field" flush={saved.flush}>
      <label>
        <span>
          {label} <SaveStateLine saved={saved} />
        </span>
        <textarea rows={2} value={saved.value} onChange={(event) => saved.change(event.target.value)} />
      </label>
    </SaveGroup>
  );
}

export function Step02Empathy() {
  const { doc, action, message, flushAll } = useWorkshop();
  const [question, setQuestion, clearQuestion] = useDraft(`${doc?.id}:1:question`);
  const step = stepOf(doc, STEP);
  // The box shows the record as submitted, so the team can read it and add what it forgot;
  // what is typed over it is kept until it is submitted again.
  const storedTranscript = textOf(step.interviewTranscript);
  const [transcript, setTranscript, clearTranscript] = useDraft(`${doc?.id}:1:transcript`, storedTranscript);
  const topic = textOf(stepOf(doc, 0).chosen);
  const guide = isObj(step.guideDraft) ? step.guideDraft : null;
  const ready = step.ready === true;
  const quotes = textsOf(step.interviewQuotes);
  const chosenQuote = fieldText(step, QUOTE_FIELD);
  const photo = textOf(step.discoveryPhoto);

  // The guide the team confirms is the one on screen, including a question typed a moment ago.
  const confirmGuide = async () => {
    await action(STEP, "confirm_guide", {}, CONFIRMING_GUIDE);
  };

  return (
    <div className="controls">
      {!topic ? <p className="warning">{NO_TOPIC}</p> : <p className="chosen-line">{TOPIC}{topic}</p>}
      {!ready ? (
        <>
          <p className="intro">{INTRO}</p>
          <div className="fields-grid">
            {STEP_FIELDS[STEP].map((name) => (
              <FieldEditor key={name} index={STEP} name={name} />
            ))}
          </div>
          <div className="own-topic">
            <input aria-label={QUESTION} placeholder={QUESTION_PLACEHOLDER} value={question} onChange={(event) => setQuestion(event.target.value)} />
            <ActionButton
              onClick={async () => {
                if (await message(STEP, `${QUESTION_PREFIX}${question}`)) clearQuestion(question);
              }}
            >
              {SAVE_QUESTION}
            </ActionButton>
          </div>
          {!guide && missingFields(doc, STEP).length === 0 ? (
            <ActionButton className="primary" onClick={() => void message(STEP, GENERATE_MESSAGE)}>
              {GENERATE_GUIDE}
            </ActionButton>
          ) : null}
        </>
      ) : null}
      {guide ? (
        <section className="guide">
          <h3>
            {GUIDE} V{typeof step.guideVersion === "number" ? step.guideVersion : 1}
          </h3>
          {ready ? <p className="confirmed-text">{GUIDE_CONFIRMED}</p> : null}
          {/* The team interviews with the guide, so it stays on screen once confirmed. */}
          <div className="guide-columns" data-testid="guide">
            {COLUMNS.map((column) => (
              <GuideColumn key={column} column={column} value={guideText(step, guide, column)} readOnly={ready} />
            ))}
          </div>
          {ready ? null : (
            <ActionButton className="primary" onClick={() => void confirmGuide()}>
              {CONFIRM_GUIDE}
            </ActionButton>
          )}
        </section>
      ) : null}
      {ready ? (
        <>
          <section>
            <h3>{TRANSCRIPT}</h3>
            <textarea aria-label={TRANSCRIPT} rows={5} placeholder={TRANSCRIPT_PLACEHOLDER} value={transcript} onChange={(event) => setTranscript(event.target.value)} />
            {storedTranscript !== "" && transcript === storedTranscript ? <p className="hint">{TRANSCRIPT_STORED}</p> : null}
            <ActionButton
              className="primary"
              onClick={async () => {
                if (await action(STEP, "submit_interview_recording", { transcript }, SUBMITTING)) clearTranscript(transcript);
              }}
            >
              {SUBMIT_TRANSCRIPT}
            </ActionButton>
          </section>
          {quotes.length ? (
            <section>
              <h3>{QUOTES}</h3>
              <ul className="quotes">
                {quotes.map((quote) => (
                  <li key={quote} className={quote === chosenQuote ? "quote picked" : "quote"}>
                    <span>「{quote}」</span>
                    {quote === chosenQuote ? (
                      <span className="confirmed-text">{PICKED}</span>
                    ) : (
                      <ActionButton className="secondary small" onClick={() => void action(STEP, "select_interview_quote", { quote })}>
                        {PICK}
                      </ActionButton>
                    )}
                  </li>
                ))}
              </ul>
            </section>
          ) : null}
          <section>
            <h3>{DESCRIPTION}</h3>
            <div className="fields-grid">
              <DescriptionBox label={SCENE} name="scene" other={() => readCurrent(doc, BEHAVIOR, "behavior")} />
              <DescriptionBox label={BEHAVIOR} name="behavior" other={() => readCurrent(doc, SCENE, "scene")} />
            </div>
            <ActionButton className="primary" onClick={() => void flushAll()}>
              {SAVE_DESCRIPTION}
            </ActionButton>
          </section>
          <PictureUpload step={STEP} upload="upload_discovery_photo" picture={photo} title={PHOTO} choose={UPLOAD_PHOTO} uploading={UPLOADING} />
        </>
      ) : null}
    </div>
  );
}
