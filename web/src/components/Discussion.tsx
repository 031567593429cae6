import { useCallback, useEffect, useRef, useState } from "react";
import { type Obj, arrayOf, isObj, stepOf, textOf } from "../doc";
import { useDraft } from "../draft";
import { readStored, store } from "../storage";
import { useWorkshop } from "../workshop";
import { ActionButton } from "./ActionButton";
import { AiMark } from "./AiMark";

const HINT = "小组离开屏幕，围着白板限时讨论。记录员可以边听边记，结束后引导师会自动总结。";
const TITLE = "活动名称";
const DEFAULT_TITLE = "小组限时讨论";
const MINUTES = "时长（分钟）";
const START = "开始计时";
const FINISH = "提前结束并总结";
const CANCEL = "取消计时";
const TRANSCRIPT = "讨论记录";
const TRANSCRIPT_PLACEHOLDER = "边讨论边记下要点；也可以写成「字段名：内容」，结束后会自动回填空字段。";
const SAVE_TRANSCRIPT = "保存记录";
const SAVING = "正在保存讨论记录…";
const SUMMARIZING = "引导师正在总结讨论…";
const TIME_UP = "时间到！";
const LOGS = "讨论总结";
const SAVED_AT = "记录已保存 ";
const MINUTE_UNIT = " 分钟";
const WHILE_RUNNING = "计时进行中；结束或取消计时后才能修改";
const CHOICES = [3, 5, 8, 10, 15];
const AUTOSAVE_MS = 60_000;
const DEFAULT_MINUTES = 5;
const TIMER_PREFIX = "velk-timer:";
// A timer that ran out this long ago, with the page closed, is not picked up again.
const STALE_AFTER_MS = 60 * 60_000;

// The chosen minutes and a running timer's end, kept in the browser so that a change of tab
// or a reload neither restarts nor forgets a discussion in progress.
interface Timer {
  minutes: number;
  endsAt: number | null;
}

function readTimer(key: string): Timer {
  try {
    const kept = JSON.parse(readStored(key) ?? "null") as Partial<Timer> | null;
    const minutes = typeof kept?.minutes === "number" && Number.isInteger(kept.minutes) && kept.minutes >= 1 && kept.minutes <= 120 ? kept.minutes : DEFAULT_MINUTES;
    const endsAt = typeof kept?.endsAt === "number" && kept.endsAt > Date.now() - STALE_AFTER_MS ? kept.endsAt : null;
    return { minutes, endsAt };
  } catch {
    return { minutes: DEFAULT_MINUTES, endsAt: null };
  }
}

export interface ActivityLog {
  id: string;
  title: string;
  durationSeconds: number;
  summary: string;
  aiPowered: boolean;
  timestamp: string;
}

export function activityLogsOf(step: Obj): ActivityLog[] {
  return arrayOf(step.activityLogs)
    .filter(isObj)
    .map((log) => ({
      id: textOf(log.id),
      title: textOf(log.title),
      durationSeconds: typeof log.durationSeconds === "number" ? log.durationSeconds : 0,
      summary: textOf(log.summary),
      aiPowered: log.aiPowered === true,
      timestamp: textOf(log.timestamp),
    }));
}

function chime() {
  try {
    const context = new AudioContext();
    [0, 0.35, 0.7].forEach((offset) => {
      const tone = context.createOscillator();
      const gain = context.createGain();
      tone.frequency.value = 880;
      gain.gain.setValueAtTime(0.0001, context.currentTime + offset);
      gain.gain.exponentialRampToValueAtTime(0.3, context.currentTime + offset + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, context.currentTime + offset + 0.3);
      tone.connect(gain).connect(context.destination);
      tone.start(context.currentTime + offset);
      tone.stop(context.currentTime + offset + 0.32);
    });
  } catch {
    // A machine without sound still shows the time is up.
  }
}

function clock(seconds: number): string {
  const safe = Math.max(0, seconds);
  return `${String(Math.floor(safe / 60)).padStart(2, "0")}:${String(safe % 60).padStart(2, "0")}`;
}

export function Discussion({ index }: { index: number }) {
  const { doc, action, busy } = useWorkshop();
  const step = stepOf(doc, index);
  const [title, setTitle] = useDraft(`${doc?.id}:${index}:discussion-title`, DEFAULT_TITLE);
  const timerKey = `${TIMER_PREFIX}${doc?.id}:${index}`;
  const [timer, setTimerState] = useState(() => readTimer(timerKey));
  const { minutes, endsAt } = timer;
  const setTimer = useCallback(
    (change: (was: Timer) => Timer) =>
      setTimerState((was) => {
        const next = change(was);
        store(timerKey, JSON.stringify(next));
        return next;
      }),
    [timerKey],
  );
  const setMinutes = (next: number) => setTimer((was) => ({ ...was, minutes: next }));
  const setEndsAt = useCallback((next: number | null) => setTimer((was) => ({ ...was, endsAt: next })), [setTimer]);
  const [now, setNow] = useState(() => Date.now());
  const [timeUp, setTimeUp] = useState(false);
  const [transcript, setTranscript, clearTranscript] = useDraft(`${doc?.id}:${index}:discussion`);
  const lastSaved = useRef(textOf(step.liveTranscript));
  const logs = activityLogsOf(step);

  const save = useCallback(async () => {
    const text = transcript;
    if (await action(index, "save_activity_transcript", { transcript: text }, SAVING)) lastSaved.current = text;
  }, [action, index, transcript]);

  const summarize = useCallback(async () => {
    setEndsAt(null);
    const reply = await action(
      index,
      "summarize_activity",
      { transcript, durationSeconds: minutes * 60, activityTitle: title },
      SUMMARIZING,
    );
    if (reply) {
      clearTranscript(transcript);
      setTimeUp(false);
    }
  }, [action, clearTranscript, index, minutes, setEndsAt, title, transcript]);

  const summarizeNow = useRef(summarize);
  useEffect(() => {
    summarizeNow.current = summarize;
  }, [summarize]);

  useEffect(() => {
    if (endsAt === null) return;
    const timer = window.setInterval(() => {
      const tick = Date.now();
      setNow(tick);
      if (tick >= endsAt) {
        window.clearInterval(timer);
        setTimeUp(true);
        chime();
        void summarizeNow.current();
      }
    }, 250);
    return () => window.clearInterval(timer);
  }, [endsAt]);

  useEffect(() => {
    if (endsAt === null) return;
    // A save during another change of this workshop would race with it on the server, and
    // the draft is safe in the browser meanwhile; the next tick saves it.
    const timer = window.setInterval(() => {
      if (!busy && transcript !== lastSaved.current) void save();
    }, AUTOSAVE_MS);
    return () => window.clearInterval(timer);
  }, [endsAt, save, transcript, busy]);

  const running = endsAt !== null;
  const remaining = running ? Math.ceil((endsAt - now) / 1000) : minutes * 60;

  return (
    <div className="discussion">
      <p className="hint">{HINT}</p>
      <div className="timer-setup">
        <label>
          {TITLE}
          <input value={title} disabled={running} title={running ? WHILE_RUNNING : undefined} onChange={(event) => setTitle(event.target.value)} />
        </label>
        <div className="minute-choices" role="group" aria-label={MINUTES}>
          {CHOICES.map((choice) => (
            <button
              key={choice}
              type="button"
              disabled={running}
              title={running ? WHILE_RUNNING : undefined}
              aria-pressed={choice === minutes}
              className={choice === minutes ? "pill current" : "pill"}
              onClick={() => setMinutes(choice)}
            >
              {choice}
            </button>
          ))}
          <input
            aria-label={MINUTES}
            className="minutes"
            type="number"
            min={1}
            max={120}
            disabled={running}
            title={running ? WHILE_RUNNING : undefined}
            value={minutes}
            onChange={(event) => setMinutes(Math.max(1, Math.min(120, Number(event.target.value) || 1)))}
          />
        </div>
      </div>
      <div className={`countdown${running ? " running" : ""}${timeUp ? " up" : ""}`} data-testid="countdown">
        {timeUp ? TIME_UP : clock(remaining)}
      </div>
      <div className="timer-buttons">
        {running ? (
          <>
            <ActionButton className="primary" onClick={() => void summarize()}>
              {FINISH}
            </ActionButton>
            <button type="button" className="ghost" onClick={() => setEndsAt(null)}>
              {CANCEL}
            </button>
          </>
        ) : (
          <ActionButton
            className="primary"
            onClick={() => {
              setTimeUp(false);
              setNow(Date.now());
              setEndsAt(Date.now() + minutes * 60_000);
            }}
          >
            {START}
          </ActionButton>
        )}
      </div>
      <label className="transcript">
        {TRANSCRIPT}
        <textarea rows={5} value={transcript} placeholder={TRANSCRIPT_PLACEHOLDER} onChange={(event) => setTranscript(event.target.value)} />
      </label>
      <div className="row-buttons">
        {textOf(step.liveTranscriptUpdatedAt) ? (
          <small className="hint">
            {SAVED_AT}
            {new Date(textOf(step.liveTranscriptUpdatedAt)).toLocaleTimeString("zh-CN")}
          </small>
        ) : null}
        <ActionButton onClick={() => void save()}>{SAVE_TRANSCRIPT}</ActionButton>
      </div>
      {logs.length ? <h3>{LOGS}</h3> : null}
      {logs
        .slice()
        .reverse()
        .map((log) => (
          <article key={log.id} className="activity-log">
            <header>
              <strong>{log.title}</strong> <small>{Math.max(1, Math.floor(log.durationSeconds / 60))}{MINUTE_UNIT}</small>{" "}
              <AiMark aiPowered={log.aiPowered} />
            </header>
            <p>{log.summary}</p>
          </article>
        ))}
    </div>
  );
}
