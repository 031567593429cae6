import { BLOCKED_HINT, DEFAULT_SPEED, SPEEDS, useSpokenReplies } from "../speech/spokenReplies";

const READ_ALOUD = "朗读回复";
const SPEED = "语速";
const STOP = "停止朗读";
const LOADING = "正在合成语音…";
const DEFAULT_MARK = "（默认）";

// Whether the facilitator's replies are read aloud, and how fast; both are remembered.
export function VoiceBar() {
  const { muted, speed, state, error, setMuted, setSpeed, stop } = useSpokenReplies();
  return (
    <div className="voice-bar" data-testid="voice-bar">
      <label className="check small-check">
        <input type="checkbox" checked={!muted} onChange={(event) => setMuted(!event.target.checked)} />
        {READ_ALOUD}
      </label>
      <label className="inline-label">
        {SPEED}
        <select value={String(speed)} disabled={muted} onChange={(event) => setSpeed(Number(event.target.value))}>
          {SPEEDS.map((value) => (
            <option key={value} value={String(value)}>
              {value.toFixed(2)}
              {value === DEFAULT_SPEED ? DEFAULT_MARK : ""}
            </option>
          ))}
        </select>
      </label>
      {state === "loading" ? <span className="hint">{LOADING}</span> : null}
      {state === "playing" || state === "loading" ? (
        <button type="button" className="ghost small" onClick={stop}>
          {STOP}
        </button>
      ) : null}
      {state === "blocked" ? <span className="hint">{BLOCKED_HINT}</span> : null}
      {error ? (
        <span className="field-error" role="alert" data-testid="voice-error">
          {error}
        </span>
      ) : null}
    </div>
  );
}
