// Typed text is kept in the browser until the server has taken it, so a refused or failed
// request, a reload or a switch between steps never loses what the team wrote.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { forget, readStored, store } from "./storage";

const PREFIX = "velk-draft:";

export function readDraft(key: string): string | null {
  return readStored(PREFIX + key);
}

// A full or blocked storage only costs the copy that survives a reload.
export function writeDraft(key: string, text: string): void {
  store(PREFIX + key, text);
}

export function removeDraft(key: string): void {
  forget(PREFIX + key);
}

// `clear(sent)` empties the box after what it held was sent, unless the team has typed on since.
export function useDraft(key: string, fallback = ""): [string, (text: string) => void, (sent?: string) => void] {
  // The draft belongs to its key: when the key changes (another workshop or step), the text
  // kept under the new key is shown.
  // A cleared draft shows the fallback as it is now (the stored text after the change that
  // cleared it), not as it was when the clearing began.
  const [held, setHeld] = useState<{ key: string; text: string | null }>(() => ({ key, text: readDraft(key) }));
  const text = (held.key === key ? held.text : readDraft(key)) ?? fallback;
  const update = useCallback(
    (next: string) => {
      setHeld({ key, text: next });
      writeDraft(key, next);
    },
    [key],
  );
  const shown = useRef(text);
  useLayoutEffect(() => {
    shown.current = text;
  });
  const clear = useCallback(
    (sent?: string) => {
      if (sent !== undefined && shown.current !== sent) return;
      setHeld({ key, text: null });
      removeDraft(key);
    },
    [key],
  );
  return [text, update, clear];
}
