import { useEffect, useRef } from "react";
import { notesOf, stepOf } from "../doc";
import { useDraft } from "../draft";
import { STEP_FIELDS, missingFields } from "../steps";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";
import { AiMark } from "./AiMark";

const HEADING = "与引导师对话";
const EMPTY = "还没有对话。把小组讨论的内容写下来发给引导师吧。";
const GROUP = "小组";
const FACILITATOR = "引导师";
const PLACEHOLDER = "输入小组的想法，例如「目标用户：……」";
const SEND = "发送";
const MESSAGE = "消息";
const TEMPLATE = "插入字段模板";
const SPEECH_LATER = "语音输入与语音播报将在后续版本提供。";

const PLACEHOLDERS: Record<number, string> = {
  3: "输入速写点子、改造变体、使用过程或最想验证什么",
};

function time(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit" });
}

export function Conversation({ index }: { index: number }) {
  const { doc, message } = useWorkshop();
  const [text, setText, clear] = useDraft(`${doc?.id}:${index}:composer`);
  const notes = notesOf(stepOf(doc, index));
  const endRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    endRef.current?.scrollIntoView({ block: "end" });
  }, [notes.length]);

  const send = async () => {
    if (await message(index, text)) clear();
  };

  const insertTemplate = () => {
    const names = missingFields(doc, index);
    const lines = (names.length ? names : STEP_FIELDS[index] ?? []).map((name) => `${name}：`);
    setText([text.trimEnd(), ...lines].filter((line) => line !== "").join("\n"));
  };

  return (
    <section className="conversation" aria-label={HEADING}>
      <h2>{HEADING}</h2>
      <div className="notes" data-testid="notes">
        {notes.length === 0 ? <p className="empty">{EMPTY}</p> : null}
        {notes.map((note, position) => (
          <div key={`${note.timestamp}-${position}`} className="exchange">
            <div className="bubble group">
              <span className="who">
                {GROUP} <small>{time(note.timestamp)}</small>
              </span>
              <p>{note.value}</p>
            </div>
            <div className={`bubble facilitator${position === notes.length - 1 ? " latest" : ""}`} data-testid="reply">
              <span className="who">
                {FACILITATOR} <AiMark aiPowered={note.aiPowered} />
              </span>
              <p>{note.reply}</p>
            </div>
          </div>
        ))}
        <div ref={endRef} />
      </div>
      <div className="composer">
        <textarea
          aria-label={MESSAGE}
          rows={3}
          value={text}
          placeholder={PLACEHOLDERS[index] ?? PLACEHOLDER}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) void send();
          }}
        />
        <div className="composer-buttons">
          {index !== 3 ? (
            <button type="button" className="ghost small" onClick={insertTemplate}>
              {TEMPLATE}
            </button>
          ) : null}
          <span className="hint later" data-later="speech">
            {SPEECH_LATER}
          </span>
          <ActionButton className="primary" onClick={() => void send()}>
            {SEND}
          </ActionButton>
        </div>
      </div>
    </section>
  );
}
