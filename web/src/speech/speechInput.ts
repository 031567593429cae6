// Where spoken input comes from. Inside the desktop app the shell listens on the microphone and
// sends its events to the page; in a plain browser the browser's own recognition is used where
// it exists. Both are turned into the same events, so the message box treats them alike.

export type SpeechEvent =
  | { type: "started" }
  | { type: "stopped" }
  | { type: "interim"; text: string }
  | { type: "final"; text: string }
  | { type: "level"; level: number }
  | { type: "error"; message: string };

export type SpeechKind = "native" | "browser" | "none";

// A spoken exchange with the voice engine that went through shows the microphone works, so a
// notice that it could not be found is out of date.
const VOICE_WORKED = "velk-voice-worked";

export function noteVoiceWorked(): void {
  window.dispatchEvent(new Event(VOICE_WORKED));
}

export function onVoiceWorked(listener: () => void): () => void {
  window.addEventListener(VOICE_WORKED, listener);
  return () => window.removeEventListener(VOICE_WORKED, listener);
}

export interface SpeechSource {
  kind: SpeechKind;
  start: () => void;
  stop: () => void;
  // While the facilitator's voice plays, what the microphone hears is not the group.
  setMuted: (muted: boolean) => void;
  listen: (sink: (event: SpeechEvent) => void) => () => void;
}

interface BridgeHandler {
  postMessage: (message: unknown) => void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velkSpeech?: BridgeHandler } };
    __velkNativeSpeechEvent?: (event: unknown) => void;
    SpeechRecognition?: RecognitionConstructor;
    webkitSpeechRecognition?: RecognitionConstructor;
  }
}

interface RecognitionResult {
  isFinal: boolean;
  0: { transcript: string };
}

interface RecognitionLike {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: { resultIndex: number; results: ArrayLike<RecognitionResult> }) => void) | null;
  onerror: ((event: { error: string; message?: string }) => void) | null;
  onend: (() => void) | null;
  onstart: (() => void) | null;
  start: () => void;
  stop: () => void;
  abort: () => void;
}

type RecognitionConstructor = new () => RecognitionLike;

// The shell's events arrive as plain objects; anything that is not one of the six is ignored.
export function readSpeechEvent(raw: unknown): SpeechEvent | null {
  if (typeof raw !== "object" || raw === null) return null;
  const event = raw as Record<string, unknown>;
  switch (event.type) {
    case "started":
    case "stopped":
      return { type: event.type };
    case "interim":
    case "final":
      return typeof event.text === "string" ? { type: event.type, text: event.text } : null;
    case "level":
      return typeof event.level === "number" && Number.isFinite(event.level)
        ? { type: "level", level: Math.min(1, Math.max(0, event.level)) }
        : null;
    case "error":
      return typeof event.message === "string" ? { type: "error", message: event.message } : null;
    default:
      return null;
  }
}

const sinks = new Set<(event: SpeechEvent) => void>();

function deliver(event: SpeechEvent) {
  for (const sink of sinks) sink(event);
}

function listen(sink: (event: SpeechEvent) => void) {
  sinks.add(sink);
  return () => {
    sinks.delete(sink);
  };
}

function nativeSource(handler: BridgeHandler): SpeechSource {
  window.__velkNativeSpeechEvent = (raw: unknown) => {
    const event = readSpeechEvent(raw);
    if (event) deliver(event);
  };
  return {
    kind: "native",
    start: () => handler.postMessage({ action: "start" }),
    stop: () => handler.postMessage({ action: "stop" }),
    setMuted: (muted) => handler.postMessage({ action: "setMuted", muted }),
    listen,
  };
}

const BROWSER_ERRORS: Record<string, string> = {
  "not-allowed": "浏览器没有允许使用麦克风，请在地址栏旁的权限设置里允许后再试。",
  "service-not-allowed": "浏览器没有允许使用语音识别。",
  "audio-capture": "未检测到可用的麦克风输入设备，请检查系统音频输入设置。",
  network: "浏览器的语音识别需要联网，当前无法使用；请直接打字。",
  "language-not-supported": "浏览器的语音识别不支持中文，请直接打字。",
};

function browserSource(Recognition: RecognitionConstructor): SpeechSource {
  let recognition: RecognitionLike | null = null;
  let wanted = false;
  let muted = false;
  const begin = () => {
    const next = new Recognition();
    next.lang = "zh-CN";
    next.continuous = true;
    next.interimResults = true;
    next.onstart = () => deliver({ type: "started" });
    next.onresult = (event) => {
      if (muted) return;
      let interim = "";
      for (let at = event.resultIndex; at < event.results.length; at += 1) {
        const result = event.results[at];
        const text = result[0].transcript.trim();
        if (text === "") continue;
        if (result.isFinal) deliver({ type: "final", text });
        else interim += text;
      }
      if (interim !== "") deliver({ type: "interim", text: interim });
    };
    next.onerror = (event) => {
      if (event.error === "no-speech" || event.error === "aborted") return;
      wanted = false;
      deliver({ type: "error", message: BROWSER_ERRORS[event.error] ?? `语音识别出错：${event.message || event.error}` });
    };
    // The browser ends a session after a pause; while the group still wants to talk it goes on.
    next.onend = () => {
      if (recognition !== next) return;
      if (wanted) {
        begin();
        return;
      }
      recognition = null;
      deliver({ type: "stopped" });
    };
    recognition = next;
    next.start();
  };
  return {
    kind: "browser",
    start: () => {
      if (wanted) return;
      wanted = true;
      begin();
    },
    stop: () => {
      wanted = false;
      if (recognition) recognition.stop();
      else deliver({ type: "stopped" });
    },
    setMuted: (next) => {
      muted = next;
    },
    listen,
  };
}

function noSource(): SpeechSource {
  return { kind: "none", start: () => undefined, stop: () => undefined, setMuted: () => undefined, listen };
}

let source: SpeechSource | null = null;

// The desktop shell's bridge, there from the page's first script on; none in a plain browser.
export function shellBridge(): BridgeHandler | null {
  const handler = window.webkit?.messageHandlers?.velkSpeech;
  return handler && typeof handler.postMessage === "function" ? handler : null;
}

// Chosen once per page.
export function speechSource(): SpeechSource {
  if (source) return source;
  const handler = shellBridge();
  const Recognition = window.SpeechRecognition ?? window.webkitSpeechRecognition;
  if (handler) source = nativeSource(handler);
  else if (Recognition) source = browserSource(Recognition);
  else source = noSource();
  return source;
}
