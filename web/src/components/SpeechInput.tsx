import { useEffect, useRef, useState } from "react";
import { onVoiceWorked, speechSource } from "../speech/speechInput";
import { useSpokenReplies } from "../speech/spokenReplies";
import { LevelMeter } from "./LevelMeter";

const START = "语音输入";
const STOP = "停止语音输入";
const STARTING = "正在打开麦克风…";
const LISTENING = "正在听…";
const HEARD = "正在听：";
const NOT_AVAILABLE = "本机暂不支持语音输入，请直接打字。";
const LEVEL = "麦克风音量";

// Spoken input for the message box: what is being said shows live, and each finished sentence
// lands in the box, where the group can still correct it before sending. Typing always works.
export function SpeechInput({ onFinal }: { onFinal: (text: string) => void }) {
  const source = speechSource();
  const { state } = useSpokenReplies();
  const [phase, setPhase] = useState<"idle" | "starting" | "listening">("idle");
  const [interim, setInterim] = useState("");
  const [level, setLevel] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const finalRef = useRef(onFinal);
  useEffect(() => {
    finalRef.current = onFinal;
  }, [onFinal]);

  useEffect(
    () =>
      source.listen((event) => {
        switch (event.type) {
          case "started":
            setPhase("listening");
            setError(null);
            break;
          case "stopped":
            setPhase("idle");
            setInterim("");
            setLevel(0);
            break;
          case "interim":
            setInterim(event.text);
            setError(null);
            break;
          case "final":
            setInterim("");
            setError(null);
            finalRef.current(event.text);
            break;
          case "level":
            setLevel(event.level);
            break;
          case "error":
            setError(event.message);
            setPhase((current) => (current === "starting" ? "idle" : current));
            break;
        }
      }),
    [source],
  );

  useEffect(() => onVoiceWorked(() => setError(null)), []);

  // The facilitator's own voice must not be taken for the group's.
  const speaking = state === "playing";
  const postedMute = useRef<boolean | null>(null);
  useEffect(() => {
    if (phase === "idle" || postedMute.current === speaking) return;
    postedMute.current = speaking;
    source.setMuted(speaking);
  }, [phase, speaking, source]);

  // Leaving the step ends listening; the next step starts with a quiet microphone.
  const active = useRef(false);
  useEffect(() => {
    active.current = phase !== "idle";
  }, [phase]);
  useEffect(
    () => () => {
      if (active.current) source.stop();
    },
    [source],
  );

  if (source.kind === "none") {
    return (
      <span className="hint speech-none" data-testid="speech-unavailable">
        {NOT_AVAILABLE}
      </span>
    );
  }

  const toggle = () => {
    if (phase === "idle") {
      setError(null);
      setPhase("starting");
      // The shell keeps its mute across sessions; a new session starts from what is true now.
      postedMute.current = null;
      source.start();
    } else {
      source.stop();
    }
  };

  return (
    <span className="speech-input" data-testid="speech-input" data-phase={phase}>
      <button type="button" className={phase === "idle" ? "secondary small mic" : "danger small mic on"} aria-pressed={phase !== "idle"} onClick={toggle}>
        {phase === "idle" ? START : STOP}
      </button>
      {phase !== "idle" ? <LevelMeter level={level} label={LEVEL} /> : null}
      {phase === "starting" ? <span className="hint">{STARTING}</span> : null}
      {phase === "listening" ? (
        <span className="speech-interim" data-testid="speech-interim" aria-live="polite">
          {interim === "" ? LISTENING : `${HEARD}${interim}`}
        </span>
      ) : null}
      {error ? (
        <span className="field-error speech-error" role="alert" data-testid="speech-error">
          {error}
        </span>
      ) : null}
    </span>
  );
}
