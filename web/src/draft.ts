// Typed text is kept in the browser until the server has taken it, so a refused or failed
// request, a reload or a switch between steps never loses what the team wrote.
import { useCallback, useEffect, useState } from "react";

const PREFIX = "velk-draft:";

function read(key: string, fallback: string): string {
  try {
    const stored = window.localStorage.getItem(PREFIX + key);
    return stored ?? fallback;
  } catch {
    return fallback;
  }
}

export function useDraft(key: string, fallback = ""): [string, (text: string) => void, () => void] {
  const [text, setText] = useState(() => read(key, fallback));
  useEffect(() => setText(read(key, fallback)), [key, fallback]);
  const update = useCallback(
    (next: string) => {
      setText(next);
      try {
        window.localStorage.setItem(PREFIX + key, next);
      } catch {
        // A full or blocked storage only costs the copy that survives a reload.
      }
    },
    [key],
  );
  const clear = useCallback(() => {
    setText(fallback);
    try {
      window.localStorage.removeItem(PREFIX + key);
    } catch {
      // Nothing to clear.
    }
  }, [key, fallback]);
  return [text, update, clear];
}
