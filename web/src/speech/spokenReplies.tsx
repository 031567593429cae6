// The facilitator's replies read aloud. One audio element plays one reply at a time: a new
// reply stops the one still speaking, and an answer that arrives after a newer request is
// dropped, so two voices never talk over each other.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { messageOf, request } from "../api";
import { readStored, store } from "../storage";

export const SPEEDS = [0.75, 0.92, 1.0, 1.1, 1.25];
export const DEFAULT_SPEED = 0.92;
const MUTED_KEY = "velk-voice-muted";
const SPEED_KEY = "velk-voice-speed";
const FAILED = "朗读失败：";
const UNPLAYABLE = "浏览器无法播放这段语音。";
const BROWSER_VOICE = "；已改用浏览器自带的朗读。";
export const BLOCKED_HINT = "浏览器没有允许自动播放，请点回复旁的「朗读」。";

export type PlayState = "idle" | "loading" | "playing" | "blocked";

interface SpokenReplies {
  muted: boolean;
  speed: number;
  state: PlayState;
  error: string | null;
  setMuted: (muted: boolean) => void;
  setSpeed: (speed: number) => void;
  // Reads a reply aloud through the server's speech synthesis.
  speak: (text: string, force?: boolean) => void;
  // Plays audio the server already has, such as the voice engine's spoken answer.
  playAudio: (dataUrl: string) => void;
  stop: () => void;
}

const Context = createContext<SpokenReplies | null>(null);

export function storedSpeed(): number {
  const value = Number(readStored(SPEED_KEY));
  return SPEEDS.includes(value) ? value : DEFAULT_SPEED;
}

export function SpokenRepliesProvider({ children }: { children: ReactNode }) {
  const [muted, setMutedState] = useState(() => readStored(MUTED_KEY) === "1");
  const [speed, setSpeedState] = useState(storedSpeed);
  const [state, setState] = useState<PlayState>("idle");
  const [error, setError] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  // Raised by every new playback; an answer for an older one is not played.
  const turn = useRef(0);
  const mutedRef = useRef(muted);
  const speedRef = useRef(speed);

  const stop = useCallback(() => {
    turn.current += 1;
    window.speechSynthesis?.cancel();
    const element = audio.current;
    if (element) {
      element.pause();
      element.removeAttribute("src");
      element.load();
    }
    setState("idle");
  }, []);

  const play = useCallback((dataUrl: string, mine: number) => {
    const element = audio.current;
    if (!element || mine !== turn.current) return;
    element.src = dataUrl;
    setState("playing");
    element.play().catch((failure: unknown) => {
      if (mine !== turn.current) return;
      const name = failure instanceof DOMException ? failure.name : "";
      if (name === "AbortError") return;
      setState(name === "NotAllowedError" ? "blocked" : "idle");
      if (name !== "NotAllowedError") setError(`${FAILED}${messageOf(failure)}`);
    });
  }, []);

  const playAudio = useCallback(
    (dataUrl: string) => {
      stop();
      if (mutedRef.current) return;
      setError(null);
      play(dataUrl, turn.current);
    },
    [play, stop],
  );

  const speak = useCallback(
    (text: string, force = false) => {
      if (text.trim() === "" || (mutedRef.current && !force)) return;
      stop();
      const mine = turn.current;
      setError(null);
      setState("loading");
      request<{ audioBase64: string; mimeType: string }>("POST", "/api/voice/tts", { text, speed: speedRef.current })
        .then((reply) => play(`data:${reply.mimeType || "audio/wav"};base64,${reply.audioBase64}`, mine))
        .catch((failure: unknown) => {
          if (mine !== turn.current) return;
          // Without a voice on this machine the browser's own, where it has one, still reads.
          if (window.speechSynthesis && typeof SpeechSynthesisUtterance === "function") {
            setError(`${FAILED}${messageOf(failure)}${BROWSER_VOICE}`);
            const utterance = new SpeechSynthesisUtterance(text);
            utterance.lang = "zh-CN";
            utterance.rate = speedRef.current;
            const done = () => {
              if (mine === turn.current) setState("idle");
            };
            utterance.onend = done;
            utterance.onerror = done;
            setState("playing");
            window.speechSynthesis.speak(utterance);
            return;
          }
          setState("idle");
          setError(`${FAILED}${messageOf(failure)}`);
        });
    },
    [play, stop],
  );

  const setMuted = useCallback(
    (next: boolean) => {
      mutedRef.current = next;
      setMutedState(next);
      store(MUTED_KEY, next ? "1" : "0");
      if (next) stop();
    },
    [stop],
  );

  const setSpeed = useCallback((next: number) => {
    speedRef.current = next;
    setSpeedState(next);
    store(SPEED_KEY, String(next));
  }, []);

  useEffect(() => {
    const element = audio.current;
    if (!element) return;
    const ended = () => setState("idle");
    const failed = () => {
      // A cleared source also reports an error; only a real clip that cannot play counts.
      if (!element.getAttribute("src")) return;
      setState("idle");
      setError(`${FAILED}${element.error?.message || UNPLAYABLE}`);
    };
    element.addEventListener("ended", ended);
    element.addEventListener("error", failed);
    return () => {
      element.removeEventListener("ended", ended);
      element.removeEventListener("error", failed);
    };
  }, []);

  const value = useMemo(
    () => ({ muted, speed, state, error, setMuted, setSpeed, speak, playAudio, stop }),
    [muted, speed, state, error, setMuted, setSpeed, speak, playAudio, stop],
  );
  return (
    <Context.Provider value={value}>
      {children}
      <audio ref={audio} data-testid="reply-audio" data-state={state} hidden />
    </Context.Provider>
  );
}

export function useSpokenReplies(): SpokenReplies {
  const value = useContext(Context);
  if (!value) throw new Error("useSpokenReplies outside SpokenRepliesProvider");
  return value;
}
