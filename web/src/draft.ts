// Typed text is kept in the browser until the server has taken it, so a refused or failed
// request, a reload or a switch between steps never loses what the team wrote.
import { useCallback, useState } from "react";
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

export function useDraft(key: string, fallback = ""): [string, (text: string) => void, () => void] {
  // The draft belongs to its key: when the key changes (another workshop or step), the text
  // kept under the new key is shown.
  const [held, setHeld] = useState(() => ({ key, text: readDraft(key) ?? fallback }));
  const text = held.key === key ? held.text : (readDraft(key) ?? fallback);
  const update = useCallback(
    (next: string) => {
      setHeld({ key, text: next });
      writeDraft(key, next);
    },
    [key],
  );
  const clear = useCallback(() => {
    setHeld({ key, text: fallback });
    removeDraft(key);
  }, [key, fallback]);
  return [text, update, clear];
}
