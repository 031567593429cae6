import { type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { fieldsOf, notesOf, stepOf } from "../doc";
import { FieldEditor } from "./FieldEditor";
import { useDraft } from "../draft";
import { STEP_04, STEP_FIELDS, missingFields } from "../steps";
import { templatesInUse, useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";
import { AiMark } from "./AiMark";
import { SpeechInput } from "./SpeechInput";
import { VoiceBar } from "./VoiceBar";
import { VoiceExchange } from "./VoiceExchange";
import { useSpokenReplies } from "../speech/spokenReplies";

const HEADING = "与引导师对话";
const EMPTY = "还没有对话。把小组讨论的内容写下来发给引导师吧。";
const GROUP = "小组";
const FACILITATOR = "引导师";
const PLACEHOLDER = "输入小组的想法，例如「目标用户：……」";
const SEND = "发送";
const MESSAGE = "消息";
const TEMPLATE = "插入字段模板";
const READ = "朗读";
const SHORTCUT = "Ctrl+Enter 发送";
const LOCAL_READER = "没有语言模型应答，正在使用本地模板：每行写一项「字段名：内容」；同一行里的「，」「；」也会把文字分成几项。";
const LABELS = "插入字段名";
const TURN_FIELDS = "本轮记下的字段（可直接在这里更正）";
const WAITING = "等待引导师回复…";
const REPLY_MARGIN_PX = 8;

const PLACEHOLDERS: Record<number, string> = {
  [STEP_04]: "输入速写点子、改造变体、使用过程或最想验证什么",
};

function time(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString("zh-CN", { hour: "2-digit", minute: "2-digit" });
}

export function Conversation({ index, paneRef }: { index: number; paneRef?: RefObject<HTMLElement | null> }) {
  const { doc, message, engine, current, busy } = useWorkshop();
  const [text, setText] = useDraft(`${doc?.id}:${index}:composer`);
  // The message on its way: it has left the box, so what the team types meanwhile is theirs.
  const [sending, setSending] = useState<string | null>(null);
  const typed = useRef(text);
  useLayoutEffect(() => {
    typed.current = text;
  });
  // The fields of the team's last turn, shown only while that turn is the latest one.
  const [turn, setTurn] = useState<{ notes: number; fields: string[] }>({ notes: -1, fields: [] });
  const composer = useRef<HTMLTextAreaElement>(null);
  const notes = notesOf(stepOf(doc, index));
  const turnFields = turn.fields;
  const notesBox = useRef<HTMLDivElement>(null);
  const { speak } = useSpokenReplies();

  // Only the notes scroll, never the page: to their end, but never past the start of the
  // latest reply, so the fields box under it does not push the reply out of sight. While the
  // team has not scrolled away, the notes keep that place when their column changes size.
  const following = useRef({ on: true, at: 0 });
  const showLatest = useCallback(() => {
    const box = notesBox.current;
    if (!box) return;
    const end = box.scrollHeight - box.clientHeight;
    const latest = box.querySelector<HTMLElement>("[data-testid=pending-message], .bubble.facilitator.latest");
    const pending = latest?.dataset.testid === "pending-message";
    const replyTop = latest && !pending ? latest.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : end;
    box.scrollTop = Math.min(end, Math.max(0, replyTop - REPLY_MARGIN_PX));
    following.current = { on: true, at: box.scrollTop };
  }, []);
  useEffect(() => {
    showLatest();
  }, [notes.length, turn, sending, showLatest]);
  useEffect(() => {
    const box = notesBox.current;
    if (!box) return;
    const scrolled = () => {
      following.current.on = Math.abs(box.scrollTop - following.current.at) <= 2;
    };
    const resized = new ResizeObserver(() => {
      if (following.current.on) showLatest();
    });
    box.addEventListener("scroll", scrolled);
    resized.observe(box);
    return () => {
      box.removeEventListener("scroll", scrolled);
      resized.disconnect();
    };
  }, [showLatest]);

  // Which fields this turn filled, so that a value cut at a comma is seen at once.
  const send = async () => {
    if (busy || sending !== null) return;
    const sent = text;
    const before = fieldsOf(stepOf(current(), index));
    setText("");
    setSending(sent);
    const reply = await message(index, sent);
    setSending(null);
    if (!reply) {
      // Not taken: the message goes back into the box, ahead of anything typed since.
      const since = typed.current;
      setText(since.trim() === "" ? sent : `${sent}\n${since}`);
      return;
    }
    speak(reply.reply);
    const after = fieldsOf(stepOf(reply.workshop, index));
    const names = STEP_FIELDS[index] ?? [];
    const changed = Object.keys(after).filter((name) => typeof after[name] === "string" && after[name] !== before[name]);
    const rank = (name: string) => (names.includes(name) ? names.indexOf(name) : names.length);
    setTurn({ notes: notesOf(stepOf(reply.workshop, index)).length, fields: changed.sort((a, b) => rank(a) - rank(b)) });
  };

  const insertLabel = (name: string) => {
    const box = composer.current;
    const at = box ? box.selectionStart : text.length;
    const head = text.slice(0, at);
    const lead = head === "" || head.endsWith("\n") ? "" : "\n";
    const inserted = `${lead}${name}：`;
    setText(`${head}${inserted}${text.slice(at)}`);
    window.requestAnimationFrame(() => {
      if (!box) return;
      box.focus();
      box.setSelectionRange(at + inserted.length, at + inserted.length);
    });
  };

  const insertTemplate = () => {
    const names = missingFields(doc, index);
    const lines = (names.length ? names : STEP_FIELDS[index] ?? []).map((name) => `${name}：`);
    setText([text.trimEnd(), ...lines].filter((line) => line !== "").join("\n"));
  };

  return (
    <section className="conversation" aria-label={HEADING} ref={paneRef}>
      <div className="conversation-head">
        <h2>{HEADING}</h2>
        <VoiceBar />
      </div>
      <div className="notes" data-testid="notes" ref={notesBox}>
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
                <button type="button" className="ghost tiny" onClick={() => speak(note.reply, true)}>
                  {READ}
                </button>
              </span>
              <p>{note.reply}</p>
            </div>
          </div>
        ))}
        {sending !== null ? (
          <div className="exchange" data-testid="pending-message">
            <div className="bubble group sending">
              <span className="who">
                {GROUP} <small>{WAITING}</small>
              </span>
              <p>{sending}</p>
            </div>
          </div>
        ) : null}
        {turnFields.length && turn.notes === notes.length && sending === null ? (
          <div className="turn-fields" data-testid="turn-fields">
            <h4>{TURN_FIELDS}</h4>
            {turnFields.map((name) => (
              <FieldEditor key={name} index={index} name={name} multiline={false} />
            ))}
          </div>
        ) : null}
      </div>
      {templatesInUse(engine) ? (
        <div className="local-reader" data-testid="local-reader">
          <p>{LOCAL_READER}</p>
          {(STEP_FIELDS[index] ?? []).length ? (
            <div className="chips" role="group" aria-label={LABELS}>
              {(STEP_FIELDS[index] ?? []).map((name) => (
                <button key={name} type="button" className="ghost small" onClick={() => insertLabel(name)}>
                  {name}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
      <div className="composer">
        <textarea
          ref={composer}
          aria-label={MESSAGE}
          aria-keyshortcuts="Control+Enter"
          rows={3}
          value={text}
          placeholder={PLACEHOLDERS[index] ?? PLACEHOLDER}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) void send();
          }}
        />
        <div className="composer-buttons">
          <SpeechInput onFinal={(heard) => setText(text.trim() === "" ? heard : `${text}${/\s$/.test(text) ? "" : "\n"}${heard}`)} />
          {index !== STEP_04 ? (
            <button type="button" className="ghost small" onClick={insertTemplate}>
              {TEMPLATE}
            </button>
          ) : null}
          <span className="shortcut">{SHORTCUT}</span>
          <ActionButton className="primary" onClick={() => void send()}>
            {SEND}
          </ActionButton>
        </div>
      </div>
      <VoiceExchange index={index} />
    </section>
  );
}
