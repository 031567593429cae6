// The page's one way of keeping a box that holds a stored value: what is typed is kept in the
// browser at once (a reload or a change of step keeps it), stored when the team leaves the box,
// and stored before any action that reads it. The box shows whether it is stored, being stored,
// or refused, with the server's words.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { isConnectionFailure, messageOf } from "./api";
import { readDraft, removeDraft, writeDraft } from "./draft";
import { useSteadyWhilePressed } from "./pressed";
import { useWorkshop } from "./workshop";

export type SaveState = "clean" | "unsaved" | "saving" | "saved" | "refused";

export interface SavedText {
  value: string;
  state: SaveState;
  error: string | null;
  change: (text: string) => void;
  flush: () => Promise<boolean>;
}

export const SAVE_STATE_TEXT: Record<SaveState, string> = {
  clean: "",
  unsaved: "未保存 · 已暂存在本机，离开输入框时自动保存",
  saving: "正在保存…",
  saved: "✓ 已保存",
  refused: "",
};

const SAVED_SHOWN_MS = 5000;
// Beside a box the page-wide notice is not repeated in full.
const OFFLINE_BESIDE_BOX = "未保存：无法连接本地服务。内容已暂存在本机，服务恢复后自动保存。";

export function useSavedText(key: string, stored: string, save: (text: string) => Promise<unknown>): SavedText {
  const { registerFlush, doc, current } = useWorkshop();
  const [draft, setDraft] = useState<string | null>(() => {
    const kept = readDraft(key);
    return kept !== null && kept !== stored ? kept : null;
  });
  const [state, setState] = useState<SaveState>(() => (draft === null ? "clean" : "unsaved"));
  const [error, setError] = useState<string | null>(null);
  // A text the server has confirmed before its document arrived: shown until the page holds a
  // newer document, which carries the text as stored.
  const [confirmed, setConfirmed] = useState<{ text: string; before: unknown } | null>(null);
  const latest = useRef({ draft, stored, save, key });
  useLayoutEffect(() => {
    latest.current = { draft, stored, save, key };
  });
  const quieten = useRef<number | undefined>(undefined);
  const inFlight = useRef<{ text: string; done: Promise<boolean> } | null>(null);

  const change = useCallback((text: string) => {
    latest.current.draft = text;
    setDraft(text);
    setState("unsaved");
    setError(null);
    writeDraft(latest.current.key, text);
  }, []);

  const flush = useCallback((): Promise<boolean> => {
    const { draft: text } = latest.current;
    if (text === null) return Promise.resolve(true);
    if (inFlight.current && inFlight.current.text === text) return inFlight.current.done;
    setState("saving");
    const job = async (): Promise<boolean> => {
      try {
        await latest.current.save(text);
        if (latest.current.draft === text) {
          latest.current.draft = null;
          setConfirmed({ text, before: current() });
          setDraft(null);
          removeDraft(latest.current.key);
          setState("saved");
          // The confirmation stays long enough to be read, then the box is quiet again.
          window.clearTimeout(quieten.current);
          quieten.current = window.setTimeout(() => setState((now) => (now === "saved" ? "clean" : now)), SAVED_SHOWN_MS);
        }
        return true;
      } catch (failure) {
        if (latest.current.draft === text) {
          setState("refused");
          setError(isConnectionFailure(failure) ? OFFLINE_BESIDE_BOX : messageOf(failure));
        }
        return false;
      } finally {
        if (inFlight.current?.text === text) inFlight.current = null;
      }
    };
    const done = job();
    inFlight.current = { text, done };
    return done;
  }, [current]);

  // Registered for the page-wide flush; a box that goes away (a change of step) stores what it
  // still holds on the way out.
  useEffect(() => {
    const unregister = registerFlush(flush);
    return () => {
      unregister();
      window.clearTimeout(quieten.current);
      void flush();
    };
  }, [flush, registerFlush]);

  const shown = draft ?? (confirmed !== null && confirmed.before === doc ? confirmed.text : stored);
  // The state decides what stands beside the box, so it changes only between presses.
  const shownState = useSteadyWhilePressed(draft === null && state === "unsaved" ? "clean" : state);
  const shownError = useSteadyWhilePressed(error);
  return { value: shown, state: shownState, error: shownError, change, flush };
}
